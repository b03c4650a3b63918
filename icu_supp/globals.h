// The ICU objects that the whole process shares: the standard code-page
// converters (default, DOS, Linux), the standard number and percent formats of
// ICU's default locale, and the four number formats of disk-size texts; and the
// units of disk sizes.
//
// The holder of these objects is built on first use (or by InitStdConverters)
// and lives until DeleteStdConverters, the next InitStdConverters or process
// exit. ICU converters and formats keep state while they work and must never
// be used by two threads at once:
// - a number format is handed out as the calling thread's own copy of the
//   holder's format, made on the thread's first use, so that threads never
//   wait for each other;
// - a converter is handed out locked; keep it for one use and let it go, and
//   never ask for the same converter twice on one thread while holding it.
// Either way a SharedIcuObject keeps what it hands out alive while it exists.
//
// The process's C locale is never touched here: ICU finds the user's locale on
// its own, and the agent that loads the engine keeps its C locale.
#pragma once

#include <unicode/numfmt.h>
#include <unicode/ucnv.h>
#include <unicode/umachine.h>

#include <cstdint>
#include <memory>
#include <mutex>

enum disk_size_unit {
    DSU_BYTES = 0,
    DSU_KB = 1,
    DSU_MB = 2,
    DSU_GB = 3,
    DSU_TB = 4,
    DSU__SIZE = 5,  // the number of units; as an argument: choose the unit / no default unit
};

inline constexpr unsigned DISK_SIZE_FORMAT_COUNT = 4;

extern const UChar TEXT_DISK_SIZE_UNIT_SUFFIX_BYTES[];
extern const UChar TEXT_DISK_SIZE_UNIT_SUFFIX_KB[];
extern const UChar TEXT_DISK_SIZE_UNIT_SUFFIX_MB[];
extern const UChar TEXT_DISK_SIZE_UNIT_SUFFIX_GB[];
extern const UChar TEXT_DISK_SIZE_UNIT_SUFFIX_TB[];

extern const char TEXT_DEFAULT_DOS_CODE_PAGE[];    // "windows-850"
extern const char TEXT_DEFAULT_LINUX_CODE_PAGE[];  // "iso-8859-1"

// One ICU object for the calling thread: either its own copy, or a shared
// object locked for the lifetime of this value. Empty (null) when the object
// could not be made.
template <class T>
class SharedIcuObject {
  public:
    SharedIcuObject() = default;
    // The thread's own copy.
    explicit SharedIcuObject(std::shared_ptr<T> own) : keep_(own), object_(own.get()) {}
    // A shared object whose lock the caller has taken; `keep` owns the lock.
    SharedIcuObject(std::shared_ptr<const void> keep, std::unique_lock<std::mutex> lock, T* object)
        : keep_(std::move(keep)), lock_(std::move(lock)), object_(object) {}
    SharedIcuObject(SharedIcuObject&&) noexcept = default;
    // No assignment: an old lock must go before what owns it.
    SharedIcuObject& operator=(SharedIcuObject&&) = delete;

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

  private:
    // Declared first so that the lock, which lives in what it keeps, goes first.
    std::shared_ptr<const void> keep_;
    std::unique_lock<std::mutex> lock_;
    T* object_ = nullptr;
};

// Changes whenever the holder is rebuilt or deleted. Caches of formats kept
// per thread elsewhere compare it to know when to make their formats anew, so
// after changing ICU's default locale call InitStdConverters (or
// DeleteStdConverters) for the engine's texts to follow.
std::uint64_t GetStdFormatsGeneration();

// Rebuilds the holder. A non-null dosCodePage or linuxCodePage replaces the
// built-in name of that standard converter ("windows-850", "iso-8859-1").
void InitStdConverters(const char* dosCodePage = nullptr, const char* linuxCodePage = nullptr);
// Destroys the holder; the next use builds a new one (and new thread copies).
// Objects handed out before stay valid until they are let go.
void DeleteStdConverters();

// The converters, opened on first request; null when ICU cannot open them.
// A standard converter that cannot be opened under a name given to
// InitStdConverters falls back to the built-in name.
SharedIcuObject<UConverter> GetDefaultConverter();
SharedIcuObject<UConverter> GetDefaultDosConverter();
SharedIcuObject<UConverter> GetDefaultLinuxConverter();

SharedIcuObject<icu::NumberFormat> GetStdNumberFormat();
SharedIcuObject<icu::NumberFormat> GetStdPercentFormat();
// The disk-size format with at most `digits` fraction digits (digits < 4).
SharedIcuObject<icu::NumberFormat> GetDiskSizeFormat(unsigned digits);

// Units: the argument must be below DSU__SIZE.
double GetDiskSizeUnitValue(disk_size_unit unit);  // 1024^unit
double GetDiskSizeUnitLimit(disk_size_unit unit);  // 999 * 1024^unit
const UChar* GetDiskSizeUnitOutSuffix(disk_size_unit unit);
UChar GetDiskSizeUnitLoSuffix(disk_size_unit unit);
UChar GetDiskSizeUnitHiSuffix(disk_size_unit unit);

// The unit a size is shown in: the smallest of bytes..GB whose limit holds it
// (else TB), but not below `smallest`.
disk_size_unit GetDiskSizeUnit(double size, disk_size_unit smallest);
// Fraction digits to show for a size in a unit (DSU__SIZE: its display unit):
// 0 from 1000 units on, 1 from 100, 2 from 10, else 3; at most maxDigits.
unsigned GetDiskSizeFormat(double size, disk_size_unit unit, unsigned maxDigits);
