// The walk a backup makes through the local tree: every folder listed, every
// item's status read (size, times, mode, owner), every file opened by its
// listing and read. The tree: 100 folders of 100 files of 100 bytes, placed
// 8 folders deep, so that work done by full path pays for the depth and work
// done relative to the held folder does not. Reported: the time of one walk
// and items per second.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "file/dir_iterator.h"
#include "file/unix/posix_dir.h"

namespace {

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 100;
constexpr int kDepth = 8;
constexpr std::size_t kFileSize = 100;

// The scratch folder with the tree, made once, removed at exit.
class scratch_tree {
  public:
    scratch_tree() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base != nullptr && base[0] == '/' ? base : "/tmp") + "/walk_bench.XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            return;
        }
        root_ = pattern;
        std::string top = root_;
        for (int level = 0; level < kDepth; ++level) {
            top += "/level-" + std::to_string(level);
            ::mkdir(top.c_str(), 0755);
        }
        top_ = top;
        const std::string contents(kFileSize, 'w');
        for (int folder = 0; folder < kFolders; ++folder) {
            const std::string dir = top + "/folder-" + std::to_string(folder);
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
    bool Ready() const { return !top_.empty(); }
    const std::string& Top() const { return top_; }

  private:
    std::string root_;
    std::string top_;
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
