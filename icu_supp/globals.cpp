#include "icu_supp/globals.h"

#include <unicode/decimfmt.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>

#include <cstring>
#include <string>
#include <utility>

#include "common/assert.h"

const UChar TEXT_DISK_SIZE_UNIT_SUFFIX_BYTES[] = u" bytes";
const UChar TEXT_DISK_SIZE_UNIT_SUFFIX_KB[] = u" KB";
const UChar TEXT_DISK_SIZE_UNIT_SUFFIX_MB[] = u" MB";
const UChar TEXT_DISK_SIZE_UNIT_SUFFIX_GB[] = u" GB";
const UChar TEXT_DISK_SIZE_UNIT_SUFFIX_TB[] = u" TB";

const char TEXT_DEFAULT_DOS_CODE_PAGE[] = "windows-850";
const char TEXT_DEFAULT_LINUX_CODE_PAGE[] = "iso-8859-1";

namespace {

const UChar* const kSuffixes[DSU__SIZE] = {
    TEXT_DISK_SIZE_UNIT_SUFFIX_BYTES, TEXT_DISK_SIZE_UNIT_SUFFIX_KB, TEXT_DISK_SIZE_UNIT_SUFFIX_MB,
    TEXT_DISK_SIZE_UNIT_SUFFIX_GB,    TEXT_DISK_SIZE_UNIT_SUFFIX_TB,
};

constexpr double UnitValue(unsigned unit) {
    double value = 1.0;
    for (unsigned i = 0; i < unit; ++i)
        value *= 1024.0;
    return value;
}

// A lazily opened ICU converter and its lock.
struct ConverterSlot {
    std::mutex lock;
    UConverter* converter = nullptr;
    bool tried = false;
    std::string name;  // empty: ICU's default converter
    const char* builtInName = nullptr;

    ~ConverterSlot() {
        if (converter != nullptr)
            ucnv_close(converter);
    }
};

// A shared number format and its lock; the format is null when ICU gave none.
struct FormatSlot {
    std::mutex lock;
    std::unique_ptr<icu::NumberFormat> format;
};

struct ConvertersHolder {
    FormatSlot number;
    FormatSlot percent;
    FormatSlot diskSize[DISK_SIZE_FORMAT_COUNT];
    ConverterSlot defaultConverter;
    ConverterSlot dos;
    ConverterSlot linuxConverter;
};

std::unique_ptr<icu::NumberFormat> Checked(icu::NumberFormat* format, UErrorCode status) {
    std::unique_ptr<icu::NumberFormat> owned(format);
    if (U_FAILURE(status))
        owned.reset();
    return owned;
}

std::shared_ptr<ConvertersHolder> BuildHolder(const char* dosCodePage, const char* linuxCodePage) {
    auto holder = std::make_shared<ConvertersHolder>();
    const icu::Locale& locale = icu::Locale::getDefault();

    UErrorCode status = U_ZERO_ERROR;
    icu::NumberFormat* number = icu::NumberFormat::createInstance(locale, status);
    holder->number.format = Checked(number, status);
    status = U_ZERO_ERROR;
    icu::NumberFormat* percent = icu::NumberFormat::createPercentInstance(locale, status);
    holder->percent.format = Checked(percent, status);

    for (unsigned digits = 0; digits < DISK_SIZE_FORMAT_COUNT; ++digits) {
        status = U_ZERO_ERROR;
        auto format = Checked(icu::NumberFormat::createInstance(locale, status), status);
        if (format != nullptr &&
            format->getDynamicClassID() == icu::DecimalFormat::getStaticClassID()) {
            // The minimum stays as the locale has it: no trailing zeros.
            format->setMaximumFractionDigits(static_cast<int32_t>(digits));
            holder->diskSize[digits].format = std::move(format);
        }
    }

    holder->dos.builtInName = TEXT_DEFAULT_DOS_CODE_PAGE;
    holder->dos.name = dosCodePage != nullptr ? dosCodePage : TEXT_DEFAULT_DOS_CODE_PAGE;
    holder->linuxConverter.builtInName = TEXT_DEFAULT_LINUX_CODE_PAGE;
    holder->linuxConverter.name =
        linuxCodePage != nullptr ? linuxCodePage : TEXT_DEFAULT_LINUX_CODE_PAGE;
    return holder;
}

// Guards the holder pointer only; each shared object has a lock of its own.
// std::call_once cannot be used: DeleteStdConverters must allow a new build.
std::mutex g_holderLock;
std::shared_ptr<ConvertersHolder> g_holder;

std::shared_ptr<ConvertersHolder> Holder() {
    std::lock_guard guard(g_holderLock);
    if (g_holder == nullptr)
        g_holder = BuildHolder(nullptr, nullptr);
    return g_holder;
}

SharedIcuObject<icu::NumberFormat> Lock(std::shared_ptr<ConvertersHolder> holder,
                                        FormatSlot& slot) {
    icu::NumberFormat* format = slot.format.get();
    return SharedIcuObject<icu::NumberFormat>(std::move(holder), slot.lock, format);
}

SharedIcuObject<UConverter> OpenAndLock(std::shared_ptr<ConvertersHolder> holder,
                                        ConverterSlot& slot) {
    std::unique_lock lock(slot.lock);
    if (!slot.tried) {
        slot.tried = true;
        UErrorCode status = U_ZERO_ERROR;
        slot.converter = ucnv_open(slot.name.empty() ? nullptr : slot.name.c_str(), &status);
        if (U_FAILURE(status)) {
            slot.converter = nullptr;  // ICU returns null on failure; keep it certain
        }
        if (slot.converter == nullptr && slot.builtInName != nullptr &&
            slot.name != slot.builtInName) {
            slot.name = slot.builtInName;
            status = U_ZERO_ERROR;
            slot.converter = ucnv_open(slot.name.c_str(), &status);
            if (U_FAILURE(status))
                slot.converter = nullptr;
        }
    }
    UConverter* converter = slot.converter;
    return SharedIcuObject<UConverter>(std::move(holder), std::move(lock), converter);
}

disk_size_unit CheckedUnit(disk_size_unit unit) {
    const unsigned tmpDsu = static_cast<unsigned>(unit);
    QVA_ASSERT(tmpDsu < DSU__SIZE);
    return unit;
}

// First letter of a suffix text without its blanks.
UChar SuffixLetter(disk_size_unit unit) {
    const UChar* suffix = kSuffixes[CheckedUnit(unit)];
    while (*suffix == u' ')
        ++suffix;
    return *suffix;
}

}  // namespace

void InitStdConverters(const char* dosCodePage, const char* linuxCodePage) {
    auto fresh = BuildHolder(dosCodePage, linuxCodePage);
    std::shared_ptr<ConvertersHolder> old;
    {
        std::lock_guard guard(g_holderLock);
        old = std::exchange(g_holder, std::move(fresh));
    }
    // `old` goes here, outside the lock, once its last user lets it go.
}

void DeleteStdConverters() {
    std::shared_ptr<ConvertersHolder> old;
    std::lock_guard guard(g_holderLock);
    old = std::exchange(g_holder, nullptr);
    (void)old;
}

SharedIcuObject<UConverter> GetDefaultConverter() {
    auto holder = Holder();
    ConverterSlot& slot = holder->defaultConverter;
    return OpenAndLock(std::move(holder), slot);
}

SharedIcuObject<UConverter> GetDefaultDosConverter() {
    auto holder = Holder();
    ConverterSlot& slot = holder->dos;
    return OpenAndLock(std::move(holder), slot);
}

SharedIcuObject<UConverter> GetDefaultLinuxConverter() {
    auto holder = Holder();
    ConverterSlot& slot = holder->linuxConverter;
    return OpenAndLock(std::move(holder), slot);
}

SharedIcuObject<icu::NumberFormat> GetStdNumberFormat() {
    auto holder = Holder();
    FormatSlot& slot = holder->number;
    return Lock(std::move(holder), slot);
}

SharedIcuObject<icu::NumberFormat> GetStdPercentFormat() {
    auto holder = Holder();
    FormatSlot& slot = holder->percent;
    return Lock(std::move(holder), slot);
}

SharedIcuObject<icu::NumberFormat> GetDiskSizeFormat(unsigned digits) {
    const unsigned tmpIndex = digits;
    QVA_ASSERT(tmpIndex < DISK_SIZE_FORMAT_COUNT);
    auto holder = Holder();
    FormatSlot& slot = holder->diskSize[tmpIndex];
    return Lock(std::move(holder), slot);
}

double GetDiskSizeUnitValue(disk_size_unit unit) {
    return UnitValue(CheckedUnit(unit));
}

double GetDiskSizeUnitLimit(disk_size_unit unit) {
    return 999.0 * UnitValue(CheckedUnit(unit));
}

const UChar* GetDiskSizeUnitOutSuffix(disk_size_unit unit) {
    return kSuffixes[CheckedUnit(unit)];
}

UChar GetDiskSizeUnitLoSuffix(disk_size_unit unit) {
    return static_cast<UChar>(u_tolower(SuffixLetter(unit)));
}

UChar GetDiskSizeUnitHiSuffix(disk_size_unit unit) {
    return static_cast<UChar>(u_toupper(SuffixLetter(unit)));
}

disk_size_unit GetDiskSizeUnit(double size, disk_size_unit smallest) {
    disk_size_unit unit = DSU_TB;
    for (unsigned i = DSU_BYTES; i < DSU_TB; ++i) {
        if (size <= GetDiskSizeUnitLimit(static_cast<disk_size_unit>(i))) {
            unit = static_cast<disk_size_unit>(i);
            break;
        }
    }
    return unit > smallest ? unit : smallest;
}

unsigned GetDiskSizeFormat(double size, disk_size_unit unit, unsigned maxDigits) {
    if (unit == DSU__SIZE)
        unit = GetDiskSizeUnit(size, DSU_BYTES);
    const double v = size / GetDiskSizeUnitValue(unit);
    const unsigned digits = v >= 1000 ? 0 : v >= 100 ? 1 : v >= 10 ? 2 : 3;
    return digits < maxDigits ? digits : maxDigits;
}
