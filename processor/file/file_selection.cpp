/*
 * Builds selections from the caller's lists and hands out iterators over them. Both
 * CreateSelection overloads go through one template, which turns each element into a
 * reference-counted FileSelectionItem, in the order given, and fills the included list before the
 * excluded one. The iterators hold positions in those vectors, so they depend on the selection
 * staying alive and on its lists not growing once it is returned.
 */
#include "processor/file/file_selection.h"

#include <vector>

#include "processor/file/selection_item.h"

namespace Processor {

namespace {

using ItemList = std::vector<AutoRef<FileSelectionItem>>;

// Walks one list of a selection; holds no reference to the selection.
class FileIterator final : public InterfaceIterator {
  public:
    explicit FileIterator(const ItemList& items)
        : current_(items.begin()), first_(items.begin()), end_(items.end()) {}

    // At the first item this stays put, and from the end it steps back to the last item, so a walk
    // that ran out becomes valid again. On an empty list first and end coincide and nothing moves.
    void prev() override {
        if (current_ != first_)
            --current_;
    }
    void next() override {
        if (current_ != end_)
            ++current_;
    }
    bool valid() const override { return current_ != end_; }
    ResultRef<Interface> Current() const override {
        if (current_ == end_)
            return nullptr;
        // The conversion goes through the Credential base, so the consumer gets the stored item
        // itself and not one of the holders its queries make.
        return static_cast<Interface*>(static_cast<Credential*>(*current_));
    }

  private:
    ItemList::const_iterator current_;
    ItemList::const_iterator first_;
    ItemList::const_iterator end_;
};

class FileSelectionImpl final : public virtual FileSelection {
    PROCESSOR_IMPLEMENTS(FileSelection)

  public:
    std::unique_ptr<InterfaceIterator> GetIncluded() const override {
        return std::make_unique<FileIterator>(included_);
    }
    std::unique_ptr<InterfaceIterator> GetExcluded() const override {
        return std::make_unique<FileIterator>(excluded_);
    }

    ItemList included_;
    ItemList excluded_;
};

AutoRef<FileSelectionItem> MakeItem(const i_dir::dir_and_ident& element) {
    return new FileSelectionItem(element.dir, element.ident, String(), String());
}

AutoRef<FileSelectionItem> MakeItem(const FileSelection::Initializer& element) {
    return new FileSelectionItem(element.dir, element.ident, element.user, element.password);
}

template <class Element>
AutoRef<FileSelection> Build(const std::list<Element>& included,
                             const std::list<Element>& excluded) {
    // Whatever throws on the way releases the items made so far with the
    // selection: no partial selection leaves.
    const AutoRef<FileSelectionImpl> selection(new FileSelectionImpl);
    // Making room first keeps push_back from moving the references already stored.
    selection->included_.reserve(included.size());
    for (const Element& element : included)
        selection->included_.push_back(MakeItem(element));
    selection->excluded_.reserve(excluded.size());
    for (const Element& element : excluded)
        selection->excluded_.push_back(MakeItem(element));
    return AutoRef<FileSelection>(static_cast<FileSelection*>(selection));
}

}  // namespace

AutoRef<FileSelection> CreateSelection(const std::list<i_dir::dir_and_ident>& included,
                                       const std::list<i_dir::dir_and_ident>& excluded) {
    return Build(included, excluded);
}

AutoRef<FileSelection> CreateSelection(const std::list<FileSelection::Initializer>& included,
                                       const std::list<FileSelection::Initializer>& excluded) {
    return Build(included, excluded);
}

}  // namespace Processor
