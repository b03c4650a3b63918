// The copy of a plain tree as a restore activity: into an empty and into a
// populated target under each overwrite mode, hard-link groups, a cancel
// during and before the run, and the percent while the source's size is not
// known yet.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "archive/item_data/item_readers.h"
#include "archive/restore/restore_params.h"
#include "archive/restore/tree_copy.h"
#include "archive/select/sel_dir.h"
#include "file/unix/posix_dir.h"
#include "tests/archive/support/restore_support.h"
#include "tests/archive/support/selection_support.h"
#include "tests/support/fixture_tree.h"

namespace {

using namespace restore_test;
namespace fs = std::filesystem;


// A folder that is older than the source's and has another mode.
void SetOldMode(const std::string& path) {
    ASSERT_EQ(::chmod(path.c_str(), 0700), 0);
    const timespec times[2] = {{kOld, 0}, {kOld, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

unsigned ModeOf(const std::string& path) {
    struct stat state {};
    return ::lstat(path.c_str(), &state) == 0 ? state.st_mode & 07777 : 0;
}

// source: files of three ages, a nested folder with a link and a FIFO, a
// read-only folder; target and sibling empty.
class TreeCopy : public ScratchFolders {
  protected:
    void SetUp() override {
        ScratchFolders::SetUp();
        fs::create_directories(source_ + "/sub/deeper");
        WriteFile(source_ + "/newer", "source newer", kStored);
        WriteFile(source_ + "/same", "source same", kStored);
        WriteFile(source_ + "/older", "source older", kStored);
        WriteFile(source_ + "/sub/file", std::string(100000, 'x'), kStored);
        WriteFile(source_ + "/sub/deeper/leaf", "leaf", kStored);
        // A second name of sub/file: every run below copies a link group.
        ASSERT_EQ(::link((source_ + "/sub/file").c_str(), (source_ + "/sub/deeper/twin").c_str()),
                  0);
        fs::create_symlink("../nowhere", source_ + "/sub/dangling");
        ASSERT_EQ(::mkfifo((source_ + "/sub/fifo").c_str(), 0640), 0);
        fs::create_directories(source_ + "/locked");
        WriteFile(source_ + "/locked/in", "in", kStored);
        ::chmod((source_ + "/locked").c_str(), 0555);
    }

    Archive::Error Copy(unsigned flags, RecordingCallback* callback = nullptr) {
        posix_dir source(source_);
        posix_dir target(target_);
        auto copier = Archive::CopyDirs(&source, &target, flags, callback);
        return copier->Execute();
    }
};

TEST_F(TreeCopy, IntoAnEmptyTargetGivesTheSameTree) {
    ASSERT_EQ(Copy(0).Code(), 0u);
    EXPECT_EQ(Describe(target_), Describe(source_));
    EXPECT_TRUE(OneInode({target_ + "/sub/file", target_ + "/sub/deeper/twin"}));
    EXPECT_TRUE(TempNames(target_).empty());
}

ino_t InodeOf(const std::string& path) {
    struct stat state {};
    return ::lstat(path.c_str(), &state) == 0 ? state.st_ino : 0;
}

// Names of one inode come out as hard links of one file that the copy wrote
// in the target, whatever stood under the later names: a file of other data
// or a folder (replaced at the commit), or, when the overwrite mode keeps
// the first name's file, the later names share a copy of their own.
TEST_F(TreeCopy, NamesOfOneInodeComeOutAsHardLinksOfOneCopiedFile) {
    const std::string links = scratch_.Path() + "/links";
    fs::create_directories(links + "/a");
    fs::create_directories(links + "/b");
    WriteFile(links + "/a/first", "shared data", kStored);
    ASSERT_EQ(::link((links + "/a/first").c_str(), (links + "/a/second").c_str()), 0);
    ASSERT_EQ(::link((links + "/a/first").c_str(), (links + "/b/third").c_str()), 0);
    WriteFile(links + "/b/lone", "lone", kStored);

    const struct {
        const char* name;
        bool firstThere;   // a/first (newer) is there
        bool othersThere;  // a/second (another file) and b/third/ (a folder) are there
        unsigned flags;
    } cases[] = {
        {.name = "empty target", .firstThere = false, .othersThere = false, .flags = 0},
        {.name = "occupied names", .firstThere = true, .othersThere = true, .flags = 0},
        {.name = "first name kept",
         .firstThere = true,
         .othersThere = false,
         .flags = Archive::RESTORE_NEVER_OVERWRITE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EmptyTarget();
        fs::create_directories(target_ + "/a");
        if (c.firstThere) {
            WriteFile(target_ + "/a/first", "target first", kNew);
        }
        if (c.othersThere) {
            WriteFile(target_ + "/a/second", "target second", kOld);
            fs::create_directories(target_ + "/b/third");
            WriteFile(target_ + "/b/third/inside", "inside", kOld);
        }
        const bool firstKept = (c.flags & Archive::RESTORE_NEVER_OVERWRITE) != 0;
        const std::string outside = Describe(sibling_);
        {
            posix_dir source(links);
            posix_dir target(target_);
            ASSERT_EQ(Archive::CopyDirs(&source, &target, c.flags, nullptr)->Execute().Code(), 0u);
        }
        const std::string second = target_ + "/a/second";
        const std::string third = target_ + "/b/third";
        EXPECT_EQ(ReadFile(second), "shared data");
        if (firstKept) {
            EXPECT_EQ(ReadFile(target_ + "/a/first"), "target first");
            EXPECT_TRUE(OneInode({second, third}));
            EXPECT_NE(InodeOf(target_ + "/a/first"), InodeOf(second));
        } else {
            EXPECT_TRUE(OneInode({target_ + "/a/first", second, third}));
        }
        // Never a link to the source, and nothing else joins the group.
        EXPECT_NE(InodeOf(second), InodeOf(links + "/a/first"));
        EXPECT_NE(InodeOf(target_ + "/b/lone"), InodeOf(second));
        EXPECT_EQ(ReadFile(target_ + "/b/lone"), "lone");
        EXPECT_EQ(Describe(sibling_), outside);
        EXPECT_TRUE(TempNames(target_).empty());
    }
}

// A listing that gives one inode id with a link count of 2 to every file, as
// a source of several volumes without device numbers can.
class OneInodeListing final : public i_dir::iterator {
  public:
    explicit OneInodeListing(i_dir::iterator* inner) : inner_(inner) { Follow(); }
    void Next() override {
        inner_->Next();
        Follow();
    }
    file_identifier* GetIdentifier() override { return inner_->GetIdentifier(); }
    const file_char_t* FileName() override { return inner_->FileName(); }
    file_off_t Size() override { return inner_->Size(); }
    file_type FileType() override { return inner_->FileType(); }
    file_time_t ModificationTime() override { return inner_->ModificationTime(); }
    unsigned UnixPermissions() override { return inner_->UnixPermissions(); }
    unsigned HardLinkCount() override { return 2; }
    file_off_t InodeId() override { return 7; }

  private:
    void Follow() {
        if (inner_ == nullptr) {
            SetError(LINE_TAG, FILE_OPEN_ERROR);
        } else if (inner_->Bad()) {
            SetError(inner_->GetError());
        }
    }
    std::unique_ptr<i_dir::iterator> inner_;
};

class OneInodeSource final : public posix_dir {
  public:
    using posix_dir::GetIterator;
    using posix_dir::posix_dir;
    i_dir::iterator* GetIterator() override {
        return new OneInodeListing(posix_dir::GetIterator());
    }
};

// Files that only claim one inode but differ in size or time cannot be one
// file: each keeps its own data.
TEST_F(TreeCopy, NamesThatOnlyClaimOneInodeKeepTheirOwnData) {
    const std::string flat = scratch_.Path() + "/flat";
    fs::create_directories(flat);
    WriteFile(flat + "/one", "one", kStored);
    WriteFile(flat + "/three", "three", kStored);
    WriteFile(flat + "/later", "one", kNew);
    OneInodeSource source(flat);
    posix_dir target(target_);
    ASSERT_EQ(Archive::CopyDirs(&source, &target, 0, nullptr)->Execute().Code(), 0u);
    for (const char* name : {"one", "three", "later"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ReadFile(target_ + "/" + name), ReadFile(flat + "/" + name));
    }
    EXPECT_NE(InodeOf(target_ + "/later"), InodeOf(target_ + "/one"));
    EXPECT_NE(InodeOf(target_ + "/three"), InodeOf(target_ + "/one"));
}

TEST_F(TreeCopy, AnExistingTargetKeepsWhatTheOverwriteModeSays) {
    struct Case {
        const char* name;
        unsigned flags;
        bool newerKept, sameKept, olderKept;
    };
    const Case cases[] = {
        {.name = "always", .flags = 0, .newerKept = false, .sameKept = false, .olderKept = false},
        // Unlike a restore, a copy replaces an entry of the same time.
        {.name = "keep newer",
         .flags = Archive::RESTORE_KEEP_NOT_OLDER,
         .newerKept = true,
         .sameKept = false,
         .olderKept = false},
        {.name = "never",
         .flags = Archive::RESTORE_NEVER_OVERWRITE,
         .newerKept = true,
         .sameKept = true,
         .olderKept = true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(target_);
        PopulateOverwriteTarget(target_);
        SetOldMode(target_ + "/sub");
        ASSERT_EQ(Copy(c.flags).Code(), 0u);
        // A folder that was there takes the source's attributes unless kept.
        EXPECT_EQ(ModeOf(target_ + "/sub"), c.olderKept ? 0700u : ModeOf(source_ + "/sub"));
        EXPECT_EQ(ReadFile(target_ + "/newer"), c.newerKept ? "target newer" : "source newer");
        EXPECT_EQ(ReadFile(target_ + "/same"), c.sameKept ? "target same" : "source same");
        EXPECT_EQ(ReadFile(target_ + "/older"), c.olderKept ? "target older" : "source older");
        EXPECT_EQ(ReadFile(target_ + "/sub/file"),
                  c.olderKept ? "target sub" : std::string(100000, 'x'));
        EXPECT_EQ(ReadFile(target_ + "/sub/deeper/leaf"), "leaf");  // kept folders are entered
        EXPECT_EQ(ReadFile(target_ + "/mine"), "mine");
        EXPECT_TRUE(TempNames(target_).empty());
    }
}

// The copy of a tree over an earlier copy of it where items changed their
// kind: the same rules as a restore's. The kinds tree goes into its own
// source folder beside the fixture's.
TEST_F(TreeCopy, AnEntryOfAnotherKindIsReplacedOrKeptAsAFileIs) {
    const std::string kinds = scratch_.Path() + "/kinds";
    fs::create_directories(kinds + "/t");
    MakeKindsBefore(kinds + "/t");
    const auto kindsBefore = Kinds(kinds);
    const auto copy = [&](unsigned flags) {
        posix_dir source(kinds);
        posix_dir target(target_);
        return Archive::CopyDirs(&source, &target, flags, nullptr)->Execute();
    };
    for (const unsigned flags : {0u, unsigned{Archive::RESTORE_NEVER_OVERWRITE}}) {
        SCOPED_TRACE(flags);
        fs::remove_all(kinds + "/t");
        fs::create_directories(kinds + "/t");
        MakeKindsBefore(kinds + "/t");
        ::chmod((target_ + "/t/y/ro").c_str(), 0755);
        EmptyTarget();
        ASSERT_EQ(copy(0).Code(), 0u);
        ASSERT_EQ(Describe(target_), Describe(kinds));
        MakeKindsAfter(kinds + "/t");
        const std::string outside = Describe(sibling_);
        ASSERT_EQ(copy(flags).Code(), 0u);
        if (flags == 0) {
            EXPECT_EQ(Describe(target_), Describe(kinds));
        } else {
            EXPECT_EQ(Kinds(target_), kindsBefore);
        }
        EXPECT_EQ(Describe(sibling_), outside);
        EXPECT_TRUE(TempNames(target_).empty());
    }
}

// A file that someone puts under the fresh temporary name a copy drew, after
// the copy made sure the name was free, is never written into: the copy asks
// about that item, and the rest goes on.
TEST_F(TreeCopy, AFileThatAppearsUnderItsTemporaryNameIsLeftAsItIs) {
    posix_dir source(source_);
    RacingTarget target(target_, u"newer~");
    RecordingCallback skip(Archive::kAnswerSkip);
    ASSERT_EQ(Archive::CopyDirs(&source, &target, 0, &skip)->Execute().Code(), 0u);
    ASSERT_FALSE(target.Taken().empty());
    EXPECT_EQ(skip.errors, (std::vector<unsigned>{FILE_ALREADY_EXIST}));
    EXPECT_EQ(ReadFile(target_ + "/" + target.Taken()), "someone else's");
    EXPECT_FALSE(fs::exists(target_ + "/newer"));
    EXPECT_EQ(ReadFile(target_ + "/same"), "source same");
    EXPECT_EQ(TempNames(target_), (std::vector<std::string>{target.Taken()}));
}

// A target that cancels the copy when the copy creates the file "leaf"
// (inside a folder it made), and fails the one whose name starts with fail.
class CancelingTarget final : public SameKindDir<CancelingTarget> {
  public:
    CancelingTarget(const std::string& path, Archive::Operation** copier, std::u16string fail)
        : SameKindDir(path), copier_(copier), fail_(std::move(fail)) {}
    CancelingTarget* Another(const std::string& path) const {
        return new CancelingTarget(path, copier_, fail_);
    }
    posix_file* Create(const file_char_t* name, bool share,
                       const file_access_internals* access) override {
        const std::u16string wide = name;
        if (!fail_.empty() && wide.rfind(fail_, 0) == 0) {
            SetError(LINE_TAG, FILE_ACCESS_DENIED);
            return nullptr;
        }
        if (fail_.empty() && wide == u"leaf" && *copier_ != nullptr) {
            (*copier_)->Cancel();
        }
        return posix_dir::Create(name, share, access);
    }

  private:
    Archive::Operation** copier_;
    std::u16string fail_;
};

// A cancel, and a failure with no callback to ask, both leave the target as
// it was: what was copied goes, folders made under work names with it.
TEST_F(TreeCopy, ACancelOrAFailureLeavesTheTargetAsItWas) {
    WriteFile(target_ + "/older", "target older", kOld);
    fs::create_directories(target_ + "/sub");
    WriteFile(target_ + "/sub/file", "target sub", kOld);
    SetOldMode(target_ + "/sub");
    WriteFile(target_ + "/locked", "a file");
    const std::string before = Describe(target_);

    for (const std::u16string& fail : {std::u16string(), std::u16string(u"same")}) {
        SCOPED_TRACE(fail.empty() ? "cancel" : "failure");
        posix_dir source(source_);
        Archive::Operation* running = nullptr;
        CancelingTarget target(target_, &running, fail);
        auto copier = Archive::CopyDirs(&source, &target, 0, nullptr);
        running = copier.get();
        EXPECT_EQ(copier->Execute().Code(), fail.empty() ? FILE_CANCELED : FILE_ACCESS_DENIED);
        EXPECT_EQ(Describe(target_), before);
        EXPECT_TRUE(TempNames(target_).empty());
    }
    posix_dir source(source_);
    posix_dir target(target_);
    EXPECT_TRUE(TempNames(target_).empty());

    auto early = Archive::CopyDirs(&source, &target, 0, nullptr);
    early->Cancel();
    EXPECT_EQ(early->Execute().Code(), FILE_CANCELED);
    EXPECT_EQ(Describe(target_), before);
}

// A source whose own handle, the one the size calculation lists, waits at a
// gate before it lists anything.
struct Gate {
    void Open() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return open; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
};

class GatedDir : public posix_dir {
  public:
    GatedDir(const std::string& path, Gate& gate) : posix_dir(path), gate_(gate) {}
    using posix_dir::GetIterator;
    i_dir::iterator* GetIterator() override {
        gate_.Wait();
        return posix_dir::GetIterator();
    }

  private:
    Gate& gate_;
};

class SlowSizeSource : public posix_dir {
  public:
    SlowSizeSource(const std::string& path, Gate& gate) : posix_dir(path), gate_(gate) {}
    using posix_dir::OpenDir;
    rio_dir* OpenDir(const file_char_t* name) override {
        if (name[0] == u'.' && name[1] == 0) {
            return new GatedDir(NativePath(), gate_);
        }
        return posix_dir::OpenDir(name);
    }

  private:
    Gate& gate_;
};

TEST_F(TreeCopy, ThePercentStaysAtZeroUntilTheSizeIsKnown) {
    Gate gate;
    SlowSizeSource source(source_, gate);
    posix_dir target(target_);
    RecordingCallback callback;
    auto copier = Archive::CopyDirs(&source, &target, 0, &callback);
    Archive::Error result;
    std::thread run([&] { result = copier->Execute(); });
    // The copy is complete (its commit gave the top-level files their names)
    // while the size is still being added up.
    // Bounded, so that a copy that fails early (and then waits for the size
    // forever) fails the test instead of hanging it.
    bool complete = false;
    for (int polls = 0; polls < 200000 && !complete; ++polls) {
        complete = fs::exists(target_ + "/older") && TempNames(target_).empty();
        if (!complete) {
            std::this_thread::yield();
        }
    }
    EXPECT_TRUE(complete);
    const std::vector<unsigned> seen = callback.Percents();
    gate.Open();
    run.join();
    EXPECT_EQ(result.Code(), 0u);
    ASSERT_FALSE(seen.empty());
    for (unsigned percent : seen) {
        EXPECT_EQ(percent, 0u);
    }
    EXPECT_EQ(Describe(target_), Describe(source_));
}

// A selection's folder as the source: the copy walks it on this thread while
// the size is summed on another, and the two must not share the selection's
// nodes (the sticky errors of their real folders, what they look up lazily).
TEST_F(TreeCopy, ASelectionIsCopiedWhileItsSizeIsSummedOnAnotherThread) {
    // Enough entries that the sum is still running when the copy starts.
    for (int i = 0; i < 64; ++i) {
        WriteFile(source_ + "/sub/many" + std::to_string(i), "many", kStored);
    }
    std::unique_ptr<i_dir> machine = selection_test::MachineDir(source_);
    ASSERT_NE(machine, nullptr);
    Common::Error error;
    std::unique_ptr<i_dir> selection =
        Archive::CreateSelectedDir(machine.get(), {u"sub", u"newer"}, {u"sub/deeper"}, &error);
    ASSERT_NE(selection, nullptr) << error.Code();
    std::unique_ptr<i_dir> folder = selection_test::FindFolder(*selection, source_ + "/");
    ASSERT_NE(folder, nullptr);
    for (int round = 0; round < 3; ++round) {
        EmptyTarget();
        posix_dir target(target_);
        ASSERT_EQ(Archive::CopyDirs(folder.get(), &target, 0, nullptr)->Execute().Code(), 0u);
    }
    fs::remove_all(source_ + "/sub/deeper");
    EXPECT_EQ(Describe(target_ + "/sub"), Describe(source_ + "/sub"));
    EXPECT_EQ(ReadFile(target_ + "/newer"), "source newer");
    EXPECT_FALSE(fs::exists(target_ + "/same"));
}

}  // namespace
