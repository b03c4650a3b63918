/*
 * Checks what browsers and text interfaces do by default, and how items are reached through a
 * small list-backed iterator. The list browser builds an iterator that owns its items, and the
 * cast applied to that iterator yields the current item through the interface asked for. Equality
 * between items must follow their keys, not their identity.
 */
#include "processor/utils/browser.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/processor/gc/test_objects.h"

using Processor::AutoRef;
using Processor::ResultRef;

namespace {

// Walks a fixed list of items.
class ListIterator : public Processor::Browser::Iterator {
  public:
    explicit ListIterator(std::vector<AutoRef<test::Item>> items) : items_(std::move(items)) {}
    // At position 0 the unsigned index wraps to its largest value, so valid() turns false, and a
    // following next() returns to 0.
    void prev() override { --pos_; }
    void next() override { ++pos_; }
    bool valid() const override { return pos_ < items_.size(); }
    // Does no range check, so call it only while valid() is true.
    ResultRef<Processor::BrowserItem> CurrentItem() const override {
        return static_cast<Processor::BrowserItem*>(items_[pos_]);
    }

  private:
    std::vector<AutoRef<test::Item>> items_;
    std::size_t pos_ = 0;
};

class EmptyBrowser : public Processor::Browser {};

class ListBrowser : public Processor::Browser {
  public:
    // Ignores the argument and builds fresh items on each call, so two iterators share nothing.
    std::unique_ptr<Iterator> _CreateIterator(const Processor::Interface*) override {
        return std::make_unique<ListIterator>(std::vector<AutoRef<test::Item>>{
            new test::Item(nullptr, 1), new test::Item(nullptr, 2)});
    }
};

}  // namespace

TEST(BrowserTest, DefaultsAnswerNothing) {
    AutoRef<EmptyBrowser> browser(new EmptyBrowser);
    EXPECT_EQ(browser->GetIterator(nullptr), nullptr);

    struct Plain : Processor::TextInterface {};
    AutoRef<Plain> plain(new Plain);
    Processor::String text(u"unchanged");
    // With nothing overridden, the result is false and the caller's text must stay as it was.
    EXPECT_FALSE(plain->GetText(1, text, 0));
    EXPECT_EQ(text, Processor::String(u"unchanged"));
}

TEST(BrowserTest, IteratorYieldsCountedItemsThroughAnyInterface) {
    AutoRef<ListBrowser> browser(new ListBrowser);
    std::unique_ptr<Processor::InterfaceIterator> it = browser->GetIterator(nullptr);
    ASSERT_NE(it, nullptr);
    int seen = 0;
    for (; it->valid(); it->next()) {
        ResultRef<Processor::TextInterface> text =
            Processor::interface_cast<Processor::TextInterface>(it.get());
        ASSERT_NE(static_cast<Processor::TextInterface*>(text), nullptr);
        Processor::String key;
        EXPECT_TRUE(text->GetText(0, key, 0));
        EXPECT_EQ(key, Processor::String(std::to_string(++seen).c_str()));
    }
    // Without this count, an iterator that ended at once would pass the loop unnoticed.
    EXPECT_EQ(seen, 2);
}

TEST(CompareTreeTest, EqualFollowsCompare) {
    AutoRef<test::Item> one(new test::Item(nullptr, 1));
    AutoRef<test::Item> same(new test::Item(nullptr, 1));
    AutoRef<test::Item> other(new test::Item(nullptr, 2));
    EXPECT_TRUE(one->Equal(static_cast<Processor::BrowserItem*>(same)));
    EXPECT_FALSE(one->Equal(static_cast<Processor::BrowserItem*>(other)));
    ResultRef<Processor::BrowserItem> clone = one->Clone();
    EXPECT_TRUE(one->Equal(static_cast<Processor::BrowserItem*>(clone)));
}
