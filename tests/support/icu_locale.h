// Tests of texts set the ICU default locale they expect instead of depending
// on the machine's, and put the previous one back afterwards. The shared ICU
// formats are rebuilt on both sides, since they keep the locale they were made in.
#pragma once

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <memory>

#include "icu_supp/globals.h"
#include "tests/support/icu_print.h"

namespace test {

class ScopedIcuLocale {
  public:
    explicit ScopedIcuLocale(const char* name) : previous_(icu::Locale::getDefault()) {
        Set(icu::Locale(name));
    }
    ~ScopedIcuLocale() { Set(previous_); }

    ScopedIcuLocale(const ScopedIcuLocale&) = delete;
    ScopedIcuLocale& operator=(const ScopedIcuLocale&) = delete;

  private:
    static void Set(const icu::Locale& locale) {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(locale, status);
        EXPECT_TRUE(U_SUCCESS(status));
        DeleteStdConverters();
    }

    icu::Locale previous_;
};

// The ICU default time zone for a scope.
class ScopedIcuTimeZone {
  public:
    explicit ScopedIcuTimeZone(const char16_t* id) : previous_(icu::TimeZone::createDefault()) {
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(icu::UnicodeString(id)));
    }
    ~ScopedIcuTimeZone() { icu::TimeZone::adoptDefault(previous_.release()); }

    ScopedIcuTimeZone(const ScopedIcuTimeZone&) = delete;
    ScopedIcuTimeZone& operator=(const ScopedIcuTimeZone&) = delete;

  private:
    std::unique_ptr<icu::TimeZone> previous_;
};

// A fixture whose tests run in US English.
class EnglishLocaleTest : public ::testing::Test {
  private:
    ScopedIcuLocale locale_{"en_US"};
};

}  // namespace test
