// Number, size and date formatters: small objects that hide ICU behind the
// engine's own interfaces. All use ICU's default locale as it is when they are
// made. A formatter is used by one thread at a time; it owns its ICU object.
//
// Buffer forms copy "as a string copies into a caller's buffer" unless their
// comment says otherwise: the whole text only when it fits, a terminating 0
// when there is room, nothing otherwise; they return the text's full length.
#pragma once

#include <unicode/datefmt.h>
#include <unicode/numfmt.h>

#include <cstddef>
#include <memory>

#include "icu_supp/globals.h"
#include "processor/utils/date.h"
#include "processor/utils/string.h"

namespace Processor {

class Variant;

// Kinds of number format.
enum fmt_type : int {
    FMT_NUMBER = 0,  // the default locale's number format (NumberFormatICU)
    FMT_HEX = 1,     // upper-case hexadecimal digits, no prefix (NumberFormatHEX)
    FMT_SIMPLE = 2,  // decimal digits without grouping (NumberFormatHEX); so is any other value
};

class NumberFormat {
  public:
    NumberFormat() = default;
    NumberFormat(const NumberFormat&) = delete;
    NumberFormat& operator=(const NumberFormat&) = delete;
    virtual ~NumberFormat() = default;

    // Replaces `out` by the value's text; returns its length. Kinds a format
    // does not take give an empty text.
    virtual int Format(String& out, const Variant& value, int minimumDigits) = 0;
    virtual int Format(Char* buffer, std::size_t capacity, const Variant& value,
                       int minimumDigits) = 0;
    // The number at the start of the text; 0 when there is none. position:
    // where reading stopped.
    virtual double UnFormat(const String& text, int* position) = 0;
};

// Over an ICU number format. Takes TDouble and TLong (all 64 bits); TLong64
// is written as plain digits without grouping (with the minimum digit count);
// TDate and TString give an empty text, as do all other kinds.
class NumberFormatICU : public NumberFormat {
  public:
    // Takes ownership; a null format writes nothing and reads 0.
    explicit NumberFormatICU(icu::NumberFormat* format) : format_(format) {}

    int Format(String& out, const Variant& value, int minimumDigits) override;
    int Format(Char* buffer, std::size_t capacity, const Variant& value,
               int minimumDigits) override;
    double UnFormat(const String& text, int* position) override;

  private:
    std::unique_ptr<icu::NumberFormat> format_;
};

// kind 0: the default locale's format; 1: hexadecimal; other: plain decimal.
std::unique_ptr<NumberFormat> CreateNumberFormat(fmt_type kind);
// An ICU decimal format from a pattern ("#,##0.00"); a pattern ICU rejects
// gives a format that writes nothing.
std::unique_ptr<NumberFormat> CreateNumberFormat(const String& pattern);
// The value formatted by a format of that kind, no minimum digit count.
String DoNumberFormat(fmt_type kind, const Variant& value);

// Units of sizes, numbered as disk_size_unit.
enum SizeUnit {
    SFU_BYTES = 0,
    SFU_KB = 1,
    SFU_MB = 2,
    SFU_GB = 3,
    SFU_TB = 4,
    SFU_AUTO = 5,  // the unit that fits
};
inline SizeUnit Dsu2Sfu(disk_size_unit unit) {
    return static_cast<SizeUnit>(unit);
}
inline disk_size_unit Sfu2Dsu(SizeUnit unit) {
    return static_cast<disk_size_unit>(unit);
}

class SizeFormat {
  public:
    SizeFormat() = default;
    SizeFormat(const SizeFormat&) = delete;
    SizeFormat& operator=(const SizeFormat&) = delete;
    virtual ~SizeFormat() = default;

    // digits: fraction digits 0..3, or -1 for as many as the size calls for.
    virtual int Format(Char* buffer, std::size_t capacity, double size, SizeUnit unit,
                       int digits) = 0;
    // Replaces `out`; returns its length.
    virtual int Format(String& out, double size, SizeUnit unit, int digits) = 0;
    // A size in bytes with an optional unit letter (bytes by default).
    virtual double UnFormat(const String& text, int* position) = 0;
    // `unit`, or a larger one when the size does not fit in it.
    virtual SizeUnit GetUnit(double size, SizeUnit unit) = 0;
    // Fraction digits to show for the size in that unit, at most `digits`.
    virtual int GetFormat(double size, SizeUnit unit, int digits) = 0;
};

// Over the disk-size texts of icu_supp ("1.5 KB").
class SizeFormatICU : public SizeFormat {
  public:
    int Format(Char* buffer, std::size_t capacity, double size, SizeUnit unit, int digits) override;
    int Format(String& out, double size, SizeUnit unit, int digits) override;
    double UnFormat(const String& text, int* position) override;
    SizeUnit GetUnit(double size, SizeUnit unit) override;
    int GetFormat(double size, SizeUnit unit, int digits) override;
};

std::unique_ptr<SizeFormat> CreateSizeFormat();
// The size in `unit` (SFU_AUTO: the smallest unit that fits) with as many
// fraction digits as it calls for.
String DoSizeFormat(double size, SizeUnit unit);

enum DateFormatType {
    DFT_DATE = 0,
    DFT_TIME = 1,
    DFT_DATE_TIME = 2,  // the time always in the medium style
};
enum DatePattern {
    DP_SHORT = 0,
    DP_MEDIUM = 1,
    DP_LONG = 2,
    DP_FULL = 3,
};

class DateFormat {
  public:
    DateFormat() = default;
    DateFormat(const DateFormat&) = delete;
    DateFormat& operator=(const DateFormat&) = delete;
    virtual ~DateFormat() = default;

    // Seconds since 1970 (C time).
    int Format(Char* buffer, std::size_t capacity, long seconds) {
        return Format(buffer, capacity, Date(seconds));
    }
    int Format(String& out, long seconds) { return Format(out, Date(seconds)); }
    // The first min(capacity, length) units, without a terminating 0; returns
    // the full length.
    virtual int Format(Char* buffer, std::size_t capacity, Date date) = 0;
    // Appends the date's text to `out`; returns the length of `out`.
    virtual int Format(String& out, Date date) = 0;
};

class DateFormatICU : public DateFormat {
  public:
    using DateType = DateFormatType;
    DateFormatICU(DateType type, DatePattern pattern);

    using DateFormat::Format;
    int Format(Char* buffer, std::size_t capacity, Date date) override;
    int Format(String& out, Date date) override;

  private:
    std::unique_ptr<icu::DateFormat> format_;  // null when ICU gave none: no text
};

std::unique_ptr<DateFormat> CreateDateFormat(DatePattern pattern);
std::unique_ptr<DateFormat> CreateTimeFormat(DatePattern pattern);
std::unique_ptr<DateFormat> CreateDateTimeFormat(DatePattern pattern);

// Copies `text` into a caller's buffer as described at the top of this file.
int CopyToBuffer(const String& text, Char* buffer, std::size_t capacity);

}  // namespace Processor
