// Cloning an archive of the layout before 3.0 end to end: a 3-point archive
// of a tree with every kind of item (files with data, folders, a hard-link
// group, symbolic links), edited between points, written in the old layout;
// each point restored from it matches the same point restored from the
// current archive it was made from; clones of all points and of a subset at
// every level pass the archive check, and every cloned point restores to the
// same tree as its source point; the same through the command-line tool.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive/clone/cloner.h"
#include "archive/format/items_enumerator.h"
#include "archive/open/essence.h"
#include "backup/archive_writer.h"
#include "file/unix/posix_dir.h"
#include "tests/archive/support/old_archive_support.h"
#include "tests/archive/support/pit_support.h"
#include "tests/archive/support/restore_support.h"
#include "tests/archive/support/stream_point_support.h"
#include "tests/support/fixture_tree.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/run_tool.h"

namespace {

namespace fs = std::filesystem;
using Archive::Header::Item;
using restore_test::WriteFile;

constexpr long long kEdited = 1700000000;

// Every item of point pit of archive has its data in that point or an
// earlier one, where a description record begins; the members of a hard-link
// group share one position. (A restore reads a group's data once, so a wrong
// position of a later member would not show there.)
void ExpectSoundPositions(Archive::EssenceImpl& archive, unsigned pit) {
    const Archive::Header::Manager* header = nullptr;
    const Common::Error error = archive.GetRestoreHeader(pit, &header);
    ASSERT_NE(header, nullptr) << error.Code();
    Archive::CachedFile cache(&archive.GetInput());
    Archive::ReadersProvider provider(&cache);
    std::map<std::uint32_t, Archive::ComplexOffset> groups;
    for (Archive::ItemsEnumerator walk(header->GetTree()); walk.Get() != nullptr;
         walk.Next(false)) {
        const Item& item = *walk.Get();
        const std::string name(item.GetName().begin(), item.GetName().end());
        EXPECT_LT(item.GetOffset().ZStreamOffset, header->GetTitle().GetHeaderOffset()) << name;
        auto reader = provider.GetReader(item.GetOffset());
        char id = 0;
        EXPECT_TRUE(reader != nullptr && reader->NextChunk(id) != nullptr &&
                    id == Archive::CHUNK_FILE_DESC)
            << name;
        if (item.GetInodeId() != 0) {
            EXPECT_EQ(groups.emplace(item.GetInodeId(), item.GetOffset()).first->second,
                      item.GetOffset())
                << name;
        }
    }
}

class OldCloneTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(scratch_.Path().empty());
        source_ = scratch_ / "source";
        const std::string tree = source_ + "/tree/";
        fs::create_directories(tree);
        test_fixture::MakeFixtureTree(tree);
        // The sparse file, cut to 4 MiB: its zeros pass through every restore
        // and clone here.
        ASSERT_EQ(::truncate((tree + "sparse").c_str(), 4 << 20), 0);
        fs::create_directories(tree + "added");
        WriteFile(tree + "added/first", std::string(70000, 'a'), kEdited);
        ASSERT_EQ(::symlink("first", (tree + "added/to-first").c_str()), 0);
        ASSERT_EQ(::link((tree + "added/first").c_str(), (tree + "added/first-too").c_str()), 0);
        ASSERT_EQ(stream_point::CreateArchive(current_, source_).Code(), 0u);

        // Point 1: a file edited, one removed, one added; point 2: the
        // added folder's file edited (both links see it) and a new link.
        WriteFile(tree + "added/first", "edited in point 1", kEdited + 10);
        ASSERT_EQ(::unlink((tree + "added/to-first").c_str()), 0);
        WriteFile(tree + "added/second", std::string(150000, 'b'), kEdited);
        ASSERT_EQ(stream_point::AppendArchive(current_, source_).Code(), 0u);
        WriteFile(tree + "added/second", "edited in point 2", kEdited + 20);
        ASSERT_EQ(::symlink("../added/second", (tree + "added/to-second").c_str()), 0);
        ASSERT_EQ(stream_point::AppendArchive(current_, source_).Code(), 0u);

        old_ = std::make_unique<file_test::memory_file>(old_archive::Downgrade(current_.Bytes()));
        ASSERT_FALSE(old_->Bytes().empty());
    }

    // Restores point pit of archive into a fresh folder named name.
    std::string Restore(file_test::memory_file& archive, unsigned pit, const std::string& name) {
        const std::string target = scratch_ / name;
        Common::Error error;
        auto essence = Archive::Open(&archive, &error);
        EXPECT_NE(essence, nullptr) << error.Code();
        if (essence != nullptr) {
            EXPECT_EQ(stream_point::RestorePoint(*essence, pit, target).Code(), 0u) << name;
        }
        return target;
    }

    // Clones pits of the old archive into output.
    Archive::Error Clone(const std::vector<unsigned>& pits, Archive::CompressionLevel level,
                         rio_file& output, Archive::BackupCallback* callback = nullptr) {
        file_test::memory_file input(old_->Bytes());
        Common::Error error;
        auto essence = Archive::Open(&input, &error);
        EXPECT_NE(essence, nullptr) << error.Code();
        if (essence == nullptr) {
            return error;
        }
        return Archive::GetCloneOperation(essence->GetDepository(), input, output, {u"", level},
                                          pits, callback, 0)
            ->Execute();
    }

    // Every point of the clone in output passes the checks and restores as
    // the source point it came from (wanted: restores of the source points).
    void ExpectClone(file_test::memory_file& output, const std::vector<unsigned>& pits,
                     const std::vector<std::string>& wanted) {
        Common::Error error;
        auto essence = Archive::Open(&output, &error);
        ASSERT_NE(essence, nullptr) << error.Code();
        EXPECT_TRUE(essence->GetDepository().IsFormatNew());
        unsigned count = 0;
        ASSERT_EQ(essence->GetPitNumber(&count).Code(), 0u);
        ASSERT_EQ(count, pits.size());
        EXPECT_EQ(essence->Verify()->Execute().Get().Code(), 0u);
        for (unsigned k = 0; k < count; ++k) {
            SCOPED_TRACE(k);
            ExpectSoundPositions(*essence, k);
            const std::string got = Restore(output, k, "clone" + std::to_string(k));
            test_fixture::ExpectSameTree(wanted[pits[k]] + "/tree", got + "/tree");
            fs::remove_all(got);
        }
    }

    test::TempDir scratch_;
    std::string source_;
    file_test::memory_file current_;
    std::unique_ptr<file_test::memory_file> old_;
};

TEST_F(OldCloneTest, EveryClonedPointRestoresAsItsSourcePoint) {
    {
        Common::Error error;
        auto essence = Archive::Open(old_.get(), &error);
        ASSERT_NE(essence, nullptr) << error.Code();
        EXPECT_FALSE(essence->GetDepository().IsFormatNew());
        unsigned count = 0;
        ASSERT_EQ(essence->GetPitNumber(&count).Code(), 0u);
        ASSERT_EQ(count, 3u);
        EXPECT_EQ(essence->Verify()->Execute().Get().Code(), 0u);
    }
    // The old archive holds what the current one holds, point by point.
    std::vector<std::string> wanted;
    for (unsigned pit = 0; pit < 3; ++pit) {
        SCOPED_TRACE(pit);
        wanted.push_back(Restore(current_, pit, "current" + std::to_string(pit)));
        const std::string old = Restore(*old_, pit, "old" + std::to_string(pit));
        test_fixture::ExpectSameTree(wanted.back() + "/tree", old + "/tree");
    }
    test_fixture::ExpectSameTree(source_ + "/tree", wanted.back() + "/tree");

    struct Case {
        std::vector<unsigned> pits;
        Archive::CompressionLevel level;
    };
    const Case cases[] = {
        {.pits = {0, 1, 2}, .level = 4},
        {.pits = {0, 2}, .level = 2},
        {.pits = {1}, .level = 10},
        {.pits = {1, 2}, .level = 0},
        {.pits = {2}, .level = 4},
    };
    for (const Case& test : cases) {
        const std::string name = ::testing::PrintToString(test.pits) + " at " +
                                 std::to_string(test.level);
        SCOPED_TRACE(name);
        file_test::memory_file clone;
        ASSERT_EQ(Clone(test.pits, test.level, clone).Code(), 0u);
        ExpectClone(clone, test.pits, wanted);
    }
}

// A point that fails part way (a full disk) is cut back to where it began
// and converted again from its old positions.
TEST_F(OldCloneTest, AConversionRetriedAfterAFailureGivesTheSameClone) {
    const std::vector<std::string> wanted = {Restore(current_, 0, "current0"), "",
                                             Restore(current_, 2, "current2")};
    file_off_t second = 0;
    {
        file_test::memory_file clean;
        ASSERT_EQ(Clone({0, 2}, 4, clean).Code(), 0u);
        auto essence = Archive::Open(&clean, nullptr);
        ASSERT_NE(essence, nullptr);
        ASSERT_EQ(essence->GetPits().size(), 2u);
        second = essence->GetPits()[1]->GetInfo().PitOffset;
    }
    for (const file_off_t failAt : {second / 2, second + 40}) {
        SCOPED_TRACE(failAt);
        auto inner = std::make_unique<file_test::memory_file>();
        file_test::memory_file& written = *inner;
        pit_test::FailingFile output(std::move(inner), failAt);
        pit_test::Answers answers(1);
        ASSERT_EQ(Clone({0, 2}, 4, output, &answers).Code(), 0u);
        EXPECT_EQ(answers.errors.size(), 1u);
        ExpectClone(written, {0, 2}, wanted);
    }
}

TEST_F(OldCloneTest, TheToolClonesVerifiesAndRestoresAnOldArchive) {
    // The tool reads archives in volumes: the old payload is written through
    // the volume writer.
    const std::string old = scratch_ / "old.qva";
    {
        posix_dir dir(scratch_.Path());
        auto volume = CreateMultiFileArchive(&dir, u"old.qva", nullptr, {});
        ASSERT_NE(volume, nullptr);
        volume->Write(old_->Bytes().data(), static_cast<unsigned>(old_->Bytes().size()));
        volume->Flush();
        ASSERT_TRUE(volume->Good()) << volume->GetError().Code();
    }
    auto qva = [](const std::vector<std::string>& arguments) {
        return tools_test::RunTool(QVA_PATH, arguments);
    };
    tools_test::run_result run = qva({"verify", old});
    ASSERT_EQ(run.status, 0) << run.output;

    const std::string wanted0 = Restore(current_, 0, "current0");
    const std::string wanted2 = Restore(current_, 2, "current2");
    run = qva({"restore", old, "0", scratch_ / "old0"});
    ASSERT_EQ(run.status, 0) << run.output;
    test_fixture::ExpectSameTree(wanted0 + "/tree", scratch_ / "old0/tree");

    const std::string clone = scratch_ / "clone.qva";
    run = qva({"clone", old, "2,0", clone, "--level", "10"});
    ASSERT_EQ(run.status, 0) << run.output;
    run = qva({"verify", clone});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("2 points verified"), std::string::npos) << run.output;
    for (const auto& [pit, wanted] : {std::pair{0, wanted0}, std::pair{1, wanted2}}) {
        SCOPED_TRACE(pit);
        const std::string target = scratch_ / ("restored" + std::to_string(pit));
        run = qva({"restore", clone, std::to_string(pit), target});
        ASSERT_EQ(run.status, 0) << run.output;
        test_fixture::ExpectSameTree(wanted + "/tree", target + "/tree");
    }
}

}  // namespace
