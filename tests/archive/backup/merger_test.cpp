// The increment merge against a source in memory, for what a local tree
// cannot show on demand: names that differ only in case, link counts with an
// unknown inode, folders that cannot be opened, and owners.
#include "archive/backup/merger.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "file/dir_iterator.h"
#include "file/file_error.h"
#include "file/identifier.h"

namespace {

using Archive::Header::Item;
using Archive::Header::Merger;
using Archive::Header::Slot;
using Archive::Header::Traverser;

// Builds a source tree in memory, merges it into a Slot and checks the items that come out.
// Entries form the tree; EntryDir and EntryIterator present it through the directory interface,
// and Merge walks it with a Traverser. Most tests merge once, change an entry in place and merge
// the same Slot again, so the second pass compares the source with what the first left behind.
// Entries are held by shared_ptr, so directories, iterators and tests see the same objects and
// later edits reach the next walk.
struct Entry {
    std::u16string name = {};
    file_type type = FILE_TYPE_REGULAR;
    file_time_t time = 100;
    // Folders added by the tests keep this value too: FileType() answers from type alone and never
    // looks at the mode bits.
    unsigned mode = 0100644;
    unsigned owner = 0;
    unsigned links = 1;
    file_off_t inode = 0;
    bool opens = true;  // a folder that can be opened
    std::vector<std::shared_ptr<Entry>> children = {};

    // The reference stays valid when children grows, because the vector moves its shared_ptrs and
    // not the entries. Tests rely on this to edit an entry after adding others.
    Entry& Add(Entry child) {
        children.push_back(std::make_shared<Entry>(std::move(child)));
        return *children.back();
    }
};

class NameId : public file_identifier {
  public:
    explicit NameId(std::u16string name) : name_(std::move(name)) {}
    file_identifier* Clone() const override { return new NameId(name_); }

  private:
    std::u16string name_;
};

// Iterates over its own copy of the pointer list, so entries added to the folder later do not
// appear, while edits to a listed entry do. An empty list starts out in the FILE_EOF state, which
// is how a failed lookup by name shows.
class EntryIterator : public i_dir::iterator {
  public:
    explicit EntryIterator(std::vector<std::shared_ptr<Entry>> entries)
        : entries_(std::move(entries)) {
        if (entries_.empty()) {
            SetError(LINE_TAG, FILE_EOF);
        }
    }
    void Next() override {
        // Good() is tested first so that at_ stops at the size. With one entry, the first Next()
        // makes at_ 1 and sets FILE_EOF; a further call changes nothing.
        if (Good() && ++at_ == entries_.size()) {
            SetError(LINE_TAG, FILE_EOF);
        }
    }
    file_identifier* GetIdentifier() override { return new NameId(At().name); }
    const file_char_t* FileName() override { return Good() ? At().name.c_str() : nullptr; }
    // The same size for every entry, so a status that differs between two merges comes from the
    // field the test edited.
    file_off_t Size() override { return 10; }
    file_type FileType() override { return At().type; }
    file_time_t ModificationTime() override { return At().time; }
    unsigned UnixPermissions() override { return At().mode; }
    unsigned OwnerID() override { return At().owner; }
    // Owner and group share one field, so changing owner in a test changes both ids.
    unsigned GroupID() override { return At().owner; }
    unsigned HardLinkCount() override { return At().links; }
    file_off_t InodeId() override { return At().inode; }

    // Unlike At(), this does not fall back to entry 0, so the iterator must stand on an entry.
    const std::shared_ptr<Entry>& Current() const { return entries_[at_]; }

  private:
    const Entry& At() const { return *entries_[at_ < entries_.size() ? at_ : 0]; }

    std::vector<std::shared_ptr<Entry>> entries_;
    std::size_t at_ = 0;
};

// A read-only folder over an entry; names are looked up exactly or, with
// foldCase, without regard to ASCII case, as such a file system would.
class EntryDir : public i_dir {
  public:
    EntryDir(std::shared_ptr<Entry> entry, std::u16string path, bool foldCase)
        : entry_(std::move(entry)), path_(std::move(path)), fold_case_(foldCase) {}

    iterator* GetIterator() override { return new EntryIterator(entry_->children); }
    // A miss still gives an iterator, empty and at FILE_EOF, not null.
    iterator* GetIterator(const file_char_t* name) override {
        for (const auto& child : entry_->children) {
            if (Same(child->name, name)) {
                return new EntryIterator({child});
            }
        }
        return new EntryIterator({});
    }
    i_dir* OpenDir(const file_char_t* name) override {
        // Another directory object over the same entry and path; every other name is refused.
        if (std::u16string(name) == _CloneDirDot) {
            return new EntryDir(entry_, path_, fold_case_);
        }
        return Unsupported<i_dir>();
    }
    i_dir* OpenDir(iterator* item) override {
        // The cast is unchecked: the item has to be an EntryIterator, as both GetIterator
        // overloads here return.
        const auto& child = static_cast<EntryIterator*>(item)->Current();
        if (!child->opens) {
            return Unsupported<i_dir>();
        }
        // The path always ends in a slash: "/" and "data" give "/data/".
        return new EntryDir(child, path_ + child->name + u"/", fold_case_);
    }
    const file_char_t* FullPath() override { return path_.c_str(); }

    iterator* GetIterator(const file_identifier*) override { return Unsupported<iterator>(); }
    iterator* GetSelfIterator() override { return Unsupported<iterator>(); }
    i_file* OpenI(const file_char_t*, bool) override { return Unsupported<i_file>(); }
    i_file* OpenI(iterator*, bool) override { return Unsupported<i_file>(); }
    i_file* OpenI(const file_identifier*, bool) override { return Unsupported<i_file>(); }
    i_dir* OpenDir(const file_identifier*) override { return Unsupported<i_dir>(); }
    i_dir* OpenDirOfFile(const file_char_t*&) override { return Unsupported<i_dir>(); }
    dir_compare CompareDir(i_dir*) override { return {}; }
    int CompareIDs(const file_identifier*, const file_identifier*) override { return 0; }

  private:
    // Sets the error on this directory and returns a null of the type the caller needs, so each
    // refused operation is a single return.
    template <class T>
    T* Unsupported() {
        SetError(LINE_TAG, FILE_UNSUPPORTED);
        return nullptr;
    }
    bool Same(const std::u16string& a, const std::u16string& b) const {
        if (!fold_case_) {
            return a == b;
        }
        auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? c + 32 : c; };
        // Sizes are compared first because std::equal reads as many characters from b as a has.
        // With folding, "Readme.TXT" and "README.txt" match: both have ten characters, and "T"
        // (84) becomes "t" (116).
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(),
                          [&](char16_t x, char16_t y) { return lower(x) == lower(y); });
    }

    std::shared_ptr<Entry> entry_;
    std::u16string path_;
    bool fold_case_;
};

// Walks the whole tree once; every node's item by path below the top item.
void Merge(Slot& tree, const std::shared_ptr<Entry>& root, bool ci) {
    // The source and the Traverser get the same case rule, so lookups by name agree with the
    // merge.
    EntryDir source(root, u"/", ci);
    for (Traverser walk(&tree, &source, ci); !walk.IsDone(); walk.DoNext()) {
        (void)walk.GetNode();
    }
}

// Compares names exactly, even after a merge that ignores case, and returns null when nothing
// matches. The slot keeps ownership of the item.
const Item* Child(const Slot& slot, const std::u16string& name) {
    for (const auto& item : slot.GetItems()) {
        if (item->GetName() == name) {
            return item.get();
        }
    }
    return nullptr;
}

// The source "/" with one folder "data/" holding what the test adds.
struct Source {
    std::shared_ptr<Entry> root = std::make_shared<Entry>(Entry{.type = FILE_TYPE_DIRECTORY});
    // Initialized from root, so root must stay declared first.
    Entry& data = root->Add({.name = u"data", .type = FILE_TYPE_DIRECTORY});
};

TEST(MergerTest, LinksAreKeyedOnlyWithAKnownInode) {
    Source source;
    source.data.Add({.name = u"linked", .links = 2, .inode = 77});
    source.data.Add({.name = u"no inode", .links = 2, .inode = 0});
    // Its inode is known and its count is above one, yet no link count is expected, because it is
    // a folder.
    source.data.Add({.name = u"folder", .type = FILE_TYPE_DIRECTORY, .links = 3, .inode = 78});
    Slot tree;
    Merge(tree, source.root, false);
    const Item* data = Child(tree, u"/data/");
    ASSERT_NE(data, nullptr);
    const auto key = Child(*data, u"linked")->GetPrelHardLinkInfo();
    EXPECT_EQ(key.Inode, 77);
    EXPECT_EQ(key.LinkCount, 2u);
    EXPECT_EQ(Child(*data, u"no inode")->GetPrelHardLinkInfo().Inode, 0);
    EXPECT_EQ(Child(*data, u"no inode")->GetPrelHardLinkInfo().LinkCount, 0u);
    EXPECT_EQ(Child(*data, u"folder")->GetPrelHardLinkInfo().LinkCount, 0u);
}

TEST(MergerTest, OwnersCountButRootKeepsThePlainValue) {
    Source source;
    source.data.Add({.name = u"root", .owner = 0});
    source.data.Add({.name = u"unknown", .owner = kFileValueNotKnown});
    source.data.Add({.name = u"user", .owner = 1000});
    Slot tree;
    Merge(tree, source.root, false);
    const Item* data = Child(tree, u"/data/");
    // The value with an unknown owner is the baseline: owner 0 must give the same one, owner 1000
    // a different one.
    const std::uint32_t plain = Child(*data, u"unknown")->GetModificationCrc();
    EXPECT_EQ(Child(*data, u"root")->GetModificationCrc(), plain);
    EXPECT_NE(Child(*data, u"user")->GetModificationCrc(), plain);

    // chown alone: the item is stored again.
    source.data.children[2]->owner = 1001;
    Merge(tree, source.root, false);
    EXPECT_EQ(Child(*data, u"user")->GetStatus(), Item::CHANGED);
    EXPECT_EQ(Child(*data, u"root")->GetStatus(), Item::UNCHANGED);
}

TEST(MergerTest, CaseMattersOnlyWithoutTheFlag) {
    for (const bool ci : {false, true}) {
        SCOPED_TRACE(ci);
        Source source;
        source.data.Add({.name = u"Readme.TXT"});
        Slot tree;
        Merge(tree, source.root, ci);
        // Only the spelling changes; time, mode and owner stay, so nothing else can make the item
        // differ.
        source.data.children[0]->name = u"README.txt";
        Merge(tree, source.root, ci);
        const Item* data = Child(tree, u"/data/");
        if (ci) {
            // Stops the test here if the old spelling survived as a second item, before index 0 is
            // used.
            ASSERT_EQ(data->GetItems().size(), 1u);
            EXPECT_EQ(data->GetItems()[0]->GetName(), u"README.txt");
            EXPECT_EQ(data->GetItems()[0]->GetStatus(), Item::UNCHANGED);
        } else {
            EXPECT_EQ(Child(*data, u"README.txt")->GetStatus(), Item::NEW);
            EXPECT_EQ(Child(*data, u"Readme.TXT")->GetStatus(), Item::REMOVED);
        }
    }
}

// A folder that cannot be opened any more keeps its children when the folder
// itself did not change, and loses them when it did.
TEST(MergerTest, AFolderThatCannotBeOpenedKeepsChildrenOnlyWhenUnchanged) {
    for (const bool folderChanged : {false, true}) {
        SCOPED_TRACE(folderChanged);
        Source source;
        Entry& closed = source.data.Add({.name = u"closed", .type = FILE_TYPE_DIRECTORY});
        closed.Add({.name = u"inside"});
        Slot tree;
        // This first merge runs while the folder still opens, which puts "inside" into the tree
        // for the second one to keep or remove.
        Merge(tree, source.root, false);
        closed.opens = false;
        if (folderChanged) {
            // Differs from the default time of 100, which is what marks the folder itself as
            // changed.
            closed.time = 200;
        }
        Merge(tree, source.root, false);
        const Item* folder = Child(*Child(tree, u"/data/"), u"closed");
        EXPECT_EQ(folder->GetStatus(), folderChanged ? Item::CHANGED : Item::UNCHANGED);
        EXPECT_EQ(Child(*folder, u"inside")->GetStatus(),
                  folderChanged ? Item::REMOVED : Item::UNCHANGED);
    }
}

}  // namespace
