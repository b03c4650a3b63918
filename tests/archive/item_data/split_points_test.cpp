// Split files across points in time, as archives written elsewhere hold them:
// stored in numbered parts in a full point (status SPLITTED) and held
// unchanged, with the parts below them, by an increment over it. Each point
// restores the file whole (also through a selection), reads it through the
// point's directory in order and at random, and lists it as one file with
// its stored attributes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/browse/pit_dir.h"
#include "archive/open/essence.h"
#include "file/unix/posix_dir.h"
#include "tests/archive/support/archive_test_support.h"
#include "tests/archive/support/restore_support.h"
#include "tests/archive/support/stream_point_support.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace restore_test;
using Archive::Header::Item;
namespace fs = std::filesystem;

constexpr std::size_t kBig = 300000;  // three parts

class SplitPoints : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(scratch_.Path().empty());
        source_ = scratch_.Path() + "/source";
        fs::create_directories(source_ + "/tree");
        big_ = archive_test::TestBytes(kBig, 29);
        WriteFile(source_ + "/tree/big", big_, kStored);
        ASSERT_EQ(::chmod((source_ + "/tree/big").c_str(), 0640), 0);
        WriteFile(source_ + "/tree/small", "small", kStored);
        // A full point that splits the large file, and an increment over it
        // that stores only the edited small one.
        ASSERT_EQ(stream_point::CreateArchive(archive_, source_, 200000).Code(), 0u);
        WriteFile(source_ + "/tree/small", "edited", kNew);
        ASSERT_EQ(stream_point::AppendArchive(archive_, source_).Code(), 0u);
        Common::Error error;
        essence_ = Archive::Open(&archive_, &error);
        ASSERT_NE(essence_, nullptr) << error.Code();
    }

    const Item& Big(unsigned pit) {
        Common::Error error;
        const Archive::Header::Manager* header = nullptr;
        error = essence_->GetRestoreHeader(pit, &header);
        EXPECT_NE(header, nullptr) << error.Code();
        const Item& tree = *header->GetTree()->GetItems().at(0);
        const auto found = std::find_if(tree.GetItems().begin(), tree.GetItems().end(),
                                        [](const auto& item) { return item->GetName() == u"big"; });
        EXPECT_NE(found, tree.GetItems().end());
        return **found;
    }

    // Restores pit (through selection when given) into a fresh folder; the
    // run ends with code.
    std::string Restore(unsigned pit, const std::string& name, i_dir* selection = nullptr,
                        unsigned code = 0) {
        const std::string target = scratch_.Path() + "/" + name;
        EXPECT_EQ(stream_point::RestorePoint(*essence_, pit, target, selection).Code(), code);
        return target;
    }

    test::TempDir scratch_;
    std::string source_, big_;
    file_test::memory_file archive_;
    std::unique_ptr<Archive::EssenceImpl> essence_;
};

TEST_F(SplitPoints, AnUnchangedSplitFileRestoresReadsAndListsInEveryPoint) {
    // What the scenario rests on: split in the full point, held unchanged
    // with its parts by the increment.
    EXPECT_EQ(Big(0).GetStatus(), Item::SPLITTED);
    EXPECT_EQ(Big(1).GetStatus(), Item::UNCHANGED);
    EXPECT_EQ(Big(1).GetItems().size(), 3u);
    EXPECT_EQ(Big(1).GetOffset(), Big(0).GetOffset());

    for (unsigned pit = 0; pit < 2; ++pit) {
        SCOPED_TRACE(pit);
        const std::string whole = Restore(pit, "whole" + std::to_string(pit));
        EXPECT_TRUE(ReadFile(whole + "/tree/big") == big_);
        struct stat restored {};
        ASSERT_EQ(::stat((whole + "/tree/big").c_str(), &restored), 0);
        EXPECT_EQ(restored.st_mode & 07777, 0640u);
        EXPECT_EQ(restored.st_mtime, kStored);
        EXPECT_EQ(ReadFile(whole + "/tree/small"), pit == 0 ? "small" : "edited");

        // A selection that names the split file alone.
        const std::string chosen = scratch_.Path() + "/chosen";
        fs::create_directories(chosen + "/tree");
        WriteFile(chosen + "/tree/big", "");
        posix_dir selection(chosen);
        const std::string part = Restore(pit, "selected" + std::to_string(pit), &selection);
        EXPECT_TRUE(ReadFile(part + "/tree/big") == big_);
        EXPECT_FALSE(fs::exists(part + "/tree/small"));

        // cat: the point's directory reads the file in order and at random.
        std::unique_ptr<Archive::PitDir> root = essence_->GetPits().at(pit)->GetDir();
        ASSERT_NE(root, nullptr);
        std::unique_ptr<ri_file> file(root->OpenI(u"tree/big", false));
        ASSERT_NE(file, nullptr) << root->GetError().Code();
        EXPECT_EQ(file->Size(), static_cast<file_off_t>(kBig));
        EXPECT_TRUE(archive_test::ReadToEnd(*file) == big_);
        for (const std::size_t at : {std::size_t{250000}, std::size_t{7}, kBig - 3, kBig / 2}) {
            SCOPED_TRACE(at);
            ASSERT_EQ(file->Seek(static_cast<file_off_t>(at)), static_cast<file_off_t>(at));
            std::string piece(5000, '\0');
            unsigned got = 0;
            file->Read(piece.data(), static_cast<unsigned>(piece.size()), got);
            ASSERT_TRUE(file->Good());
            EXPECT_TRUE(piece.substr(0, got) == big_.substr(at, 5000));
        }

        // ls: one regular file with its size, time and stored mode; its parts
        // are no folder's entries.
        std::unique_ptr<ri_dir> tree(root->OpenDir(u"tree"));
        ASSERT_NE(tree, nullptr);
        std::unique_ptr<i_dir::iterator> entry(tree->GetIterator(u"big"));
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->FileType(), FILE_TYPE_REGULAR);
        EXPECT_EQ(entry->Size(), static_cast<file_off_t>(kBig));
        EXPECT_EQ(entry->ModificationTime(), kStored * 1000);
        EXPECT_EQ(entry->UnixPermissions() & 07777, 0640u);
        EXPECT_EQ(entry->HasSubdirectories(), 0u);
        EXPECT_EQ(archive_test::Names(*tree), (std::vector<std::u16string>{u"big", u"small"}));
        std::unique_ptr<ri_dir> parts(tree->OpenDir(u"big"));
        ASSERT_NE(parts, nullptr);
        EXPECT_EQ(parts->GetIterator(), nullptr);
    }
}

TEST_F(SplitPoints, ARecordThatSaysSplitWhereTheTreeHoldsNoPartsIsDamage) {
    // The increment's small file, pointed at the split file's record: it has
    // no parts to join.
    Common::Error error;
    const Archive::Header::Manager* stored = nullptr;
    error = essence_->GetRestoreHeader(1, &stored);
    auto* header = const_cast<Archive::Header::Manager*>(stored);
    ASSERT_NE(header, nullptr);
    auto& items = header->GetTree()->GetItems().at(0)->GetItems();
    const auto found = std::find_if(items.begin(), items.end(),
                                    [](const auto& item) { return item->GetName() == u"small"; });
    ASSERT_NE(found, items.end());
    Item& small = **found;
    small.SetOffset(Big(1).GetOffset());
    small.SetStatus(Item::UNCHANGED);
    std::unique_ptr<Archive::PitDir> root = essence_->GetPits().at(1)->GetDir();
    EXPECT_EQ(root->OpenI(u"tree/small", false), nullptr);
    EXPECT_EQ(root->GetError().Code(), FILE_CORRUPTED);
    const std::string target = Restore(1, "damaged", nullptr, FILE_CORRUPTED);
    EXPECT_FALSE(fs::exists(target + "/tree/small"));
}

}  // namespace
