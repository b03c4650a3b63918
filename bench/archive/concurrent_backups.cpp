// Backups side by side in one process against one backup of the same trees:
//
//   concurrent_backups [-l LEVEL] [-r RUNS] OUT_DIR SOURCE...
//
// "apart": one backup per SOURCE, all at once, each on a thread of its own,
// each into its own archive OUT_DIR/apartN.qva; "together": one backup of
// every SOURCE into OUT_DIR/together.qva. Both run RUNS times, alternated,
// and the median counts. Prints each one's wall and processor seconds and
// MB/s of input, the peak RSS of the process, and the throughput of "apart"
// over that of "together" (the goal: at least 0.8). The archives are removed
// after each run.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "archive/backup/backuper.h"
#include "archive/open/creator.h"
#include "archive/select/sel_dir.h"
#include "backup/archive_writer.h"
#include "file/machine_tree/unixtree.h"
#include "file/unix/file_name_encoding.h"
#include "file/unix/os_files.h"

namespace {

std::u16string Wide(const std::string& text) {
    const auto wide = FileNameFromNative(text.c_str());
    return wide != nullptr ? std::u16string(wide.get()) : std::u16string();
}

// Counts the processor time of all threads of the process, finished ones included, so it can
// exceed the wall time when backups run in parallel.
double ProcessorSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The root must be a directory, as the iterator throws for anything else. Links are left out
// explicitly because is_regular_file follows them: a link to a large file would otherwise add the
// size of its target.
std::uint64_t TreeBytes(const std::string& root) {
    std::uint64_t bytes = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_symlink() && entry.is_regular_file()) {
            bytes += entry.file_size();
        }
    }
    return bytes;
}

// One backup of the sources into OUT_DIR/name; false with a message on failure.
bool Backup(const std::string& outDir, const std::string& name,
            const std::vector<std::string>& sources, unsigned level) {
    // Each call has its own tree, selection, folder and archive file, so parallel calls do not
    // share these objects. They are declared in order of use, which destroys each one before those
    // it was built from.
    std::unique_ptr<rio_dir> machine(GUIFiles());
    std::list<std::u16string> included;
    for (const std::string& source : sources) {
        included.push_back(Wide(source));
    }
    Common::Error error;
    std::unique_ptr<i_dir> source = Archive::CreateSelectedDir(machine.get(), included, {}, &error);
    if (source == nullptr) {
        std::fprintf(stderr, "cannot select the sources: %u\n", error.Code());
        return false;
    }
    std::unique_ptr<i_dir> folder(OSFiles()->OpenDir(Wide(outDir).c_str()));
    // A folder that does not open and one without this kind of access both end in a null place and
    // share one message.
    std::unique_ptr<rio_dir> place(folder != nullptr ? folder->OpenRIODir() : nullptr);
    if (place == nullptr) {
        std::fprintf(stderr, "cannot open %s\n", outDir.c_str());
        return false;
    }
    std::unique_ptr<o_file> file =
        CreateMultiFileArchive(place.get(), Wide(name).c_str(), nullptr, {});
    if (file == nullptr || file->Bad()) {
        std::fprintf(stderr, "cannot create %s\n", name.c_str());
        return false;
    }
    auto creator = Archive::Create(file.get(), Archive::CreateStruct{u"", level}, &error);
    if (error.Code() != 0) {
        std::fprintf(stderr, "cannot start %s: %u\n", name.c_str(), error.Code());
        return false;
    }
    Archive::BackupPlan plan = creator->PrepareBackup();
    // What CreateBackuper returns is a temporary that lives until the end of this statement, hence
    // still during Get(). Splitting the chain would need a variable that keeps it.
    error = Archive::CreateBackuper(plan, source.get(), 0, nullptr)->Execute().Get();
    if (error.Code() == 0) {
        // Writing can still fail in the flush, so the file is checked once more; otherwise an
        // incomplete archive would count as a good run. The flush also belongs to the measured
        // time.
        file->Flush();
        if (file->Bad()) {
            error = file->GetError();
        }
    }
    if (error.Code() != 0) {
        std::fprintf(stderr, "backup %s failed: %u\n", name.c_str(), error.Code());
        return false;
    }
    return true;
}

struct Timing {
    double wall = 0;
    double processor = 0;
};

template <class Body>
Timing Measure(Body body) {
    // The processor clock is read outside the two wall clock readings, so that reading it does not
    // lengthen the wall time.
    const double cpu0 = ProcessorSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    body();
    const auto t1 = std::chrono::steady_clock::now();
    return {std::chrono::duration<double>(t1 - t0).count(), ProcessorSeconds() - cpu0};
}

// Goes by the extension instead of the names given in main. That catches numbered volumes too, but
// also any other .qva file lying directly in the folder.
void Clean(const std::string& outDir) {
    for (const auto& entry : std::filesystem::directory_iterator(outDir)) {
        if (entry.path().extension() == ".qva") {
            std::filesystem::remove(entry.path());
        }
    }
}

// Sorts a copy by wall time and returns one whole run, so the processor time belongs to that run
// and is no median of its own. Of three runs it takes the second, of four the third. The list must
// not be empty.
Timing Median(std::vector<Timing> runs) {
    std::sort(runs.begin(), runs.end(),
              [](const Timing& a, const Timing& b) { return a.wall < b.wall; });
    return runs[runs.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    unsigned level = 2;
    int runs = 3;
    int option = 0;
    while ((option = ::getopt(argc, argv, "l:r:")) != -1) {
        if (option == 'l') {
            level = static_cast<unsigned>(std::atoi(optarg));
        } else if (option == 'r') {
            // Zero, a negative number or text without a number becomes 1, which guarantees Median
            // at least one run.
            runs = std::max(1, std::atoi(optarg));
        } else {
            std::fprintf(stderr, "usage: %s [-l LEVEL] [-r RUNS] OUT_DIR SOURCE...\n", argv[0]);
            return 2;
        }
    }
    if (argc - optind < 2) {
        std::fprintf(stderr, "usage: %s [-l LEVEL] [-r RUNS] OUT_DIR SOURCE...\n", argv[0]);
        return 2;
    }
    const std::string outDir = std::filesystem::absolute(argv[optind]).string();
    std::vector<std::string> sources;
    std::uint64_t bytes = 0;
    for (int i = optind + 1; i < argc; ++i) {
        // With /data as the current directory, "./x/../src" becomes "/data/src". The sizes are
        // summed up here, before any timing starts.
        sources.push_back(std::filesystem::absolute(argv[i]).lexically_normal().string());
        bytes += TreeBytes(sources.back());
    }
    std::vector<Timing> apart;
    std::vector<Timing> together;
    // Atomic because the backup threads of one run may set it at the same time. A failed run still
    // adds its timing, but main returns before the medians are taken.
    std::atomic<bool> failed{false};
    for (int run = 0; run < runs && !failed; ++run) {
        together.push_back(Measure([&] {
            if (!Backup(outDir, "together.qva", sources, level)) {
                failed = true;
            }
        }));
        // Outside Measure, so that deleting is not timed, and before the next backup, so that it
        // does not meet these archives.
        Clean(outDir);
        apart.push_back(Measure([&] {
            std::vector<std::thread> threads;
            for (std::size_t i = 0; i < sources.size(); ++i) {
                // The index is captured by value because the loop moves on while the thread
                // starts. The references stay valid since all threads are joined below.
                threads.emplace_back([&, i] {
                    if (!Backup(outDir, "apart" + std::to_string(i) + ".qva", {sources[i]},
                                level)) {
                        failed = true;
                    }
                });
            }
            // Joining inside the measured body makes the wall time that of the slowest backup.
            for (std::thread& thread : threads) {
                thread.join();
            }
        }));
        Clean(outDir);
    }
    if (failed) {
        return 1;
    }
    // The peak covers the whole process with all runs of both kinds, so it cannot be assigned to
    // one of them.
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const Timing a = Median(apart);
    const Timing t = Median(together);
    const double mb = static_cast<double>(bytes) / 1e6;
    std::printf("| run | sources | MB | wall s | processor s | MB/s |\n|---|---:|---:|---:|---:|---:|\n");
    std::printf("| together (one backup) | %zu | %.0f | %.2f | %.2f | %.1f |\n", sources.size(), mb,
                t.wall, t.processor, mb / t.wall);
    std::printf("| apart (%zu backups at once) | %zu | %.0f | %.2f | %.2f | %.1f |\n",
                sources.size(), sources.size(), mb, a.wall, a.processor, mb / a.wall);
    // Both kinds read the same bytes, so the throughput ratio is the inverse ratio of the wall
    // times: 10 s together and 12.5 s apart give 0.80. ru_maxrss is in KiB on Linux, hence the
    // division by 1024.
    std::printf("apart / together throughput: %.2f (goal 0.80); peak RSS %.0f MiB; level %u; "
                "median of %d\n",
                t.wall / a.wall, static_cast<double>(usage.ru_maxrss) / 1024.0, level, runs);
    return 0;
}
