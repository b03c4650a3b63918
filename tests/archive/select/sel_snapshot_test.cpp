// Moving a selection onto snapshots, with a creator that takes a copy of the
// live tree for the snapshot of its volume: the backup then reads the copy,
// under the live paths; a creator that makes nothing leaves the tree live.
#include <gtest/gtest.h>

#include <list>
#include <map>
#include <memory>
#include <string>

#include "archive/points/callbacks.h"
#include "archive/select/sel_dir.h"
#include "file/unix/posix_dir.h"
#include "tests/archive/support/selection_support.h"
#include "tests/support/fixture_tree.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace selection_test;

// The "volume" 7 is everything below live; its snapshot is the copy.
class CopyCreator : public Archive::DirSnapshotCreator {
  public:
    CopyCreator(std::string live, std::string copy, bool works)
        : live_(std::move(live)), copy_(std::move(copy)), works_(works) {}

    std::unique_ptr<i_dir> Snapshot(i_dir* dir, unsigned& partition, bool) const override {
        ++asked;
        partition = OnVolume(dir) ? kVolume : 0;
        return partition != 0 ? Mapped(dir) : nullptr;
    }
    std::unique_ptr<i_dir> Snapshot(i_dir* dir, i_dir* parentSnapshot, unsigned& partition,
                                    const char16_t* name, bool) const override {
        ++asked;
        if (partition == kVolume && parentSnapshot != nullptr && OnVolume(dir)) {
            return works_ ? std::unique_ptr<i_dir>(parentSnapshot->OpenDir(name)) : nullptr;
        }
        partition = OnVolume(dir) ? kVolume : 0;
        return partition != 0 ? Mapped(dir) : nullptr;
    }

    static constexpr unsigned kVolume = 7;
    mutable int asked = 0;

  private:
    bool OnVolume(i_dir* dir) const {
        const std::string path = Native(dir->FullPath());
        return path.compare(0, live_.size() + 1, live_ + "/") == 0;
    }
    std::unique_ptr<i_dir> Mapped(i_dir* dir) const {
        if (!works_) {
            return nullptr;
        }
        std::string path = Native(dir->FullPath());
        path = copy_ + path.substr(live_.size(), path.size() - live_.size() - 1);
        return std::make_unique<posix_dir>(path);
    }

    std::string live_;
    std::string copy_;
    bool works_;
};

// Each file the walk meets, read through the selection, by its path.
class ContentCollector : public Archive::DirWalkVisitor {
  public:
    bool Visit(unsigned, i_dir& dir, i_dir::iterator& item, i_dir* folder) override {
        if (folder == nullptr) {
            std::unique_ptr<i_file> file(dir.OpenI(&item, false));
            char buffer[64];
            unsigned got = 0;
            if (file != nullptr) {
                file->Read(buffer, sizeof(buffer), got);
            }
            contents[Native(dir.FullPath()) + Native(item.FileName())] = std::string(buffer, got);
        }
        return true;
    }

    std::map<std::string, std::string> contents;
};

class SelSnapshotTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(scratch_.Path().empty());
        live_ = scratch_.Path() + "/live";
        copy_ = scratch_.Path() + "/copy";
        MakeTree(scratch_.Path(), {"live/", "copy/"});
        // The same names on both sides; a file holds the name of its side.
        for (const std::string& side : {live_, copy_}) {
            MakeTree(side, {"a/", "a/sub/", "b/"});
            for (const char* file : {"/b/x", "/a/f1", "/a/sub/g1"}) {
                Write(side + file, side == live_ ? "live" : "copy");
            }
        }
        MakeTree(copy_, {"a/only-in-copy"});
    }

    static void Write(const std::string& path, const std::string& content) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << path;
        ASSERT_EQ(::write(fd, content.data(), content.size()),
                  static_cast<ssize_t>(content.size()));
        ::close(fd);
    }

    std::map<std::string, std::string> Walk(const CopyCreator* creator) {
        std::unique_ptr<i_dir> root = MachineDir(live_);
        std::list<std::u16string> paths{u"a/f1", u"a/sub", u"b"};
        std::list<Archive::DirAndIdent> items;
        Archive::ResolvePaths(root.get(), paths, items);
        Archive::DAIList pairs;
        for (const Archive::DirAndIdent& item : items) {
            pairs.push_back(item.Borrow());
        }
        TakeAll filterer;
        std::unique_ptr<i_dir> selection =
            Archive::CreateSelectedDir(pairs, filterer, creator, nullptr);
        EXPECT_NE(selection, nullptr);
        ContentCollector collector;
        if (selection != nullptr) {
            EXPECT_EQ(Archive::WalkDir(*selection, collector).Code(), 0u);
        }
        return collector.contents;
    }

    test::TempDir scratch_;
    std::string live_;
    std::string copy_;
};

TEST_F(SelSnapshotTest, TheWalkReadsTheSnapshotUnderTheLivePaths) {
    CopyCreator creator(live_, copy_, true);
    const auto contents = Walk(&creator);
    // Files selected on their own are found by name in the moved directory;
    // directories listed below a moved one are listed from the snapshot.
    const std::map<std::string, std::string> expected = {
        {live_ + "/a/f1", "copy"},
        {live_ + "/a/sub/g1", "copy"},
        {live_ + "/b/x", "copy"},
    };
    EXPECT_EQ(contents, expected);
    EXPECT_GT(creator.asked, 0);
}

TEST_F(SelSnapshotTest, ListingsBelowAMovedDirectoryComeFromTheSnapshot) {
    // A file only the snapshot has shows that the listing is the copy's.
    MakeTree(copy_, {"b/new"});
    CopyCreator creator(live_, copy_, true);
    const auto contents = Walk(&creator);
    EXPECT_EQ(contents.count(live_ + "/b/new"), 1u);
    EXPECT_EQ(contents.count(live_ + "/a/only-in-copy"), 0u);  // a is not listed whole
}

TEST_F(SelSnapshotTest, ACreatorThatMakesNothingLeavesTheTreeLive) {
    MakeTree(copy_, {"b/new"});
    CopyCreator failing(live_, copy_, false);
    const auto contents = Walk(&failing);
    EXPECT_EQ(contents, Walk(nullptr));
    for (const auto& [path, content] : contents) {
        EXPECT_EQ(content, "live") << path;
    }
    EXPECT_EQ(contents.size(), 3u);
    EXPECT_GT(failing.asked, 0);
}

}  // namespace
