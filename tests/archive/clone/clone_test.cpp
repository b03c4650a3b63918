// Cloning points in time: a 3-point archive of a tree edited between points,
// cloned whole or in part at every level; where each item's data comes from;
// the raw copy and its positions; the item data copy's checks; the answers of
// the callback, and a cancel between points.
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive/clone/clone_relocate.h"
#include "archive/clone/clone_resolver.h"
#include "archive/clone/cloner.h"
#include "archive/data_area/readers_provider.h"
#include "archive/format/items_enumerator.h"
#include "archive/open/essence.h"
#include "backup/archive_appender.h"
#include "backup/archive_reader.h"
#include "backup/archive_writer.h"
#include "file/file_error.h"
#include "file/unix/posix_file.h"
#include "tests/archive/support/pit_support.h"
#include "tests/support/allocation_watch.h"

namespace {

using namespace pit_test;
using Archive::Header::Item;

// Test names are ASCII.
std::string Narrow(const std::u16string& text) {
    return std::string(text.begin(), text.end());
}

// A failed open is recorded as a non-fatal failure and an object is still returned, because the
// ASSERT macros cannot be used in a function that returns a value.
std::unique_ptr<posix_file> OpenLocal(const std::string& path, int flags) {
    const int descriptor = ::open(path.c_str(), flags, 0644);
    EXPECT_GE(descriptor, 0) << path;
    return std::make_unique<posix_file>(descriptor);
}

// path -> stored bytes of every regular file that is not deleted.
using Contents = std::map<std::u16string, std::string>;

// Walks the tree depth first and also goes below removed items. Paths are built from the parent's
// path, so a top item named tree gives "/tree" and a file in it "/tree/keep.txt".
void Collect(ri_file& file, const Archive::Header::Slot& slot, const std::u16string& path,
             Contents& out) {
    for (const auto& item : slot.GetItems()) {
        const std::u16string name = path + u"/" + item->GetName();
        if (item->GetFileType() == FILE_TYPE_REGULAR && item->GetStatus() != Item::REMOVED &&
            item->GetStatus() != Item::REMOVED_BEFORE) {
            // Keyed by path and holding bytes, not positions, so two archives that keep the same
            // file at different offsets still compare equal.
            out[name] = StoredBytes(file, *item);
        }
        Collect(file, *item, name, out);
    }
}

// Clone and ExpectClone work as a pair: Clone writes OutPath() and leaves its results in infos_
// and output_pos_, and ExpectClone checks that file against them. An ExpectClone therefore belongs
// to the latest Clone call.
class CloneTest : public PointsTest {
  protected:
    CloneTest() : PointsTest(true) {}

    void SetUp() override {
        PointsTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it has to be asked
        // for here before the tree is used.
        if (HasFatalFailure()) {
            return;
        }
        PutSample({"keep.txt", "edit.txt", "gone.txt", "sub/deep.txt", "link1"});
        // Point 0 full; point 1: one edit, one delete, one new file; point 2:
        // another edit and another new file.
        Create(0, u"", u"first");
        // Each edit changes the contents and also moves the time on, by 10 and then by 20, so the
        // two edits differ from point 0 and from each other in both.
        Put("edit.txt", "second contents of edit.txt", kOldTime + 10);
        ASSERT_EQ(::unlink((tree_ + "/gone.txt").c_str()), 0);
        Put("new.txt", "new in point 1");
        // Point 1 holds the data of edit.txt and new.txt itself, while keep.txt, sub/deep.txt and
        // link1 still refer to data in point 0. The tests on resolution and on the raw copy depend
        // on this split.
        Append(Archive::INCREMENTAL, u"p1");
        Put("edit.txt", "third contents of edit.txt", kOldTime + 20);
        Put("new2.txt", "new in point 2");
        // Point 2 holds the data of edit.txt and new2.txt. It reaches back to point 1 for new.txt
        // and to point 0 for the unedited files, so a clone of point 2 alone has to bring in data
        // from two points.
        Append(Archive::INCREMENTAL, u"p2");
    }

    // The source archive, opened afresh (a clone edits the loaded headers).
    struct Source {
        // Declared before depository so that it is destroyed after it: the depository is built on
        // this file.
        std::unique_ptr<ri_file> file;
        std::unique_ptr<Archive::Depository> depository;
    };
    // Returning the struct by value moves the two pointers but not the objects, so the file the
    // depository was built on stays at the same address.
    Source OpenSource() {
        Source source;
        Common::Error error;
        source.file = OpenPayload();
        source.depository = std::make_unique<Archive::Depository>(*source.file, error);
        EXPECT_EQ(error.Code(), 0u);
        return source;
    }

    std::string OutPath() const { return root_ + "/out.qva"; }

    // Clones pits into a new output file; before runs on the source first.
    Archive::Error Clone(const std::vector<unsigned>& pits, Archive::CompressionLevel level,
                         Archive::BackupCallback* callback = nullptr,
                         std::function<void(Source&)> before = {},
                         std::function<void(Archive::Operation&)> armed = {},
                         file_off_t failAt = -1) {
        // A new source for each call keeps flags and positions changed by one clone out of the
        // next. It is declared before the operation, as is the output, so both outlive it.
        Source source = OpenSource();
        if (before) {
            before(source);
        }
        // Truncation makes each call start from an empty file. A size of 0 afterwards thus means
        // that the operation wrote nothing.
        auto plain = OpenLocal(OutPath(), O_RDWR | O_CREAT | O_TRUNC);
        std::unique_ptr<rio_file> output;
        // The default of -1 means no planned failure. With 0 or more the file is wrapped, and
        // writing fails at that offset.
        if (failAt >= 0) {
            output = std::make_unique<FailingFile>(std::move(plain), failAt);
        } else {
            output = std::move(plain);
        }
        auto operation = Archive::GetCloneOperation(*source.depository, *source.file, *output,
                                                    {u"", level}, pits, callback, 0);
        // armed sees the operation after it is built and before it runs, which lets a test keep a
        // pointer to it and cancel it from a callback.
        if (armed) {
            armed(*operation);
        }
        const Archive::Error result = operation->Execute();
        // The results are copied out before the operation is destroyed. If the operation is of
        // another type, infos_ and output_pos_ keep what an earlier call left in them.
        if (auto* clone = dynamic_cast<Archive::CloneBase*>(operation.get())) {
            infos_ = clone->GetPitsInfo();
            output_pos_ = clone->GetOutputPos();
        }
        return result;
    }

    // Every point of the clone against the source point it came from; the
    // clone passes the archive check.
    void ExpectClone(const std::vector<unsigned>& from) {
        auto out = OpenLocal(OutPath(), O_RDONLY);
        Common::Error error;
        auto clone = Archive::Open(out.get(), &error);
        ASSERT_NE(clone, nullptr) << error.Code();
        // Fatal, because the loop below uses k both as a point number in the clone and as an index
        // into from.
        ASSERT_EQ(clone->GetPits().size(), from.size());
        EXPECT_EQ(clone->Verify()->Execute().Code(), 0u);
        // The file must end exactly where the clone says it stopped. Bytes left behind by a point
        // that failed and was not cut back would make the file longer and show here.
        EXPECT_EQ(::lseek(out->Descriptor(), 0, SEEK_END), output_pos_);
        Source source = OpenSource();
        for (unsigned k = 0; k < from.size(); ++k) {
            SCOPED_TRACE(k);
            const Archive::Header::Manager* copy = nullptr;
            // k numbers the points of the clone and from[k] those of the source. With from = {0,
            // 2}, k = 1 compares the clone's point 1 with the source's point 2.
            error = clone->GetRestoreHeader(k, &copy);
            ASSERT_NE(copy, nullptr) << error.Code();
            Archive::PitImpl* original = source.depository->GetPit(from[k], error);
            ASSERT_NE(original, nullptr);
            // Points are numbered anew from 0 in the clone, while the description and the time are
            // carried over unchanged.
            EXPECT_EQ(copy->GetNumber(), k);
            EXPECT_EQ(copy->GetDescription(), original->GetDescription());
            EXPECT_EQ(copy->GetTime(), original->GetTime());
            Contents want, got;
            // Each tree is read through its own file, since an item's position has a meaning only
            // in the archive that its header belongs to.
            Collect(*source.file, *original->GetHeader()->GetTree(), u"", want);
            Collect(*out, *copy->GetTree(), u"", got);
            EXPECT_EQ(got, want);
            // Points lie back to back with no gap, and a point's header lists as many earlier
            // points as the clone holds before it: none for the first, one for the second.
            if (k > 0) {
                EXPECT_EQ(clone->GetPits()[k]->GetInfo().PitOffset,
                          clone->GetPits()[k - 1]->GetInfo().EndOffset);
                EXPECT_EQ(copy->GetPrevPitsInfo().size(), k);
            }
        }
    }

    // Set by Clone from the last operation. infos_ tells where each cloned point begins and ends,
    // which the callback test uses to place a failure inside the second point.
    std::vector<Archive::PitInfo> infos_;
    std::int64_t output_pos_ = 0;
};

const Item& Top(const Archive::PitImpl& pit) {
    return TopOf(*pit.GetHeader()->GetTree());
}

TEST_F(CloneTest, EveryRequestedNumberIsCheckedAndPointsKeepArchiveOrder) {
    struct Case {
        std::vector<unsigned> pits;
        unsigned code;
        std::vector<unsigned> cloned;
    };
    // Order and duplicates in a request are harmless: {1, 1, 0, 2} clones 0, 1 and 2 once each.
    // One number out of range refuses the whole request, so {5, 1} clones nothing although point 1
    // exists. An empty request is refused as well.
    const Case cases[] = {
        {.pits = {2, 0}, .code = 0, .cloned = {0, 2}},
        {.pits = {2}, .code = 0, .cloned = {2}},
        {.pits = {1, 1, 0, 2}, .code = 0, .cloned = {0, 1, 2}},
        {.pits = {}, .code = Archive::ERROR_IMPOSSIBLE, .cloned = {}},
        {.pits = {3}, .code = Archive::ERROR_IMPOSSIBLE, .cloned = {}},
        {.pits = {5, 1}, .code = Archive::ERROR_IMPOSSIBLE, .cloned = {}},
        {.pits = {0, 3, 1}, .code = Archive::ERROR_IMPOSSIBLE, .cloned = {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(::testing::PrintToString(test.pits));
        output_pos_ = 0;
        EXPECT_EQ(Clone(test.pits, 0).Code(), test.code);
        if (test.code == 0) {
            ExpectClone(test.cloned);
        } else {
            // Clone has already created the output, so it exists even for a refused request. Its
            // size of 0 shows that the numbers are checked before anything is written.
            struct stat info {};
            ASSERT_EQ(::stat(OutPath().c_str(), &info), 0);
            EXPECT_EQ(info.st_size, 0);
        }
    }
}

TEST_F(CloneTest, ResolutionTellsWhereEachItemsDataComesFrom) {
    using Records = std::vector<Archive::ResolvedPit>;
    struct Case {
        const char* name;
        std::vector<unsigned> pits;
        std::function<void(const Records&)> check;
    };
    // pit counts the requested points and is not the source's number: for the request {1},
    // records[0] is source point 1. The flags are read from the point's loaded header, where
    // Resolve leaves them.
    auto flags = [](const Records& records, std::size_t pit, const char16_t* path) {
        return Find(Top(*records[pit].point), path)->GetFlags();
    };
    auto item = [](const Records& records, std::size_t pit, const char16_t* path) {
        // The const is cast away so that the pointer can be compared with the non-const item
        // pointers kept in the records.
        return const_cast<Item*>(Find(Top(*records[pit].point), path));
    };
    // An item with data outside its point is in one of three states: it refers to a copy kept
    // elsewhere, it carries the imported copy itself, or it is left out of the clone. No flags at
    // all means that the data lies in the point's own data area.
    constexpr auto kOutside = Item::FLAG_DATA_OUTSIDE;
    constexpr auto kImported = Item::FLAG_DATA_OUTSIDE | Item::FLAG_DATA_TAKEN_OVER;
    constexpr auto kDropped = Item::FLAG_DATA_OUTSIDE | Item::FLAG_LEFT_OUT;
    const Case cases[] = {
        {.name = "one point, all data its own",
         .pits = {0},
         .check =
             [&](const Records& records) {
                 // Point 0 is full, so no item can depend on another point. The walk checks each
                 // item of the tree, folders included.
                 for (Archive::ItemsEnumerator walk(records[0].point->GetHeader()->GetTree());
                      walk.Get() != nullptr; walk.Next(false)) {
                     EXPECT_EQ(walk.Get()->GetFlags(), 0) << Narrow(walk.Get()->GetName());
                 }
                 EXPECT_TRUE(records[0].ImportedItems.empty());
                 EXPECT_TRUE(records[0].ReferringItems.empty());
                 EXPECT_TRUE(records[0].ImportLinks.empty());
             }},
        {.name = "an increment refers to its cloned base",
         .pits = {0, 1},
         .check =
             [&](const Records& records) {
                 EXPECT_EQ(flags(records, 1, u"keep.txt"), kOutside);
                 EXPECT_EQ(flags(records, 1, u"edit.txt"), 0);
                 const Item* keep = item(records, 1, u"keep.txt");
                 // A reference is filed under the point that holds the data, records[0], and keyed
                 // by the source position. That point can then reach the items of later points
                 // that depend on it.
                 auto [from, to] = records[0].ReferringItems.equal_range(keep->GetOffset());
                 ASSERT_NE(from, to);
                 EXPECT_TRUE(records[1].ImportedItems.empty());
             }},
        {.name = "an increment alone imports its base's data and drops the deleted",
         .pits = {1},
         .check =
             [&](const Records& records) {
                 // Point 0 is not cloned here, so keep.txt must bring its data along, while
                 // gone.txt, deleted in point 1, has nothing to bring and is dropped.
                 EXPECT_EQ(flags(records, 0, u"keep.txt"), kImported);
                 EXPECT_EQ(flags(records, 0, u"gone.txt"), kDropped);
                 EXPECT_EQ(flags(records, 0, u"new.txt"), 0);
                 Item* keep = item(records, 0, u"keep.txt");
                 // The map leads from a source position to the one item that carries the copy.
                 // at() throws if the position is absent, which fails the test.
                 EXPECT_EQ(records[0].ImportedItems.at(keep->GetOffset()), keep);
             }},
        {.name = "data of a point left out is imported once and shared later",
         .pits = {1, 2},
         .check =
             [&](const Records& records) {
                 // Both points need keep.txt from point 0, which is left out. The first cloned
                 // point takes the data over, and the second gets only the outside flag and a link
                 // to that carrier, so the data is stored once.
                 EXPECT_EQ(flags(records, 0, u"keep.txt"), kImported);
                 EXPECT_EQ(flags(records, 1, u"keep.txt"), kOutside);
                 Item* carrier = item(records, 0, u"keep.txt");
                 Item* sharer = item(records, 1, u"keep.txt");
                 bool linked = false;
                 // Other files of point 0 are shared in the same way and have links of their own,
                 // so the pair is searched for and not expected at a fixed index.
                 for (const auto& link : records[0].ImportLinks) {
                     linked = linked || (link.first == carrier && link.second == sharer);
                 }
                 EXPECT_TRUE(linked);
                 EXPECT_EQ(flags(records, 1, u"new.txt"), kOutside) << "point 1's data: referring";
                 const Item* fresh = item(records, 1, u"new.txt");
                 // new.txt lies in point 1, which is cloned as records[0]. It therefore needs no
                 // import and is filed as a reference there, unlike keep.txt.
                 EXPECT_EQ(records[0].ReferringItems.count(fresh->GetOffset()), 1u);
             }},
        {.name = "hard links at one imported position share one copy",
         .pits = {2},
         .check =
             [&](const Records& records) {
                 Item* first = item(records, 0, u"link1");
                 Item* second = item(records, 0, u"sub/link2");
                 ASSERT_EQ(first->GetOffset(), second->GetOffset());
                 EXPECT_EQ(first->GetFlags(), kImported);
                 EXPECT_EQ(second->GetFlags(), kOutside);
                 // With a single point cloned, the hard-link pair is the only case of two items at
                 // one imported position, hence exactly one link, from the carrier to the sharer.
                 ASSERT_EQ(records[0].ImportLinks.size(), 1u);
                 EXPECT_EQ(records[0].ImportLinks[0].first, first);
                 EXPECT_EQ(records[0].ImportLinks[0].second, second);
                 EXPECT_EQ(flags(records, 0, u"gone.txt"), kDropped);
             }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Resolve writes flags into the loaded headers, so each case needs headers that no earlier
        // case has touched.
        Source source = OpenSource();
        std::vector<Archive::PitImpl*> points;
        for (unsigned number : test.pits) {
            Common::Error error;
            points.push_back(source.depository->GetPit(number, error));
        }
        Records records;
        ASSERT_EQ(Archive::PitsResolver::Resolve(points, records).Code(), 0u);
        ASSERT_EQ(records.size(), test.pits.size());
        test.check(records);
    }
}

TEST(CloneRange, IsHalfOpenOverBothOffsets) {
    Archive::ResolvedPit point;
    // The compressed offset is compared first and the unpacked one only on a tie. {19, 1 << 20} is
    // therefore inside however large its second part is, {10, 0} is the first position inside and
    // {20, 0} the first one past the end.
    point.DataRange = {{10, 0}, {20, 0}};
    EXPECT_TRUE(point.IsInRange({10, 0}));
    EXPECT_TRUE(point.IsInRange({19, 1 << 20}));
    EXPECT_FALSE(point.IsInRange({20, 0})) << "the header offset lies outside";
    EXPECT_FALSE(point.IsInRange({9, 5}));
}

TEST_F(CloneTest, ClonesRoundTripAtEveryLevel) {
    // Title levels; the writers get one less. The source points are at 0.
    for (const Archive::CompressionLevel level : {0u, 2u, 4u, 10u}) {
        SCOPED_TRACE(level);
        ASSERT_EQ(Clone({0, 2}, level).Code(), 0u);
        ExpectClone({0, 2});
        auto out = OpenLocal(OutPath(), O_RDONLY);
        Common::Error error;
        auto clone = Archive::Open(out.get(), &error);
        ASSERT_NE(clone, nullptr);
        for (unsigned k = 0; k < 2; ++k) {
            // A requested level of 0 is recorded as 1 in the title, and the other levels are
            // recorded as given.
            EXPECT_EQ(HeaderOf(*clone, k).GetTitle().GetBackupLevel(),
                      level == 0 ? 1u : level);
        }
    }
}

TEST_F(CloneTest, RawCopyKeepsTheDataAreaAndMovesPositionsByItsDistance) {
    Source before = OpenSource();
    const std::string source = ReadAll(*before.file);
    Common::Error error;
    // The place of point 2 in the source: its data area runs from PitOffset up to HeaderOffset,
    // and these are the bytes expected to be copied unchanged.
    const Archive::PitInfo p2 = before.depository->GetPit(2, error)->GetInfo();
    std::map<std::u16string, Archive::ComplexOffset> old;
    // Both files have their data in point 2 itself, so their positions move with the raw copy.
    // Imported files are written anew and are checked separately below.
    for (const char16_t* name : {u"edit.txt", u"new2.txt"}) {
        old[name] = Find(Top(*before.depository->GetPit(2, error)), name)->GetOffset();
    }
    // Hard-link group numbers survive the clone.
    auto group = [](Source& s) {
        Common::Error e;
        auto& top = const_cast<Item&>(Top(*s.depository->GetPit(2, e)));
        const_cast<Item*>(Find(top, u"link1"))->SetInodeId(7);
        const_cast<Item*>(Find(top, u"sub/link2"))->SetInodeId(7);
    };
    // At level 1 the writers work at level 0, the same as the source points.
    ASSERT_EQ(Clone({2}, 1, nullptr, group).Code(), 0u);
    ExpectClone({2});

    auto out = OpenLocal(OutPath(), O_RDONLY);
    const std::string copy = ReadAll(*out);
    const std::int64_t length = p2.HeaderOffset - p2.PitOffset;
    ASSERT_GE(static_cast<std::int64_t>(copy.size()), length);
    // The cloned point starts at offset 0 of the output, so the source's bytes from PitOffset on
    // must appear there. Only the result of the comparison is passed on, so a failure does not
    // print the archive's bytes.
    EXPECT_TRUE(copy.compare(0, length, source, p2.PitOffset, length) == 0);

    auto clone = Archive::Open(out.get(), &error);
    ASSERT_NE(clone, nullptr);
    const Item& top = *HeaderOf(*clone, 0).GetTree()->GetItems()[0];
    for (const auto& [name, at] : old) {
        const Item* item = Find(top, name);
        // A position drops by the distance the area moved. If point 2 began at 5000 and an item
        // lay at 5200, the item is at 200 in the clone. The offset inside the unpacked stream
        // stays, as the stream's bytes are the same.
        EXPECT_EQ(item->GetOffset().ZStreamOffset, at.ZStreamOffset - (p2.PitOffset - 0));
        EXPECT_EQ(item->GetOffset().UnpackedOffset, at.UnpackedOffset);
    }
    for (const char16_t* imported : {u"keep.txt", u"new.txt", u"sub/deep.txt", u"link1"}) {
        // Imported data is appended after the copied area, so its positions start at length or
        // later.
        EXPECT_GE(Find(top, imported)->GetOffset().ZStreamOffset, length) << Narrow(imported);
    }
    EXPECT_EQ(Find(top, u"link1")->GetOffset(), Find(top, u"sub/link2")->GetOffset());
    EXPECT_EQ(Find(top, u"link1")->GetInodeId(), 7u);
    EXPECT_EQ(Find(top, u"sub/link2")->GetInodeId(), 7u);
    EXPECT_EQ(Find(top, u"gone.txt"), nullptr) << "deleted before: left out";
}

// The number of points comes from the newest title: a clone that checks the
// requested numbers against it must not size anything by it.
TEST_F(CloneTest, APointNumberFarBeyondThePointsSizesNothing) {
    if (!test::AllocationWatch::Supported()) {
        GTEST_SKIP() << "only a build with AddressSanitizer can watch allocations";
    }
    {
        // The archive holds one point, whose title claims the number 0x7FFFFFFE. None of the
        // points before it exist in the file.
        auto output = CreateMultiFileArchive(arch_.get(), u"far.qva", nullptr, {});
        ASSERT_NE(output, nullptr);
        Archive::BackupPlan plan;
        plan.output = output.get();
        plan.header = std::make_unique<Archive::Header::Manager>(
            std::make_unique<Archive::Header::Title>(u"", u"", 0, 0, 0x7FFFFFFE, Archive::FULL, 2));
        Finish(plan, *output);
    }
    Common::Error error;
    auto file = OpenMultiFileArchive(arch_.get(), u"far.qva", nullptr, error);
    ASSERT_NE(file, nullptr) << error.Code();
    Archive::Depository depository(*file, error);
    ASSERT_EQ(error.Code(), 0u);
    // The count is the newest number plus one. Point 0 is thus within range, so the request is not
    // refused as impossible and fails only when the point is looked up.
    ASSERT_EQ(depository.GetPitNumber(), 0x7FFFFFFFu);
    file_test::memory_file output;
    // Set up after the archive is opened, so that the clone is what is being watched.
    const test::AllocationWatch watch;
    EXPECT_EQ(Archive::GetCloneOperation(depository, *file, output, {u"", 2}, {0}, nullptr, 0)
                  ->Execute()
                  .Code(),
              Archive::ERROR_PIT_NOT_FOUND);
    // Even one byte per claimed point would take nearly 2 GiB, far above this limit of 16 MiB.
    EXPECT_LT(watch.Largest(), std::size_t{16} << 20);
}

TEST_F(CloneTest, CallbackAnswersDecideWhatHappensToAFailedPoint) {
    // A clone without failures shows where the second point begins. The cases repeat it at the
    // same level, so secondStart + 40 falls inside the second point and the first is already
    // complete.
    ASSERT_EQ(Clone({0, 2}, 2).Code(), 0u);
    const file_off_t secondStart = infos_.at(0).EndOffset;
    struct Case {
        const char* name;
        unsigned answer;
        unsigned code;
        std::vector<unsigned> cloned;
    };
    // Stop ends with the clone's own error, while going on past the failed point ends with the
    // cause, a full disk. Retry ends in success with both points, as the file does not fail again
    // on the second attempt.
    const Case cases[] = {
        {.name = "stop", .answer = 0, .code = Archive::ERROR_CLONE_STOPPED, .cloned = {0}},
        {.name = "retry", .answer = 1, .code = 0, .cloned = {0, 2}},
        {.name = "go on", .answer = 2, .code = FILE_DISK_FULL, .cloned = {0}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Answers answers(test.answer);
        EXPECT_EQ(Clone({0, 2}, 2, &answers, {}, {}, secondStart + 40).Code(), test.code);
        ASSERT_EQ(answers.errors.size(), 1u);
        // The callback is told that copying an item failed, whatever code the whole operation
        // returns in the end.
        EXPECT_EQ(answers.errors[0].Code(), Archive::ERROR_ITEM_COPY_FAILED);
        // For stop and go on this also proves that the half-written second point was cut off,
        // since the file's length must match the clone's output position.
        ExpectClone(test.cloned);
    }
    // Without a callback the first failure stops.
    EXPECT_EQ(Clone({0, 2}, 2, nullptr, {}, {}, 10).Code(), Archive::ERROR_CLONE_STOPPED);
}

TEST_F(CloneTest, CancelStopsBetweenPointsAndLeavesNoHalfPoint) {
    Answers answers(0);
    Archive::Operation* running = nullptr;
    // Cancels at the first progress above zero, while point 0 is still being copied. running is
    // filled in through armed before Execute; the null test covers a call made earlier than that.
    answers.on_percent = [&](unsigned percent) {
        if (percent > 0 && running != nullptr) {
            running->Cancel();
        }
    };
    EXPECT_EQ(
        Clone({0, 2}, 2, &answers, {}, [&](Archive::Operation& operation) { running = &operation; })
            .Code(),
        FILE_CANCELED);
    // A cancel is not a failed point, so the callback is not asked what to do. The point under way
    // is finished and kept, and the second is not begun.
    EXPECT_TRUE(answers.errors.empty());
    ExpectClone({0});
}

// A data stream of the current format written to a scratch file: its chunks
// (id and bytes), optionally without the end-of-data chunk.
class ItemDataTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the pattern must be a writable array and
        // holds the real path afterwards.
        char pattern[] = "/tmp/qva-clone-data-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        ::unlink((root_ + "/in").c_str());
        ::unlink((root_ + "/out").c_str());
        ::rmdir(root_.c_str());
    }

    void WriteStream(const std::vector<std::pair<char, std::string>>& chunks, bool oldFormat,
                     bool end) {
        auto file = OpenLocal(root_ + "/in", O_RDWR | O_CREAT | O_TRUNC);
        auto writer = oldFormat ? Archive::CreateOldAsyncStream(file.get(), 1)
                                : Archive::CreateAsyncStream(file.get(), 1);
        std::unique_ptr<Archive::FileWriter> chunk;
        for (const auto& [id, bytes] : chunks) {
            ASSERT_EQ(writer->CreateChunk(chunk, id, nullptr).Code(), 0u);
            chunk->Write(
                chunk->CreateRawDataCopy(bytes.data(), static_cast<unsigned>(bytes.size())));
        }
        // The last chunk's writer is released before the end marker and the flush, so no chunk is
        // still open when the stream is closed off.
        chunk.reset();
        if (end) {
            ASSERT_EQ(Archive::Utility::MarkEndOfData(*writer).Code(), 0u);
        }
        ASSERT_EQ(writer->Flush().Code(), 0u);
    }

    // Relocates the item at the stream's start into a new data stream.
    Common::Error Relocate(bool oldFormat, bool endAllowed, std::int64_t size = 100) {
        auto in = OpenLocal(root_ + "/in", O_RDONLY);
        auto out = OpenLocal(root_ + "/out", O_RDWR | O_CREAT | O_TRUNC);
        Archive::CachedFile cache(in.get());
        Archive::ReadersProvider provider(&cache);
        std::unique_ptr<Archive::Reader> reader;
        // The object whose error state is handed to RelocateItemData: the provider for the current
        // format, the stream itself for the old one.
        file_object* state = &provider;
        if (oldFormat) {
            auto old = Archive::OpenOldStream(&cache, 0, 0);
            // Taken before the move below. Moving the pointer does not move the stream, so state
            // stays valid while reader owns it.
            state = old.get();
            reader = std::move(old);
        } else {
            reader = provider.GetReader({0, 0});
        }
        auto writer = Archive::CreateAsyncStream(out.get(), 1);
        const std::atomic<std::int64_t> total{size};
        Archive::Slider slider(nullptr, nullptr, total);
        Item item;
        // The size on disk is the limit for progress, and it is independent of the real length of
        // the chunks.
        item.SetSizeOnDisk(size);
        Archive::ComplexOffset target;
        progress_ = 0;
        Common::Error error = Archive::RelocateItemData(item, *reader, *writer, &target, slider,
                                                        progress_, endAllowed, state);
        // The copy leaves the new stream open for more items, so the end marker is added here. The
        // loop that reads back needs it to know where to stop.
        if (error.Code() == 0) {
            error = Archive::Utility::MarkEndOfData(*writer);
        }
        // The writer is destroyed before the output is opened again for reading, so nothing is
        // still waiting to be written.
        writer.reset();
        reader.reset();
        if (error.Code() == 0) {
            auto back = OpenLocal(root_ + "/out", O_RDONLY);
            Archive::CachedFile again(back.get());
            Archive::ReadersProvider readers(&again);
            // target was set by the copy, so reading from it also checks that the reported
            // position is where the item begins in the new stream.
            auto read = readers.GetReader(target);
            copied_.clear();
            char id = 0;
            for (auto chunk = read->NextChunk(id);
                 chunk != nullptr && chunk->Good() && id != Archive::CHUNK_END_OF_DATA;
                 chunk = read->NextChunk(id)) {
                // At most 256 bytes of a chunk are kept. NextChunk then moves on to the next one
                // even if the rest was not read.
                std::string bytes(256, '\0');
                unsigned got = 0;
                chunk->Read(bytes.data(), 256, got);
                bytes.resize(got);
                copied_.emplace_back(id, bytes);
            }
        }
        return error;
    }

    std::string root_;
    std::int64_t progress_ = 0;
    std::vector<std::pair<char, std::string>> copied_;
};

TEST_F(ItemDataTest, CopiesOneItemsChunksAndChecksItsStart) {
    const std::vector<std::pair<char, std::string>> item = {
        {Archive::CHUNK_FILE_DESC, "desc"}, {1, "attributes"}, {2, std::string(300, 'x')}};
    // The descriptor of a second item ends the copy and must not be copied itself: the expected
    // result is the same three chunks as without it.
    auto withNext = item;
    withNext.emplace_back(Archive::CHUNK_FILE_DESC, "next item");
    struct Case {
        const char* name;
        std::vector<std::pair<char, std::string>> chunks;
        bool oldFormat;
        bool end;
        bool endAllowed;
        unsigned code;
    };
    // A stream that just stops is an error in the current format but a valid end in the old one,
    // when endAllowed is set. An item that does not begin with a descriptor counts as damage, even
    // if a descriptor follows.
    const Case cases[] = {
        {.name = "ends at the next item",
         .chunks = withNext,
         .oldFormat = false,
         .end = true,
         .endAllowed = false,
         .code = 0},
        {.name = "ends at the end marker",
         .chunks = item,
         .oldFormat = false,
         .end = true,
         .endAllowed = false,
         .code = 0},
        {.name = "no end marker, current format",
         .chunks = item,
         .oldFormat = false,
         .end = false,
         .endAllowed = false,
         .code = FILE_CREATE_ERROR},
        {.name = "no end marker, old format",
         .chunks = item,
         .oldFormat = true,
         .end = false,
         .endAllowed = true,
         .code = 0},
        {.name = "first chunk not a descriptor",
         .chunks = {{1, "attributes"}, item[0]},
         .oldFormat = false,
         .end = true,
         .endAllowed = false,
         .code = FILE_CORRUPTED},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        WriteStream(test.chunks, test.oldFormat, test.end);
        ASSERT_EQ(Relocate(test.oldFormat, test.endAllowed).Code(), test.code);
        if (test.code == 0) {
            std::vector<std::pair<char, std::string>> want = item;
            want[2].second.resize(256);  // as much as the check reads
            EXPECT_EQ(copied_, want);
            // The chunks hold 4 + 10 + 300 = 314 bytes, yet progress rises only to the item's size
            // of 100.
            EXPECT_EQ(progress_, 100) << "progress stops at the item's size";
        }
    }
}

TEST(CloneRawCopy, AnInputThatEndsEarlyIsDamage) {
    file_test::memory_file input(std::string(1000, 'a'));
    Archive::CachedFile cache(&input);
    char pattern[] = "/tmp/qva-clone-raw-XXXXXX";
    const int descriptor = ::mkstemp(pattern);
    ASSERT_GE(descriptor, 0);
    posix_file output(descriptor);
    const std::atomic<std::int64_t> total{2000};
    Archive::Slider slider(nullptr, nullptr, total);
    std::int64_t progress = 0;
    // The numbers are offset and length: 100 + 900 ends exactly at the input's 1000 bytes and
    // succeeds, while 500 + 600 would need 100 bytes more than there are.
    EXPECT_EQ(Archive::CopyRawRange(cache, 100, 900, output, slider, progress).Code(), 0u);
    EXPECT_EQ(progress, 900);
    EXPECT_EQ(Archive::CopyRawRange(cache, 500, 600, output, slider, progress).Code(),
              FILE_CORRUPTED);
    ::unlink(pattern);
}

}  // namespace
