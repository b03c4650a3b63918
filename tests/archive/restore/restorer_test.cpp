// The restore of a point in time: the fixture tree of every item kind backed
// up and restored into an empty folder; a populated target under each
// overwrite mode; a cancel during and before the run; a restore limited by a
// selection; hand-made item trees that try to reach outside the target; and
// a full disk in the middle of a hard-link group.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>

#include "archive/format/errors.h"
#include "archive/format/title.h"
#include "archive/item_data/item_readers.h"
#include "archive/item_data/readers_factory.h"
#include "archive/restore/chunk_read_ahead.h"
#include "archive/restore/restore_writers.h"
#include "archive/restore/restorer.h"
#include "archive/restore/volume_sync.h"
#include "file/ioctl_requests.h"
#include "file/unix/posix_dir.h"
#include "tests/archive/support/archive_test_support.h"
#include "tests/archive/support/restore_support.h"
#include "tests/archive/support/stream_point_support.h"
#include "tests/support/fixture_tree.h"

namespace {

using namespace restore_test;
using Archive::Header::Item;
namespace fs = std::filesystem;

// A point of the folder source, restored into target.
class RestorerTest : public ScratchFolders {
  protected:
    void SetUp() override {
        ScratchFolders::SetUp();
        fs::create_directories(source_ + "/tree");
    }

    // The archive of source, opened.
    void Backup() {
        ASSERT_EQ(stream_point::CreateArchive(archive_, source_).Code(), 0u);
        Common::Error error;
        essence_ = Archive::Open(&archive_, &error);
        ASSERT_NE(essence_, nullptr) << error.Code();
    }

    Archive::Error Restore(unsigned flags, RecordingCallback* callback = nullptr,
                           i_dir* selection = nullptr, unsigned pit = 0) {
        posix_dir target(target_);
        Common::Error error;
        auto restorer = essence_->Restore(pit, &target, flags, selection, callback, error);
        if (restorer == nullptr) {
            return error;
        }
        return restorer->Execute();
    }

    file_test::memory_file archive_;
    std::unique_ptr<Archive::EssenceImpl> essence_;
};

TEST_F(RestorerTest, EveryKindOfItemComesBackWhole) {
    test_fixture::MakeFixtureTree(source_ + "/tree");
    Backup();
    ASSERT_EQ(Restore(0).Code(), 0u);
    test_fixture::ExpectSameTree(source_ + "/tree", target_ + "/tree");
    EXPECT_TRUE(TempNames(target_).empty());

    // The index comes from the caller: one that names no point is refused.
    posix_dir target(target_);
    Common::Error error;
    EXPECT_EQ(essence_->Restore(1, &target, 0, nullptr, nullptr, error), nullptr);
    EXPECT_EQ(error.Code(), Archive::ERROR_PIT_NOT_FOUND);
}

TEST_F(RestorerTest, EachPointOfAChainComesBackAsItWas) {
    const std::string tree = source_ + "/tree/";
    fs::create_directories(tree + "sub");
    WriteFile(tree + "keep", "kept all along", kStored);
    WriteFile(tree + "edit", "first", kStored);
    WriteFile(tree + "gone", "removed in the second", kStored);
    WriteFile(tree + "sub/deep", "removed in the third", kStored);
    std::vector<std::string> states;
    ASSERT_EQ(stream_point::CreateArchive(archive_, source_).Code(), 0u);
    states.push_back(Describe(tree));

    WriteFile(tree + "edit", "second, longer", kNew);
    fs::remove(tree + "gone");
    WriteFile(tree + "sub/new", "new in the second", kNew);
    ASSERT_EQ(stream_point::AppendArchive(archive_, source_).Code(), 0u);
    states.push_back(Describe(tree));

    WriteFile(tree + "edit", "third", kNew + 100);
    fs::remove(tree + "sub/deep");
    ASSERT_EQ(stream_point::AppendArchive(archive_, source_).Code(), 0u);
    states.push_back(Describe(tree));

    Common::Error error;
    essence_ = Archive::Open(&archive_, &error);
    ASSERT_NE(essence_, nullptr) << error.Code();
    for (unsigned pit = 0; pit < states.size(); ++pit) {
        SCOPED_TRACE(pit);
        EmptyTarget();
        ASSERT_EQ(Restore(0, nullptr, nullptr, pit).Code(), 0u);
        EXPECT_EQ(Describe(target_ + "/tree"), states[pit]);
    }
}

// Point 1 restored over a restore of point 0, where items changed their kind
// (file and folder both ways, a link to outside where a folder goes, a FIFO
// where a file goes, a folder that became a link): the stored item replaces
// the entry as it replaces a file, a link is replaced and never followed, the
// old folder goes with its contents (a read-only folder among them); the
// overwrite modes keep such entries as they keep files.
TEST_F(RestorerTest, AnItemReplacesAnEntryOfAnotherKind) {
    const std::string tree = source_ + "/tree";
    MakeKindsBefore(tree);
    ASSERT_EQ(stream_point::CreateArchive(archive_, source_).Code(), 0u);
    const std::string before = Describe(tree);
    const auto kindsBefore = Kinds(tree);
    MakeKindsAfter(tree);
    ASSERT_EQ(stream_point::AppendArchive(archive_, source_).Code(), 0u);
    const std::string after = Describe(tree);
    Common::Error error;
    essence_ = Archive::Open(&archive_, &error);
    ASSERT_NE(essence_, nullptr) << error.Code();
    const struct {
        const char* name;
        unsigned flags;
        bool touchNewer;  // the target's entries made newer than point 1's
        bool kept;
    } cases[] = {
        {.name = "replaced", .flags = 0, .touchNewer = false, .kept = false},
        {.name = "never overwrite",
         .flags = Archive::RESTORE_NEVER_OVERWRITE,
         .touchNewer = false,
         .kept = true},
        {.name = "keep newer, older entries",
         .flags = Archive::RESTORE_KEEP_NOT_OLDER,
         .touchNewer = false,
         .kept = false},
        {.name = "keep newer, newer entries",
         .flags = Archive::RESTORE_KEEP_NOT_OLDER,
         .touchNewer = true,
         .kept = true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::chmod((target_ + "/tree/y/ro").c_str(), 0755);
        EmptyTarget();
        ASSERT_EQ(Restore(0, nullptr, nullptr, 0).Code(), 0u);
        ASSERT_EQ(Describe(target_ + "/tree"), before);
        if (c.touchNewer) {
            for (const char* item : {"x", "y", "z", "f", "w"}) {
                SetTimes(target_ + "/tree/" + item, kNew + 100);
            }
        }
        const std::string outside = Describe(sibling_);
        ASSERT_EQ(Restore(c.flags, nullptr, nullptr, 1).Code(), 0u);
        if (c.kept) {
            EXPECT_EQ(Kinds(target_ + "/tree"), kindsBefore);
        } else {
            EXPECT_EQ(Describe(target_ + "/tree"), after);
        }
        EXPECT_EQ(Describe(sibling_), outside);
        EXPECT_TRUE(TempNames(target_).empty());
    }
}

TEST_F(RestorerTest, ATemporaryNameTakenMeanwhileIsNeverWrittenInto) {
    WriteFile(source_ + "/top", "stored top");
    Backup();
    WriteFile(target_ + "/top", "old top");
    RacingTarget target(target_);
    Common::Error error;
    auto restorer = essence_->Restore(0, &target, 0, nullptr, nullptr, error);
    ASSERT_NE(restorer, nullptr);
    ASSERT_EQ(restorer->Execute().Code(), 0u);
    ASSERT_FALSE(target.Taken().empty());
    EXPECT_EQ(ReadFile(target_ + "/" + target.Taken()), "someone else's");
    EXPECT_EQ(ReadFile(target_ + "/top"), "stored top");
    EXPECT_EQ(TempNames(target_), std::vector<std::string>{target.Taken()});
}

TEST_F(RestorerTest, AFileOfANewFolderNeverReplacesWhatAppearedThere) {
    for (const char* name : {"a", "b", "c"}) {
        WriteFile(source_ + "/tree/" + name, std::string("stored ") + name);
    }
    Backup();
    RacingTarget target(target_);
    target.SquatInNewFolders("b");
    RecordingCallback callback(Archive::kAnswerSkip);
    Common::Error error;
    auto restorer = essence_->Restore(0, &target, 0, nullptr, &callback, error);
    ASSERT_NE(restorer, nullptr);
    ASSERT_EQ(restorer->Execute().Code(), 0u);
    EXPECT_EQ(callback.errors, std::vector<unsigned>{FILE_ALREADY_EXIST});
    EXPECT_EQ(ReadFile(target_ + "/tree/b"), "someone else's");
    EXPECT_EQ(ReadFile(target_ + "/tree/a"), "stored a");
    EXPECT_EQ(ReadFile(target_ + "/tree/c"), "stored c");
}

// A file whose every write finds the disk full.
class FullDiskFile final : public posix_file {
  public:
    using posix_file::posix_file;
    using posix_file::Write;
    void Write(const void*, unsigned, unsigned& put) override {
        put = 0;
        SetError(LINE_TAG, FILE_DISK_FULL);
    }
};

// A target on which the first file created under a name that starts with
// failing finds the disk full, and, when the plan says so, the item the first
// hard link is made to vanishes just before; the handles the restore opens
// share the plan.
class FullOnceTarget final : public SameKindDir<FullOnceTarget> {
  public:
    struct Plan {
        std::u16string failing;
        std::atomic<bool> failed{false};
        std::atomic<bool> removeLinkTarget{false};
    };
    FullOnceTarget(const std::string& path, std::shared_ptr<Plan> plan)
        : SameKindDir(path), plan_(std::move(plan)) {}
    FullOnceTarget* Another(const std::string& path) const {
        return new FullOnceTarget(path, plan_);
    }

    posix_file* Create(const file_char_t* name, bool share,
                       const file_access_internals* access) override {
        posix_file* made = posix_dir::Create(name, share, access);
        if (made == nullptr || std::u16string(name).rfind(plan_->failing, 0) != 0 ||
            plan_->failed.exchange(true)) {
            return made;
        }
        auto* full = new FullDiskFile(::dup(made->Descriptor()));
        delete made;
        return full;
    }
    void CreateHardLink(const file_char_t* name, const file_char_t* existing) override {
        if (plan_->removeLinkTarget.exchange(false)) {
            ::unlink(Narrow(existing).c_str());
        }
        posix_dir::CreateHardLink(name, existing);
    }

  private:
    std::shared_ptr<Plan> plan_;
};

// A file big enough to be read ahead of its writer comes back byte for byte,
// into a new folder and under a work name whose first write finds the disk
// full (the retry rewinds the stream the read-ahead was reading).
TEST_F(RestorerTest, ABigFileComesBackExactlyAlsoAfterAFullDiskRetry) {
    std::string big(static_cast<std::size_t>(Archive::ChunkReadAhead::kMinItemBytes) * 2 + 12345,
                    '\0');
    std::uint32_t state = 12345;
    for (std::size_t at = 0; at < big.size(); ++at) {
        // Runs of repeats between noise: several chunks of both kinds.
        state = state * 1103515245u + 12345u;
        big[at] = (at / 65536) % 3 == 0 ? static_cast<char>(at / 977) : static_cast<char>(state >> 24);
    }
    WriteFile(source_ + "/tree/big", big, kStored);
    WriteFile(source_ + "/tree/small", "small", kStored);
    Backup();
    struct Case {
        const char* name = "";
        bool existing = false;  // a folder that is there: its items go under work names first
        const char16_t* failing = u"\uffff";  // the first file created so finds the disk full
    };
    const Case cases[] = {
        {.name = "a new folder"},
        {.name = "a new folder, the writer's file finding the disk full", .failing = u"big"},
        {.name = "a full disk under a work name, then a retry", .existing = true, .failing = u"big~"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EmptyTarget();
        auto plan = std::make_shared<FullOnceTarget::Plan>();
        if (c.existing) {
            fs::create_directories(target_ + "/tree");
            WriteFile(target_ + "/tree/big", "old big");
        }
        plan->failing = c.failing;
        FullOnceTarget target(target_, plan);
        Common::Error error;
        auto restorer = essence_->Restore(0, &target, 0, nullptr, nullptr, error);
        ASSERT_NE(restorer, nullptr) << error.Code();
        ASSERT_EQ(restorer->Execute().Code(), 0u);
        EXPECT_EQ(plan->failed.load(), c.failing[0] != u'\uffff');
        EXPECT_TRUE(ReadFile(target_ + "/tree/big") == big);
        EXPECT_EQ(ReadFile(target_ + "/tree/small"), "small");
        EXPECT_TRUE(TempNames(target_).empty());
    }
}

// Big files of a folder the run makes are read and written by the writers,
// several at once, each through a reader of its own: more of them than may
// go at once, all back with their bytes, modes and times, the archive read
// about once (readers that pushed each other's blocks out read it two or
// three times), and the progress going up to 100 as their bytes are written.
// More big files than the writers take at once ("big0", "big1", ...), mostly
// noise (the archive about as large as they are), of two modes and several
// times, and a small file.
void WriteBigFiles(const std::string& folder) {
    const auto min = static_cast<std::size_t>(Archive::ChunkReadAhead::kMinItemBytes);
    std::uint32_t state = 7;
    for (unsigned n = 0; n < Archive::RestoreWriters::kMaxSourceJobs + 2; ++n) {
        std::string bytes(2 * min + n * 100003, '\0');
        for (std::size_t at = 0; at < bytes.size(); ++at) {
            state = state * 1103515245u + 12345u;
            bytes[at] = (at / 4096) % 4 == 0 ? static_cast<char>('a' + (at + n) % 7)
                                             : static_cast<char>(state >> 24);
        }
        const std::string path = folder + "/big" + std::to_string(n);
        WriteFile(path, bytes, kStored + n);
        fs::permissions(path, n % 2 == 0 ? fs::perms(0640) : fs::perms(0755));
    }
    WriteFile(folder + "/small", "small", kStored);
}

TEST_F(RestorerTest, BigFilesOfANewFolderComeBackSideBySide) {
    WriteBigFiles(source_ + "/tree");
    Backup();
    // The archive again, its reads counted.
    struct CountedArchive final : file_test::memory_file {
        using memory_file::memory_file;
        void Read(void* buffer, unsigned size, unsigned& got) override {
            memory_file::Read(buffer, size, got);
            read += got;
        }
        std::atomic<std::size_t> read{0};
    } counted(archive_.Bytes());
    Common::Error error;
    auto essence = Archive::Open(&counted, &error);
    ASSERT_NE(essence, nullptr) << error.Code();
    posix_dir target(target_);
    RecordingCallback callback;
    auto restorer = essence->Restore(0, &target, 0, nullptr, &callback, error);
    ASSERT_NE(restorer, nullptr) << error.Code();
    const std::size_t readBefore = counted.read.load();
    ASSERT_EQ(restorer->Execute().Code(), 0u);
    EXPECT_EQ(Describe(target_ + "/tree"), Describe(source_ + "/tree"));
    EXPECT_TRUE(TempNames(target_).empty());
    // Beside the data, the read-ahead's few blocks and each reader's last one.
    const std::size_t size = archive_.Bytes().size();
    EXPECT_LT(counted.read.load() - readBefore, size + size * 2 / 5);
    const std::vector<unsigned> percents = callback.Percents();
    ASSERT_FALSE(percents.empty());
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_EQ(percents.back(), 100u);
}

// A cancel while the writers write big files leaves nothing: they stop at
// their next block, and the rollback removes the folder they wrote into.
TEST_F(RestorerTest, ACancelWhileBigFilesAreWrittenLeavesNothing) {
    WriteBigFiles(source_ + "/tree");
    Backup();
    posix_dir target(target_);
    RecordingCallback callback;
    Common::Error error;
    auto restorer = essence_->Restore(0, &target, 0, nullptr, &callback, error);
    ASSERT_NE(restorer, nullptr) << error.Code();
    callback.onProgress = [&](unsigned percent) {
        if (percent > 0) {
            restorer->Cancel();
        }
    };
    EXPECT_EQ(restorer->Execute().Code(), FILE_CANCELED);
    EXPECT_TRUE(fs::is_empty(target_));
}

// The stored tree: files of one time and a nested folder.
class PopulatedTarget : public RestorerTest {
  protected:
    void SetUp() override {
        RestorerTest::SetUp();
        for (const char* name : {"newer", "same", "older", "sub/file", "sub/new", "fresh/deep/leaf"}) {
            fs::create_directories(fs::path(source_ + "/tree/" + name).parent_path());
            WriteFile(source_ + "/tree/" + name, std::string("stored ") + name, kStored);
        }
        Backup();
    }
    void Populate() {
        fs::remove_all(target_);
        PopulateOverwriteTarget(target_ + "/tree");
    }
};

TEST_F(PopulatedTarget, TheOverwriteModeDecidesWhatIsKept) {
    struct Case {
        const char* name;
        unsigned flags;
        bool newerKept, sameKept, olderKept;
    };
    const Case cases[] = {
        {.name = "always", .flags = 0, .newerKept = false, .sameKept = false, .olderKept = false},
        {.name = "keep not older",
         .flags = Archive::RESTORE_KEEP_NOT_OLDER,
         .newerKept = true,
         .sameKept = true,
         .olderKept = false},
        {.name = "never",
         .flags = Archive::RESTORE_NEVER_OVERWRITE,
         .newerKept = true,
         .sameKept = true,
         .olderKept = true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Populate();
        ASSERT_EQ(Restore(c.flags).Code(), 0u);
        const std::string tree = target_ + "/tree/";
        EXPECT_EQ(ReadFile(tree + "newer"), c.newerKept ? "target newer" : "stored newer");
        EXPECT_EQ(ReadFile(tree + "same"), c.sameKept ? "target same" : "stored same");
        EXPECT_EQ(ReadFile(tree + "older"), c.olderKept ? "target older" : "stored older");
        EXPECT_EQ(ReadFile(tree + "sub/file"), c.olderKept ? "target sub" : "stored sub/file");
        EXPECT_EQ(ReadFile(tree + "sub/new"), "stored sub/new");  // kept folders are entered
        EXPECT_EQ(ReadFile(tree + "mine"), "mine");
        EXPECT_TRUE(TempNames(target_).empty());
    }
}

TEST_F(PopulatedTarget, ACancelLeavesTheTargetAsItWas) {
    Populate();
    const std::string before = Describe(target_);
    posix_dir target(target_);
    Common::Error error;

    // Before the run.
    auto early = essence_->Restore(0, &target, 0, nullptr, nullptr, error);
    ASSERT_NE(early, nullptr);
    early->Cancel();
    EXPECT_EQ(early->Execute().Code(), FILE_CANCELED);
    EXPECT_EQ(Describe(target_), before);

    // During the run, after some items were written.
    RecordingCallback callback;
    auto during = essence_->Restore(0, &target, 0, nullptr, &callback, error);
    ASSERT_NE(during, nullptr);
    callback.onProgress = [&](unsigned percent) {
        if (percent > 0) {
            during->Cancel();
        }
    };
    EXPECT_EQ(during->Execute().Code(), FILE_CANCELED);
    EXPECT_EQ(Describe(target_), before);
    EXPECT_TRUE(TempNames(target_).empty());
}

// A target whose creates of names that start with createPrefix fail, and
// whose renames over the name renameTo fail.
class FailingTarget final : public SameKindDir<FailingTarget> {
  public:
    struct Plan {
        std::u16string createPrefix = {};
        std::u16string renameTo = {};
    };
    FailingTarget(const std::string& path, Plan plan) : SameKindDir(path), plan_(std::move(plan)) {}
    FailingTarget* Another(const std::string& path) const { return new FailingTarget(path, plan_); }

    posix_file* Create(const file_char_t* name, bool share,
                       const file_access_internals* access) override {
        if (!plan_.createPrefix.empty() && std::u16string(name).rfind(plan_.createPrefix, 0) == 0) {
            SetError(LINE_TAG, FILE_ACCESS_DENIED);
            return nullptr;
        }
        return posix_dir::Create(name, share, access);
    }
    void Rename(const file_char_t* from, const file_char_t* to) override {
        if (Refused(to)) {
            return;
        }
        posix_dir::Rename(from, to);
    }
    void RenameExchange(const file_char_t* first, const file_char_t* second) override {
        if (Refused(second)) {
            return;
        }
        posix_dir::RenameExchange(first, second);
    }

  private:
    bool Refused(const file_char_t* to) {
        if (plan_.renameTo.empty() || plan_.renameTo != to) {
            return false;
        }
        SetError(LINE_TAG, FILE_ACCESS_DENIED);
        return true;
    }
    Plan plan_;
};

// A run that fails, with no callback to ask, puts the target back as it was:
// no work name, no new item, no replaced one; whether it fails while it
// writes (an item of a folder that was there, one of a folder it made) or at
// the commit, after some renames.
TEST_F(PopulatedTarget, AFailedRunLeavesTheTargetAsItWas) {
    const struct {
        const char* name;
        FailingTarget::Plan plan;
    } cases[] = {
        {.name = "an item of a folder that was there", .plan = {.createPrefix = u"older~"}},
        {.name = "an item of a folder the run made", .plan = {.createPrefix = u"leaf"}},
        {.name = "a rename at the commit", .plan = {.renameTo = u"same"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Populate();
        const std::string before = Describe(target_);
        FailingTarget target(target_, c.plan);
        Common::Error error;
        auto restorer = essence_->Restore(0, &target, 0, nullptr, nullptr, error);
        ASSERT_NE(restorer, nullptr);
        EXPECT_EQ(restorer->Execute().Code(), FILE_ACCESS_DENIED);
        EXPECT_EQ(Describe(target_), before);
        EXPECT_TRUE(TempNames(target_).empty());
    }
}

// A target that logs, in order, each flush of a file's data (by the path the
// file was created under), each close of such a file, each rename (by the
// path it renames), each flush of a folder and each sync of the volume; a
// flush of a file or folder whose path ends with failing fails as a disk
// would (EIO), and so does a sync of the volume once such a file is closed.
class FlushLogTarget final : public SameKindDir<FlushLogTarget> {
  public:
    struct Log {
        std::string failing;
        std::mutex mutex;
        std::vector<std::string> created;  // files
        std::vector<std::string> closed;   // files
        // "flush P", "close P", "rename P", "folder P", "volume"
        std::vector<std::string> events;
        void Add(std::string event) {
            std::lock_guard<std::mutex> lock(mutex);
            events.push_back(std::move(event));
        }
        bool ClosedOneThatFails() {
            std::lock_guard<std::mutex> lock(mutex);
            return std::any_of(closed.begin(), closed.end(),
                               [this](const std::string& path) { return Fails(path); });
        }
        // A work name ("name~XXXXXXXX") counts as its final name.
        bool Fails(std::string path) const {
            const std::size_t tilde = path.rfind('~');
            if (tilde != std::string::npos && tilde + 9 == path.size()) {
                path.resize(tilde);
            }
            return !failing.empty() && path.size() >= failing.size() &&
                   path.compare(path.size() - failing.size(), failing.size(), failing) == 0;
        }
    };
    class File final : public posix_file {
      public:
        File(int descriptor, std::string path, std::shared_ptr<Log> log)
            : posix_file(descriptor), path_(std::move(path)), log_(std::move(log)) {}
        ~File() override {
            log_->Add("close " + path_);
            std::lock_guard<std::mutex> lock(log_->mutex);
            log_->closed.push_back(path_);
        }
        void IOCTL(ioctl_argument& request) override {
            if (request.tag == flush_data_ioctl::kTag &&
                static_cast<flush_data_ioctl&>(request).start == 0) {
                if (log_->Fails(path_)) {
                    Common::Error error(LINE_TAG, FILE_WRITE_ERROR);
                    error.AddPosixError(EIO);
                    SetError(error);
                    return;
                }
                log_->Add("flush " + path_);
            }
            posix_file::IOCTL(request);
        }

      private:
        std::string path_;
        std::shared_ptr<Log> log_;
    };
    FlushLogTarget(const std::string& path, std::shared_ptr<Log> log)
        : SameKindDir(path), log_(std::move(log)) {}
    FlushLogTarget* Another(const std::string& path) const {
        return new FlushLogTarget(path, log_);
    }

    posix_file* Create(const file_char_t* name, bool share,
                       const file_access_internals* access) override {
        posix_file* made = posix_dir::Create(name, share, access);
        if (made == nullptr) {
            return nullptr;
        }
        const std::string path = NativePath() + "/" + Narrow(name);
        {
            std::lock_guard<std::mutex> lock(log_->mutex);
            log_->created.push_back(path);
        }
        auto* file = new File(::dup(made->Descriptor()), path, log_);
        delete made;
        return file;
    }
    void Rename(const file_char_t* from, const file_char_t* to) override {
        log_->Add("rename " + NativePath() + "/" + Narrow(from));
        posix_dir::Rename(from, to);
    }
    void RenameExchange(const file_char_t* first, const file_char_t* second) override {
        log_->Add("rename " + NativePath() + "/" + Narrow(first));
        posix_dir::RenameExchange(first, second);
    }
    void IOCTL(ioctl_argument& request) override {
        if (request.tag == sync_folder_ioctl::kTag) {
            const auto& sync = static_cast<sync_folder_ioctl&>(request);
            if (sync.query == 0) {
                const std::string path =
                    NativePath() + (sync.name != nullptr ? "/" + Narrow(sync.name) : "");
                if (log_->Fails(path)) {
                    SetError(LINE_TAG, FILE_WRITE_ERROR);
                    return;
                }
                log_->Add("folder " + path);
            }
        }
        if (request.tag == sync_volume_ioctl::kTag &&
            static_cast<sync_volume_ioctl&>(request).query == 0) {
            if (log_->ClosedOneThatFails()) {
                Common::Error error(LINE_TAG, FILE_WRITE_ERROR);
                error.AddPosixError(EIO);
                SetError(error);
                return;
            }
            log_->Add("volume");
        }
        posix_dir::IOCTL(request);
    }

  private:
    std::shared_ptr<Log> log_;
};

// The system's written data as a restore sees it, for the scope: little (a
// restore then syncs the target's volume for its files) or much (it flushes
// each file on its own).
class DirtyMemoryAs {
  public:
    explicit DirtyMemoryAs(bool much)
        : replaced_(Archive::VolumeSync::Shared().ReplaceProbe([much](long long& bytes) {
              bytes = much ? Archive::VolumeSync::kQuietBytes * 4 : 0;
              return Common::Error();
          })) {}
    ~DirtyMemoryAs() { Archive::VolumeSync::Shared().ReplaceProbe(std::move(replaced_)); }
    DirtyMemoryAs(const DirtyMemoryAs&) = delete;
    DirtyMemoryAs& operator=(const DirtyMemoryAs&) = delete;

  private:
    Archive::VolumeSync::DirtyProbe replaced_;
};

// The run makes durable what it wrote itself, and in order: each file's data
// is flushed, or the volume synced after the file was closed, before it, or
// the folder it lies in, is renamed; every folder the run made is flushed
// before the renames, and every folder renamed into after the last rename.
// Into an existing tree (work names, a folder made under a work name) and
// into an empty folder (the writers' files); with much written data waiting
// on the system (a flush per file) and with little (syncs of the volume).
TEST_F(PopulatedTarget, EachFileIsFlushedBeforeItsRenameAndTheRenamesAfterwards) {
    for (const bool much : {true, false})
    for (const bool existing : {true, false}) {
        SCOPED_TRACE(much ? "much written data waits" : "little written data waits");
        SCOPED_TRACE(existing ? "into an existing tree" : "into an empty folder");
        const DirtyMemoryAs dirty(much);
        if (existing) {
            Populate();
        } else {
            EmptyTarget();
        }
        auto log = std::make_shared<FlushLogTarget::Log>();
        FlushLogTarget target(target_, log);
        Common::Error error;
        auto restorer = essence_->Restore(0, &target, 0, nullptr, nullptr, error);
        ASSERT_NE(restorer, nullptr);
        ASSERT_EQ(restorer->Execute().Code(), 0u);
        EXPECT_EQ(ReadFile(target_ + "/tree/fresh/deep/leaf"), "stored fresh/deep/leaf");

        const auto at = [&](const std::string& event) {
            const auto found = std::find(log->events.begin(), log->events.end(), event);
            return found == log->events.end() ? -1 : found - log->events.begin();
        };
        // Where a file's data became durable: its flush, or the first sync of
        // the volume after it was closed; -1 when neither happened.
        const auto durable = [&](const std::string& file) -> std::ptrdiff_t {
            const auto flushed = at("flush " + file);
            const auto closed = at("close " + file);
            if (flushed >= 0 || closed < 0) {
                return flushed;
            }
            const auto synced =
                std::find(log->events.begin() + closed, log->events.end(), "volume");
            return synced == log->events.end() ? -1 : synced - log->events.begin();
        };
        bool synced_volume = false;
        const auto under = [](const std::string& path, const std::string& folder) {
            return path == folder || path.rfind(folder + "/", 0) == 0;
        };
        std::ptrdiff_t lastRename = -1;
        std::set<std::string> renamedInto;
        for (std::size_t i = 0; i < log->events.size(); ++i) {
            const std::string& event = log->events[i];
            if (event.rfind("rename ", 0) != 0) {
                continue;
            }
            lastRename = static_cast<std::ptrdiff_t>(i);
            const std::string renamed = event.substr(7);
            renamedInto.insert(fs::path(renamed).parent_path().string());
            for (const std::string& file : log->created) {
                if (under(file, renamed)) {
                    const auto flushed = durable(file);
                    EXPECT_TRUE(flushed >= 0 && flushed < static_cast<std::ptrdiff_t>(i))
                        << file << " at " << flushed << ", renamed at " << i;
                }
            }
        }
        ASSERT_GE(lastRename, 0);
        for (const std::string& file : log->created) {
            if (file.find("/.qva-restore-") == std::string::npos) {
                EXPECT_GE(durable(file), 0) << file;
                synced_volume = synced_volume || at("flush " + file) < 0;
            }
        }
        // Each way was taken where it was meant to be.
        EXPECT_EQ(synced_volume, !much);
        for (const std::string& folder : renamedInto) {
            EXPECT_GT(at("folder " + folder), lastRename) << folder;
        }
        // A folder the run made (inside one made under a work name) is
        // flushed before the renames.
        const auto deep = std::find_if(log->events.begin(), log->events.end(), [](const auto& e) {
            return e.rfind("folder ", 0) == 0 && e.size() > 5 && e.compare(e.size() - 5, 5, "/deep") == 0;
        });
        ASSERT_NE(deep, log->events.end());
        EXPECT_LT(deep - log->events.begin(), lastRename);
    }
}

// A flush that fails fails the run, which is rolled back as any failed run:
// the target is as it was, no work name left; whether a file's flush fails
// (one under a work name, one in a folder the run made; or, with little
// written data waiting on the system, the sync of the volume after such a
// file) or a folder's (one the run made, or the one renamed into after the
// renames).
TEST_F(PopulatedTarget, AFailedFlushFailsTheRunAndLeavesTheTargetAsItWas) {
    const struct {
        const char* name;
        std::string failing;  // the end of the path whose flush fails
        bool existing;
    } cases[] = {
        {.name = "a file under a work name", .failing = "/tree/sub/new", .existing = true},
        {.name = "a file of a made folder", .failing = "/deep/leaf", .existing = true},
        {.name = "a file into an empty folder", .failing = "/same", .existing = false},
        {.name = "a made folder", .failing = "/deep", .existing = true},
        {.name = "the folder renamed into", .failing = "/tree", .existing = true},
    };
    for (const bool much : {true, false})
    for (const auto& c : cases) {
        SCOPED_TRACE(much ? "much written data waits" : "little written data waits");
        SCOPED_TRACE(c.name);
        const DirtyMemoryAs dirty(much);
        if (c.existing) {
            Populate();
        } else {
            EmptyTarget();
        }
        const std::string before = Describe(target_);
        auto log = std::make_shared<FlushLogTarget::Log>();
        log->failing = c.failing;
        FlushLogTarget target(target_, log);
        Common::Error error;
        auto restorer = essence_->Restore(0, &target, 0, nullptr, nullptr, error);
        ASSERT_NE(restorer, nullptr);
        EXPECT_EQ(restorer->Execute().Code(), FILE_WRITE_ERROR);
        EXPECT_EQ(Describe(target_), before);
        EXPECT_TRUE(TempNames(target_).empty());
    }
}

// A target that, each time the run creates something, looks at every name
// in it that is not a work name (nor the journal): each must be one that was
// there before the run.
class WatchingTarget final : public SameKindDir<WatchingTarget> {
  public:
    struct Watch {
        std::string root;
        std::set<std::string> before;
        std::mutex mutex;
        std::vector<std::string> early;  // final names seen before the commit
        std::atomic<bool> committing{false};
    };
    WatchingTarget(const std::string& path, std::shared_ptr<Watch> watch)
        : SameKindDir(path), watch_(std::move(watch)) {}
    WatchingTarget* Another(const std::string& path) const {
        return new WatchingTarget(path, watch_);
    }
    static std::set<std::string> FinalNames(const std::string& root) {
        std::set<std::string> names;
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(root, error);
             it != fs::recursive_directory_iterator(); it.increment(error)) {
            const std::string relative = fs::relative(it->path(), root, error).string();
            if (relative.find('~') != std::string::npos) {
                it.disable_recursion_pending();
                continue;
            }
            if (relative.rfind(".qva-restore-", 0) != 0) {
                names.insert(relative);
            }
        }
        return names;
    }
    posix_file* Create(const file_char_t* name, bool share,
                       const file_access_internals* access) override {
        Look();
        return posix_dir::Create(name, share, access);
    }
    void CreateDir(const file_char_t* name, const file_access_internals* access) override {
        Look();
        posix_dir::CreateDir(name, access);
    }
    void Rename(const file_char_t* from, const file_char_t* to) override {
        watch_->committing = true;
        posix_dir::Rename(from, to);
    }
    void RenameExchange(const file_char_t* first, const file_char_t* second) override {
        watch_->committing = true;
        posix_dir::RenameExchange(first, second);
    }

  private:
    void Look() {
        if (watch_->committing) {
            return;
        }
        for (const std::string& name : FinalNames(watch_->root)) {
            if (watch_->before.count(name) == 0) {
                std::lock_guard<std::mutex> lock(watch_->mutex);
                watch_->early.push_back(name);
            }
        }
    }
    std::shared_ptr<Watch> watch_;
};

// Nothing the run writes appears under a final name before the commit: a
// folder it makes inside one that was there is made under a work name, and
// its contents (the writers' small files among them) go inside it.
TEST_F(RestorerTest, NothingTakesAFinalNameBeforeTheCommit) {
    fs::create_directories(source_ + "/tree/sub/deeper");
    WriteFile(source_ + "/tree/a", "top file");
    WriteFile(source_ + "/tree/sub/b", "small");
    WriteFile(source_ + "/tree/sub/big", std::string(3 << 20, 'g'));
    WriteFile(source_ + "/tree/sub/deeper/c", "deeper");
    Backup();
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "into an existing tree" : "into an empty folder");
        EmptyTarget();
        if (existing) {
            fs::create_directories(target_ + "/tree/sub");
            WriteFile(target_ + "/tree/sub/b", "old b");
        }
        auto watch = std::make_shared<WatchingTarget::Watch>();
        watch->root = target_;
        watch->before = WatchingTarget::FinalNames(target_);
        WatchingTarget target(target_, watch);
        Common::Error error;
        auto restorer = essence_->Restore(0, &target, 0, nullptr, nullptr, error);
        ASSERT_NE(restorer, nullptr);
        ASSERT_EQ(restorer->Execute().Code(), 0u);
        EXPECT_TRUE(watch->early.empty()) << watch->early.front();
        EXPECT_EQ(Describe(target_ + "/tree"), Describe(source_ + "/tree"));
        EXPECT_TRUE(TempNames(target_).empty());
    }
}

TEST_F(PopulatedTarget, ASelectionLimitsTheRestore) {
    // The selection: a tree of the names to take.
    const std::string chosen = scratch_.Path() + "/chosen";
    fs::create_directories(chosen + "/tree/sub");
    WriteFile(chosen + "/tree/same", "");
    WriteFile(chosen + "/tree/sub/new", "");
    posix_dir selection(chosen);
    ASSERT_EQ(Restore(0, nullptr, &selection).Code(), 0u);
    EXPECT_EQ(ReadFile(target_ + "/tree/same"), "stored same");
    EXPECT_EQ(ReadFile(target_ + "/tree/sub/new"), "stored sub/new");
    EXPECT_FALSE(fs::exists(target_ + "/tree/newer"));
    EXPECT_FALSE(fs::exists(target_ + "/tree/sub/file"));
}

// Item trees made by hand, of the streams of a material folder: trees no
// backup writes, and trees whose items must come in a given order.
class CraftedTree : public RestorerTest {
  protected:
    void SetUp() override {
        RestorerTest::SetUp();
        material_ = scratch_.Path() + "/material";
        fs::create_directories(material_ + "/folder");
        WriteFile(material_ + "/file", "payload");
        WriteFile(material_ + "/big", std::string(300000, 'b'));
        fs::create_symlink(sibling_, material_ + "/outside");
    }

    // Restores tree into the target folder (through target when given).
    Archive::Error Run(const Archive::Header::Slot& tree, file_test::memory_file& archive,
                       RecordingCallback* callback, rio_dir* target = nullptr) {
        posix_dir plain(target_);
        Archive::Restorer restorer(Archive::Header::Title::GetCurrentVersion(), &tree, &archive,
                                   target != nullptr ? target : &plain, 0, callback);
        return restorer.Execute();
    }
    Archive::Error Run(const Archive::Header::Slot& tree, file_test::memory_file& archive,
                       RecordingCallback& callback) {
        return Run(tree, archive, &callback);
    }

    std::string material_;
};

// Hand-made trees that try to reach outside the target or are damaged.
class HostileTree : public CraftedTree {};

TEST_F(HostileTree, NamesThatLeaveTheirFolderAreDamage) {
    struct Case {
        const char* name;
        // Builds the items below the top-level folder "top"; returns the
        // names the callback must be asked about.
        std::function<void(stream_point::CraftedArea&, Item& top)> build;
        std::vector<std::u16string> refused;
    };
    using Area = stream_point::CraftedArea;
    const Case cases[] = {
        {.name = "parent",
         .build = [](Area& a, Item& top) { a.Add(top, u"../x", FILE_TYPE_REGULAR, u"file"); },
         .refused = {u"../x"}},
        {.name = "two components",
         .build = [](Area& a, Item& top) { a.Add(top, u"a/b", FILE_TYPE_REGULAR, u"file"); },
         .refused = {u"a/b"}},
        {.name = "absolute below the top",
         .build = [](Area& a, Item& top) { a.Add(top, u"/abs", FILE_TYPE_DIRECTORY, u"folder"); },
         .refused = {u"/abs"}},
        {.name = "dot",
         .build = [](Area& a, Item& top) { a.Add(top, u".", FILE_TYPE_REGULAR, u"file"); },
         .refused = {u"."}},
        {.name = "empty",
         .build = [](Area& a, Item& top) { a.Add(top, u"", FILE_TYPE_REGULAR, u"file"); },
         .refused = {u""}},
        {.name = "a file after a link of the same name",
         .build =
             [](Area& a, Item& top) {
                 a.Add(top, u"dup", FILE_TYPE_SYMLINK, u"outside");
                 a.Add(top, u"dup", FILE_TYPE_REGULAR, u"file");
             },
         .refused = {u"dup"}},
        {.name = "a folder after a link of the same name",
         .build =
             [](Area& a, Item& top) {
                 a.Add(top, u"dup", FILE_TYPE_SYMLINK, u"outside");
                 Item* folder = a.Add(top, u"dup", FILE_TYPE_DIRECTORY, u"folder");
                 a.Add(*folder, u"victim", FILE_TYPE_REGULAR, u"file");
             },
         .refused = {u"dup"}},
        {.name = "a hard-link group whose first member lies outside",
         .build =
             [](Area& a, Item& top) {
                 Item* first = a.Add(top, u"../victim", FILE_TYPE_REGULAR, u"file");
                 Item* second = a.Add(top, u"member", FILE_TYPE_REGULAR, u"file");
                 first->SetInodeId(7);
                 second->SetInodeId(7);
             },
         .refused = {u"../victim"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EmptyTarget();
        const std::string before = Describe(sibling_);
        Area area(material_);
        Item* top = area.Add(area.Tree(), u"top", FILE_TYPE_DIRECTORY, u"folder");
        c.build(area, *top);
        area.Finish();

        RecordingCallback stop;
        EXPECT_EQ(Run(area.Tree(), area.Archive(), stop).Code(), FILE_CORRUPTED);
        EmptyTarget();
        RecordingCallback skip(Archive::kAnswerSkip);
        EXPECT_EQ(Run(area.Tree(), area.Archive(), skip).Code(), 0u);
        EXPECT_EQ(skip.errorNames, c.refused);
        EXPECT_EQ(skip.errors, std::vector<unsigned>(c.refused.size(), FILE_CORRUPTED));
        EXPECT_EQ(Describe(sibling_), before);
        EXPECT_FALSE(fs::exists(scratch_.Path() + "/x"));
        EXPECT_FALSE(fs::exists(scratch_.Path() + "/victim"));
        EXPECT_TRUE(TempNames(target_).empty());
    }
}

TEST_F(HostileTree, OnlyATopLevelRootFolderLandsInTheTargetItself) {
    stream_point::CraftedArea area(material_);
    Item* root = area.Add(area.Tree(), u"/", FILE_TYPE_DIRECTORY, u"folder");
    area.Add(*root, u"file", FILE_TYPE_REGULAR, u"file");
    area.Add(*root, u"/", FILE_TYPE_DIRECTORY, u"folder");
    area.Finish();
    RecordingCallback skip(Archive::kAnswerSkip);
    ASSERT_EQ(Run(area.Tree(), area.Archive(), skip).Code(), 0u);
    EXPECT_EQ(ReadFile(target_ + "/file"), "payload");
    EXPECT_EQ(skip.errorNames, std::vector<std::u16string>{u"/"});
}

TEST_F(HostileTree, AGroupWhoseFirstMemberIsSkippedStillGetsItsData) {
    stream_point::CraftedArea area(material_);
    Item* first = area.Add(area.Tree(), u"../victim", FILE_TYPE_REGULAR, u"file");
    Item* second = area.Add(area.Tree(), u"one", FILE_TYPE_REGULAR, u"file");
    Item* third = area.Add(area.Tree(), u"two", FILE_TYPE_REGULAR, u"file");
    for (Item* member : {first, second, third}) {
        member->SetInodeId(3);
    }
    area.Finish();
    RecordingCallback skip(Archive::kAnswerSkip);
    ASSERT_EQ(Run(area.Tree(), area.Archive(), skip).Code(), 0u);
    EXPECT_EQ(ReadFile(target_ + "/one"), "payload");
    EXPECT_TRUE(OneInode({target_ + "/one", target_ + "/two"}));
    EXPECT_EQ(ReadFile(sibling_ + "/victim"), "outside");
}

TEST_F(HostileTree, ASplitFileWithABadPartNameIsDamage) {
    // A split file as the splitter writes it, one part renamed afterwards.
    file_test::memory_file archive;
    Archive::Header::Slot tree;
    {
        auto data = Archive::CreateAsyncStream(&archive, 1);
        auto made = std::make_unique<Item>(u"big", u"big", 0, 0, Archive::ComplexOffset(),
                                           FILE_TYPE_REGULAR, 300000, Item::SPLITTED, 0, 0);
        Item* big = tree.InsertItem(std::move(made));
        Archive::ComplexOffset& at = big->GetOffsetStorage();
        {
            std::unique_ptr<Archive::FileWriter> record;
            ASSERT_EQ(data->CreateChunk(record, Archive::CHUNK_FILE_DESC, &at).Code(), 0u);
            ASSERT_EQ(Archive::FileDesc(*big, 0).Save(record.get()).Code(), 0u);
        }
        posix_dir dir(material_);
        std::unique_ptr<i_dir::iterator> it(dir.GetIterator(u"big"));
        ASSERT_NE(it, nullptr);
        std::unique_ptr<file_identifier> id(it->GetIdentifier());
        {
            Archive::BackupDataSplitter sink(data.get(), big, 0);
            backup_file_params params;
            params.writer = &sink;
            ASSERT_EQ(BackupFile(&dir, id.get(), params).Code(), 0u);
        }
        ASSERT_EQ(Archive::Utility::MarkEndOfData(*data).Code(), 0u);
        ASSERT_EQ(data->Flush().Code(), 0u);
    }
    // Intact, it comes back as one file.
    RecordingCallback stop;
    ASSERT_EQ(Run(tree, archive, stop).Code(), 0u);
    EXPECT_EQ(ReadFile(target_ + "/big"), std::string(300000, 'b'));

    ASSERT_GE(tree.GetItems()[0]->GetItems().size(), 2u);
    tree.GetItems()[0]->GetItems()[1]->SetName(u"../part");
    EmptyTarget();
    RecordingCallback skip(Archive::kAnswerSkip);
    EXPECT_EQ(Run(tree, archive, skip).Code(), 0u);
    EXPECT_EQ(skip.errors, std::vector<unsigned>{FILE_CORRUPTED});
    EXPECT_FALSE(fs::exists(target_ + "/big"));
}

TEST_F(HostileTree, ADamagedStreamFailsTheItemsThatReadItAndNoOthers) {
    // Files of a few streams each, in the tree's order; the streams are read
    // ahead while the walk goes, and one of them is damaged.
    constexpr int kFiles = 12;
    stream_point::CraftedArea area(material_);
    Item* top = area.Add(area.Tree(), u"top", FILE_TYPE_DIRECTORY, u"folder");
    std::vector<std::u16string> names;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "f" + std::string(i < 10 ? "0" : "") + std::to_string(i);
        WriteFile(material_ + "/" + name, archive_test::TestBytes(50000, i + 1));
        names.emplace_back(name.begin(), name.end());
        area.Add(*top, names.back(), FILE_TYPE_REGULAR, names.back());
    }
    area.Finish();
    const std::int64_t first = top->GetItems()[0]->GetOffset().ZStreamOffset;
    const std::int64_t damaged = top->GetItems()[kFiles / 2]->GetOffset().ZStreamOffset;
    ASSERT_NE(first, damaged);
    area.Archive().Seek(damaged);
    area.Archive().Write("\x06", 1);  // a reserved block type: inflating fails at once

    // The items a plain reader of the area fails on, in the walk's order.
    std::vector<std::u16string> failing;
    {
        Archive::CachedFile cache(&area.Archive());
        std::unique_ptr<Archive::ReadersFactory> factory = Archive::CreateReadersFactory(cache, true);
        for (const auto& item : top->GetItems()) {
            std::unique_ptr<Archive::ItemStream> stream;
            const Common::Error error = Archive::ItemStream::Open(*factory, *item, &stream);
            memory_backup_chunks chunks;
            std::size_t bytes = 0;
            if (stream == nullptr ||
                !Archive::RestoreWriters::ReadWhole(*stream->Stream(), 1 << 20, chunks, bytes)) {
                failing.push_back(item->GetName());
            }
        }
    }
    ASSERT_FALSE(failing.empty());
    EXPECT_NE(failing.front(), names.front());

    RecordingCallback stop;
    EXPECT_EQ(Run(area.Tree(), area.Archive(), stop).Code(), FILE_CORRUPTED);
    EXPECT_EQ(stop.errorNames, std::vector<std::u16string>{failing.front()});
    EmptyTarget();
    RecordingCallback skip(Archive::kAnswerSkip);
    ASSERT_EQ(Run(area.Tree(), area.Archive(), skip).Code(), 0u);
    EXPECT_EQ(skip.errorNames, failing);
    EXPECT_EQ(skip.errors, std::vector<unsigned>(failing.size(), FILE_CORRUPTED));
    for (int i = 0; i < kFiles; ++i) {
        SCOPED_TRACE(i);
        const std::string name(names[i].begin(), names[i].end());
        if (std::find(failing.begin(), failing.end(), names[i]) == failing.end()) {
            EXPECT_EQ(ReadFile(target_ + "/top/" + name), ReadFile(material_ + "/" + name));
        }
    }
}

// A full disk switches the run to renaming every item as soon as it is
// written, and the item it was full for is written again. A hard-link group
// whose first member took its final name meanwhile still comes back linked,
// whether the disk was full for that member or for an item between it and
// the later members; when the first member is gone by then, the next member
// brings the data and the last links to it.
TEST_F(CraftedTree, HardLinksHoldWhenAFullDiskSwitchesToImmediateRenaming) {
    WriteFile(material_ + "/plain", "plain data");
    stream_point::CraftedArea area(material_);
    Item* top = area.Add(area.Tree(), u"tree", FILE_TYPE_DIRECTORY, u"folder");
    for (const char16_t* name : {u"a", u"b", u"c", u"d"}) {
        const bool member = name[0] != u'b';
        Item* item = area.Add(*top, name, FILE_TYPE_REGULAR, member ? u"file" : u"plain");
        if (member) {
            item->SetInodeId(5);
        }
    }
    area.Finish();
    const struct {
        const char* name;
        std::u16string failing;
        bool callback;
        bool firstGone = false;
    } cases[] = {
        {.name = "the first member, no callback", .failing = u"a~", .callback = false},
        {.name = "the first member, skip answered", .failing = u"a~", .callback = true},
        {.name = "an item after it, no callback", .failing = u"b~", .callback = false},
        {.name = "an item after it, skip answered", .failing = u"b~", .callback = true},
        {.name = "the first member gone before the links",
         .failing = u"b~",
         .callback = false,
         .firstGone = true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder that is there: its items go under temporary names first.
        EmptyTarget();
        fs::create_directories(target_ + "/tree");
        WriteFile(target_ + "/tree/a", "old a");
        WriteFile(target_ + "/tree/c", "old c");
        auto plan = std::make_shared<FullOnceTarget::Plan>();
        plan->failing = c.failing;
        plan->removeLinkTarget = c.firstGone;
        FullOnceTarget target(target_, plan);
        RecordingCallback skip(Archive::kAnswerSkip);
        ASSERT_EQ(Run(area.Tree(), area.Archive(), c.callback ? &skip : nullptr, &target).Code(),
                  0u);
        EXPECT_TRUE(plan->failed);
        EXPECT_TRUE(skip.errors.empty());
        const std::string members = target_ + "/tree/";
        if (c.firstGone) {
            EXPECT_FALSE(fs::exists(members + "a"));
            EXPECT_TRUE(OneInode({members + "c", members + "d"}));
        } else {
            EXPECT_TRUE(OneInode({members + "a", members + "c", members + "d"}));
        }
        EXPECT_EQ(ReadFile(members + "c"), "payload");
        EXPECT_EQ(ReadFile(members + "b"), "plain data");
        EXPECT_TRUE(TempNames(target_).empty());
    }
}

}  // namespace
