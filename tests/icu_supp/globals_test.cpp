/*
 * Exercises the shared holder of number formats and converters: building it on first use, dropping
 * it, renaming its converters and using it from many threads at once. The getters hand out counted
 * handles, so an object fetched before DeleteStdConverters stays usable while the next getter call
 * builds a new holder. That holder is process-wide state, so tests which need a fresh one delete
 * it first.
 */
#include "icu_supp/globals.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <thread>
#include <vector>

#include "icu_supp/str2num.h"
#include "tests/support/icu_locale.h"

namespace {

class GlobalsTest : public test::EnglishLocaleTest {};

TEST_F(GlobalsTest, BuildingTheHolderLeavesTheProcessLocaleAlone) {
    // Copied into a string, since a later setlocale call may overwrite the buffer behind the
    // returned pointer.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    DeleteStdConverters();
    EXPECT_TRUE(GetStdNumberFormat());
    EXPECT_EQ(std::setlocale(LC_ALL, nullptr), before);
}

TEST_F(GlobalsTest, DeleteMakesTheNextUseBuildANewHolderWhileOldObjectsStayValid) {
    SharedIcuObject<icu::NumberFormat> old = GetStdNumberFormat();
    ASSERT_TRUE(old);
    DeleteStdConverters();
    SharedIcuObject<icu::NumberFormat> fresh = GetStdNumberFormat();
    ASSERT_TRUE(fresh);
    EXPECT_NE(old.get(), fresh.get());
    icu::UnicodeString text;
    EXPECT_EQ(old->format(12.5, text), icu::UnicodeString(u"12.5"));  // still usable
}

TEST_F(GlobalsTest, StandardConvertersOpenByNameWithFallback) {
    for (auto get : {GetDefaultConverter, GetDefaultDosConverter, GetDefaultLinuxConverter}) {
        SharedIcuObject<UConverter> converter = get();
        EXPECT_TRUE(converter);
    }
    UErrorCode status = U_ZERO_ERROR;
    const std::string dosName = ucnv_getName(GetDefaultDosConverter().get(), &status);

    InitStdConverters("no-such-code-page", "iso-8859-2");
    // ICU calls return at once when the status already holds a failure, so it is reset before each
    // use.
    status = U_ZERO_ERROR;
    EXPECT_EQ(ucnv_getName(GetDefaultDosConverter().get(), &status), dosName);  // fell back
    char byte = 0;
    status = U_ZERO_ERROR;
    const UChar lStroke = u'\u0141';  // in ISO 8859-2, not in 8859-1
    EXPECT_EQ(ucnv_fromUChars(GetDefaultLinuxConverter().get(), &byte, 1, &lStroke, 1, &status), 1);
    // The cast matters where char is signed: 0xA3 would compare as -93.
    EXPECT_EQ(static_cast<unsigned char>(byte), 0xA3);
    DeleteStdConverters();
}

// Threads format and parse with their copies of the shared formats while other
// threads rebuild the holder; every result must still be exact.
TEST_F(GlobalsTest, SharedFormatsAreSafeAcrossThreads) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 300;
    std::vector<std::thread> threads;
    // Sized before the threads start, so each one writes its own element without a lock or a
    // reallocation.
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < kRounds; ++i) {
                // Thread 2 uses 2000 to 2299 and thread 3 uses 3000 to 3299, so a result leaking
                // between threads shows as a mismatch.
                const double value = t * 1000 + i;
                if (Str2Number(Number2Str(value)) != value)
                    ++failures[t];
                if (DiskSize2Str(1536, DSU__SIZE, -1) != icu::UnicodeString(u"1.5 KB"))
                    ++failures[t];
                if (Str2DiskSize(icu::UnicodeString(u"3 MB"), DSU_BYTES) != 3145728.0)
                    ++failures[t];
                if (t == 0 && i % 50 == 0)
                    DeleteStdConverters();
                if (t == 1 && i % 70 == 0)
                    InitStdConverters();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
