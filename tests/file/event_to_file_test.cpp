/*
 * Checks the form of an event written to a file, one UTF-16 line of a letter, hexadecimal numbers
 * and the unescaped message, and that a full or null file is tolerated.
 */
#include "file/event_to_file.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/file/memory_file.h"

TEST(EventToFileTest, WritesOneRawUtf16Line) {
    file_test::memory_file file;
    // 0x10 and 0x123 are each padded to four hexadecimal digits, so E, 0010 and 0123 run together
    // before the colon.
    EventToFile(&file, Common::EventError, 0x10, 0x123, u"Cannot open <b>volume</b>");
    const std::u16string expected = u"E00100123:Cannot open <b>volume</b>\n";
    ASSERT_EQ(file.Bytes().size(), expected.size() * 2);
    EXPECT_EQ(
        std::u16string(reinterpret_cast<const char16_t*>(file.Bytes().data()), expected.size()),
        expected);
    EXPECT_TRUE(file.Good());
}

TEST(EventToFileTest, AFullFileKeepsTheErrorAndNoFileIsFine) {
    file_test::memory_file full({}, 4);
    EventToFile(&full, Common::EventInformation, 1, 2, u"text");
    EXPECT_EQ(full.GetError().Code(), 0x40004u);
    EventToFile(nullptr, Common::EventInformation, 1, 2, u"text");
    EXPECT_EQ(Common::OpenDebugLog("engine.log"), nullptr);
}
