// Small counted objects for the object-model tests.
#pragma once

#include <string>

#include "processor/gc/autoref.h"
#include "processor/utils/browser.h"

namespace test {

// Counts destructions so tests can see exactly when an object goes.
struct Tracker {
    int destroyed = 0;
};

// An object with two interfaces of its own (and their bases).
class Item : public virtual Processor::BrowserItem, public virtual Processor::TextInterface {
    PROCESSOR_IMPLEMENTS(Processor::BrowserItem, Processor::TextInterface)

  public:
    explicit Item(Tracker* tracker = nullptr, int key = 0) : tracker_(tracker), key_(key) {}
    ~Item() override {
        if (tracker_ != nullptr)
            ++tracker_->destroyed;
    }

    // Items are the same when their keys (text kind 0) are.
    int Compare(Processor::Interface* other) const override {
        Processor::AutoRef<Processor::TextInterface> text =
            Processor::interface_cast<Processor::TextInterface>(other);
        Processor::String theirs;
        return text && text->GetText(0, theirs, 0) && theirs == KeyText() ? 1 : 0;
    }
    Processor::ResultRef<Processor::BrowserItem> Clone() const override {
        return new Item(tracker_, key_);
    }
    bool GetText(unsigned index, Processor::String& out, unsigned) override {
        if (index != 0)
            return false;
        out = KeyText();
        return true;
    }

  private:
    Processor::String KeyText() const { return Processor::String(std::to_string(key_).c_str()); }

    Tracker* tracker_;
    int key_;
};

// The count as seen from outside, through any interface of the object.
inline std::int64_t Count(const Processor::Interface* object) {
    return static_cast<const Processor::RefObject*>(object)->GetRefCount();
}

}  // namespace test
