// Numbers, percentages and disk sizes as texts of ICU's default locale, and
// back. Parsing never fails loudly: text that does not parse gives 0, and a
// caller tells a real 0 from a failure by the position reported in `pos`
// (optional everywhere; left alone when nothing was read).
#pragma once

#include <unicode/unistr.h>

#include "icu_supp/globals.h"

// Formatting; each gives an empty text when the format it needs is missing.
icu::UnicodeString Number2Str(double value);
// 0.5 gives the locale's form of fifty per cent.
icu::UnicodeString Percent2Str(double value);
// The size in `unit` (DSU__SIZE: its display unit) followed by the unit's
// suffix, with `digits` fraction digits (0..3; -1: as many as the size calls
// for, GetDiskSizeFormat): 1536 gives "1.5 KB" in English.
icu::UnicodeString DiskSize2Str(double size, disk_size_unit unit, int digits);

// The text read by the standard number format; the whole text must be read.
double Str2Number(const icu::UnicodeString& text, int* pos = nullptr);
// The same, but the number only has to reach position minLength.
double Str2Number(const icu::UnicodeString& text, int minLength, int* pos);
// The text read by the standard percent format (whole text): "50%" gives 0.5.
double Str2Percent(const icu::UnicodeString& text, int* pos = nullptr);
// Hexadecimal digits from the start of the text. Characters below '0' and the
// letters 'X' and 'x' are skipped, any other non-digit ends the walk; only the
// last eight digits count. pos: where the walk ended.
int Str2HexNum(const icu::UnicodeString& text, int* pos = nullptr);
// Hexadecimal (as an unsigned 32-bit number) when the text holds one of the
// marks X, x, H, h; decimal otherwise: "1Fh" and "0x1F" give 31.
double Str2UniNum(const icu::UnicodeString& text, int* pos = nullptr);
// A size in bytes: a number, optionally followed by a unit letter (b, k, m,
// g, t in either case; blanks anywhere are ignored), else in defaultUnit
// (DSU__SIZE: no default, the result is 0). pos counts in the text without
// its blanks; the unit letter and what follows it count as read.
double Str2DiskSize(const icu::UnicodeString& text, disk_size_unit defaultUnit, int* pos = nullptr);
// A percentage of total ("50%"), or else a size as Str2DiskSize reads it.
double Str2UniDiskSize(const icu::UnicodeString& text, double total, disk_size_unit defaultUnit,
                       int* pos = nullptr);
