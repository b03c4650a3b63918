// The backup's readers: the walk's next files read on the work pool give the
// same archive, warnings and skips as a walk that reads every file itself,
// also when files change, grow and vanish right before they are read; and
// backups that run at once share one pool without ever running more tasks
// than it has threads.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive/backup/backuper.h"
#include "archive/browse/verifier.h"
#include "archive/data_area/work_pool.h"
#include "archive/open/creator.h"
#include "archive/open/essence.h"
#include "archive/select/sel_dir.h"
#include "common/event_log.h"
#include "file/backup_file.h"
#include "file/machine_tree/unixtree.h"
#include "tests/archive/support/backup_support.h"
#include "tests/file/memory_file.h"
#include "tests/support/temp_dir.h"

namespace {

using backup_test::Item;
using backup_test::Wide;

std::string TextBytes(std::size_t size, std::uint32_t seed) {
    std::string out(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (char& c : out) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>('a' + (x >> 24) % 16);  // compressible, not trivially
    }
    return out;
}

void WriteWithTimes(const std::string& path, const std::string& bytes, long mtime) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    const timespec times[2] = {{4102444800, 0}, {mtime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The warnings the file layer raises while a backup runs, in order.
std::mutex g_warnings_lock;
std::vector<std::u16string>* g_warnings = nullptr;

void CollectWarning(Common::EventLevel, unsigned module, unsigned code, const char16_t* text, void*,
                    unsigned) {
    std::lock_guard hold(g_warnings_lock);
    if (g_warnings != nullptr && module == kFileEventModule &&
        code == FILE_EVENT_CHANGED_WHILE_READ) {
        g_warnings->push_back(text);
    }
}

class WarningCapture {
  public:
    WarningCapture() {
        std::lock_guard hold(g_warnings_lock);
        g_warnings = &seen;
        Common::AddEventFuncW(&CollectWarning);
    }
    ~WarningCapture() {
        Common::RemoveEventFuncW(&CollectWarning);
        std::lock_guard hold(g_warnings_lock);
        g_warnings = nullptr;
    }
    std::vector<std::u16string> seen;
};

// Skips every failing item and names it.
class SkipAll final : public Archive::BackupCallback {
  public:
    void SetFileName(const std::u16string&) override {}
    void SetProgress(unsigned) override {}
    unsigned OnError(const i_dir::dir_and_ident& item, const Common::Error& error) override {
        std::unique_ptr<i_dir::iterator> entry(item.dir->GetIterator(item.ident));
        skipped.push_back((entry != nullptr ? std::u16string(entry->FileName()) : u"?") + u" " +
                          Wide(std::to_string(error.Code())));
        return Archive::kAnswerSkip;
    }
    std::vector<std::u16string> skipped;
};

// Every item of the tree by its path: its status and, for a file with data
// in this point, the bytes stored.
struct StoredItem {
    Item::StatusType status;
    std::string data;
    bool operator==(const StoredItem&) const = default;
};

void CollectItems(file_test::memory_file& archive, const Archive::Header::Slot& slot,
             const std::u16string& prefix, std::map<std::u16string, StoredItem>& out) {
    for (const auto& item : slot.GetItems()) {
        const std::u16string path = prefix + item->GetName();
        StoredItem stored{item->GetStatus(), {}};
        if (!item->IsFolder() &&
            (item->GetStatus() == Item::NEW || item->GetStatus() == Item::CHANGED)) {
            stored.data = backup_test::ReadItemData(archive, item->GetOffset()).Chunk(4);
        }
        out[path] = stored;
        CollectItems(archive, *item, path + u"/", out);
    }
}

// A point of the selection of root: the first (as `qva create` makes it), or
// an increment when the archive has one already.
struct ReadersRun {
    std::unique_ptr<file_test::memory_file> archive = std::make_unique<file_test::memory_file>();
    Common::Error result;
    std::map<std::u16string, StoredItem> items;
};

void BackupSelection(const std::string& root, Archive::BackupThreads threads,
            Archive::BackupCallback* callback, ReadersRun& run) {
    std::unique_ptr<rio_dir> machine(GUIFiles());
    Common::Error error;
    std::unique_ptr<i_dir> source =
        Archive::CreateSelectedDir(machine.get(), {Wide(root)}, {}, &error);
    ASSERT_NE(source, nullptr) << error.Code();
    Archive::BackupPlan plan;
    std::unique_ptr<Archive::ArchiverImpl> archiver;
    unsigned point = 0;
    if (run.archive->Bytes().empty()) {
        plan = Archive::Create(run.archive.get(), Archive::CreateStruct{u"", 4}, nullptr)
                   ->PrepareBackup();
    } else {
        archiver = Archive::Append(run.archive.get(), Archive::CreateStruct{u"", 4},
                                   Archive::INCREMENTAL, &error);
        ASSERT_NE(archiver, nullptr) << error.Code();
        ASSERT_EQ(archiver->PrepareBackup(plan).Code(), 0u);
        point = 1;
    }
    Archive::Backuper backuper(plan.output, source.get(), std::move(plan.header), plan.start,
                               plan.deflateLevel, 0, callback);
    backuper.SetThreads(std::move(threads));
    run.result = backuper.Execute().Get();
    if (run.result.Code() != 0) {
        return;
    }
    Archive::Verifier verifier(*run.archive);
    EXPECT_EQ(verifier.Execute().Code(), 0u);
    auto essence = Archive::Open(run.archive.get(), &error);
    ASSERT_NE(essence, nullptr) << error.Code();
    Archive::PitImpl* pit = essence->GetDepository().GetPit(point, error);
    ASSERT_NE(pit, nullptr) << error.Code();
    const Archive::Header::Slot* tree = pit->GetHeader()->GetTree();
    ASSERT_NE(tree, nullptr);
    run.items.clear();
    CollectItems(*run.archive, *tree, u"", run.items);
}

// What a file of the fixture becomes right before it is read.
enum class ReadFate { Keep, Vanish, Grow, Change };

struct PlannedFile {
    std::string name;
    std::size_t size;
    ReadFate fate;
};

class BackupReadersTest : public ::testing::Test {
  protected:
    void SetUp() override { root_ = scratch_ / "tree"; }

    // The same tree, at the same place, for every run: each planned file in
    // each folder, named after its folder so that the hook knows its path.
    void MakeTree() {
        std::filesystem::remove_all(root_);
        ASSERT_EQ(::mkdir(root_.c_str(), 0755), 0);
        paths_.clear();
        std::uint32_t seed = 1;
        for (const std::string folder : {"a", "b", "b/c"}) {
            ASSERT_EQ(::mkdir((root_ + "/" + folder).c_str(), 0755), 0);
            std::string tag = folder;
            std::replace(tag.begin(), tag.end(), '/', '_');
            for (const PlannedFile& file : files_) {
                const std::string name = tag + "-" + file.name;
                const std::string path = root_ + "/" + folder + "/" + name;
                WriteWithTimes(path, TextBytes(file.size, seed++), 1700000000);
                paths_[Wide(name)] = {path, file};
            }
        }
    }

    // Changes the file as planned; called by whichever thread reads it.
    void BeforeRead(i_dir::iterator& entry) {
        std::lock_guard hold(lock_);
        if (std::this_thread::get_id() != test_thread_) {
            ++read_elsewhere_;
        }
        const auto found = paths_.find(entry.FileName());
        if (found == paths_.end()) {
            return;
        }
        const auto& [path, file] = found->second;
        switch (file.fate) {
            case ReadFate::Keep:
                return;
            case ReadFate::Vanish:
                ASSERT_EQ(::unlink(path.c_str()), 0) << path;
                return;
            case ReadFate::Grow:
                std::ofstream(path, std::ios::binary | std::ios::app) << TextBytes(70000, 99);
                return;
            case ReadFate::Change:
                WriteWithTimes(path, TextBytes(file.size, 77), 1700000500);
                return;
        }
    }

    Archive::BackupThreads Threads(unsigned readers) {
        Archive::BackupThreads threads;
        threads.readers = readers;
        threads.before_read = [this](i_dir::iterator& entry) { BeforeRead(entry); };
        return threads;
    }

    test::TempDir scratch_;
    std::string root_;
    std::vector<PlannedFile> files_ = {
        {"empty", 0, ReadFate::Keep},          {"small", 100, ReadFate::Keep},
        {"blocks", 70000, ReadFate::Keep},     {"big", 1500000, ReadFate::Keep},
        {"vanish", 3000, ReadFate::Vanish},    {"grow", 20000, ReadFate::Grow},
        {"change", 5000, ReadFate::Change},    {"s1", 10, ReadFate::Keep},
        {"s2", 20000, ReadFate::Keep},         {"s3", 300, ReadFate::Keep},
        {"grow-big", 1000000, ReadFate::Grow}, {"s4", 5, ReadFate::Keep},
    };
    std::mutex lock_;
    std::map<std::u16string, std::pair<std::string, PlannedFile>> paths_;
    std::thread::id test_thread_ = std::this_thread::get_id();
    int read_elsewhere_ = 0;
};

TEST_F(BackupReadersTest, ChangesBeforeTheReadGiveTheSameWarningsSkipsAndDataAsOneThread) {
    ReadersRun alone;
    SkipAll aloneSkips;
    std::vector<std::u16string> aloneWarnings;
    MakeTree();
    {
        WarningCapture capture;
        BackupSelection(root_, Threads(0), &aloneSkips, alone);
        aloneWarnings = capture.seen;
    }
    ASSERT_EQ(alone.result.Code(), 0u);
    EXPECT_EQ(read_elsewhere_, 0);

    ReadersRun readers;
    SkipAll readersSkips;
    std::vector<std::u16string> readersWarnings;
    MakeTree();
    {
        WarningCapture capture;
        BackupSelection(root_, Threads(4), &readersSkips, readers);
        readersWarnings = capture.seen;
    }
    ASSERT_EQ(readers.result.Code(), 0u);
    EXPECT_GT(read_elsewhere_, 0) << "no file was read by the pool";

    // Three vanished files skipped, three grown ones and three changed ones
    // warned about (a change keeps the size but not the time), in walk order.
    EXPECT_EQ(aloneSkips.skipped.size(), 3u);
    EXPECT_EQ(readersSkips.skipped, aloneSkips.skipped);
    EXPECT_EQ(aloneWarnings.size(), 9u);
    EXPECT_EQ(readersWarnings, aloneWarnings);
    EXPECT_EQ(readers.items, alone.items);

    // What was stored is what was there when it was read.
    int grown = 0;
    int vanished = 0;
    for (const auto& [path, stored] : readers.items) {
        const std::u16string full = path.substr(path.rfind(u'/') + 1);
        const std::u16string tail = full.substr(full.find(u'-') + 1);
        if (tail == u"grow") {
            EXPECT_EQ(stored.data.size(), 20000u + 70000u);
            ++grown;
        }
        if (tail == u"grow-big") {
            EXPECT_EQ(stored.data.size(), 1000000u + 70000u);
        }
        if (tail == u"change") {
            EXPECT_EQ(stored.data, TextBytes(5000, 77));
        }
        vanished += tail == u"vanish" ? 1 : 0;
    }
    EXPECT_EQ(grown, 3);
    EXPECT_EQ(vanished, 0);
}

// A folder waits in line with the files read ahead of it; when it cannot be
// stored and is skipped, its subtree goes with it: the files of it already
// read ahead and waiting behind it, and the rest the walk has not reached
// (more files than may wait at once). In an increment, its changed files
// then keep their earlier data and its new ones stay out.
TEST_F(BackupReadersTest, ASkippedFolderTakesItsSubtreeAlongWithTheFilesReadAheadOfIt) {
    const std::string moved = scratch_ / "moved";
    constexpr int kInside = 1100;  // more than the walk lets wait at once
    std::mutex lock;
    std::condition_variable readInside;
    int readAheadInside = 0;
    bool moveFolder = false;
    const auto makeTree = [&] {
        std::filesystem::remove_all(root_);
        std::filesystem::remove_all(moved);
        for (const std::string folder : {"", "/a", "/b", "/b/c", "/b/c/d", "/b/e"}) {
            ASSERT_EQ(::mkdir((root_ + folder).c_str(), 0755), 0);
        }
        std::uint32_t seed = 1;
        for (int i = 0; i < 8; ++i) {
            WriteWithTimes(root_ + "/a/a-" + std::to_string(i), TextBytes(3000, seed++), 1700000000);
            WriteWithTimes(root_ + "/b/e/e-" + std::to_string(i), TextBytes(2000, seed++),
                           1700000000);
            WriteWithTimes(root_ + "/b/c/d/d-" + std::to_string(i), TextBytes(100, seed++),
                           1700000000);
        }
        for (int i = 0; i < kInside; ++i) {
            WriteWithTimes(root_ + "/b/c/c-" + std::to_string(i), TextBytes(40, seed++),
                           1700000000);
        }
    };
    // Every file of the folder changed, one added (the folder changes too).
    const auto changeFolder = [&] {
        for (int i = 0; i < kInside; ++i) {
            WriteWithTimes(root_ + "/b/c/c-" + std::to_string(i), TextBytes(50, 9000 + i),
                           1700000900);
        }
        WriteWithTimes(root_ + "/b/c/d/d-0", TextBytes(60, 8999), 1700000900);
        WriteWithTimes(root_ + "/b/c/c-new", TextBytes(70, 8998), 1700000900);
    };
    // In the increment the folder vanishes from the tree right before it is
    // stored, once one of its files was read ahead of it.
    Archive::BackupThreads threads;
    threads.readers = 4;
    threads.before_read = [&](i_dir::iterator& entry) {
        const std::u16string name = entry.FileName();
        if (name == u"c" && moveFolder) {
            std::unique_lock hold(lock);
            readInside.wait_for(hold, std::chrono::seconds(20), [&] { return readAheadInside > 0; });
            ASSERT_EQ(::rename((root_ + "/b/c").c_str(), moved.c_str()), 0);
        } else if (name.rfind(u"c-", 0) == 0 && moveFolder &&
                   std::this_thread::get_id() != test_thread_) {
            std::lock_guard hold(lock);
            ++readAheadInside;
            readInside.notify_all();
        }
    };

    makeTree();
    ReadersRun readers;
    BackupSelection(root_, threads, nullptr, readers);
    ASSERT_EQ(readers.result.Code(), 0u);
    changeFolder();
    moveFolder = true;
    SkipAll skips;
    BackupSelection(root_, threads, &skips, readers);
    ASSERT_EQ(readers.result.Code(), 0u);
    EXPECT_GT(readAheadInside, 0) << "no file of the folder was read ahead of it";

    ASSERT_EQ(skips.skipped.size(), 1u);
    EXPECT_EQ(skips.skipped.front().substr(0, 2), u"c ");
    std::size_t kept = 0;
    std::size_t others = 0;
    for (const auto& [path, stored] : readers.items) {
        const bool inside = path.find(u"/c/") != std::u16string::npos || path.ends_with(u"/c");
        if (inside) {
            EXPECT_EQ(stored.status, Item::UNCHANGED) << std::string(path.begin(), path.end());
            ++kept;
        }
        others += path.find(u"/a/a-") != std::u16string::npos ||
                          path.find(u"/e/e-") != std::u16string::npos
                      ? 1
                      : 0;
        EXPECT_FALSE(path.ends_with(u"c-new"));
    }
    EXPECT_EQ(kept, 1u + kInside + 1u + 8u);  // c, its files, d and d's files
    EXPECT_EQ(others, 16u);
}

TEST_F(BackupReadersTest, BackupsAtOnceShareOnePoolThatNeverRunsMoreThanItsThreads) {
    for (PlannedFile& file : files_) {
        file.fate = ReadFate::Keep;
    }
    MakeTree();
    Archive::WorkPool pool(3);
    constexpr int kRuns = 4;
    std::vector<ReadersRun> runs(kRuns);
    std::vector<std::thread> threads;
    for (int i = 0; i < kRuns; ++i) {
        threads.emplace_back([&, i] {
            Archive::BackupThreads options;
            options.readers = 2;
            options.pool = &pool;
            BackupSelection(root_, std::move(options), nullptr, runs[i]);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_GT(pool.MostRunning(), 0u);
    EXPECT_LE(pool.MostRunning(), pool.Threads());

    ReadersRun alone;
    Archive::BackupThreads single;
    single.readers = 0;
    BackupSelection(root_, std::move(single), nullptr, alone);
    ASSERT_EQ(alone.result.Code(), 0u);
    std::size_t files = 0;
    for (const auto& [path, stored] : alone.items) {
        files += paths_.count(path.substr(path.rfind(u'/') + 1));
    }
    ASSERT_EQ(files, 3u * files_.size());
    for (const ReadersRun& run : runs) {
        EXPECT_EQ(run.result.Code(), 0u);
        EXPECT_EQ(run.items, alone.items);
    }
}

}  // namespace
