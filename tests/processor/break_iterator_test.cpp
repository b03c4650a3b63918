/*
 * Checks where path, word and line iterators place their boundaries, and how they behave at either
 * end of a text. A fresh iterator is given its text by parse, which puts it on the first boundary
 * if there is one, and is then moved with next and prev for as long as valid holds. The expected
 * positions are offsets in UTF-16 units.
 */
#include "processor/break_iterator.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/icu_locale.h"

namespace {

using Processor::String;

class BreakIteratorTest : public test::EnglishLocaleTest {};

// The type must be one the factory knows, because the iterator is used without a null check.
std::vector<int> Walk(Processor::break_iter_type type, const char16_t* text) {
    std::unique_ptr<Processor::BreakIterator> iterator = Processor::CreateBreakIterator(type);
    std::vector<int> positions;
    iterator->parse(String(text));
    for (; iterator->valid(); iterator->next())
        positions.push_back(iterator->position());
    iterator->next();  // stays invalid
    EXPECT_FALSE(iterator->valid());
    return positions;
}

TEST_F(BreakIteratorTest, BoundariesOfEachType) {
    struct Case {
        Processor::break_iter_type type;
        const char16_t* text;
        std::vector<int> positions;
    };
    // A path breaks at its start, at each later slash and at its end: "/a/b" has its second slash
    // at 2 and ends at 4. Empty text has no boundary as a path but one, at 0, as words. Line
    // breaks fall after the space, so "Hello " ends at 6.
    const Case cases[] = {
        {.type = Processor::BREAK_PATH, .text = u"/a/b", .positions = {0, 2, 4}},
        {.type = Processor::BREAK_PATH, .text = u"a", .positions = {0, 1}},
        {.type = Processor::BREAK_PATH, .text = u"", .positions = {}},
        {.type = Processor::BREAK_PATH,
         .text = u"a\\b/c",
         .positions = {0, 3, 5}},  // only "/" counts
        {.type = Processor::BREAK_WORD, .text = u"Hello world", .positions = {0, 5, 6, 11}},
        {.type = Processor::BREAK_WORD, .text = u"", .positions = {0}},
        {.type = Processor::BREAK_LINE, .text = u"Hello big world", .positions = {0, 6, 10, 15}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Walk(c.type, c.text), c.positions) << String(c.text);
    EXPECT_EQ(Processor::CreateBreakIterator(static_cast<Processor::break_iter_type>(3)), nullptr);
}

TEST_F(BreakIteratorTest, GoingBack) {
    auto words = Processor::CreateBreakIterator(Processor::BREAK_WORD);
    words->parse(String(u"Hello world"));
    // Three steps lead from 0 over 5 and 6 to the end at 11.
    words->next();
    words->next();
    words->next();
    EXPECT_EQ(words->position(), 11);
    words->prev();
    EXPECT_EQ(words->position(), 6);
    words->parse(String(u"again"));  // starts over on the new text
    EXPECT_EQ(words->position(), 0);
    // Stepping back from the first boundary leaves the text and makes the iterator invalid.
    words->prev();
    EXPECT_FALSE(words->valid());

    auto path = Processor::CreateBreakIterator(Processor::BREAK_PATH);
    path->parse(String(u"/a/b"));
    path->next();
    path->prev();  // not supported: the walk ends
    EXPECT_FALSE(path->valid());
}

}  // namespace
