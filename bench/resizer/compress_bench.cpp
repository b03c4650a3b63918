// The chunk compressors of the partition images on the bytes of data sets,
// cut into chunks of 256 KiB (the default chunk size), one thread, against
// `pigz -p 1 -1` on the same bytes in the same run:
//
//   compress_bench [benchmark flags] DIR...
//
// Each DIR is a data set (made by gen_data.py small|big|mixed). Its files, in
// path order, go back to back into one buffer of at most QVA_BENCH_MAX_MB
// (64) MiB, each file contributing at most its share (the buffer size over
// the number of files, at least 256 KiB), so that every kind of file of a
// set is in it.
//
//   BM_Pigz/SET     pigz -p 1 -1 over the buffer (a file in QVA_BENCH_TMP,
//                   else /dev/shm); the time is the child's processor time
//   BM_Compress/SET/ID  every chunk through CreateCompressor(ID): 1 the fast
//                   form, 2, 7 and 11 zlib levels 0, 5 and 9
//
// Rates are MB/s of input per processor second. Counters: "ratio" (output
// over input) and, for id 1, "x_pigz" (its rate over pigz's, > 1 is faster).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "resizer/library/compression.h"

extern char** environ;

namespace {

constexpr std::size_t kChunk = 256 * 1024;

struct DataSet {
    std::string name;
    std::vector<unsigned char> bytes;
    std::string file;  // the same bytes on disk, for pigz
};

std::vector<DataSet>& Sets() {
    static std::vector<DataSet> sets;
    return sets;
}
std::map<std::string, double>& PigzRates() {
    static std::map<std::string, double> rates;
    return rates;
}

std::string ScratchFolder() {
    const char* folder = std::getenv("QVA_BENCH_TMP");
    return folder != nullptr ? folder : "/dev/shm";
}

DataSet Load(const std::filesystem::path& root) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file() && !entry.is_symlink()) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    const char* maxMb = std::getenv("QVA_BENCH_MAX_MB");
    const std::size_t limit = (maxMb != nullptr ? std::strtoull(maxMb, nullptr, 10) : 64) << 20;
    const std::size_t share = files.empty() ? limit : std::max(kChunk, limit / files.size());
    DataSet set;
    set.name = root.filename().empty() ? root.parent_path().filename().string()
                                       : root.filename().string();
    for (const auto& path : files) {
        if (set.bytes.size() >= limit) {
            break;
        }
        std::ifstream in(path, std::ios::binary);
        std::vector<char> part(std::min(share, limit - set.bytes.size()));
        in.read(part.data(), static_cast<std::streamsize>(part.size()));
        set.bytes.insert(set.bytes.end(), part.begin(), part.begin() + in.gcount());
    }
    set.file = ScratchFolder() + "/compress_bench." + std::to_string(getpid()) + "." + set.name;
    std::ofstream(set.file, std::ios::binary)
        .write(reinterpret_cast<const char*>(set.bytes.data()),
               static_cast<std::streamsize>(set.bytes.size()));
    return set;
}

// Runs pigz over the set's file into out; the child's processor seconds, or
// a negative value when it failed.
double RunPigz(const DataSet& set, const std::string& out) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, set.file.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    char* argv[] = {const_cast<char*>("pigz"), const_cast<char*>("-p"), const_cast<char*>("1"),
                    const_cast<char*>("-1"), const_cast<char*>("-c"), nullptr};
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, "pigz", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return -1;
    }
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_Pigz(benchmark::State& state, const DataSet* set) {
    const std::string out = set->file + ".gz";
    double seconds = 0;
    for (auto _ : state) {
        const double used = RunPigz(*set, out);
        if (used < 0) {
            state.SkipWithError("pigz failed (is it installed?)");
            break;
        }
        state.SetIterationTime(used);
        seconds += used;
    }
    struct stat info{};
    if (stat(out.c_str(), &info) == 0 && !set->bytes.empty()) {
        state.counters["ratio"] = static_cast<double>(info.st_size) / set->bytes.size();
    }
    std::remove(out.c_str());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * set->bytes.size()));
    if (seconds > 0) {
        PigzRates()[set->name] = state.iterations() * set->bytes.size() / seconds;
    }
}

// Processor seconds of the calling thread.
double ThreadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void BM_Compress(benchmark::State& state, const DataSet* set,
                 resizer::compression_algorithm algorithm) {
    const auto compressor = resizer::CreateCompressor(algorithm);
    std::vector<unsigned char> out(compressor->MaxOutputSize(kChunk));
    std::size_t written = 0;
    const double started = ThreadSeconds();
    for (auto _ : state) {
        written = 0;
        for (std::size_t at = 0; at < set->bytes.size(); at += kChunk) {
            const auto length = static_cast<unsigned>(std::min(kChunk, set->bytes.size() - at));
            written += compressor->Process(set->bytes.data() + at, length, out.data(),
                                           static_cast<unsigned>(out.size()));
        }
        benchmark::DoNotOptimize(out.data());
    }
    const double seconds = ThreadSeconds() - started;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * set->bytes.size()));
    if (!set->bytes.empty()) {
        state.counters["ratio"] = static_cast<double>(written) / set->bytes.size();
    }
    const auto pigz = PigzRates().find(set->name);
    if (algorithm == resizer::compression_format::kFast && pigz != PigzRates().end()) {
        // Both rates in bytes per processor second.
        const double rate = state.iterations() * set->bytes.size() / seconds;
        state.counters["x_pigz"] = rate / pigz->second;
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s [benchmark flags] DATA_SET_DIR...\n", argv[0]);
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        Sets().push_back(Load(argv[i]));
    }
    for (const DataSet& set : Sets()) {
        benchmark::RegisterBenchmark(("BM_Pigz/" + set.name).c_str(), BM_Pigz, &set)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        for (resizer::compression_algorithm id : {1u, 2u, 7u, 11u}) {
            benchmark::RegisterBenchmark(("BM_Compress/" + set.name + "/" + std::to_string(id)).c_str(),
                                         BM_Compress, &set, id)
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const DataSet& set : Sets()) {
        std::remove(set.file.c_str());
    }
    return 0;
}
