/*
 * Checks the undo history and the text form in which its records are saved and loaded back. The
 * tests work on the one history that History() returns, so the fixture empties it before and after
 * each of them. NameOf and PropertyOf translate between property numbers and names in the two
 * directions, and kNames hands both to saving and loading. Save writes text from the history,
 * while Load fills a vector that the caller passes in.
 */
#include "platform/diskkit/kit_history.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

namespace {

using diskkit::History;

// A small name table: 41 is "computer", 54 "file_delete".
const char* NameOf(std::uint32_t property) {
    // A number outside the table gives nullptr, and Save then writes the number itself: property
    // 134 with value 3 becomes the line "134 3".
    return property == 41 ? "computer" : property == 54 ? "file_delete" : nullptr;
}
// The output is written only when the name is found; an unknown name leaves the caller's variable
// as it was.
bool PropertyOf(const std::string& name, std::uint32_t& property) {
    static const std::map<std::string, std::uint32_t> names{{"computer", 41}, {"file_delete", 54}};
    const auto found = names.find(name);
    if (found == names.end())
        return false;
    property = found->second;
    return true;
}
constexpr diskkit::property_names kNames{&NameOf, &PropertyOf};

// Copies size() + 1 units, so that the ending zero goes along: "/a/b" takes 5 units, 10 bytes. The
// buffer carries no length, and readers find the end by that zero.
std::unique_ptr<char16_t[]> Text(const std::u16string& text) {
    auto buffer = std::make_unique<char16_t[]>(text.size() + 1);
    std::memcpy(buffer.get(), text.c_str(), (text.size() + 1) * sizeof(char16_t));
    return buffer;
}

class HistoryTest : public ::testing::Test {
  protected:
    void SetUp() override { History().Clear(); }
    void TearDown() override { History().Clear(); }
};

TEST_F(HistoryTest, SequenceNumbersRiseAndUndoneRecordsGoWhenSomethingNewIsStored) {
    const std::uint64_t first = History().Store(41, 1);
    const std::uint64_t second = History().Store(60, 5);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(History().LastApplied(), second);

    ASSERT_TRUE(History().Undo());
    EXPECT_EQ(History().LastApplied(), first);
    EXPECT_EQ(History().Length(), 1u);
    ASSERT_TRUE(History().Redo());
    EXPECT_FALSE(History().Redo());
    // Leaves the second record undone, so that the next Store has something to drop.
    ASSERT_TRUE(History().Undo());

    const std::uint64_t third = History().Store(41, 2);
    EXPECT_EQ(third, second + 1);  // numbers are never given twice
    // The first and third records remain, with the values 1 and 2, so index 1 is the third.
    const auto applied = History().Applied();
    ASSERT_EQ(applied.size(), 2u);
    EXPECT_EQ(applied[1].value, 2u);
    EXPECT_FALSE(History().Redo());  // the undone record is gone
}

TEST_F(HistoryTest, ARecordOwnsItsTextAndItsValueIsTheTextsAddress) {
    History().Store(54, 0, Text(u"/a/b"));
    const auto applied = History().Applied();
    ASSERT_EQ(applied.size(), 1u);
    ASSERT_NE(applied[0].text, nullptr);
    // The 0 given to Store is not what comes back: for a record with text, the value reads as the
    // address of that text.
    EXPECT_EQ(applied[0].value, reinterpret_cast<std::uintptr_t>(applied[0].text.get()));
    EXPECT_EQ(std::u16string(applied[0].text.get()), u"/a/b");
}

TEST_F(HistoryTest, ASavedBatchLoadsBackRecordByRecord) {
    // A lone surrogate and characters that the format escapes come back unit
    // for unit.
    const std::u16string name = u"/x\"y\\z\n\u00e9\U0001F600\xD800.";
    History().Store(41, 7);
    History().Store(54, 0, Text(name));
    History().Store(134, 3);  // a property without a name
    const std::string batch = History().Save(kNames);
    // A search with rfind at position 0 matches only the start of the batch. The escaped text
    // after the quote is left to the round trip below.
    EXPECT_EQ(batch.rfind("disk-ops 1\ncomputer 7\nfile_delete \"", 0), 0u) << batch;

    std::vector<diskkit::saved_operation> loaded;
    ASSERT_EQ(diskkit::history::Load(batch, kNames, loaded), diskkit::LOAD_OK);
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_EQ(loaded[0].property, 41u);
    EXPECT_EQ(loaded[0].value, 7u);
    EXPECT_FALSE(loaded[0].has_text);
    EXPECT_EQ(loaded[1].property, 54u);
    EXPECT_TRUE(loaded[1].has_text);
    EXPECT_EQ(loaded[1].text, name);
    EXPECT_EQ(loaded[2].property, 134u);

    // Undone records are saved only when asked for.
    ASSERT_TRUE(History().Undo());
    EXPECT_EQ(History().Save(kNames).find("134 3"), std::string::npos);
    EXPECT_NE(History().Save(kNames, true).find("134 3"), std::string::npos);
}

// Input that stops before a line is finished counts as cut short, because "computer 7" could be
// the start of "computer 70". A finished line that makes no sense is corrupt, and a finished
// header with another number is a version error.
TEST_F(HistoryTest, BrokenBatchesLoadNothing) {
    const struct {
        const char* name;
        const char* batch;
        diskkit::load_result result;
    } cases[] = {
        {.name = "empty", .batch = "", .result = diskkit::LOAD_UNEXPECTED_EOF},
        {.name = "header cut", .batch = "disk-o", .result = diskkit::LOAD_UNEXPECTED_EOF},
        {.name = "other version", .batch = "disk-ops 2\n", .result = diskkit::LOAD_VERSION_ERROR},
        {.name = "line cut",
         .batch = "disk-ops 1\ncomputer 7",
         .result = diskkit::LOAD_UNEXPECTED_EOF},
        {.name = "unknown name",
         .batch = "disk-ops 1\nnothing 7\n",
         .result = diskkit::LOAD_SCRIPT_CORRUPT},
        {.name = "no value",
         .batch = "disk-ops 1\ncomputer\n",
         .result = diskkit::LOAD_SCRIPT_CORRUPT},
        {.name = "bad number",
         .batch = "disk-ops 1\ncomputer 7x\n",
         .result = diskkit::LOAD_SCRIPT_CORRUPT},
        {.name = "open quote",
         .batch = "disk-ops 1\nfile_delete \"a\n",
         .result = diskkit::LOAD_SCRIPT_CORRUPT},
        {.name = "bad escape",
         .batch = "disk-ops 1\nfile_delete \"a\\t\"\n",
         .result = diskkit::LOAD_SCRIPT_CORRUPT},
        {.name = "bad UTF-8",
         .batch = "disk-ops 1\nfile_delete \"\xC3\"\n",
         .result = diskkit::LOAD_SCRIPT_CORRUPT},
    };
    for (const auto& c : cases) {
        // Starts with one element, so that the check for an empty vector proves that a failed Load
        // also removes what the caller had in it.
        std::vector<diskkit::saved_operation> loaded(1);
        EXPECT_EQ(diskkit::history::Load(c.batch, kNames, loaded), c.result) << c.name;
        EXPECT_TRUE(loaded.empty()) << c.name;
    }
}

}  // namespace
