// The walk a backup makes through the local tree: every folder listed, every
// item's status read (size, times, mode, owner), every file opened by its
// listing and read. The tree: 100 folders of 100 files of 100 bytes, placed
// 8 folders deep, so that work done by full path pays for the depth and work
// done relative to the held folder does not. Reported: the time of one walk
// and items per second.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/support/file_tree.h"
#include "file/dir_iterator.h"
#include "file/unix/posix_dir.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 100;
constexpr int kDepth = 8;
constexpr std::size_t kFileSize = 100;

// The scratch folder with the tree, made once, removed at exit.
class scratch_tree {
  public:
    scratch_tree() : top_(Deep(dir_.Path())) {
        ready_ = bench::MakeFileTree(top_, kFolders, kFilesPerFolder, kFileSize);
    }
    bool Ready() const { return ready_; }
    const std::string& Top() const { return top_; }

  private:
    // The folder kDepth levels below root.
    static std::string Deep(const std::string& root) {
        std::string top = root;
        for (int level = 0; level < kDepth; ++level) {
            top += "/level-" + std::to_string(level);
        }
        return top;
    }

    test::TempDir dir_{"walk_bench"};
    std::string top_;
    bool ready_ = false;
};

const scratch_tree& Tree() {
    static const scratch_tree tree;
    return tree;
}

// Items seen; false when anything failed.
bool Walk(i_dir& dir, long long& items) {
    std::unique_ptr<i_dir::iterator> item(dir.GetIterator());
    if (item == nullptr) {
        return false;
    }
    char buffer[4096];
    for (; item->Good(); item->Next()) {
        ++items;
        benchmark::DoNotOptimize(item->Size() + item->ModificationTime() + item->AccessTime() +
                                 item->UnixPermissions() + item->OwnerID());
        if (item->FileType() == FILE_TYPE_DIRECTORY) {
            std::unique_ptr<i_dir> sub(dir.OpenDir(item.get()));
            if (sub == nullptr || !Walk(*sub, items)) {
                return false;
            }
            continue;
        }
        std::unique_ptr<i_file> file(dir.OpenI(item.get(), true));
        if (file == nullptr) {
            return false;
        }
        unsigned got = 0;
        file->Read(buffer, sizeof buffer, got);
        benchmark::DoNotOptimize(got);
    }
    return item->Empty();
}

void BM_WalkTree(benchmark::State& state) {
    if (!Tree().Ready()) {
        state.SkipWithError("cannot make the scratch tree");
        return;
    }
    long long items = 0;
    for (auto _ : state) {
        posix_dir top(Tree().Top());
        if (!Walk(top, items)) {
            state.SkipWithError("the walk failed");
            return;
        }
    }
    state.counters["items/s"] =
        benchmark::Counter(static_cast<double>(items), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WalkTree)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
