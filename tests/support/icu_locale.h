// Tests of texts set the ICU default locale they expect instead of depending
// on the machine's, and put the previous one back afterwards. The shared ICU
// formats are rebuilt on both sides, since they keep the locale they were made in.
#pragma once

#include <gtest/gtest.h>
#include <unicode/locid.h>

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

// A fixture whose tests run in US English.
class EnglishLocaleTest : public ::testing::Test {
  private:
    ScopedIcuLocale locale_{"en_US"};
};

}  // namespace test
