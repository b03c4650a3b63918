/*
 * Steps through the break positions of a text behind one interface, with ICU or a plain scan for
 * "/" doing the work. CreateBreakIterator picks the implementation; parse must then supply the
 * text before the walk means anything. Callers read position while valid holds and move with next
 * or prev.
 */
#include "processor/break_iterator.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>

namespace Processor {

namespace {

class ICUBreakIterator final : public BreakIterator {
  public:
    explicit ICUBreakIterator(icu::BreakIterator* iterator) : iterator_(iterator) {}

    void parse(const String& text) override {
        text_ = text;  // ICU keeps a reference to the text it walks
        iterator_->setText(text_);
        position_ = 0;
    }
    int position() const override { return position_; }
    // DONE is ICU's mark for running off either end. Once it is reached, next and prev do nothing
    // until parse starts again. An empty text is still valid at 0 here, unlike in the path
    // iterator.
    bool valid() const override { return position_ != icu::BreakIterator::DONE; }
    void next() override {
        if (valid())
            position_ = iterator_->following(position_);
    }
    void prev() override {
        if (valid())
            position_ = iterator_->preceding(position_);
    }

  private:
    std::unique_ptr<icu::BreakIterator> iterator_;
    String text_;
    int position_ = 0;
};

class PathBreakIterator final : public BreakIterator {
  public:
    void parse(const String& text) override {
        text_ = text;
        position_ = 0;
    }
    int position() const override { return position_; }
    // The text's length is itself a valid stop, hence <=; one past it is the end mark.
    bool valid() const override { return !text_.empty() && position_ <= text_.length(); }
    void next() override {
        if (position_ > text_.length())
            return;
        // Stepping first leaves the current "/" behind. "a/bc" stops at 0, 1 and 4; the next call
        // gives 5, which is invalid.
        ++position_;
        while (position_ < text_.length() && text_.charAt(position_) != u'/')
            ++position_;
    }
    // Not supported: ends the walk.
    void prev() override { position_ = text_.length() + 1; }

  private:
    String text_;
    int position_ = 0;
};

}  // namespace

std::unique_ptr<BreakIterator> CreateBreakIterator(break_iter_type type) {
    if (type == BREAK_PATH)
        return std::make_unique<PathBreakIterator>();
    if (type != BREAK_LINE && type != BREAK_WORD)
        return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale& locale = icu::Locale::getDefault();
    std::unique_ptr<icu::BreakIterator> iterator(
        type == BREAK_LINE ? icu::BreakIterator::createLineInstance(locale, status)
                           : icu::BreakIterator::createWordInstance(locale, status));
    if (iterator == nullptr || U_FAILURE(status))
        return nullptr;
    return std::make_unique<ICUBreakIterator>(iterator.release());
}

}  // namespace Processor
