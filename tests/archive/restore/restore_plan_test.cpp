// The restore's read plan follows the walk through the data area: a folder's
// record comes before its items (the backup wrote it just before them), items
// of one stream share a run, and items the restore passes over are left out.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "archive/restore/restore_plan.h"

namespace {

using Archive::ComplexOffset;
using Archive::Header::Item;
using Archive::Header::Slot;

Item* Add(Slot& parent, const char16_t* name, file_type type, ComplexOffset at,
          Item::StatusType status = Item::NEW, std::int64_t size = 100) {
    return parent.InsertItem(
        std::make_unique<Item>(name, u"", 0, 0, at, type, size, status, 0, 0));
}

std::vector<std::int64_t> Streams(const Slot& root) {
    std::vector<std::int64_t> streams;
    for (const auto& run : Archive::PlanRestoreStreams(root)) {
        streams.push_back(run.stream);
    }
    return streams;
}

TEST(RestorePlan, AFolderRecordComesBeforeItsItems) {
    // d (record in stream 0) holds a (stream 0) and e (record in stream 1000,
    // holding b in stream 2000); f (stream 3000) follows d; g is removed.
    Slot root;
    Item* d = Add(root, u"d", FILE_TYPE_DIRECTORY, ComplexOffset(0, 10));
    Add(*d, u"a", FILE_TYPE_REGULAR, ComplexOffset(0, 400));
    Item* e = Add(*d, u"e", FILE_TYPE_DIRECTORY, ComplexOffset(1000, 5));
    Add(*e, u"b", FILE_TYPE_REGULAR, ComplexOffset(2000, 0));
    Add(root, u"f", FILE_TYPE_REGULAR, ComplexOffset(3000, 0));
    Add(root, u"g", FILE_TYPE_REGULAR, ComplexOffset(4000, 0), Item::REMOVED);
    EXPECT_EQ(Streams(root), (std::vector<std::int64_t>{0, 1000, 2000, 3000}));
    // The run of stream 0 reaches past a's data, not only d's record.
    EXPECT_GT(Archive::PlanRestoreStreams(root).front().need, 400 + 100);

    // One item's plan (a selective restore of it): the item itself first.
    const auto streams_of = [](const Item& item) {
        std::vector<std::int64_t> streams;
        for (const auto& run : Archive::PlanItemStreams(item)) {
            streams.push_back(run.stream);
        }
        return streams;
    };
    EXPECT_EQ(streams_of(*e), (std::vector<std::int64_t>{1000, 2000}));
    EXPECT_EQ(streams_of(*root.GetItems()[1]), (std::vector<std::int64_t>{3000}));
    EXPECT_TRUE(streams_of(*root.GetItems()[2]).empty());  // removed
}

TEST(RestorePlan, AStreamTooLongToBeMadeWholeHasNoRun) {
    // Stream 0 holds a small file, then a big one whose data runs past what
    // is ever made whole, then the record of another; stream 9000 is small.
    constexpr auto kLong = static_cast<std::int64_t>(Archive::kMaxStreamBytes);
    Slot root;
    Add(root, u"a", FILE_TYPE_REGULAR, ComplexOffset(0, 0));
    Add(root, u"b", FILE_TYPE_REGULAR, ComplexOffset(0, 200), Item::NEW, kLong);
    Add(root, u"c", FILE_TYPE_REGULAR, ComplexOffset(0, kLong + 300));
    Add(root, u"d", FILE_TYPE_REGULAR, ComplexOffset(9000, 0));
    // Data that ends just within the bound keeps its run.
    Add(root, u"e", FILE_TYPE_REGULAR, ComplexOffset(20000, 24), Item::NEW, kLong - 24);
    EXPECT_EQ(Streams(root), (std::vector<std::int64_t>{9000, 20000}));
}

TEST(RestorePlan, TheLargeFilesOfAnItemInTheWalksOrder) {
    Slot root;
    Item* d = Add(root, u"d", FILE_TYPE_DIRECTORY, ComplexOffset(0, 0));
    const auto sized = [](Slot& parent, const char16_t* name, std::int64_t size,
                          Item::StatusType status = Item::NEW) {
        return parent.InsertItem(std::make_unique<Item>(name, u"", 0, 0, ComplexOffset(0, 0), FILE_TYPE_REGULAR,
                                                        size, status, 0, 0));
    };
    Item* big1 = sized(*d, u"big1", Archive::kLargeFile);
    sized(*d, u"small", Archive::kLargeFile - 1);
    Item* e = Add(*d, u"e", FILE_TYPE_DIRECTORY, ComplexOffset(0, 0));
    Item* big2 = sized(*e, u"big2", 5 * Archive::kLargeFile);
    sized(*e, u"removed", 5 * Archive::kLargeFile, Item::REMOVED);
    Item* big3 = sized(*d, u"big3", 2 * Archive::kLargeFile);
    EXPECT_EQ(Archive::PlanLargeFiles(*d, 10), (std::vector<const Item*>{big1, big2, big3}));
    EXPECT_EQ(Archive::PlanLargeFiles(*d, 2), (std::vector<const Item*>{big1, big2}));
    EXPECT_EQ(Archive::PlanLargeFiles(*big3, 10), (std::vector<const Item*>{big3}));
}

}  // namespace
