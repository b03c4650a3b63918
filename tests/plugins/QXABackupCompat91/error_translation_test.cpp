// Engine errors in the agent's terms: the composed text of a whole chain, the
// agent code of the outermost error, the standard text that replaces the
// composed one, fields, and the bridge's UTF-8 conversions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/error_record.h"
#include "platform/agent/error_tables.h"
#include "platform/agent/last_error.h"
#include "platform/agent/logger.h"
#include "plugins/QXABackupCompat91/errors/dravlin_error_message.h"
#include "plugins/QXABackupCompat91/errors/utf8_text.h"

namespace {

using QXA::Jqr91::setDravlinErrorMessage;

// A record with the text and fields a case needs (all from literals).
class TestRecord final : public Common::ErrorRecord<TestRecord> {
  public:
    // The pointers are kept as they are, so what they point to must outlive the record. A default
    // Contents gives an error with no text and no fields, and each kind of field can have one name
    // at most.
    struct Contents {
        const char16_t* text = nullptr;
        std::size_t text_units = 0;  // units of text, zeros included
        const char* fields = "";
        const char* wide_name = nullptr;
        const char16_t* wide_value = nullptr;
        const char* narrow_name = nullptr;
        const char* narrow_value = nullptr;
        const char* number_name = nullptr;
        std::uint64_t number_value = 0;
    };

    static Common::Error Make(unsigned code, const Contents& contents, unsigned line = 7) {
        return Common::Error::FromNewRecord(
            Create(0, Common::LineTag{1000 + line, "test.cpp", "Case", line}, code, contents));
    }

    // The explicit length keeps zeros inside the text, which a plain pointer assignment would cut
    // at. Without a text, out is cleared because the caller's string may hold an earlier one.
    void GetText(std::u16string& out) const override {
        if (contents_.text == nullptr)
            out.clear();
        else
            out.assign(contents_.text, contents_.text_units);
    }
    const char* GetFieldList() const noexcept override { return contents_.fields; }
    // Null means that the record has no wide field of this name. GetNumber below has no such sign:
    // it answers 0 for an unknown name, which is why a listed but missing field prints as 0.
    const char16_t* GetWString(const char* name) const noexcept override {
        return Is(contents_.wide_name, name) ? contents_.wide_value : nullptr;
    }
    const char* GetAString(const char* name) const noexcept override {
        return Is(contents_.narrow_name, name) ? contents_.narrow_value : nullptr;
    }
    std::uint64_t GetNumber(const char* name) const noexcept override {
        return Is(contents_.number_name, name) ? contents_.number_value : 0;
    }

  private:
    // The base's Create has to reach the private constructor.
    friend ErrorRecord;
    TestRecord(const Common::LineTag& tag, unsigned code, const Contents& contents) noexcept
        : ErrorRecord(tag, code), contents_(contents) {}

    // A null field is one the case did not set and must be ruled out before strcmp; an empty
    // string is a real name, as used for the field between two commas.
    static bool Is(const char* field, const char* name) {
        return field != nullptr && std::strcmp(field, name) == 0;
    }

    Contents contents_;
};

// The level-1 lines logged while it lives.
class LogCapture {
  public:
    LogCapture() {
        // The sink holds a pointer to this object, so the object must stay where it is and the
        // destructor must take the sink away. That leaves no sink at all, so captures cannot be
        // nested.
        QXL::setLogSink([this](int level, const std::string& line) {
            if (level == 1)
                lines.push_back(line);
        });
    }
    ~LogCapture() { QXL::setLogSink({}); }

    std::vector<std::string> lines;
};

// Splits at newlines, keeping empty lines in the middle. A closing newline adds no empty last
// line: "a\nb\n" and "a\nb" both give two lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t begin = 0;
    for (std::size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1)
        out.push_back(text.substr(begin, end - begin));
    if (begin < text.size())
        out.push_back(text.substr(begin));
    return out;
}

TEST(ErrorTranslationTest, ChainGivesOneLinePerErrorAndTheOutermostCode) {
    // The upper 16 bits are the module and the lower 16 the code: 0x40015 is module 4, code 0x15,
    // printed as 21.
    Common::Error error = TestRecord::Make(0x40015, {}, 1);
    Common::Error disk_full = TestRecord::Make(0x40004, {}, 2);
    // The chain is built from the inside out, so disk_full already carries its own suberror when
    // it is attached to the outer error.
    disk_full.AddSuberror(TestRecord::Make(0x50003, {.text = u"inner", .text_units = 5}, 3));
    error.AddSuberror(disk_full);
    LogCapture log;

    // The outer 0x40015 decides the result, 312; the nested 0x40004 would give -18 by itself.
    EXPECT_EQ(setDravlinErrorMessage("Backup failed.", error), 312);
    // Code 312 has a standard text, which takes the place of the composed one as last error. The
    // composed text is then found only in the log, so the checks below read it from there.
    EXPECT_STREQ(QXL::getErrorMessage(), QXL::QXLLibErrors.at(312));
    ASSERT_EQ(log.lines.size(), 1u);
    const std::string& logged = log.lines[0];
    // Drops whatever the logger puts before the message.
    const std::string composed = logged.substr(logged.find("Backup failed."));
    const std::vector<std::string> lines = Lines(composed);
    // The heading, then one line for each of the three errors, outermost first.
    ASSERT_EQ(lines.size(), 4u) << composed;
    EXPECT_EQ(lines[0], "Backup failed.");
    EXPECT_EQ(lines[1], "Dravlin Error: Module=4 Code=21, \"Network disconnected.\", Tag=1001,test.cpp:Case:1")
        << composed;
    EXPECT_EQ(lines[2].rfind("Dravlin Error: Module=4 Code=4, \"", 0), 0u) << composed;
    EXPECT_EQ(lines[3], "Dravlin Error: Module=5 Code=3, \"inner\", Tag=1003,test.cpp:Case:3");
}

TEST(ErrorTranslationTest, AgentCodesAndTheirTexts) {
    struct Case {
        unsigned code;
        int agent;
        bool standard_text;  // the agent's text replaces the composed one
    };
    // The last two have no agent code of their own and get -11, which leaves the composed text in
    // place. Success gets the same code below.
    const Case cases[] = {
        {.code = 0x40016, .agent = 307, .standard_text = true},
        {.code = 0x40006, .agent = -13, .standard_text = true},
        {.code = 0x40004, .agent = -18, .standard_text = true},
        {.code = 0x40011, .agent = -11, .standard_text = false},
        {.code = 0x80001, .agent = -11, .standard_text = false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(setDravlinErrorMessage("m", TestRecord::Make(c.code, {})), c.agent);
        const std::string text = QXL::getErrorMessage();
        // rfind from position 0 is a starts-with test. Comparing it with the negated flag checks
        // both directions: composed text where it is expected, and none where the standard text
        // replaces it.
        EXPECT_EQ(text.rfind("m\nDravlin Error: ", 0) == 0, !c.standard_text) << text;
    }
    // Success composes one line of module 0 with the success tag.
    EXPECT_EQ(setDravlinErrorMessage("m", Common::Success), -11);
    // Success has no text, so the quoted part is left out and Tag follows the code directly.
    EXPECT_STREQ(QXL::getErrorMessage(), "m\nDravlin Error: Module=0 Code=0, Tag=0,::0\n");
}

TEST(ErrorTranslationTest, CodeInNeitherTableKeepsTheComposedText) {
    // The table is shared by the whole program, so it is copied before the entry for -18 is erased
    // and put back before the results are checked.
    const auto saved = QXL::QXLErrors;
    QXL::QXLErrors.erase(-18);
    ASSERT_EQ(QXL::QXLLibErrors.count(-18), 0u);
    const int agent = setDravlinErrorMessage("Write failed.", TestRecord::Make(0x40004, {}));
    // Copied while the entry is still gone, so the check sees the text as composed without it.
    const std::string text = QXL::getErrorMessage();
    QXL::QXLErrors = saved;
    EXPECT_EQ(agent, -18);
    // With no standard text to be found, the code stays -18 and the composed text remains the last
    // error.
    EXPECT_EQ(text.rfind("Write failed.\nDravlin Error: Module=4 Code=4, \"", 0), 0u) << text;
}

TEST(ErrorTranslationTest, FieldsTextsAndPercentSigns) {
    // Two commas in a row name a field with an empty name; numbers are
    // hexadecimal, a number the error lacks reads as 0, and the module and
    // code of the next error stay decimal.
    Common::Error error = TestRecord::Make(
        0x70009, {.text = u"100% sure, %s",
                  .text_units = 13,
                  .fields = "w,,n,missing",
                  .wide_name = "w",
                  .wide_value = u"wide \u00e9",
                  .narrow_name = "",
                  .narrow_value = "narrow",
                  .number_name = "n",
                  .number_value = 255});
    // The text has 8 units with a zero after the third, and only "cut" reaches the message.
    // 0x1000B prints as module 1, code 11.
    error.AddSuberror(TestRecord::Make(0x1000B, {.text = u"cut\0here", .text_units = 8}, 9));
    LogCapture log;
    // The percent signs in the heading and in the error's text must come out unchanged, so neither
    // may ever be used as a format string.
    EXPECT_EQ(setDravlinErrorMessage("50% of %d", error), -11);
    const std::string expected =
        "50% of %d\n"
        "Dravlin Error: Module=7 Code=9, \"100% sure, %s\"{w=\"wide \xc3\xa9\"}{=\"narrow\"}{n=ff}"
        "{missing=0}, Tag=1007,test.cpp:Case:7\n"
        "Dravlin Error: Module=1 Code=11, \"cut\", Tag=1009,test.cpp:Case:9\n";
    EXPECT_EQ(QXL::getErrorMessage(), expected);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find(expected), std::string::npos) << log.lines[0];
}

TEST(ErrorTranslationTest, TextPartOfErrorsWithoutText) {
    // A file-layer code shows its standard text; another module shows none.
    setDravlinErrorMessage("m", TestRecord::Make(0x40011, {}));
    EXPECT_NE(std::string(QXL::getErrorMessage()).find("Code=17, \"Specified file does not exist.\""),
              std::string::npos)
        << QXL::getErrorMessage();
    // Same code, 0x11 or 17, but in module 9: with no text of its own and no standard one, Tag
    // comes right after the code.
    setDravlinErrorMessage("m", TestRecord::Make(0x90011, {}));
    EXPECT_NE(std::string(QXL::getErrorMessage()).find("Code=17, Tag="), std::string::npos)
        << QXL::getErrorMessage();
}

TEST(Utf8TextTest, Conversions) {
    // One vector serves both calls, which shows that unicodeToUTF8 replaces the old contents and
    // does not append. The closing zero is part of the result, even for an empty string.
    std::vector<char> bytes;
    QXA::Jqr91::unicodeToUTF8(icu::UnicodeString(), bytes);
    EXPECT_EQ(bytes, std::vector<char>{'\0'});
    QXA::Jqr91::unicodeToUTF8(icu::UnicodeString(u"abc"), bytes);
    EXPECT_EQ(bytes, (std::vector<char>{'a', 'b', 'c', '\0'}));
    const std::u16string with_zero(u"a\0\u00e9", 3);
    EXPECT_EQ(QXA::Jqr91::toUTF8(with_zero), std::string("a\0\xc3\xa9", 4));
    EXPECT_EQ(QXA::Jqr91::fromUTF8(std::string("a\0\xc3\xa9", 4)), with_zero);
    // Unlike the conversions above, this one cuts at the first zero; a null pointer reads as an
    // empty string.
    EXPECT_EQ(QXA::Jqr91::utf16UpToZero(with_zero), u"a");
    EXPECT_EQ(QXA::Jqr91::utf16FromPointer(nullptr), u"");
}

}  // namespace
