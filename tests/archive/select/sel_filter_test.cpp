// The filters of a selected directory's listing: what the filterer is asked,
// file masks that take or leave out, the merge of two filters of one
// directory, and closed children.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "archive/points/callbacks.h"
#include "archive/select/sel_filter.h"
#include "archive/select/sel_iterators.h"
#include "archive/select/sel_node.h"
#include "file/unix/posix_dir.h"
#include "tests/archive/support/selection_support.h"
#include "tests/support/fixture_tree.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace Archive;
using selection_test::Native;

// Takes what it is not told to refuse; a mask matches a name that ends with it.
class NamedFilterer : public FileFilterer {
  public:
    // The question is recorded before it is answered, so a refused directory shows up in asked as
    // well.
    bool ResolveDir(unsigned, i_dir*, i_dir::iterator*, const std::u16string& fullPath,
                    const std::u16string& name) const override {
        asked.push_back("dir " + Native(fullPath.c_str()) + " " + Native(name.c_str()));
        return refused.count(Native(name.c_str())) == 0;
    }
    // Only the directory's path is passed in, so the file's name has to come from item; a null
    // item is recorded as "?". A missing identifier adds " no id" to the record, which makes an
    // exact comparison of asked fail if the caller leaves it out.
    bool ResolveFile(unsigned, i_dir*, const file_identifier* id, i_dir::iterator* item,
                     const std::u16string& dirPath) const override {
        const std::string name = item != nullptr ? Native(item->FileName()) : "?";
        asked.push_back("file " + Native(dirPath.c_str()) + " " + name +
                        (id != nullptr ? "" : " no id"));
        return refused.count(name) == 0;
    }
    // The length test has to come first: the sizes are unsigned, so for a mask longer than the
    // name the start position would wrap round and compare would throw. For "a.txt" and ".txt" the
    // start is 5 - 4 = 1 and the four characters from there are equal. With masks_match false no
    // mask matches any name.
    bool MatchMask(i_dir*, const std::u16string& name, const std::u16string& mask) const override {
        return masks_match && name.size() >= mask.size() &&
               name.compare(name.size() - mask.size(), mask.size(), mask) == 0;
    }

    // Bare names, not paths: both Resolve methods look here, so a name is refused whether it is a
    // file or a directory.
    std::set<std::string> refused;
    bool masks_match = true;
    // Mutable because the Resolve methods that append to it are const; it keeps growing for the
    // life of the filterer.
    mutable std::vector<std::string> asked;
};

class SelFilterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs on a tree that
        // was never made.
        ASSERT_FALSE(scratch_.Path().empty());
        // The top level has four entries. "sub/in" lies one level deeper and must not turn up in
        // what List returns, which covers a single directory.
        selection_test::MakeTree(scratch_.Path(), {"a.txt", "b.log", "c.txt", "sub/", "sub/in"});
    }

    // The names a directory node over the tree lists through filter.
    std::vector<std::string> List(const ObjRef<SelNodeFilter>& filter,
                                  bool prohibit = false) const {
        // Declared before node, which is given a pointer to it, so that it is destroyed after
        // node.
        posix_dir dir(scratch_.Path());
        const ObjRef<SelectedDir> node =
            CreateNode(&dir, static_cast<i_dir::iterator*>(nullptr), filter, {}, 0)->AsDirectory();
        // The children are closed before the iterator is created, so the listing is made from a
        // node that is already closed.
        if (prohibit) {
            node->ProhibitChildren();
        }
        std::vector<std::string> names;
        for (auto listing = node->CreateIterator(false); listing->IsValid(); listing->Next()) {
            names.push_back(Native(listing->Node()->FileName()));
        }
        // The file system promises no order of entries; sorting lets the tests compare with fixed
        // lists.
        std::sort(names.begin(), names.end());
        return names;
    }

    test::TempDir scratch_;
};

// One file and one directory are refused, yet all four entries must have been asked about. A
// directory is asked about by its own full path, ending in a slash, and a file by the path of the
// directory that holds it. No expected record ends in " no id", so each file must come with its
// identifier.
TEST_F(SelFilterTest, TheFiltererDecidesAndIsToldWhereEachEntryIs) {
    NamedFilterer filterer;
    filterer.refused = {"b.log", "sub"};
    const ObjRef<SelNodeFilter> filter(new SelNodeFilterImpl(filterer));
    EXPECT_EQ(List(filter), (std::vector<std::string>{"a.txt", "c.txt"}));
    // The questions come in listing order, so they are sorted too; "dir" then stands before
    // "file".
    std::sort(filterer.asked.begin(), filterer.asked.end());
    const std::string path = scratch_.Path() + "/";
    EXPECT_EQ(filterer.asked,
              (std::vector<std::string>{"dir " + path + "sub/ sub", "file " + path + " a.txt",
                                        "file " + path + " b.log", "file " + path + " c.txt"}));
}

// "sub" is in every expected list, since masks must not decide about directories, whether they
// include or exclude.
TEST_F(SelFilterTest, MasksTakeOrLeaveOutFilesOnly) {
    struct Case {
        const char* name;
        MaskList masks;
        bool include;
        bool match;  // whether the filterer's masks can match at all
        std::vector<std::string> listed;
    };
    // One matching mask is enough: with ".txt" and ".none" excluded, a.txt and c.txt go by the
    // first mask although the second matches nothing. An empty mask list is not the same as masks
    // that match nothing: the former takes every file here, the latter none when including.
    const Case cases[] = {
        {.name = "include masks take the files they match",
         .masks = {u".txt"},
         .include = true,
         .match = true,
         .listed = {"a.txt", "c.txt", "sub"}},
        {.name = "exclude masks leave them out",
         .masks = {u".txt", u".none"},
         .include = false,
         .match = true,
         .listed = {"b.log", "sub"}},
        {.name = "include masks that never match take no file",
         .masks = {u".txt"},
         .include = true,
         .match = false,
         .listed = {"sub"}},
        {.name = "exclude masks that never match leave nothing out",
         .masks = {u".txt"},
         .include = false,
         .match = false,
         .listed = {"a.txt", "b.log", "c.txt", "sub"}},
        {.name = "no masks: the parent alone decides",
         .masks = {},
         .include = true,
         .match = true,
         .listed = {"a.txt", "b.log", "c.txt", "sub"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NamedFilterer filterer;
        filterer.masks_match = c.match;
        const ObjRef<SelNodeFilter> plain(new SelNodeFilterImpl(filterer));
        EXPECT_EQ(List(CreateSubFilter(plain, c.masks, c.include)), c.listed);
    }
}

// The first listing shows that this filter, with nothing excluded, takes all four entries; the
// empty second one is therefore due to the closed children and not to the filter or an empty tree.
TEST_F(SelFilterTest, ADirectoryWithClosedChildrenListsNothing) {
    const ObjRef<SelNodeFilter> simple(new SimpleSelNodeFilter);
    EXPECT_EQ(List(simple).size(), 4u);
    EXPECT_TRUE(List(simple, true).empty());
}

// No directory is read here, so the test needs no fixture; it looks only at the masks and the
// direction a merge leaves behind.
TEST(SelNodeSubFilter, MergesSoThatTheDirectoryTakesWhatEitherTakes) {
    NamedFilterer filterer;
    const ObjRef<SelNodeFilter> plain(new SelNodeFilterImpl(filterer));
    const ObjRef<SelNodeFilter> simple(new SimpleSelNodeFilter);
    // An empty mask list takes all that the parent takes in both directions, so {{}, true} and
    // {{}, false} mean the same but are told apart by the checks.
    struct Side {
        MaskList masks;
        bool include;
    };
    struct Case {
        const char* name;
        Side mine;
        ObjRef<SelNodeFilter> other = {};  // a filter of another kind, or
        Side theirs = {};                  // the sub-filter to merge
        Side merged;
    };
    // Mixed directions follow from what either side takes. Including A and excluding A and C
    // together take everything but C, hence exclude {C}. Two exclusions leave out only what both
    // leave out: {C, B} with {B} gives {B}.
    const Case cases[] = {
        {.name = "include and include: union",
         .mine = {{u"A"}, true},
         .theirs = {{u"A", u"B"}, true},
         .merged = {{u"A", u"B"}, true}},
        {.name = "exclude and exclude: intersection",
         .mine = {{u"C", u"B"}, false},
         .theirs = {{u"B"}, false},
         .merged = {{u"B"}, false}},
        {.name = "include and exclude",
         .mine = {{u"A"}, true},
         .theirs = {{u"A", u"C"}, false},
         .merged = {{u"C"}, false}},
        {.name = "exclude and include",
         .mine = {{u"A", u"C"}, false},
         .theirs = {{u"A"}, true},
         .merged = {{u"C"}, false}},
        {.name = "the other takes everything its parent takes",
         .mine = {{u"A"}, true},
         .theirs = {{}, true},
         .merged = {{}, true}},
        {.name = "this one takes everything already",
         .mine = {{}, true},
         .theirs = {{u"A"}, true},
         .merged = {{}, true}},
        {.name = "this one leaves nothing out already",
         .mine = {{}, false},
         .theirs = {{u"A"}, false},
         .merged = {{}, false}},
        {.name = "the plain filter takes everything",
         .mine = {{u"A"}, true},
         .other = plain,
         .merged = {{}, true}},
        {.name = "a list of excluded items changes nothing",
         .mine = {{u"A"}, false},
         .other = simple,
         .merged = {{u"A"}, false}},
        {.name = "masks compare with case",
         .mine = {{u"a"}, true},
         .theirs = {{u"A"}, true},
         .merged = {{u"a", u"A"}, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ObjRef<SelNodeFilter> mine = CreateSubFilter(plain, c.mine.masks, c.mine.include);
        // A filter given in other wins; theirs is used only when other is null.
        const ObjRef<SelNodeFilter> other =
            c.other ? c.other : CreateSubFilter(plain, c.theirs.masks, c.theirs.include);
        const ObjRef<SelNodeFilter> copy = mine->Clone();
        copy->Merge(other.get());
        // The cast is unchecked. It relies on CreateSubFilter giving this type even for an empty
        // mask list, and on Clone keeping it.
        const auto* merged = static_cast<SelNodeSubFilterImpl*>(copy.get());
        EXPECT_EQ(merged->Masks(), c.merged.masks);
        EXPECT_EQ(merged->Include(), c.merged.include);
        // The clone was merged, not the filter it came from.
        EXPECT_EQ(static_cast<SelNodeSubFilterImpl*>(mine.get())->Masks(), c.mine.masks);
    }
}

}  // namespace
