// Comparison and browsing interfaces: items that can be compared and cloned,
// containers that list their items, browsers with their own iterators, and
// objects that describe themselves in text.
#pragma once

#include <memory>

#include "processor/gc/autoref.h"
#include "processor/utils/iterator.h"
#include "processor/utils/string.h"

namespace Processor {

class Compare : public virtual Interface {
    PROCESSOR_INTERFACE(Compare, IfaceId::Compare)
    // True when `other` denotes the same thing as this object.
    virtual bool Equal(Interface* other) const = 0;
};

class CompareTree : public virtual Processor::Compare {
    PROCESSOR_INTERFACE(CompareTree, IfaceId::CompareTree, Processor::Compare)
    bool Equal(Interface* other) const override { return Compare(other) == 1; }
    // Ordering of two items; 1 means "the same item".
    virtual int Compare(Interface* other) const = 0;
};

class BrowserItem : public virtual CompareTree {
    PROCESSOR_INTERFACE(BrowserItem, IfaceId::BrowserItem, CompareTree)
    virtual ResultRef<BrowserItem> Clone() const = 0;
};

class IfaceContainer : public virtual Interface {
    PROCESSOR_INTERFACE(IfaceContainer, IfaceId::IfaceContainer)
    // A new iterator over the container's items; the argument is passed
    // through to the implementation.
    virtual std::unique_ptr<InterfaceIterator> GetIterator(const Interface* context) = 0;
};

class Browser : public virtual IfaceContainer {
    PROCESSOR_INTERFACE(Browser, IfaceId::Browser, IfaceContainer)

    class IteratorBase : public InterfaceIterator {
      public:
        virtual ResultRef<BrowserItem> CurrentItem() const = 0;
    };

    class Iterator : public IteratorBase {
      public:
        // The current item seen as Interface.
        ResultRef<Interface> Current() const override { return CurrentItem(); }
        ResultRef<BrowserItem> operator->() const { return CurrentItem(); }
    };

    std::unique_ptr<InterfaceIterator> GetIterator(const Interface* context) override {
        return _CreateIterator(context);
    }
    virtual std::unique_ptr<Iterator> _CreateIterator(const Interface* /*context*/) {
        return nullptr;
    }
};

class TextInterface : public virtual Interface {
    PROCESSOR_INTERFACE(TextInterface, IfaceId::TextInterface)
    // Writes a text of kind `index` into `out` and answers whether it did;
    // kinds and flags belong to the implementations.
    virtual bool GetText(unsigned index, String& out, unsigned flags) {
        (void)index, (void)out, (void)flags;
        return false;
    }
};

// Interfaces that only carry an id and a place in the query table.
class BatchDummyInterface : public virtual Interface {
    PROCESSOR_INTERFACE(BatchDummyInterface, IfaceId::BatchDummyInterface)
};

class ColorInterface : public virtual Interface {
    PROCESSOR_INTERFACE(ColorInterface, IfaceId::ColorInterface)
};

class IconInterface : public virtual Interface {
    PROCESSOR_INTERFACE(IconInterface, IfaceId::IconInterface)
};

// Logon data kept with an item of a selection (processor/file/file_selection.h),
// handed to the item's tree before the item is opened. A password is never
// logged or shown.
class Credential : public virtual Interface {
    PROCESSOR_INTERFACE(Credential, IfaceId::Credential)

    virtual void GetUserName(String& out) const = 0;
    virtual void GetPassword(String& out) const = 0;
    // Replace the value; always true.
    virtual bool SetUserName(const String& name) = 0;
    virtual bool SetPassword(const String& password) = 0;
    // Empties both.
    virtual void Clear() = 0;
    // Both the user name and the password are set.
    virtual bool IsExist() const = 0;
};

}  // namespace Processor
