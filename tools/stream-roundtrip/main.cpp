// stream-roundtrip: copies a tree through per-file backup streams. Every item
// of SRC is written as a stream by BackupFile and restored from it under DST
// by RestoreFile, both through the engine's local tree (OSFiles()).
//
//   stream-roundtrip [-v] SRC DST      (--help for the usage)
//
// DST must not exist; it is created: built under a temporary name beside it,
// synced to the disk once, then renamed. Both paths are resolved (links too)
// before anything is made, and a DST that really lies inside SRC is refused.
// -v lists each item, with the size of its stream, once it is restored.
// Exits 1 when an item fails (each failure is printed with its path, relative
// to SRC, and the engine's error text), 2 on wrong arguments.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "common/event_log.h"
#include "tools/support/command_line.h"
#include "tools/support/describe_error.h"
#include "tools/support/item_kind.h"
#include "tools/support/real_path.h"
#include "tree_roundtrip.h"

int main(int argc, char** argv) {
    // Debug events (which link-safe call this kernel offers) are for tracing,
    // not for the person at the keyboard.
    Common::SetTraceLevel(Common::EventInformation);
    bool verbose = false;
    std::string source;
    std::string target;
    const tools::tool_usage usage = {
        .name = "stream-roundtrip",
        .description =
            "Copies the tree SRC to DST through per-file backup streams: every item is "
            "backed up into a stream and restored from it. DST must not exist; a DST "
            "that really lies inside SRC is refused. Exits 1 when an item fails, 2 on "
            "wrong arguments.",
        .flags = {{.names = "-v,--verbose",
                   .help = "List each item, with the size of its stream, once it is restored",
                   .value = &verbose}},
        .paths = {{.name = "SRC", .help = "The folder to copy", .value = &source},
                  {.name = "DST",
                   .help = "Where the copy is made (must not exist)",
                   .value = &target}},
    };
    if (const int status = tools::ParseCommandLine(usage, argc, argv); status >= 0) {
        return status;
    }
    {
        // Said here in words; the copy refuses it as well.
        const std::string real_source = tools::RealPathOfExisting(source);
        const std::string real_target = tools::RealPathOfTarget(target);
        if (!real_source.empty() && !real_target.empty() &&
            tools::RealPathInside(real_source, real_target)) {
            std::fprintf(stderr, "stream-roundtrip: %s lies inside %s\n", real_target.c_str(),
                         real_source.c_str());
            return 1;
        }
    }

    tree_roundtrip copy(
        [verbose](const std::string& path, file_type type, std::uint64_t stream_bytes,
                  bool hard_link) {
            if (verbose && hard_link) {
                std::printf("  %-8s %10s               %s\n", "hardlink", "", path.c_str());
            } else if (verbose) {
                std::printf("  %-8s %10" PRIu64 " stream bytes  %s\n", tools::KindName(type), stream_bytes,
                            path.c_str());
            }
        },
        [](const std::string& path, const file_error& error) {
            std::fprintf(stderr, "stream-roundtrip: %s: %s\n", path.c_str(),
                         tools::DescribeError(error).c_str());
        });
    const bool ok = copy.Run(source, target);
    const roundtrip_counts& counts = copy.Counts();
    const std::uint64_t items =
        counts.files + counts.folders + counts.links + counts.others + counts.hard_links;
    std::printf("stream-roundtrip: backed up %" PRIu64 " items of %s as %" PRIu64
                " bytes of streams and restored them under %s: %" PRIu64 " files (%" PRIu64
                " bytes), %" PRIu64 " folders, %" PRIu64 " symlinks, %" PRIu64
                " other items, %" PRIu64 " hard links; %" PRIu64 " failures\n",
                items, source.c_str(), counts.stream_bytes, target.c_str(), counts.files,
                counts.data_bytes, counts.folders, counts.links, counts.others, counts.hard_links,
                counts.failures);
    return ok ? 0 : 1;
}
