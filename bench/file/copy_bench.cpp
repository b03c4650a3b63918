// The advanced copy of a tree of 10,000 small files (100 folders of 100 files
// of 100 bytes). Reported: the time of one copy, files per second, and the
// reader threads each copy started (none: items this small are copied on the
// caller's thread).
//
// The files are made durable by one sync of the volume per batch, or, for
// comparison, by a flush (fsync) per file; set TMPDIR to a memory file system
// (/dev/shm) to see the copy's own cost without the disk's.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "bench/support/file_tree.h"
#include "file/advanced_copy.h"
#include "file/copy_reader_pool.h"
#include "file/unix/posix_dir.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 100;
constexpr int kFiles = kFolders * kFilesPerFolder;
constexpr std::size_t kFileSize = 100;

// The scratch folder with the source tree, made once, removed at exit.
class scratch_tree {
  public:
    scratch_tree() : ready_(bench::MakeFileTree(Source(), kFolders, kFilesPerFolder, kFileSize)) {}

    // The whole tree was made.
    bool Ready() const { return ready_; }
    std::string Source() const { return dir_ / "source"; }
    std::string Target(int run) const { return dir_ / ("target-" + std::to_string(run)); }

  private:
    test::TempDir dir_{"copy_bench"};
    bool ready_;
};

const scratch_tree& Tree() {
    static const scratch_tree tree;
    return tree;
}

void BM_CopyTree(benchmark::State& state) {
    const scratch_tree& tree = Tree();
    if (!tree.Ready()) {
        state.SkipWithError("the source tree could not be made");
        return;
    }
    const file_durability durability =
        state.range(0) != 0 ? file_durability::caller_syncs : file_durability::flush_each_file;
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
        const file_error error =
            AdvancedCopyDirs(&from, &to, true, rename_pending, nullptr, durability);

        state.PauseTiming();
        threads += CopyReaderThreadsStarted() - before;
        if (error.Code() != 0) {
            state.SkipWithError("AdvancedCopyDirs failed");
        }
        std::error_code ignored;
        std::filesystem::remove_all(target, ignored);
        state.ResumeTiming();
    }
    state.counters["files/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFiles,
                                                   benchmark::Counter::kIsRate);
    state.counters["threads/copy"] =
        static_cast<double>(threads) / static_cast<double>(state.iterations());
}
// Argument: one sync per run (1) against a flush per file (0).
BENCHMARK(BM_CopyTree)
    ->ArgName("sync_per_run")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

}  // namespace
