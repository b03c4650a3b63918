// Points in time through real volumes: a point written with the header
// writer and the data area, opened again, listed, read back and verified;
// increments merged against their base; the password gate; and the damage a
// header can take.
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "archive/data_area/cached_file.h"
#include "archive/data_area/readers_provider.h"
#include "archive/open/creator.h"
#include "archive/open/essence.h"
#include "backup/archive_appender.h"
#include "backup/archive_writer.h"
#include "file/file_error.h"
#include "file/ioctl_requests.h"
#include "tests/archive/support/old_archive_support.h"
#include "tests/archive/support/pit_support.h"

namespace {

using namespace pit_test;
using Archive::Header::Item;

// Most tests follow one path: the fixture fills a source tree, Create and Append write points into
// a volume, and OpenPayload hands the bytes to Archive::Open, whose essence gives counts, headers
// and trees and starts the check. The damage tests copy the payload into memory first, so each
// case can spoil its own bytes without touching the volume. Other tests need no source tree and
// build their archives in memory, to get old or inconsistent layouts. A file has to outlive the
// essence or depository opened on it, since these receive a raw pointer or a reference; the tests
// declare the file first.
class PitTest : public PointsTest {
  protected:
    // A failed ASSERT in the base SetUp returns from that function alone, so the flag is tested
    // before more files are put into a tree that may not exist.
    void SetUp() override {
        PointsTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        // Tests read these files back as "contents of" plus the name. They also expect sub/link2
        // in the tree with link1's data, although only link1 is named here.
        PutSample({"keep.txt", "edit.txt", "mode.txt", "gone.txt", "owner.txt", "sub/deep.txt",
                   "link1"});
    }
};

TEST_F(PitTest, AFullPointReadsBackAndVerifiesAtEveryLevel) {
    // gtest has already run SetUp once, so each level begins by tearing that tree down and
    // building a new one. The calls stay paired, because gtest's own TearDown clears what the last
    // level leaves.
    for (const Archive::CompressionLevel level : {0u, 10u}) {
        SCOPED_TRACE(level);
        TearDown();
        SetUp();
        Create(level);
        auto file = OpenPayload();
        ASSERT_NE(file, nullptr);
        Common::Error error;
        auto essence = Archive::Open(file.get(), &error);
        ASSERT_NE(essence, nullptr) << error.Code();
        EXPECT_TRUE(essence->IsAccessGranted());
        unsigned count = 0;
        ASSERT_EQ(essence->GetPitNumber(&count).Code(), 0u);
        EXPECT_EQ(count, 1u);

        const Archive::Pit* pit = nullptr;
        ASSERT_EQ(essence->GetPit(0, pit).Code(), 0u);
        EXPECT_EQ(pit->GetIndex(), 0u);
        EXPECT_EQ(pit->GetIncrementType(), Archive::FULL);
        EXPECT_EQ(pit->GetDescription(), u"first");
        // Points count from zero, so index 1 is one past the end here. The failed call must also
        // clear pit, which still holds point 0 from the call above; otherwise a caller that
        // ignores the code would go on with the wrong point.
        EXPECT_EQ(essence->GetPit(1, pit).Code(), Archive::ERROR_PIT_NOT_FOUND);
        EXPECT_EQ(pit, nullptr);

        const auto& header = HeaderOf(*essence, 0);
        EXPECT_EQ(header.GetTitle().GetBackupLevel(), level);
        // The first point has no predecessors, so there is no list of earlier points to load.
        EXPECT_FALSE(header.IsPitsInfoLoaded());
        const Item& top = TopOf(*header.GetTree());
        // The top item carries the full source path with a closing slash, while the names looked
        // up below are relative to it.
        EXPECT_EQ(top.GetName(), U16(tree_ + "/"));
        for (const char* name : {"keep.txt", "sub/deep.txt", "link1", "sub/link2"}) {
            const Item* item = Find(top, U16(name));
            ASSERT_NE(item, nullptr) << name;
            EXPECT_EQ(item->GetStatus(), Item::NEW) << name;
        }
        EXPECT_EQ(StoredBytes(*file, *Find(top, u"sub/deep.txt")), "contents of sub/deep.txt");
        // Both links reach the one copy of the data.
        EXPECT_EQ(Find(top, u"link1")->GetOffset().ZStreamOffset,
                  Find(top, u"sub/link2")->GetOffset().ZStreamOffset);
        EXPECT_EQ(StoredBytes(*file, *Find(top, u"sub/link2")), "contents of link1");

        EXPECT_EQ(essence->Verify()->Execute().Get().Code(), 0u);
        // Canceling before Execute makes the result certain. A cancel sent during the run could
        // arrive after a small archive was already checked.
        auto canceled = essence->Verify();
        canceled->Cancel();
        EXPECT_EQ(canceled->Execute().Get().Code(), FILE_CANCELED);
    }
}

TEST_F(PitTest, IncrementsStoreOnlyWhatChanged) {
    Create(4);
    // The new text is 6 bytes against the 20 of "contents of edit.txt", and the time is set
    // outright, so the change does not depend on how fast the test runs.
    Put("edit.txt", "edited", kOldTime + 1000);
    // chmod leaves the contents and the modification time alone, so a comparison by size and
    // modification time would miss this change.
    ASSERT_EQ(::chmod((tree_ + "/mode.txt").c_str(), 0600), 0);
    ASSERT_EQ(::unlink((tree_ + "/gone.txt").c_str()), 0);
    Put("new.txt", "fresh");
    // Giving a file to another owner normally needs root. The flag also picks the expected
    // statuses of owner.txt below, so the test holds for both kinds of user.
    const bool root = ::geteuid() == 0;
    if (root) {
        // An owner change alone must store the item again.
        ASSERT_EQ(::chown((tree_ + "/owner.txt").c_str(), 1234, 1234), 0);
    }
    // Nothing in the tree changes between these three calls, so the statuses differ only through
    // the base each point is compared with: point 1 with point 0, point 2 with point 1, and the
    // differential point 3 with the full point 0 again.
    Append(Archive::INCREMENTAL);
    Append(Archive::INCREMENTAL);
    Append(Archive::DIFFERENTIAL);

    auto file = OpenPayload();
    ASSERT_NE(file, nullptr);
    Common::Error error;
    auto essence = Archive::Open(file.get(), &error);
    ASSERT_NE(essence, nullptr) << error.Code();
    unsigned count = 0;
    ASSERT_EQ(essence->GetPitNumber(&count).Code(), 0u);
    ASSERT_EQ(count, 4u);

    // The three statuses belong to points 1, 2 and 3, in that order.
    struct Expected {
        const char* name;
        Item::StatusType second, third, differential;
    };
    // Take gone.txt: it exists in point 0, so point 1 says REMOVED. Point 2 is compared with point
    // 1, where it was already gone, and says REMOVED_BEFORE. Point 3 goes back to point 0 and says
    // REMOVED once more. In the same way new.txt is NEW, then UNCHANGED, then NEW.
    const Expected table[] = {
        {.name = "keep.txt",
         .second = Item::UNCHANGED,
         .third = Item::UNCHANGED,
         .differential = Item::UNCHANGED},
        {.name = "edit.txt",
         .second = Item::CHANGED,
         .third = Item::UNCHANGED,
         .differential = Item::CHANGED},
        {.name = "mode.txt",
         .second = Item::CHANGED,
         .third = Item::UNCHANGED,
         .differential = Item::CHANGED},
        {.name = "gone.txt",
         .second = Item::REMOVED,
         .third = Item::REMOVED_BEFORE,
         .differential = Item::REMOVED},
        {.name = "new.txt",
         .second = Item::NEW,
         .third = Item::UNCHANGED,
         .differential = Item::NEW},
        {.name = "owner.txt",
         .second = root ? Item::CHANGED : Item::UNCHANGED,
         .third = Item::UNCHANGED,
         .differential = root ? Item::CHANGED : Item::UNCHANGED},
        {.name = "sub/deep.txt",
         .second = Item::UNCHANGED,
         .third = Item::UNCHANGED,
         .differential = Item::UNCHANGED},
    };
    for (const Expected& row : table) {
        SCOPED_TRACE(row.name);
        const Item* second = Find(TopOf(*HeaderOf(*essence, 1).GetTree()), U16(row.name));
        const Item* third = Find(TopOf(*HeaderOf(*essence, 2).GetTree()), U16(row.name));
        const Item* diff = Find(TopOf(*HeaderOf(*essence, 3).GetTree()), U16(row.name));
        // A removed file still needs an item in each later tree, so even gone.txt must be found.
        // The check has to be fatal because the next lines dereference all three pointers.
        ASSERT_TRUE(second != nullptr && third != nullptr && diff != nullptr);
        EXPECT_EQ(second->GetStatus(), row.second);
        EXPECT_EQ(third->GetStatus(), row.third);
        EXPECT_EQ(diff->GetStatus(), row.differential);
    }

    // Unchanged items point into the point that holds their data; stored
    // ones into their own point.
    const auto& second = HeaderOf(*essence, 1);
    // Item offsets and the point's start are positions in the same payload, so comparing them
    // tells which point holds an item's data.
    const std::int64_t secondStart = second.GetTitle().GetPitOffset();
    const Item& top = TopOf(*second.GetTree());
    EXPECT_LT(Find(top, u"keep.txt")->GetOffset().ZStreamOffset, secondStart);
    // Reading through the second point's tree shows that the offset taken over from the base leads
    // to real data, not just to a smaller number.
    EXPECT_EQ(StoredBytes(*file, *Find(top, u"keep.txt")), "contents of keep.txt");
    EXPECT_GE(Find(top, u"edit.txt")->GetOffset().ZStreamOffset, secondStart);
    EXPECT_EQ(StoredBytes(*file, *Find(top, u"edit.txt")), "edited");
    EXPECT_EQ(StoredBytes(*file, *Find(top, u"new.txt")), "fresh");
    // The third point stores no file at all: its area is the end of data.
    EXPECT_LT(data_bytes_[2], data_bytes_[1]);
    // Being smaller than the second point's area would still allow some of the files to be stored
    // again, so the area is held to a few bytes as well.
    EXPECT_LT(data_bytes_[2], 16);

    // Each header lists the points before it; the last entry ends where the
    // next point begins.
    const auto& diffHeader = HeaderOf(*essence, 3);
    // The differential is point 3, so its list holds points 0, 1 and 2, the last of them numbered
    // 2. The list names every earlier point, not just the one used as base.
    ASSERT_EQ(diffHeader.GetPrevPitsInfo().size(), 3u);
    EXPECT_EQ(diffHeader.GetPrevPitsInfo().back().Number, 2u);
    EXPECT_EQ(diffHeader.GetPrevPitsInfo().back().EndOffset, diffHeader.GetTitle().GetPitOffset());
    EXPECT_EQ(diffHeader.GetTitle().GetBackupType(), Archive::DIFFERENTIAL);

    EXPECT_EQ(essence->Verify()->Execute().Get().Code(), 0u);
}

TEST_F(PitTest, APasswordLocksTheArchiveUntilItMatches) {
    Create(2, u"secret");
    {
        auto file = OpenPayload();
        ASSERT_NE(file, nullptr);
        // Opening succeeds without the password; the gate stands at the calls that follow. A wrong
        // password leaves the archive locked but does not spoil the next attempt.
        auto essence = Archive::Open(file.get(), nullptr);
        ASSERT_NE(essence, nullptr);
        unsigned count = 0;
        const Archive::Pit* pit = nullptr;
        EXPECT_EQ(essence->GetPitNumber(&count).Code(), FILE_ACCESS_DENIED);
        EXPECT_EQ(essence->GetPit(0, pit).Code(), FILE_ACCESS_DENIED);
        EXPECT_FALSE(essence->SetPassword(u"wrong"));
        EXPECT_TRUE(essence->SetPassword(u"secret"));
        EXPECT_EQ(essence->GetPitNumber(&count).Code(), 0u);
        EXPECT_EQ(count, 1u);
    }
    // An append takes the password the archive was opened with.
    Common::Error error;
    // The block above has closed its reader. This is a new opening of the volume, so the password
    // accepted there does not count here.
    auto file = AppendMultiFileArchive(arch_.get(), u"private.qva", nullptr, nullptr, {}, error);
    ASSERT_NE(file, nullptr);
    auto archiver = Archive::Append(file.get(), {}, Archive::INCREMENTAL, &error);
    ASSERT_NE(archiver, nullptr) << error.Code();
    Archive::BackupPlan plan;
    // Append itself succeeds on a locked archive and the refusal comes from PrepareBackup. The
    // same archiver and plan can be used again once the password matches.
    EXPECT_EQ(archiver->PrepareBackup(plan).Code(), FILE_ACCESS_DENIED);
    ASSERT_TRUE(archiver->SetPassword(u"secret"));
    ASSERT_EQ(archiver->PrepareBackup(plan).Code(), 0u);
    // The new header must carry the password itself. The empty password is tried too, because a
    // header that accepted it would leave the appended point open.
    EXPECT_TRUE(plan.header->CheckPassword(u"secret"));
    EXPECT_FALSE(plan.header->CheckPassword(u""));
}

TEST_F(PitTest, TitleLevelsBecomeDeflateLevels) {
    struct Case {
        Archive::CompressionLevel title;
        unsigned deflate;
    };
    // Above zero the deflate level is the title level less one: 2 gives 1, 4 gives 3 and 10 gives
    // 9. Zero stays zero and means stored without compression, so subtracting one everywhere would
    // be wrong.
    for (const Case c : {Case{.title = 0, .deflate = 0}, Case{.title = 2, .deflate = 1},
                         Case{.title = 4, .deflate = 3}, Case{.title = 10, .deflate = 9}}) {
        auto output = CreateMultiFileArchive(arch_.get(), u"private.qva", nullptr, {});
        auto creator = Archive::Create(output.get(), {u"", c.title}, nullptr);
        // The plan alone shows both levels, so no point is written. The title keeps the level as
        // it was asked for, not the deflate level.
        const Archive::BackupPlan plan = creator->PrepareBackup();
        EXPECT_EQ(plan.deflateLevel, c.deflate) << c.title;
        EXPECT_EQ(plan.header->GetTitle().GetBackupLevel(), c.title);
    }
}

// A point whose number says points came before it, but whose header lists
// none: an archive with a gap.
TEST_F(PitTest, AMissingBasePointIsReportedNotAssumed) {
    {
        auto output = CreateMultiFileArchive(arch_.get(), u"private.qva", nullptr, {});
        Archive::BackupPlan plan;
        plan.output = output.get();
        // The 3 is the point's number: the checks below count four points and give the next one
        // number 4. No list of earlier points is put into this header, which makes the gap.
        plan.header = std::make_unique<Archive::Header::Manager>(
            std::make_unique<Archive::Header::Title>(u"", u"", 0, 0, 3, Archive::FULL, 2));
        Finish(plan, *output);
    }
    Common::Error error;
    auto file = AppendMultiFileArchive(arch_.get(), u"private.qva", nullptr, nullptr, {}, error);
    ASSERT_NE(file, nullptr);
    auto archiver = Archive::Append(file.get(), {}, Archive::DIFFERENTIAL, &error);
    ASSERT_NE(archiver, nullptr) << error.Code();
    Archive::BackupPlan plan;
    // The differential needs a point that this archive cannot reach. It must stop here, since
    // going on without a base would produce a point that looks complete but is not.
    EXPECT_EQ(archiver->PrepareBackup(plan).Code(), Archive::ERROR_PIT_NOT_FOUND);

    // Asking below the oldest point again does not list the points twice.
    Archive::Depository& depository = archiver->GetEssence().GetDepository();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(depository.GetPit(0, error), nullptr);
        EXPECT_EQ(error.Code(), Archive::ERROR_PIT_NOT_FOUND);
    }
    // One point is loaded, yet the count is 4, because the count follows from the newest number,
    // 3, plus one. Code that loops up to the count must therefore expect GetPit to fail.
    EXPECT_EQ(depository.GetPits().size(), 1u);
    EXPECT_EQ(depository.GetPitNumber(), 4u);

    // An incremental point is compared with the newest point, which is present, so the same
    // archive can still be appended to.
    auto incremental = Archive::Append(file.get(), {}, Archive::INCREMENTAL, &error);
    ASSERT_NE(incremental, nullptr);
    ASSERT_EQ(incremental->PrepareBackup(plan).Code(), 0u);
    EXPECT_EQ(plan.header->GetNumber(), 4u);
}

TEST_F(PitTest, HeaderDamageFailsTheCheck) {
    // Two points are written so that damage can be placed in an older header as well as in the
    // newest one.
    Create(4);
    Put("edit.txt", "edited", kOldTime + 1000);
    Append(Archive::INCREMENTAL);
    std::string payload;
    {
        auto file = OpenPayload();
        ASSERT_NE(file, nullptr);
        payload = ReadAll(*file);
    }
    // Where the headers lie, from the intact archive.
    file_test::memory_file intact(payload);
    auto essence = Archive::Open(&intact, nullptr);
    ASSERT_NE(essence, nullptr);
    // The undamaged bytes must pass first; otherwise the failures below could come from something
    // other than the flipped byte.
    ASSERT_EQ(essence->Verify()->Execute().Get().Code(), 0u);
    const HeaderLayout older =
        LayoutOf(payload, HeaderOf(*essence, 0).GetTitle().GetHeaderOffset());
    const HeaderLayout newest =
        LayoutOf(payload, HeaderOf(*essence, 1).GetTitle().GetHeaderOffset());
    ASSERT_EQ(newest.chunks.size(), 4u);  // e, j, g, h
    // Exactly 12 bytes follow the newest header. This and the chunk count pin the layout that the
    // offsets below are worked out from.
    ASSERT_EQ(newest.end + 12, static_cast<std::int64_t>(payload.size()));

    // The byte after a chunk's id lies in its deflate data; the one before
    // the next chunk's id is its check value's last.
    auto next = [](const HeaderLayout& layout, char id) {
        // Chunks are looked up by id, so the whole table is searched for the nearest later offset.
        // With chunks at 100, 140 and 200 and an end of 260, the one at 140 runs to 200, and the
        // one at 200 has no successor and runs to 260.
        std::int64_t after = layout.end;
        for (const auto& [other, at] : layout.chunks) {
            if (at > layout.chunks.at(id) && at < after) {
                after = at;
            }
        }
        return after;
    };
    struct Case {
        const char* name;
        std::int64_t at;    // the byte flipped; -1: none
        std::int64_t size;  // the payload cut to this size; -1: not cut
        bool opens;         // the archive still opens (damage found later)
    };
    // Opening reads the newest title and list, so damage there stops it. Trees are not needed at
    // that moment, so a damaged tree lets the archive open. The cut inside the tree chunk is
    // different: it also removes the rest of the header and the bytes behind it, and opening
    // fails.
    const Case cases[] = {
        {.name = "title data", .at = newest.chunks.at('e') + 2, .size = -1, .opens = false},
        {.name = "title check", .at = next(newest, 'e') - 1, .size = -1, .opens = false},
        {.name = "list data", .at = newest.chunks.at('j') + 2, .size = -1, .opens = false},
        {.name = "list check", .at = next(newest, 'j') - 1, .size = -1, .opens = false},
        {.name = "tree data", .at = newest.chunks.at('g') + 2, .size = -1, .opens = true},
        {.name = "tree check", .at = next(newest, 'g') - 1, .size = -1, .opens = true},
        {.name = "older tree", .at = older.chunks.at('g') + 2, .size = -1, .opens = true},
        {.name = "end check", .at = newest.end - 1, .size = -1, .opens = true},
        {.name = "truncated header", .at = -1, .size = newest.chunks.at('g') + 3, .opens = false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = payload;
        if (c.at >= 0) {
            // Flipping bits with a nonzero mask always changes the byte, whatever its value was.
            bytes[static_cast<std::size_t>(c.at)] ^= 0x5A;
        }
        if (c.size >= 0) {
            bytes.resize(static_cast<std::size_t>(c.size));
        }
        file_test::memory_file damaged(bytes);
        // The verifier works on the file directly, not through an opened archive, so it can report
        // damage in the cases where Open fails. It must catch each case, including those that Open
        // lets pass.
        Archive::Verifier verifier(damaged);
        EXPECT_EQ(verifier.Execute().Get().Code(), FILE_CORRUPTED);

        Common::Error error;
        auto opened = Archive::Open(&damaged, &error);
        EXPECT_EQ(opened != nullptr, c.opens);
        if (opened == nullptr) {
            EXPECT_EQ(error.Code(), FILE_CORRUPTED);
        } else if (c.name == std::string("tree data") || c.name == std::string("tree check")) {
            // A restore of the damaged point fails instead of restoring less.
            const Archive::Header::Manager* none = nullptr;
            // Point 1 is the newest, where both tree cases put their damage. The restore is the
            // first step here that needs this tree, so the error has to appear now. The older-tree
            // case harms point 0 and is left to the verifier.
            error = opened->GetRestoreHeader(1, &none);
            EXPECT_EQ(none, nullptr);
            EXPECT_EQ(error.Code(), FILE_CORRUPTED);
        }
    }
}

// The title may stand anywhere before the header's walk ends: the tree
// first and the title behind it still opens and reads, a list before its
// title does not, and the check keeps asking for the title first.
TEST_F(PitTest, ATitleBehindOtherHeaderChunksIsRead) {
    Create(4);
    Append(Archive::INCREMENTAL);
    std::string payload;
    {
        auto file = OpenPayload();
        ASSERT_NE(file, nullptr);
        payload = ReadAll(*file);
    }
    file_test::memory_file intact(payload);
    auto essence = Archive::Open(&intact, nullptr);
    ASSERT_NE(essence, nullptr);
    // Only the newest header is rearranged; the first point keeps its bytes.
    const std::int64_t start = HeaderOf(*essence, 1).GetTitle().GetHeaderOffset();
    const HeaderLayout layout = LayoutOf(payload, start);
    ASSERT_EQ(layout.chunks.size(), 4u);  // e, j, g, h
    // Each chunk's stored bytes, from its id to the next chunk's.
    auto bytesOf = [&](char id) {
        std::int64_t after = layout.end;
        for (const auto& [other, at] : layout.chunks) {
            if (at > layout.chunks.at(id) && at < after) {
                after = at;
            }
        }
        const std::int64_t at = layout.chunks.at(id);
        return payload.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(after - at));
    };
    // The bytes before and after the header are kept unchanged. As reordering does not alter the
    // chunks' total length, both parts stay at their old positions and offsets that point to them
    // still hold.
    const std::string head = payload.substr(0, static_cast<std::size_t>(start));
    const std::string tail = payload.substr(static_cast<std::size_t>(layout.end));
    struct Case {
        const char* order;
        bool opens;
    };
    // The last chunk, h, stays last in both orders, so the cases differ only in where the title
    // stands among the others.
    const Case cases[] = {{.order = "gejh", .opens = true}, {.order = "jegh", .opens = false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        std::string bytes = head;
        for (const char* id = c.order; *id != 0; ++id) {
            bytes += bytesOf(*id);
        }
        bytes += tail;
        // A lost or doubled chunk would change the length, and the test would then be about damage
        // rather than order.
        ASSERT_EQ(bytes.size(), payload.size());
        file_test::memory_file moved(bytes);
        Common::Error error;
        auto opened = Archive::Open(&moved, &error);
        EXPECT_EQ(opened != nullptr, c.opens);
        if (opened == nullptr) {
            EXPECT_EQ(error.Code(), FILE_CORRUPTED);
            continue;
        }
        const auto& header = HeaderOf(*opened, 1);
        EXPECT_EQ(header.GetNumber(), 1u);
        ASSERT_NE(header.GetTree(), nullptr);
        EXPECT_NE(Find(TopOf(*header.GetTree()), u"keep.txt"), nullptr);
        EXPECT_EQ(opened->Verify()->Execute().Get().Code(), FILE_CORRUPTED);
    }
}

}  // namespace

namespace {

using old_archive::OldArchive;
using old_archive::OldPoint;

TEST(OldArchiveTest, TheWalkBackFindsOlderPointsOnlyWhenAsked) {
    file_test::memory_file file(OldArchive({{.number = 0, .pitOffset = -1},
                                 {.number = 1, .pitOffset = -1},
                                 {.number = 2, .pitOffset = -1}}));
    Common::Error error;
    Archive::Depository depository(file, error);
    ASSERT_EQ(error.Code(), 0u);
    // This is the old format, so earlier points have to be found by stepping back from the end.
    EXPECT_FALSE(depository.IsFormatNew());
    EXPECT_EQ(depository.GetPitNumber(), 3u);
    // The count of 3 comes from the newest point's number, 2, while only that point has been
    // loaded. Asking for point 0 below steps through point 1 as well, and all three are then kept.
    EXPECT_EQ(depository.GetPits().size(), 1u);
    Archive::PitImpl* first = depository.GetPit(0, error);
    ASSERT_NE(first, nullptr) << error.Code();
    EXPECT_EQ(first->GetTime(), 1000);
    EXPECT_EQ(depository.GetPits().size(), 3u);
    EXPECT_EQ(Archive::Verifier(file).Execute().Get().Code(), 0u);
}

// A walk back that does not reach a strictly older point each step would go
// round for ever on a crafted archive; it is damage instead.
TEST(OldArchiveTest, AWalkBackThatDoesNotGoBackIsDamage) {
    struct Case {
        const char* name;
        std::vector<OldPoint> points;
    };
    // The middle point's size: every point here has the same.
    const auto pointSize =
        static_cast<std::int64_t>(OldArchive({{.number = 0, .pitOffset = 0}}).size());
    // With points of size p, the middle one lies from p to 2p. Stating its start as 2p sends the
    // walk back to the same tail for ever. In the second case the step from 8 reaches 9, which is
    // not older. In the third, offset 5 lies within the first point, where no tail can end.
    const Case cases[] = {
        {.name = "a point that begins where it ends",
         .points = {{.number = 0, .pitOffset = -1},
                    {.number = 1, .pitOffset = 2 * pointSize},
                    {.number = 2, .pitOffset = -1}}},
        {.name = "a number that does not go down",
         .points = {{.number = 0, .pitOffset = -1},
                    {.number = 9, .pitOffset = -1},
                    {.number = 8, .pitOffset = -1}}},
        {.name = "a point that begins inside a tail",
         .points = {{.number = 0, .pitOffset = -1},
                    {.number = 1, .pitOffset = -1},
                    {.number = 2, .pitOffset = 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        file_test::memory_file file(OldArchive(c.points));
        Common::Error error;
        Archive::Depository depository(file, error);
        // Building the depository reads the newest point and does not walk back, so the damage
        // stays unnoticed until an older point is asked for.
        ASSERT_EQ(error.Code(), 0u);
        // The second request must fail in the same way; points kept from the first, broken walk
        // must not be taken for an answer.
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(depository.GetPit(0, error), nullptr);
            EXPECT_EQ(error.Code(), Archive::ERROR_PIT_NOT_FOUND);
            // The outer code says what the caller did not get, and the suberror says why, which
            // sets damage apart from a plain gap.
            EXPECT_EQ(error.Suberror().Code(), FILE_CORRUPTED);
        }
        // The newest point may be joined by one that was reached before the walk stopped. A third
        // would mean that a bad step was accepted or a point was listed twice.
        EXPECT_LE(depository.GetPits().size(), 2u);
        EXPECT_EQ(Archive::Verifier(file).Execute().Get().Code(), FILE_CORRUPTED);
    }
}

}  // namespace

namespace {

// An archive held in memory whose medium asks for kFiller zero bytes in front
// of every appended point, as a volume writer on sector media does.
class PaddedArchive : public file_test::memory_file {
  public:
    static constexpr unsigned kFiller = 512;

    // Requests with another tag go to the base class. For the padding request the medium writes
    // the zeros itself and reports how many, so the caller can move its own start by that amount.
    // The tag must be tested before the cast, since it is what tells the request's type.
    void IOCTL(ioctl_argument& request) override {
        if (request.tag != write_padding_ioctl::kTag) {
            memory_file::IOCTL(request);
            return;
        }
        Write(std::string(kFiller, '\0').data(), kFiller);
        static_cast<write_padding_ioctl&>(request).written = kFiller;
    }
};

TEST_F(PitTest, FillerBeforeAnAppendedPointIsPassedOver) {
    PaddedArchive archive;
    auto source = LocalDir(root_ + "/src");
    {
        auto creator = Archive::Create(&archive, {u"", 4}, nullptr);
        Archive::BackupPlan plan = creator->PrepareBackup();
        ASSERT_EQ(WritePoint(plan, source.get()).error.Code(), 0u);
    }
    // The second point stores an edited file, the third nothing at all.
    Put("edit.txt", "edited", kOldTime + 1000);
    for (int i = 0; i < 2; ++i) {
        Common::Error error;
        // The size has to be taken before PrepareBackup, which makes the medium write its filler
        // and so lengthens the archive.
        const auto size = static_cast<std::int64_t>(archive.Bytes().size());
        auto archiver = Archive::Append(&archive, {}, Archive::INCREMENTAL, &error);
        ASSERT_NE(archiver, nullptr) << error.Code();
        Archive::BackupPlan plan;
        ASSERT_EQ(archiver->PrepareBackup(plan).Code(), 0u);
        // The filler belongs to the new point: the point begins at the old end and its data one
        // filler later. An archive of 1000 bytes gives a point offset of 1000 and a start of 1512.
        EXPECT_EQ(plan.header->GetTitle().GetPitOffset(), size);
        EXPECT_EQ(plan.start, size + PaddedArchive::kFiller);
        ASSERT_EQ(WritePoint(plan, source.get()).error.Code(), 0u);
    }

    auto essence = Archive::Open(&archive, nullptr);
    ASSERT_NE(essence, nullptr);
    unsigned count = 0;
    ASSERT_EQ(essence->GetPitNumber(&count).Code(), 0u);
    EXPECT_EQ(count, 3u);
    const Item& top = TopOf(*HeaderOf(*essence, 1).GetTree());
    EXPECT_EQ(Find(top, u"edit.txt")->GetStatus(), Item::CHANGED);
    // The bytes come back right only if the item's stored offset has counted the filler; an offset
    // short by 512 would read from the wrong place.
    EXPECT_EQ(StoredBytes(archive, *Find(top, u"edit.txt")), "edited");
    EXPECT_EQ(essence->Verify()->Execute().Get().Code(), 0u);
}

}  // namespace
