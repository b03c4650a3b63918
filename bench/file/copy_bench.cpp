// The advanced copy of a tree of 10,000 small files (100 folders of 100 files
// of 100 bytes), with the reader threads reused from the pool against one
// thread started for every file (the pool keeping none). Reported: the time of
// one copy, files per second, and the reader threads each copy started.
//
// Every restored file is flushed (fsync) by RestoreFile; set TMPDIR to a
// memory file system (/dev/shm) to see the copy's own cost without the disk's.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "file/advanced_copy.h"
#include "file/copy_reader_pool.h"
#include "file/unix/posix_dir.h"

namespace {

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 100;
constexpr int kFiles = kFolders * kFilesPerFolder;
constexpr std::size_t kFileSize = 100;

// The scratch folder with the source tree, made once, removed at exit.
class scratch_tree {
  public:
    scratch_tree() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base != nullptr && base[0] == '/' ? base : "/tmp") + "/copy_bench.XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            return;
        }
        root_ = pattern;
        const std::string source = Source();
        ::mkdir(source.c_str(), 0755);
        const std::string contents(kFileSize, 'c');
        for (int folder = 0; folder < kFolders; ++folder) {
            const std::string dir = source + "/folder-" + std::to_string(folder);
            ::mkdir(dir.c_str(), 0755);
            for (int file = 0; file < kFilesPerFolder; ++file) {
                const std::string path = dir + "/file-" + std::to_string(file);
                const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (fd >= 0) {
                    (void)!::write(fd, contents.data(), contents.size());
                    ::close(fd);
                }
            }
        }
    }
    ~scratch_tree() {
        std::error_code error;
        if (!root_.empty()) {
            std::filesystem::remove_all(root_, error);
        }
    }

    bool Ready() const { return !root_.empty(); }
    std::string Source() const { return root_ + "/source"; }
    std::string Target(int run) const { return root_ + "/target-" + std::to_string(run); }

  private:
    std::string root_;
};

const scratch_tree& Tree() {
    static const scratch_tree tree;
    return tree;
}

void BM_CopyTree(benchmark::State& state) {
    const scratch_tree& tree = Tree();
    if (!tree.Ready()) {
        state.SkipWithError("no scratch folder");
        return;
    }
    SetIdleCopyReaderLimit(static_cast<unsigned>(state.range(0)));
    std::uint64_t threads = 0;
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string target = tree.Target(run++);
        ::mkdir(target.c_str(), 0700);
        posix_dir from(tree.Source());
        posix_dir to(target);
        const std::uint64_t before = CopyReaderThreadsStarted();
        state.ResumeTiming();

        bool rename_pending = false;
        const file_error error = AdvancedCopyDirs(&from, &to, true, rename_pending, nullptr);

        state.PauseTiming();
        threads += CopyReaderThreadsStarted() - before;
        if (error.Code() != 0) {
            state.SkipWithError("AdvancedCopyDirs failed");
        }
        std::error_code ignored;
        std::filesystem::remove_all(target, ignored);
        state.ResumeTiming();
    }
    SetIdleCopyReaderLimit(4);
    state.counters["files/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFiles,
                                                   benchmark::Counter::kIsRate);
    state.counters["threads/copy"] =
        static_cast<double>(threads) / static_cast<double>(state.iterations());
}
// Argument: idle threads kept by the pool (4: reused; 0: one thread per item).
BENCHMARK(BM_CopyTree)
    ->ArgName("idle_readers")
    ->Arg(4)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

}  // namespace
