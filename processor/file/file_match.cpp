#include "processor/file/file_match.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Processor {

namespace {

// The wildcard matcher over one name and one mask text. Match(p, n, flags)
// answers whether the mask text from position p matches the name from
// position n, the name's text for this match beginning at n. Nested matches
// always start further into the mask, so their answers can be remembered by
// (mask position, name position, leading-period flag): once a match has taken
// many steps every such answer is kept, and no pair is worked out twice.
class Matcher {
  public:
    Matcher(const char16_t* mask, std::size_t maskLength, const char16_t* name,
            std::size_t nameLength, const i_dir* dir)
        : mask_(mask), maskLength_(maskLength), name_(name), length_(nameLength), dir_(dir) {}

    bool Match(std::size_t p, std::size_t n, unsigned flags);
    // Moves p to the next alternative at the current level (after a ',' or '|'
    // outside parentheses); false when the text or the level ends first.
    bool NextAlternative(std::size_t& p) const;

  private:
    enum RowKind : std::size_t { kMatch = 0, kMatchPeriod = 1, kStarTail = 2, kRowKinds = 3 };
    static constexpr unsigned kStepsBeforeRemembering = 256;

    bool DoMatch(std::size_t p, std::size_t n, unsigned flags);
    bool Group(std::size_t p, std::size_t n, unsigned flags);
    bool Stars(std::size_t p, std::size_t n, std::size_t start, unsigned flags);
    bool StarTail(std::size_t rest, std::size_t n, unsigned flags);
    bool Bracket(std::size_t& p, std::size_t& n, std::size_t start, unsigned flags) const;
    std::size_t SkipToGroupEnd(std::size_t p) const;

    bool Separator(char16_t unit) const { return dir_ != nullptr && dir_->IsPathSeparator(unit); }
    // The name unit at n is first in its text or follows a separator.
    bool Leading(std::size_t n, std::size_t start) const {
        return n == start || Separator(name_[n - 1]);
    }
    bool HiddenPeriod(std::size_t n, std::size_t start, unsigned flags) const {
        return (flags & kFileMatchPeriod) != 0 && n < length_ && name_[n] == u'.' &&
               Leading(n, start);
    }
    bool SeparatorFrom(std::size_t n);
    // One remembered answer per name position (0 unknown, 1 false, 2 true).
    std::uint8_t* Row(RowKind kind, std::size_t p);
    bool Remembering() {
        if (remembering_)
            return true;
        remembering_ = ++steps_ > kStepsBeforeRemembering;
        return remembering_;
    }

    const char16_t* const mask_;
    const std::size_t maskLength_;
    const char16_t* const name_;
    const std::size_t length_;
    const i_dir* const dir_;

    unsigned depth_ = 0;
    unsigned steps_ = 0;
    bool remembering_ = false;
    // Indexed by mask position and kind; a row is made on its first use.
    std::vector<std::unique_ptr<std::uint8_t[]>> rows_;
    // For each name position, whether a separator lies at or after it; made
    // on first need.
    std::vector<bool> separatorFrom_;
};

std::uint8_t* Matcher::Row(RowKind kind, std::size_t p) {
    if (rows_.empty())
        rows_.resize((maskLength_ + 1) * kRowKinds);
    std::unique_ptr<std::uint8_t[]>& row = rows_[p * kRowKinds + kind];
    if (!row)
        row = std::make_unique<std::uint8_t[]>(length_ + 1);  // zeroed: unknown
    return row.get();
}

bool Matcher::SeparatorFrom(std::size_t n) {
    if (separatorFrom_.empty()) {
        separatorFrom_.assign(length_ + 1, false);
        for (std::size_t i = length_; i-- > 0;)
            separatorFrom_[i] = separatorFrom_[i + 1] || Separator(name_[i]);
    }
    return separatorFrom_[n];
}

bool Matcher::Match(std::size_t p, std::size_t n, unsigned flags) {
    if (depth_ >= kFileMatchMaxNesting)
        return false;
    if (!Remembering()) {
        ++depth_;
        const bool result = DoMatch(p, n, flags);
        --depth_;
        return result;
    }
    const RowKind kind = (flags & kFileMatchPeriod) != 0 ? kMatchPeriod : kMatch;
    std::uint8_t* row = Row(kind, p);
    if (row[n] != 0)
        return row[n] == 2;
    ++depth_;
    const bool result = DoMatch(p, n, flags);
    --depth_;
    row[n] = result ? 2 : 1;
    return result;
}

bool Matcher::NextAlternative(std::size_t& p) const {
    int level = 0;
    for (;;) {
        if (mask_[p] == 0 || level < 0)
            return false;
        const char16_t unit = mask_[p++];
        if (unit == u'(') {
            ++level;
        } else if (unit == u')') {
            --level;
        } else if (unit == u'\\') {
            if (mask_[p] != 0)
                ++p;
        } else if ((unit == u',' || unit == u'|') && level == 0) {
            return true;
        }
    }
}

std::size_t Matcher::SkipToGroupEnd(std::size_t p) const {
    int level = 0;
    for (;;) {
        const char16_t unit = mask_[p];
        if (unit == 0)
            return p;
        ++p;
        if (unit == u')') {
            if (--level < 0)
                return p;
        } else if (unit == u'(') {
            ++level;
        } else if (unit == u'\\' && mask_[p] != 0) {
            ++p;
        }
    }
}

bool Matcher::DoMatch(std::size_t p, std::size_t n, unsigned flags) {
    const std::size_t start = n;
    for (;;) {
        char16_t unit = mask_[p];
        if (unit == 0) {
            return n == length_ || ((flags & kFileMatchLeadingDir) != 0 && Separator(name_[n]));
        }
        ++p;
        switch (unit) {
            case u',':
            case u'|':
                // The end of an alternative: go on after its group.
                p = SkipToGroupEnd(p);
                continue;
            case u')':
                continue;
            case u'(':
                return Group(p, n, flags);
            case u'*':
                return Stars(p, n, start, flags);
            case u'?':
                if (n == length_ || Separator(name_[n]) || HiddenPeriod(n, start, flags))
                    return false;
                ++n;
                continue;
            case u'[':
                if (!Bracket(p, n, start, flags))
                    return false;
                continue;
            case u'\\':
                if ((flags & kFileMatchNoEscape) == 0 && mask_[p] != 0 && !Separator(u'\\'))
                    unit = mask_[p++];
                [[fallthrough]];
            default:
                if (n == length_ || name_[n] != unit)
                    return false;
                ++n;
                continue;
        }
    }
}

bool Matcher::Group(std::size_t p, std::size_t n, unsigned flags) {
    for (;;) {
        if (Match(p, n, flags))
            return true;
        if (!NextAlternative(p))
            return false;
    }
}

bool Matcher::Stars(std::size_t p, std::size_t n, std::size_t start, unsigned flags) {
    while (mask_[p] == u'*')
        ++p;
    if (HiddenPeriod(n, start, flags))
        return false;
    if (mask_[p] == 0)
        return dir_ == nullptr || !SeparatorFrom(n);
    return StarTail(p, n, flags & ~kFileMatchPeriod);
}

// Whether the rest of the mask matches at n or at a later position reached
// without crossing a separator.
bool Matcher::StarTail(std::size_t rest, std::size_t n, unsigned flags) {
    if (!Remembering()) {
        for (std::size_t k = n;; ++k) {
            if (Match(rest, k, flags))
                return true;
            if (k == length_ || Separator(name_[k]))
                return false;
            if (Remembering())
                return StarTail(rest, k + 1, flags);
        }
    }
    // The answer at n is that at the first position that is known, matches,
    // or ends the run; every position passed on the way shares it.
    std::size_t k = n;
    bool result;
    for (;; ++k) {
        const std::uint8_t known = Row(kStarTail, rest)[k];
        if (known != 0) {
            result = known == 2;
            break;
        }
        if (Match(rest, k, flags)) {
            result = true;
            break;
        }
        if (k == length_ || Separator(name_[k])) {
            result = false;
            break;
        }
    }
    std::uint8_t* const row = Row(kStarTail, rest);
    for (std::size_t i = n; i <= k; ++i)
        row[i] = result ? 2 : 1;
    return result;
}

// A bracket expression at p (just after the '['): on a match p moves past
// the closing ']' and n past the matched unit.
bool Matcher::Bracket(std::size_t& p, std::size_t& n, std::size_t start, unsigned flags) const {
    if (n == length_ || HiddenPeriod(n, start, flags))
        return false;
    const char16_t unit = name_[n];
    const bool escapes = (flags & kFileMatchNoEscape) == 0;
    bool negated = false;
    if (mask_[p] == u'!' || mask_[p] == u'^') {
        negated = true;
        ++p;
    }
    // Each read below stops at the terminator before reading past it.
    char16_t c = mask_[p++];
    for (;;) {
        if (c == u'\\' && escapes)
            c = mask_[p++];
        if (c == 0)
            return false;
        char16_t low = c;
        char16_t high = c;
        c = mask_[p++];
        if (Separator(c))
            return false;
        if (c == u'-' && mask_[p] != u']') {
            high = mask_[p++];
            if (high == u'\\' && escapes)
                high = mask_[p++];
            if (high == 0)
                return false;
            c = mask_[p++];
        }
        if (low <= unit && unit <= high) {
            while (c != u']') {
                if (c == 0)
                    return false;
                if (c == u'\\' && escapes) {
                    if (mask_[p] == 0)
                        return false;
                    ++p;
                }
                c = mask_[p++];
            }
            if (negated)
                return false;
            ++n;
            return true;
        }
        if (c == u']') {
            if (!negated)
                return false;
            ++n;
            return true;
        }
    }
}

}  // namespace

bool FileMatch(const String& name, const String& masks, unsigned flags, const i_dir* dir) {
    String nameText(name);
    String maskText(masks);
    if ((flags & kFileMatchCaseFold) != 0) {
        nameText.toLower();
        maskText.toLower();
    }
    if (nameText.isBogus() || maskText.isBogus())
        return false;
    const char16_t* const nameUnits = nameText.c_str();
    const char16_t* const maskUnits = maskText.c_str();
    if (nameUnits == nullptr || maskUnits == nullptr)
        return false;
    std::size_t length = 0;
    while (nameUnits[length] != 0)
        ++length;
    std::size_t maskLength = 0;
    while (maskUnits[maskLength] != 0)
        ++maskLength;

    Matcher matcher(maskUnits, maskLength, nameUnits, length, dir);
    std::size_t p = 0;
    for (;;) {
        if (matcher.Match(p, 0, flags))
            return true;
        if (!matcher.NextAlternative(p))
            return false;
    }
}

}  // namespace Processor
