/*
 * Builds the temporary names a restore writes under and recognises those that carry a given run's
 * mark. Both generators share one path: the name is cut by its encoded bytes and given its tilde,
 * then symbols are appended, so the suffix is never cut off. IsWorkNameOf reads the same layout
 * back from the end of a name, so the two sides must change together. No state is kept between
 * calls.
 */
#include "archive/restore/restore_names.h"

#include <cerrno>

#include "common/line_tag.h"
#include "common/random.h"
#include "file/safe_name.h"

namespace Archive {

namespace {

constexpr char16_t kTempSymbols[] = u"0123456789ABCDEFGHIJKLMNOPQRSTUV";
constexpr unsigned kRandomSymbols = 8;

bool IsHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Units of the character at i (2 for a surrogate pair) and its bytes on disk.
std::size_t CharacterAt(const std::u16string& name, std::size_t i, std::size_t& bytes) {
    const char16_t unit = name[i];
    if (IsHighSurrogate(unit) && i + 1 < name.size() && IsLowSurrogate(name[i + 1])) {
        bytes = 4;
        return 2;
    }
    // The escape range must be tested before the general cases, which would count three bytes for
    // it. A surrogate without its partner falls through to three bytes.
    if (unit < 0x80 || (unit >= 0xF880 && unit <= 0xF8FF)) {
        bytes = 1;
    } else if (unit < 0x800) {
        bytes = 2;
    } else {
        bytes = 3;
    }
    return 1;
}

}  // namespace

std::size_t EncodedNameBytes(const std::u16string& name) {
    std::size_t total = 0;
    for (std::size_t i = 0; i < name.size();) {
        std::size_t bytes = 0;
        i += CharacterAt(name, i, bytes);
        total += bytes;
    }
    return total;
}

namespace {

bool IsSymbol(char16_t unit) {
    return (unit >= u'0' && unit <= u'9') || (unit >= u'A' && unit <= u'V');
}

// Cuts name (':' made '_') so that it and the suffix fit kMaxNameBytes, and
// appends the tilde.
void CutForSuffix(std::u16string* name) {
    NormalizeUnixName(*name);
    // This leaves 246 bytes: of a name of 100 three-byte characters, 82 are kept, and the suffix
    // brings it to exactly 255.
    const std::size_t budget = kMaxNameBytes - kTempSuffixUnits;
    std::size_t kept = 0;
    std::size_t bytes = 0;
    while (kept < name->size()) {
        std::size_t next = 0;
        const std::size_t units = CharacterAt(*name, kept, next);
        if (bytes + next > budget) {
            break;
        }
        bytes += next;
        kept += units;
    }
    name->resize(kept);
    name->push_back(kTempNameMark);
}

// count must not exceed kRandomSymbols, the size of the buffer.
void AppendRandomSymbols(std::u16string* name, std::size_t count) {
    unsigned char random[kRandomSymbols];
    Common::Randomize(random, static_cast<unsigned>(count));
    for (std::size_t i = 0; i < count; ++i) {
        // The mask gives 0 to 31, one index for each of the 32 symbols, all equally likely; byte
        // 0xE3 gives index 3.
        name->push_back(kTempSymbols[random[i] & 0x1F]);
    }
}

}  // namespace

void GenerateTempName(std::u16string* name) {
    CutForSuffix(name);
    AppendRandomSymbols(name, kRandomSymbols);
}

std::u16string GenerateRunMark() {
    std::u16string mark;
    AppendRandomSymbols(&mark, kRunMarkUnits);
    return mark;
}

bool IsRunMark(const std::u16string& mark) {
    if (mark.size() != kRunMarkUnits) {
        return false;
    }
    for (char16_t unit : mark) {
        if (!IsSymbol(unit)) {
            return false;
        }
    }
    return true;
}

void GenerateWorkName(std::u16string* name, const std::u16string& mark) {
    CutForSuffix(name);
    *name += mark;
    AppendRandomSymbols(name, kRandomSymbols - mark.size());
}

bool IsWorkNameOf(const std::u16string& name, const std::u16string& mark) {
    // Checking the mark first fixes its length at six, so the comparison and the loop below stay
    // inside the nine-unit suffix. A name of just nine units is refused, having nothing before its
    // tilde.
    if (!IsRunMark(mark) || name.size() <= kTempSuffixUnits) {
        return false;
    }
    const std::size_t suffix = name.size() - kTempSuffixUnits;
    if (name[suffix] != kTempNameMark || name.compare(suffix + 1, mark.size(), mark) != 0) {
        return false;
    }
    for (std::size_t at = suffix + 1 + mark.size(); at < name.size(); ++at) {
        if (!IsSymbol(name[at])) {
            return false;
        }
    }
    return true;
}

bool NormalizeUnixName(std::u16string& name) {
    bool changed = false;
    for (char16_t& unit : name) {
        if (unit == u':') {
            unit = u'_';
            changed = true;
        }
    }
    return changed;
}

bool IsNameRefusedError(const Common::Error& error) {
    // Walks from the outer error inwards; the first platform error found decides, and deeper ones
    // are not looked at.
    for (Common::Error at = error; at.Code() != 0; at = at.Suberror()) {
        if (at.Code() == Common::kPlatformErrorCode) {
            const auto number = static_cast<int>(at.GetNumberField("code"));
            return number == EINVAL || number == EILSEQ;
        }
    }
    return false;
}

bool IsSafeName(const std::u16string& name) {
    return IsSafeFileNameComponent(name.c_str(), name.size());
}

}  // namespace Archive
