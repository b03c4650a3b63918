// tree-copy: copies a tree with the advanced copy. The source's items are
// copied into DST, and the source's own owner, mode and times onto DST; both
// are opened as full paths through the tree of the whole machine (GUIFiles()).
//
//   tree-copy [-v] SRC DST      (--help for the usage)
//
// DST is created when it does not exist. Both paths are resolved (links too)
// before anything is made, and a DST that really lies inside SRC is refused.
// Files are synced to the disk once per batch, before they take their final
// names, not flushed one by one. -v lists each item before it is copied.
// Prints one summary line; exits 1 when the copy fails (with the path it was
// at and the engine's error text), 2 on wrong arguments.
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "common/event_log.h"
#include "file/advanced_copy.h"
#include "file/copy_reader_pool.h"
#include "file/machine_tree/unixtree.h"
#include "file/unix/file_name_encoding.h"
#include "tools/support/command_line.h"
#include "tools/support/describe_error.h"
#include "tools/support/real_path.h"

namespace {

std::string Native(const file_char_t* name) {
    const auto native = FileNameToNative(name);
    return native != nullptr ? std::string(native.get()) : std::string("?");
}

class report : public advanced_copy_callback {
  public:
    explicit report(bool verbose) : verbose_(verbose) {}

    void SetProcessed(long long processed) override { bytes = processed; }
    Responce OnError(ErrorState, const char16_t*) override { return RESPONCE_STOP; }
    void SetFileName(const file_char_t* path) override {
        ++items;
        current = Native(path);
        if (verbose_) {
            std::printf("  %s\n", current.c_str());
        }
    }

    long long bytes = 0;
    std::uint64_t items = 0;
    std::string current;  // the item being copied

  private:
    bool verbose_;
};

}  // namespace

int main(int argc, char** argv) {
    // Debug events (which link-safe call this kernel offers) are for tracing,
    // not for the person at the keyboard.
    Common::SetTraceLevel(Common::EventInformation);
    bool verbose = false;
    std::string source_arg;
    std::string target_arg;
    const tools::tool_usage usage = {
        .name = "tree-copy",
        .description =
            "Copies the tree SRC into DST with the engine's advanced copy, through the "
            "tree of the whole machine. DST is made when it does not exist; a DST "
            "that really lies inside SRC is refused. Exits 1 when the copy fails, 2 "
            "on wrong arguments.",
        .flags = {{.names = "-v,--verbose",
                   .help = "List each item before it is copied",
                   .value = &verbose}},
        .paths = {{.name = "SRC", .help = "The folder to copy", .value = &source_arg},
                  {.name = "DST", .help = "The folder to copy into", .value = &target_arg}},
    };
    if (const int status = tools::ParseCommandLine(usage, argc, argv); status >= 0) {
        return status;
    }
    // Both paths are resolved once, links and all, before anything is made:
    // a target reached through a link into the source is refused here.
    const std::string source = tools::RealPathOfExisting(source_arg);
    if (source.empty()) {
        std::fprintf(stderr, "tree-copy: %s: %s\n", source_arg.c_str(), std::strerror(errno));
        return 1;
    }
    const std::string target = tools::RealPathOfTarget(target_arg);
    if (target.empty()) {
        std::fprintf(stderr, "tree-copy: %s: %s\n", target_arg.c_str(), std::strerror(errno));
        return 1;
    }
    if (tools::RealPathInside(source, target)) {
        std::fprintf(stderr, "tree-copy: %s lies inside %s\n", target.c_str(), source.c_str());
        return 1;
    }
    if (::mkdir(target.c_str(), 0700) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "tree-copy: %s: %s\n", target_arg.c_str(), std::strerror(errno));
        return 1;
    }

    std::unique_ptr<rio_dir> machine(GUIFiles());
    std::unique_ptr<rio_dir> from(machine->OpenDir(FileNameFromNative(source.c_str()).get()));
    if (from == nullptr) {
        std::fprintf(stderr, "tree-copy: %s: %s\n", source.c_str(),
                     tools::DescribeError(machine->GetError()).c_str());
        return 1;
    }
    std::unique_ptr<rio_dir> to(machine->OpenDir(FileNameFromNative(target.c_str()).get()));
    if (to == nullptr) {
        std::fprintf(stderr, "tree-copy: %s: %s\n", target.c_str(),
                     tools::DescribeError(machine->GetError()).c_str());
        return 1;
    }
    report progress(verbose);
    bool rename_pending = false;
    const std::uint64_t threads = CopyReaderThreadsStarted();
    const auto start = std::chrono::steady_clock::now();
    const file_error error =
        AdvancedCopyDirs(from.get(), to.get(), true, rename_pending, &progress);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (error.Code() != 0) {
        // The item the copy was at when it failed; the source when it had none yet.
        const std::string& where = progress.current.empty() ? source : progress.current;
        std::fprintf(stderr, "tree-copy: %s: %s\n", where.c_str(),
                     tools::DescribeError(error).c_str());
    }
    std::printf("tree-copy: copied %" PRIu64
                " items of %s (%lld bytes) into %s in %.3f s with %" PRIu64 " reader thread(s)%s\n",
                progress.items, source.c_str(), progress.bytes, target.c_str(), seconds,
                CopyReaderThreadsStarted() - threads, error.Code() != 0 ? "; failed" : "");
    return error.Code() == 0 ? 0 : 1;
}
