/*
 * Keeps one reference-counted holder of ICU converters and number formats, built on first request
 * and swapped as a whole. A format request runs through ThreadCopy, which clones the holder's
 * format once per thread and generation. A converter request runs through OpenAndLock, which opens
 * the converter on first demand and returns it with its slot still locked. The disk-size unit
 * functions at the end are arithmetic and table lookups and use none of that shared state.
 */
#include "icu_supp/globals.h"

#include <unicode/decimfmt.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "common/assert.h"
#include "common/thread_objects.h"

const UChar TEXT_DISK_SIZE_UNIT_SUFFIX_BYTES[] = u" bytes";
const UChar TEXT_DISK_SIZE_UNIT_SUFFIX_KB[] = u" KB";
const UChar TEXT_DISK_SIZE_UNIT_SUFFIX_MB[] = u" MB";
const UChar TEXT_DISK_SIZE_UNIT_SUFFIX_GB[] = u" GB";
const UChar TEXT_DISK_SIZE_UNIT_SUFFIX_TB[] = u" TB";

const char TEXT_DEFAULT_DOS_CODE_PAGE[] = "windows-850";
const char TEXT_DEFAULT_LINUX_CODE_PAGE[] = "iso-8859-1";

namespace {

// Indexed by disk_size_unit, so the order must follow the enum. A unit added there without a text
// here would leave a null entry, which SuffixLetter would dereference.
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
    // Guards the converter's use as well as its opening: OpenAndLock moves the held lock into the
    // object it returns.
    std::mutex lock;
    UConverter* converter = nullptr;
    // Set before the first attempt, so a converter that failed to open is not tried again until
    // the holder is replaced.
    bool tried = false;
    std::string name;  // empty: ICU's default converter
    // Null for the default converter, which therefore has no fallback name.
    const char* builtInName = nullptr;

    // Takes no lock: each object handed out owns a reference to the holder, so the slot is
    // destroyed only after the last user is gone.
    ~ConverterSlot() {
        if (converter != nullptr)
            ucnv_close(converter);
    }
};

// A shared number format, null when ICU gave none. Threads use copies; the
// lock guards the copying.
struct FormatSlot {
    std::mutex lock;
    std::unique_ptr<icu::NumberFormat> format;
};

// Indexes into the holder's and the threads' format arrays. The disk-size formats for 0 to 3
// digits take 2 to 5, which makes kFormatCount 6.
enum : unsigned {
    kNumberFormat = 0,
    kPercentFormat = 1,
    kFirstDiskSizeFormat = 2,
    kFormatCount = kFirstDiskSizeFormat + DISK_SIZE_FORMAT_COUNT,
};

struct ConvertersHolder {
    FormatSlot formats[kFormatCount];
    ConverterSlot defaultConverter;
    ConverterSlot dos;
    ConverterSlot linuxConverter;
};

// Takes ownership before looking at the status, so a format that came with a failure is freed too.
std::unique_ptr<icu::NumberFormat> Checked(icu::NumberFormat* format, UErrorCode status) {
    std::unique_ptr<icu::NumberFormat> owned(format);
    if (U_FAILURE(status))
        owned.reset();
    return owned;
}

// Makes all formats at once but only names the converters; OpenAndLock opens those when they are
// asked for.
std::shared_ptr<ConvertersHolder> BuildHolder(const char* dosCodePage, const char* linuxCodePage) {
    auto holder = std::make_shared<ConvertersHolder>();
    const icu::Locale& locale = icu::Locale::getDefault();

    UErrorCode status = U_ZERO_ERROR;
    icu::NumberFormat* number = icu::NumberFormat::createInstance(locale, status);
    holder->formats[kNumberFormat].format = Checked(number, status);
    // ICU calls do nothing when the status passed in already holds a failure, so without this
    // reset one failed format would take the next with it.
    status = U_ZERO_ERROR;
    icu::NumberFormat* percent = icu::NumberFormat::createPercentInstance(locale, status);
    holder->formats[kPercentFormat].format = Checked(percent, status);

    for (unsigned digits = 0; digits < DISK_SIZE_FORMAT_COUNT; ++digits) {
        status = U_ZERO_ERROR;
        auto format = Checked(icu::NumberFormat::createInstance(locale, status), status);
        // Only an exact DecimalFormat is accepted. Otherwise the slot stays null and
        // GetDiskSizeFormat hands out an empty object.
        if (format != nullptr &&
            format->getDynamicClassID() == icu::DecimalFormat::getStaticClassID()) {
            // The minimum stays as the locale has it: no trailing zeros.
            format->setMaximumFractionDigits(static_cast<int32_t>(digits));
            holder->formats[kFirstDiskSizeFormat + digits].format = std::move(format);
        }
    }

    holder->dos.builtInName = TEXT_DEFAULT_DOS_CODE_PAGE;
    holder->dos.name = dosCodePage != nullptr ? dosCodePage : TEXT_DEFAULT_DOS_CODE_PAGE;
    holder->linuxConverter.builtInName = TEXT_DEFAULT_LINUX_CODE_PAGE;
    holder->linuxConverter.name =
        linuxCodePage != nullptr ? linuxCodePage : TEXT_DEFAULT_LINUX_CODE_PAGE;
    return holder;
}

// Guards the holder pointer only. Not std::call_once: DeleteStdConverters
// must allow a new build.
std::mutex g_holderLock;
std::shared_ptr<ConvertersHolder> g_holder;
// Changes whenever the holder is replaced or deleted; threads then drop their
// copies of the old holder's formats.
std::atomic<std::uint64_t> g_generation{1};

// Building under the lock keeps two threads from making two holders. The result is a counted copy,
// so a caller's holder survives a replacement that happens meanwhile.
std::shared_ptr<ConvertersHolder> Holder() {
    std::lock_guard guard(g_holderLock);
    if (g_holder == nullptr)
        g_holder = BuildHolder(nullptr, nullptr);
    return g_holder;
}

void ReplaceHolder(std::shared_ptr<ConvertersHolder> fresh) {
    std::shared_ptr<ConvertersHolder> old;  // freed after the lock, once its last user lets go
    std::lock_guard guard(g_holderLock);
    old = std::exchange(g_holder, std::move(fresh));
    // Comes after the exchange, so a thread that sees the new number finds the new holder, or a
    // later one, in Holder().
    g_generation.fetch_add(1, std::memory_order_release);
}

// The calling thread's copies of the holder's formats.
struct ThreadFormats {
    // g_generation starts at 1 and only grows, so 0 matches nothing and the first use takes the
    // reset path.
    std::uint64_t generation = 0;
    // Also true when the holder had no such format, so a missing one is not looked up again within
    // the generation.
    bool copied[kFormatCount] = {};
    std::shared_ptr<icu::NumberFormat> formats[kFormatCount];
};

// In the per-thread object table rather than a thread_local: a thread_local
// with a destructor keeps the library loaded for as long as its thread runs.
ThreadFormats& CurrentThreadFormats() {
    static const unsigned id = Common::GetNextId();
    void* formats = Common::FindThreadObject(id);
    if (formats == nullptr) {
        formats = new ThreadFormats;
        Common::AddThreadObject(id, formats,
                                [](void* mine) { delete static_cast<ThreadFormats*>(mine); });
    }
    return *static_cast<ThreadFormats*>(formats);
}

SharedIcuObject<icu::NumberFormat> ThreadCopy(unsigned index) {
    ThreadFormats& mine = CurrentThreadFormats();
    // Read before Holder() is called. If a replacement falls in between, a new copy is filed under
    // the old number and merely made again next time; in the opposite order an old copy could be
    // filed under the new number and kept.
    const std::uint64_t generation = g_generation.load(std::memory_order_acquire);
    if (mine.generation != generation) {
        mine = ThreadFormats();
        mine.generation = generation;
    }
    if (!mine.copied[index]) {
        const std::shared_ptr<ConvertersHolder> holder = Holder();
        FormatSlot& slot = holder->formats[index];
        std::lock_guard guard(slot.lock);
        if (slot.format != nullptr)
            mine.formats[index].reset(slot.format->clone());
        mine.copied[index] = true;
    }
    // Shares ownership with the thread's table, so the object outlives a reset of that table.
    // Later calls for the same index in this generation return the same object, including any
    // settings changed on it.
    return SharedIcuObject<icu::NumberFormat>(mine.formats[index]);
}

// The slot must belong to the given holder, which keeps the mutex alive. Waits while another
// thread holds the same converter.
SharedIcuObject<UConverter> OpenAndLock(std::shared_ptr<ConvertersHolder> holder,
                                        ConverterSlot& slot) {
    std::unique_lock lock(slot.lock);
    if (!slot.tried) {
        slot.tried = true;
        UErrorCode status = U_ZERO_ERROR;
        slot.converter = ucnv_open(slot.name.empty() ? nullptr : slot.name.c_str(), &status);
        if (U_FAILURE(status))
            slot.converter = nullptr;
        // A name equal to the built-in one has just failed and is not tried twice. A bad DOS name,
        // for example, leads to one more attempt with "windows-850".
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
    // The lock travels along even when the converter is null, so it is held until the caller drops
    // the empty object.
    return SharedIcuObject<UConverter>(std::move(holder), std::move(lock), converter);
}

// The cast turns a negative value into a large one, so a single comparison covers both ends of the
// range.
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

std::uint64_t GetStdFormatsGeneration() {
    return g_generation.load(std::memory_order_acquire);
}

void InitStdConverters(const char* dosCodePage, const char* linuxCodePage) {
    // The new holder is built before ReplaceHolder takes the lock, so other threads can go on
    // using the old one meanwhile.
    ReplaceHolder(BuildHolder(dosCodePage, linuxCodePage));
}

void DeleteStdConverters() {
    // Other threads' copies are not freed here; each thread drops its own at its next format
    // request.
    ReplaceHolder(nullptr);
}

SharedIcuObject<UConverter> GetDefaultConverter() {
    auto holder = Holder();
    // The reference must be taken before the move below empties the local pointer.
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
    return ThreadCopy(kNumberFormat);
}

SharedIcuObject<icu::NumberFormat> GetStdPercentFormat() {
    return ThreadCopy(kPercentFormat);
}

SharedIcuObject<icu::NumberFormat> GetDiskSizeFormat(unsigned digits) {
    const unsigned tmpIndex = digits;
    QVA_ASSERT(tmpIndex < DISK_SIZE_FORMAT_COUNT);
    return ThreadCopy(kFirstDiskSizeFormat + tmpIndex);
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
    // 1000 bytes exceed the limit of 999 but not that of KB, 1022976, so they are shown in KB. TB
    // needs no test because it is the starting value.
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
    // 1536 bytes in KB make v 1.5 and so 3 digits. A unit chosen above keeps v at 999 or less
    // except for TB, so 0 digits otherwise arise only with a unit the caller fixed.
    const unsigned digits = v >= 1000 ? 0 : v >= 100 ? 1 : v >= 10 ? 2 : 3;
    return digits < maxDigits ? digits : maxDigits;
}
