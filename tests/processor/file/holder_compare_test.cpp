// The order of holders in a listing, and where one holder lies relative to
// another.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "processor/file/holder_compare.h"
#include "processor/file/holder_factory.h"
#include "tests/processor/file/fake_dir.h"

namespace holder_test {
namespace {

using Processor::AutoRef;
using Processor::FileHolder;

// Copies the characters, so the result stays valid whatever becomes of the holder and its string.
std::u16string NameOf(const AutoRef<FileHolder>& holder) {
    return std::u16string(holder->GetName().view());
}

TEST(HolderCompareTest, SortingPutsDevicesThenFoldersThenFilesEachByNameWithoutCase) {
    auto node = std::make_shared<FakeNode>();
    // The items are added out of order, and their names contradict the order of their types:
    // sorted by name alone, the file "a" would come before the folder "zeta". "B" and "a" test the
    // case rule, since comparing plain character codes would put "B" first.
    for (const auto& [name, type] : std::vector<std::pair<std::u16string, file_type>>{
             {u"B", FILE_TYPE_REGULAR},
             {u"zeta", FILE_TYPE_DIRECTORY},
             {u"y-drive", FILE_TYPE_FIXED},
             {u"a", FILE_TYPE_REGULAR},
             {u"Alpha", FILE_TYPE_DIRECTORY},
             {u"X-drive", FILE_TYPE_CDROM},
         })
        node->Add(name, type);
    const FakeDir dir(node, u"/");
    std::vector<AutoRef<FileHolder>> holders;
    for (const auto& child : node->children)
        holders.push_back(Processor::CreateHolder(&dir, NameId(child->name)));

    // std::sort needs a strict weak ordering, so Less must return false for equal items; the
    // checks at the end of this test cover that.
    std::sort(
        holders.begin(), holders.end(),
        [](const AutoRef<FileHolder>& a, const AutoRef<FileHolder>& b) { return a->Less(b); });
    std::vector<std::u16string> order;
    for (const auto& holder : holders)
        order.push_back(NameOf(holder));
    EXPECT_EQ(order,
              (std::vector<std::u16string>{u"X-drive", u"y-drive", u"Alpha", u"zeta", u"a", u"B"}));

    // Names equal under case folding: neither comes first.
    node->Add(u"A", FILE_TYPE_REGULAR);
    // This "A" is added after dir was made and is still found, because dir shares the node instead
    // of keeping its own list.
    const AutoRef<FileHolder> upper = Processor::CreateHolder(&dir, NameId(u"A"));
    const AutoRef<FileHolder> lower = Processor::CreateHolder(&dir, NameId(u"a"));
    EXPECT_FALSE(upper->Less(lower));
    EXPECT_FALSE(lower->Less(upper));
}

TEST(HolderCompareTest, TreeComparisonPlacesEachPairAndIsNotSymmetric) {
    auto root = std::make_shared<FakeNode>();
    root->Add(u"f", FILE_TYPE_REGULAR);
    root->Add(u"h", FILE_TYPE_REGULAR);
    // Add returns the new child, so "g" goes inside "sub" and not next to it.
    root->Add(u"sub", FILE_TYPE_DIRECTORY).Add(u"g", FILE_TYPE_REGULAR);
    const FakeDir top(root, u"/");
    // OpenDir is not const while top is, hence the cast. The opened directory is owned here and
    // serves both S and G.
    const std::unique_ptr<rio_dir> sub(const_cast<FakeDir&>(top).OpenDir(u"sub"));

    const AutoRef<FileHolder> R = Processor::CreateRootHolder(&top);
    const AutoRef<FileHolder> S = Processor::CreateHolder(&top, sub.get());
    const AutoRef<FileHolder> F = Processor::CreateHolder(&top, NameId(u"f"));
    // A second holder for the same file. It must compare equal to F, which shows that equality
    // goes by the item and not by the address of the holder.
    const AutoRef<FileHolder> F2 = Processor::CreateHolder(&top, NameId(u"f"));
    const AutoRef<FileHolder> H = Processor::CreateHolder(&top, NameId(u"h"));
    const AutoRef<FileHolder> G = Processor::CreateHolder(sub.get(), NameId(u"g"));
    // The same root as R, but seen through o_dir alone. It cannot be placed, so each pair that
    // includes it gives 0, even W with itself.
    const AutoRef<FileHolder> W = Processor::CreateRootHolder(static_cast<const o_dir*>(&top));

    struct Case {
        const char* pair;
        const FileHolder* a;
        const FileHolder* b;
        // 1 means the same item, 2 that b lies below a's place in the tree, and 0 anything else.
        // Depth does not matter: R with G is 2 across two levels. F with G is also 2, although f
        // is a file next to the folder that holds g. Swapping a pair that gives 2 gives 0.
        int result;
    };
    const Case cases[] = {
        {.pair = "R R", .a = R, .b = R, .result = 1},
        {.pair = "R S", .a = R, .b = S, .result = 2},
        {.pair = "S R", .a = S, .b = R, .result = 0},
        {.pair = "R F", .a = R, .b = F, .result = 2},
        {.pair = "F R", .a = F, .b = R, .result = 0},
        {.pair = "R G", .a = R, .b = G, .result = 2},
        {.pair = "S G", .a = S, .b = G, .result = 2},
        {.pair = "S F", .a = S, .b = F, .result = 0},
        {.pair = "F F", .a = F, .b = F, .result = 1},
        {.pair = "F F2", .a = F, .b = F2, .result = 1},
        {.pair = "F H", .a = F, .b = H, .result = 0},
        {.pair = "F G", .a = F, .b = G, .result = 2},
        {.pair = "G F", .a = G, .b = F, .result = 0},
        {.pair = "W W", .a = W, .b = W, .result = 0},
        {.pair = "R W", .a = R, .b = W, .result = 0},
        {.pair = "W R", .a = W, .b = R, .result = 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pair);
        // The holder is passed as the first argument and the one it is compared with as the
        // second; the order matters for every pair whose result is 2.
        EXPECT_EQ(Processor::TreeCompareFileHolders(c.a, c.b), c.result);
        // Equal means "the same item" both on the holder and as a CompareTree.
        EXPECT_EQ(c.a->Equal(const_cast<FileHolder*>(c.b)), c.result == 1);
        const AutoRef<Processor::CompareTree> tree =
            Processor::interface_cast<Processor::CompareTree>(c.a);
        // W is the one holder that does not offer CompareTree, so the block below is skipped for
        // rows that start with it.
        EXPECT_EQ(static_cast<bool>(tree), c.a != static_cast<FileHolder*>(W));
        if (tree) {
            Processor::Interface* const other = const_cast<FileHolder*>(c.b);
            EXPECT_EQ(tree->Compare(other), c.result);
            EXPECT_EQ(tree->Equal(other), c.result == 1);
        }
    }
}

TEST(HolderCompareTest, WriteOnlyHoldersCannotBeOrdered) {
    auto node = std::make_shared<FakeNode>();
    const FakeDir dir(node, u"/");
    const AutoRef<FileHolder> a = Processor::CreateRootHolder(static_cast<const o_dir*>(&dir));
    const AutoRef<FileHolder> b = Processor::CreateRootHolder(static_cast<const o_dir*>(&dir));
    // Caught by hand because the error code has to be checked too. If Less returned, ADD_FAILURE
    // would record that.
    try {
        (void)a->Less(b);
        ADD_FAILURE() << "no exception";
    } catch (const Processor::FileHolderError& error) {
        // The same code that holder_query_test.cpp expects for kFileHolderNotSupported.
        EXPECT_EQ(error.Code(), 0x130001u);
    }
}

}  // namespace
}  // namespace holder_test
