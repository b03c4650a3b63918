/*
 * Checks building a processor error from a string, raising the null reference error, and turning
 * file error codes into text. Code 0 means success and discards the text, and a processor error
 * must also be catchable as the common type.
 */
#include "processor/utils/error.h"

#include <gtest/gtest.h>

#include "processor/format/file_error_text.h"
#include "processor/gc/autoref.h"

TEST(ProcessorErrorTest, BuildsTheSameChainAsTheCommonError) {
    const Processor::Error fromString(LINE_TAG, 0x40007, Processor::String(u"cannot open"));
    std::u16string text;
    fromString.GetText(text);
    EXPECT_EQ(fromString.Code(), 0x40007u);
    EXPECT_EQ(text, u"cannot open");

    const Processor::Error success(LINE_TAG, 0, Processor::String(u"dropped"));
    EXPECT_EQ(success.Code(), 0u);
    success.GetText(text);
    EXPECT_TRUE(text.empty());
}

TEST(ProcessorErrorTest, NullReferenceIsThrownAsBothErrorTypes) {
    try {
        Processor::RaiseNullReferenceException();
        FAIL();
    } catch (const Common::Error& error) {  // catch sites for the common type see it too
        EXPECT_EQ(error.Code(), 0x10001u);
        // The line is pinned, so a change to what the raising function records must be matched
        // here.
        EXPECT_EQ(error.GetLineTag().line, 94u);
        EXPECT_STREQ(error.GetLineTag().function, "RaiseNullReferenceException");
    }
    // The handler above would accept the common type alone; this second call shows that the thrown
    // object is a processor error.
    EXPECT_THROW(Processor::RaiseNullReferenceException(), Processor::Error);
}

TEST(FileErrorTextTest, OwnTextFirstThenTheCodeTable) {
    struct Case {
        Common::Error error;
        const char16_t* expected;
    };
    // An error's own text wins over the table, as the two rows for 0x40011 show. Codes without a
    // text, and a default error, give an empty string.
    const Case cases[] = {
        {Common::Error(LINE_TAG, 0x40001), u"Error reading the file."},
        {Common::Error(LINE_TAG, 0x40011), u"Specified file does not exist."},
        {Common::Error(LINE_TAG, 0x4001A), u"Failed to restore file or folder."},
        {Common::Error(LINE_TAG, 0x40011, "own text"), u"own text"},
        {Common::Error(LINE_TAG, 0x40018), u""},
        {Common::Error(LINE_TAG, 0x4001B), u""},
        {Common::Error(LINE_TAG, 0x40000), u""},
        {Common::Error(LINE_TAG, 0x50001), u""},
        {Common::Error(), u""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Processor::GetFileErrorText(c.error), Processor::String(c.expected))
            << std::hex << c.error.Code();
    }
}
