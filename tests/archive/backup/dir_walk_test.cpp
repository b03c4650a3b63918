// The walk a backup makes over a directory of the file layer: every item once,
// depth first, an item before its contents, at its level; a visitor that
// declines a folder leaves its contents out; a folder that cannot be listed
// or opened is put to the visitor, which goes on or stops the walk there.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "archive/backup/dir_walk.h"
#include "common/line_tag.h"
#include "file/unix/posix_dir.h"
#include "tests/archive/support/selection_support.h"
#include "tests/support/fixture_tree.h"
#include "tests/support/temp_dir.h"

namespace {

using selection_test::Native;

// A local directory whose folders named "unlistable" give no listing and
// whose entries named "closed" do not open as folders.
class FailingDir : public posix_dir {
  public:
    explicit FailingDir(const std::string& path) : posix_dir(path) {}

    using posix_dir::GetIterator;
    using posix_dir::OpenDir;

    i_dir::iterator* GetIterator() override {
        const std::string path = Native(FullPath());
        if (path.size() >= 12 && path.compare(path.size() - 12, 12, "/unlistable/") == 0) {
            SetError(LINE_TAG, FILE_READ_ERROR);
            return nullptr;
        }
        return posix_dir::GetIterator();
    }
    posix_dir* OpenDir(i_dir::iterator* item) override {
        if (item != nullptr && Native(item->FileName()) == "closed") {
            SetError(LINE_TAG, FILE_OPEN_ERROR);
            return nullptr;
        }
        return posix_dir::OpenDir(item);
    }

  protected:
    explicit FailingDir(std::shared_ptr<posix_dir_handle> handle) : posix_dir(std::move(handle)) {}
    posix_dir* MakeDir(std::shared_ptr<posix_dir_handle> handle) override {
        return new FailingDir(std::move(handle));
    }
};

// Records each item as its path below the top, a folder's with "/" when it
// was opened, and every failure with the path of the folder it happened in.
class Recorder : public Archive::DirWalkVisitor {
  public:
    explicit Recorder(std::string top) : top_(std::move(top) + "/") {}

    bool Visit(unsigned level, i_dir& dir, i_dir::iterator& item, i_dir* folder) override {
        const std::string path = Below(dir) + Native(item.FileName()) + (folder ? "/" : "");
        visited.push_back(path);
        levels[path] = level;
        return Native(item.FileName()) != "declined";
    }
    bool OnError(i_dir& dir, const Common::Error& error) override {
        errors.push_back(Below(dir) + " " + std::to_string(error.Code()));
        return go_on;
    }

    std::vector<std::string> visited;
    std::map<std::string, unsigned> levels;
    std::vector<std::string> errors;
    bool go_on = true;

  private:
    std::string Below(i_dir& dir) const { return Native(dir.FullPath()).substr(top_.size()); }

    std::string top_;
};

class DirWalkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(scratch_.Path().empty());
        selection_test::MakeTree(
            scratch_.Path(),
            {"f", "a/", "a/x", "a/b/", "a/b/y", "a/b/c/", "unlistable/", "unlistable/z", "closed/",
             "closed/w", "declined/", "declined/s", "link>a"});
    }

    test::TempDir scratch_;
};

TEST_F(DirWalkTest, EveryItemOnceDepthFirstAtItsLevel) {
    FailingDir top(scratch_.Path());
    Recorder recorder(scratch_.Path());
    ASSERT_EQ(Archive::WalkDir(top, recorder).Code(), 0u);

    const std::set<std::string> visited(recorder.visited.begin(), recorder.visited.end());
    EXPECT_EQ(visited.size(), recorder.visited.size());  // nothing twice
    // The link is an item of its own, never followed; a folder that does not
    // open is still visited, without its contents; a declined folder's
    // contents are left out.
    const std::set<std::string> expected = {"f",      "a/",          "a/x",    "a/b/",      "a/b/y",
                                            "a/b/c/", "unlistable/", "closed", "declined/", "link"};
    EXPECT_EQ(visited, expected);
    for (const auto& [path, level] : recorder.levels) {
        const auto slashes = std::count(path.begin(), path.end(), '/');
        EXPECT_EQ(level, static_cast<unsigned>(slashes - (path.back() == '/' ? 1 : 0))) << path;
    }
    // Each item comes right after its folder or after items of that folder.
    for (std::size_t i = 0; i < recorder.visited.size(); ++i) {
        const std::string& path = recorder.visited[i];
        const std::string name = path.back() == '/' ? path.substr(0, path.size() - 1) : path;
        const auto slash = name.rfind('/');
        if (slash == std::string::npos) {
            continue;
        }
        const std::string parent = name.substr(0, slash + 1);
        const auto at = std::find(recorder.visited.begin(), recorder.visited.end(), parent);
        ASSERT_NE(at, recorder.visited.end()) << path;
        EXPECT_LT(at - recorder.visited.begin(), static_cast<std::ptrdiff_t>(i)) << path;
        for (auto between = at + 1; between != recorder.visited.begin() + i; ++between) {
            EXPECT_EQ(between->compare(0, parent.size(), parent), 0)
                << path << " after " << *between;
        }
    }
    const std::set<std::string> errors(recorder.errors.begin(), recorder.errors.end());
    EXPECT_EQ(errors, (std::set<std::string>{"unlistable/ " + std::to_string(FILE_READ_ERROR),
                                             " " + std::to_string(FILE_OPEN_ERROR)}));
}

TEST_F(DirWalkTest, AVisitorThatStopsEndsTheWalkWithTheFailure) {
    FailingDir top(scratch_.Path());
    Recorder recorder(scratch_.Path());
    recorder.go_on = false;
    const Common::Error stop = Archive::WalkDir(top, recorder);
    ASSERT_EQ(recorder.errors.size(), 1u);
    EXPECT_TRUE(stop.Code() == FILE_READ_ERROR || stop.Code() == FILE_OPEN_ERROR) << stop.Code();
    // Nothing was visited after the failure: the last item is the folder
    // that failed to list, or no item when opening "closed" failed (it is
    // visited only when the walk goes on).
    ASSERT_FALSE(recorder.visited.empty());
    if (stop.Code() == FILE_READ_ERROR) {
        EXPECT_EQ(recorder.visited.back(), "unlistable/");
    } else {
        EXPECT_EQ(std::count(recorder.visited.begin(), recorder.visited.end(), "closed"), 0);
    }
    EXPECT_LT(recorder.visited.size(), 10u);

    // A top that cannot be listed is put to the visitor too.
    FailingDir unlistable(scratch_.Path() + "/unlistable");
    Recorder none(scratch_.Path() + "/unlistable");
    EXPECT_EQ(Archive::WalkDir(unlistable, none).Code(), 0u);
    EXPECT_TRUE(none.visited.empty());
    EXPECT_EQ(none.errors, std::vector<std::string>{" " + std::to_string(FILE_READ_ERROR)});
}

}  // namespace
