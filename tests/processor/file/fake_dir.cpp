/*
 * Serves a tree of FakeNode objects through the directory and iterator interfaces, without
 * touching a disk. Lookups go by name: an identifier or iterator is first reduced to its name,
 * then Child searches this directory's own children. Nodes are held by shared_ptr, so a directory
 * or iterator keeps its nodes alive after Drop has taken them out of the tree.
 */
#include "tests/processor/file/fake_dir.h"

#include <algorithm>

#include "file/dir_iterator.h"

namespace holder_test {

namespace {

// Stands on one node of a list, or walks the whole list.
class FakeIterator : public i_dir::iterator {
  public:
    explicit FakeIterator(std::vector<std::shared_ptr<FakeNode>> nodes) : nodes_(std::move(nodes)) {
        if (nodes_.empty())
            SetError(LINE_TAG, FILE_EOF);
    }

    void Next() override {
        if (Bad())
            return;
        // at_ is a valid index as long as Bad() is false; the return above keeps it from moving
        // past the end.
        if (++at_ == nodes_.size())
            SetError(LINE_TAG, FILE_EOF);
    }
    file_identifier* GetIdentifier() override {
        return Bad() ? nullptr : new the_identifier(nodes_[at_]->name.c_str(), nullptr, 0);
    }
    const file_char_t* FileName() override { return Bad() ? nullptr : nodes_[at_]->name.c_str(); }
    file_off_t Size() override { return 0; }
    file_type FileType() override { return Bad() ? FILE_TYPE_REGULAR : nodes_[at_]->type; }

  private:
    std::vector<std::shared_ptr<FakeNode>> nodes_;
    std::size_t at_ = 0;
};

// Gives null for a null item and for an identifier of another class, as dynamic_cast yields null
// for both.
const file_char_t* NameOf(const file_identifier* item) {
    const auto* id = dynamic_cast<const the_identifier*>(item);
    return id != nullptr ? id->Name() : nullptr;
}

}  // namespace

// Names are not checked for duplicates: Child finds the first of them, while Drop removes them
// all.
FakeNode& FakeNode::Add(const std::u16string& childName, file_type childType) {
    auto child = std::make_shared<FakeNode>();
    child->name = childName;
    child->type = childType;
    children.push_back(child);
    return *child;
}

void FakeNode::Drop(const std::u16string& childName) {
    std::erase_if(children, [&](const auto& child) { return child->name == childName; });
}

FakeDir::FakeDir(std::shared_ptr<FakeNode> node, std::u16string path)
    : node_(std::move(node)), path_(std::move(path)) {}

std::shared_ptr<FakeNode> FakeDir::Child(const std::u16string& name) {
    for (const auto& child : node_->children)
        if (child->name == name)
            return child;
    return nullptr;
}

i_dir::iterator* FakeDir::GetIterator() {
    // The iterator gets a copy of the list, so children added or dropped later do not change a
    // walk already begun.
    return new FakeIterator(node_->children);
}

i_dir::iterator* FakeDir::GetIterator(const file_char_t* name) {
    std::shared_ptr<FakeNode> child = name != nullptr ? Child(name) : nullptr;
    if (!child) {
        SetError(LINE_TAG, FILE_NOT_FOUND);
        return nullptr;
    }
    return new FakeIterator({child});
}

i_dir::iterator* FakeDir::GetIterator(const file_identifier* item) {
    return GetIterator(NameOf(item));
}

i_dir::iterator* FakeDir::GetSelfIterator() {
    if (!node_->listsItself)
        return nullptr;
    return new FakeIterator({node_});
}

rio_dir* FakeDir::Open(const std::u16string& name) {
    if (name == u".") {
        if (!node_->opens) {
            SetError(LINE_TAG, FILE_OPEN_ERROR);
            return nullptr;
        }
        return new FakeDir(node_, path_);
    }
    std::shared_ptr<FakeNode> child = Child(name);
    // Types ordered below FILE_TYPE_DIRECTORY count as plain items and are refused like a missing
    // name.
    if (!child || child->type < FILE_TYPE_DIRECTORY || !child->opens) {
        SetError(LINE_TAG, FILE_NOT_FOUND);
        return nullptr;
    }
    // From "/" the child "a" gets the path "/a/"; CompareDir relies on the closing slash.
    return new FakeDir(child, path_ + name + u"/");
}

rio_dir* FakeDir::OpenDir(const file_char_t* name) {
    return name != nullptr ? Open(name) : nullptr;
}

rio_dir* FakeDir::OpenDir(iterator* item) {
    const file_char_t* name = item != nullptr ? item->FileName() : nullptr;
    return name != nullptr ? Open(name) : nullptr;
}

rio_dir* FakeDir::OpenDir(const file_identifier* item) {
    const file_char_t* name = NameOf(item);
    return name != nullptr ? Open(name) : nullptr;
}

dir_compare FakeDir::CompareDir(i_dir* other) {
    auto* fake = dynamic_cast<FakeDir*>(other);
    if (fake == nullptr)
        return DIR_COMPARE_UNRELATED;
    // Equality is tested first, since a path also starts with itself. The closing slash keeps
    // "/ab/" from counting as inside "/a/". A parent of this directory is unrelated, as only the
    // other one may lie below.
    if (fake->path_ == path_)
        return DIR_COMPARE_SAME;
    if (fake->path_.starts_with(path_))
        return DIR_COMPARE_INSIDE;
    return DIR_COMPARE_UNRELATED;
}

int FakeDir::CompareIDs(const file_identifier* a, const file_identifier* b) {
    const file_char_t* left = NameOf(a);
    const file_char_t* right = NameOf(b);
    // Two missing names are equal; a single missing name gives 1, whichever side it is on.
    if (left == nullptr || right == nullptr)
        return left == right ? 0 : 1;
    return std::u16string_view(left).compare(right);
}

}  // namespace holder_test
