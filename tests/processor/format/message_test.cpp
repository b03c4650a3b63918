/*
 * Sends messages through Message and MessageEx and checks the events that arrive at a capture
 * object. A message first has to pass the trace level; then its arguments are formatted into the
 * pattern, and one event carries level, module, code, text and data pointer. The trace level is
 * global state, so tests that depend on it set it before sending.
 */
#include "processor/format/message.h"

#include <gtest/gtest.h>

#include "tests/support/event_capture.h"
#include "tests/support/icu_locale.h"

namespace {

using Processor::String;
using Processor::Variant;

class MessageTest : public test::EnglishLocaleTest {
  protected:
    test::EventCapture events_;
};

// Counts how often formatting asks it for an interface.
class QueryProbe : public virtual Processor::Interface {
  public:
    // Refuses every interface, so the formatter finds nothing to describe the object with; only
    // the counting matters. The counter is mutable because the query is const.
    QueryResult _QueryInterface(Processor::iface_id) const override {
        ++queries;
        return QueryResult::Null;
    }
    mutable int queries = 0;
};

TEST_F(MessageTest, BelowTheTraceLevelNothingIsFormattedOrRaised) {
    // This reference keeps the probe alive so that its counter can be read after the calls.
    Processor::AutoRef<QueryProbe> probe(new QueryProbe);
    const Variant object{Processor::ResultRef<Processor::Interface>(probe)};
    Common::SetTraceLevel(Common::EventWarning);
    Processor::Message(Common::EventInformation, 4, 7, nullptr, u"{0}", object);
    Processor::Message(Common::EventDebug, 4, 7, nullptr, u"plain");
    EXPECT_TRUE(events_.Events().empty());
    // No query at all shows that the argument was not even formatted, which an empty event list
    // alone would not prove.
    EXPECT_EQ(probe->queries, 0);

    // A level equal to the trace level passes.
    Processor::Message(Common::EventWarning, 4, 7, nullptr, u"{0}", object);
    ASSERT_EQ(events_.Events().size(), 1u);
    EXPECT_GT(probe->queries, 0);
}

TEST_F(MessageTest, AtOrAboveTheTraceLevelOneEventCarriesTheFormattedText) {
    Common::SetTraceLevel(Common::EventWarning);
    const int data = 5;
    struct Case {
        Common::EventLevel level;
        const char16_t* pattern;
        int count;  // arguments passed: "a", 1234, an error
        const char16_t* text;
    };
    const Case cases[] = {
        {.level = Common::EventWarning,
         .pattern = u"{0} and {1}",
         .count = 2,
         .text = u"a and 1,234"},
        {.level = Common::EventError,
         .pattern = u"{2,error,code} in {0}",
         .count = 3,
         .text = u"0x40007 in a"},
        // Without arguments the text stands as it is: no placeholders, no
        // literal toggles are processed.
        {.level = Common::EventCritical,
         .pattern = u"{0} \uF800x\uF800",
         .count = 0,
         .text = u"{0} \uF800x\uF800"},
    };
    // Every case gets this array, but only its first count elements are arguments of the message.
    const Variant args[] = {Variant(u"a"), Variant(1234),
                            Variant(Common::Error(LINE_TAG, 0x40007))};
    for (const Case& c : cases) {
        const std::size_t before = events_.Events().size();
        Processor::MessageEx(c.level, 4, 7, &data, c.pattern, args, c.count);
        const auto seen = events_.Events();
        ASSERT_EQ(seen.size(), before + 1) << String(c.pattern);
        EXPECT_EQ(seen.back().level, c.level);
        EXPECT_EQ(seen.back().module, 4u);
        EXPECT_EQ(seen.back().code, 7u);
        EXPECT_EQ(seen.back().text, c.text);
        // The pointer itself is handed through, so the address is compared and not the value 5.
        EXPECT_EQ(seen.back().data, &data);
    }
}

TEST_F(MessageTest, TypedFormsFormatTheirArguments) {
    // No trace level is set here, so Information must pass at the level the test starts with.
    Processor::Message(Common::EventInformation, 1, 2, nullptr, u"{0}", String(u"one"));
    Processor::Message(Common::EventInformation, 1, 2, nullptr, u"{0}{1}", 1, 2u);
    Processor::Message(Common::EventInformation, 1, 2, nullptr, u"{0}{1}{2}", u"x", true, 3);
    Processor::Message(Common::EventInformation, 1, 2, nullptr, u"{0}");
    const auto seen = events_.Events();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].text, u"one");
    EXPECT_EQ(seen[1].text, u"12");
    // Only both ends are checked, which leaves the text for the bool open.
    EXPECT_EQ(seen[2].text.substr(0, 1), u"x");
    EXPECT_EQ(seen[2].text.back(), u'3');
    EXPECT_EQ(seen[3].text, u"{0}");
}

}  // namespace
