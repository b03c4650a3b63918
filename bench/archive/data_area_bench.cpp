// The data area's writer and readers on the bytes of a set of files, sent the
// way a backup sends them: one kind-4 chunk per file, in blocks of 16 KiB.
//
//   BM_Write/level/codec  all files through CreateAsyncStream on every
//                         processor into a file that keeps nothing
//   BM_Read/level/codec   every file read back from its stored position
//                         through the readers, in reads of 16 KiB, from an
//                         area written at level
//
// codec: 0 the default choice, 1 zlib only, 2 ISA-L (where the build has it).
// Rates are MB/s of the files' bytes. Counters: "ratio" (area size over input
// size), "pipeline_MB" (the highest memory the writer's three budgets held
// together), "cpu_s" (processor seconds of all threads, which a busy machine
// changes less than the elapsed time) and "peak_rss_MB" (of the process, the
// input included).
//
// The input is QVA_BENCH_DATA, the files' contents back to back, with
// QVA_BENCH_DATA.sizes listing each file's size on its own line
// (bench/archive/data_area_vs_pigz.sh makes both); without it, 64 MiB of
// made-up files. QVA_BENCH_LEVELS ("1,3,9") and QVA_BENCH_CODECS ("0") pick
// the runs; codecs: 0 the default, 1 zlib, 2 ISA-L, 3 libdeflate.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "archive/data_area/async_writer.h"
#include "archive/format/utility.h"
#include "archive/item_data/readers_factory.h"
#include "file/backup_stream.h"

namespace {

constexpr unsigned kBlock = backup_stream::kDataBlockSize;

struct Input {
    std::string bytes;
    std::vector<std::size_t> sizes;
};

Input MadeUp() {
    Input input;
    std::mt19937_64 rng(1);
    static const char* const kWords[] = {"archive ", "volume ",  "header ", "item ",
                                         "chunk ",   "private ", "qva ",    "backup "};
    while (input.bytes.size() < (64u << 20)) {
        const std::size_t size = std::min<std::size_t>(std::exp2(6 + rng() % 150 / 10.0), 1 << 22);
        const bool text = rng() % 4 != 0;
        for (std::size_t i = 0; i < size; ++i) {
            input.bytes.push_back(text ? kWords[rng() % 8][i % 4] : static_cast<char>(rng()));
        }
        input.sizes.push_back(size);
    }
    return input;
}

const Input& Files() {
    static const Input input = [] {
        const char* path = std::getenv("QVA_BENCH_DATA");
        if (path == nullptr) {
            return MadeUp();
        }
        Input loaded;
        std::ifstream data(path, std::ios::binary | std::ios::ate);
        loaded.bytes.resize(static_cast<std::size_t>(data.tellg()));
        data.seekg(0);
        data.read(loaded.bytes.data(), static_cast<std::streamsize>(loaded.bytes.size()));
        std::ifstream sizes(std::string(path) + ".sizes");
        std::size_t total = 0;
        for (std::size_t size = 0; sizes >> size;) {
            loaded.sizes.push_back(size);
            total += size;
        }
        if (total != loaded.bytes.size()) {
            std::fprintf(stderr, "%s: the sizes do not add up to the data\n", path);
            std::exit(1);
        }
        return loaded;
    }();
    return input;
}

// Keeps nothing, or everything.
class sink_file : public o_file {
  public:
    explicit sink_file(bool keep) : keep_(keep) {}
    using o_file::Write;
    void Write(const void* data, unsigned size, unsigned& put) override {
        if (keep_) {
            bytes_.append(static_cast<const char*>(data), size);
        }
        count_ += size;
        put = size;
    }
    std::string bytes_;
    std::uint64_t count_ = 0;

  private:
    bool keep_;
};

class memory_file : public ri_file {
  public:
    explicit memory_file(const std::string& bytes) : bytes_(bytes) {}
    using i_file::Read;
    void Read(void* buffer, unsigned size, unsigned& got) override {
        const std::size_t left = at_ < bytes_.size() ? bytes_.size() - at_ : 0;
        got = static_cast<unsigned>(std::min<std::size_t>(size, left));
        std::memcpy(buffer, bytes_.data() + at_, got);
        at_ += got;
    }
    file_off_t Seek(file_off_t position) override {
        at_ = static_cast<std::size_t>(position);
        return position;
    }
    file_off_t SeekRel(file_off_t offset) override {
        return Seek(static_cast<file_off_t>(at_) + offset);
    }
    file_off_t SeekEnd(file_off_t offset) override {
        return Seek(static_cast<file_off_t>(bytes_.size()) + offset);
    }

  private:
    const std::string& bytes_;
    std::size_t at_ = 0;
};

Archive::Codec CodecOf(std::int64_t arg) {
    switch (arg) {
        case 1:
            return Archive::Codec::Zlib;
        case 2:
            return Archive::Codec::Isal;
        case 3:
            return Archive::Codec::Libdeflate;
        default:
            return Archive::Codec::Best;
    }
}

double PeakRssMB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Processor time of every thread of the process so far, in seconds.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Writes every file as one chunk; false on a failure.
bool WriteArea(o_file& file, unsigned level, Archive::Codec codec,
               std::vector<Archive::ComplexOffset>* positions, Archive::DataAreaMemory* memory) {
    Archive::AsyncStreamOptions options;
    options.codec = codec;
    options.memory_report = memory;
    auto writer = Archive::CreateAsyncStream(&file, level, options);
    const Input& input = Files();
    if (positions != nullptr) {
        positions->assign(input.sizes.size(), Archive::ComplexOffset());
    }
    std::unique_ptr<Archive::FileWriter> chunk;
    const char* at = input.bytes.data();
    for (std::size_t i = 0; i < input.sizes.size(); ++i) {
        Archive::ComplexOffset* position = positions != nullptr ? &(*positions)[i] : nullptr;
        if (writer->CreateChunk(chunk, CHUNK_FILE_DATA, position).Code() != 0) {
            return false;
        }
        for (std::size_t left = input.sizes[i]; left != 0;) {
            const auto piece = static_cast<unsigned>(std::min<std::size_t>(left, kBlock));
            auto block = chunk->CreateRawData(kBlock);
            std::memcpy(block->GetData(), at, piece);
            block->SetLength(piece);
            chunk->Write(std::move(block));
            at += piece;
            left -= piece;
        }
    }
    chunk.reset();
    return Archive::Utility::MarkEndOfData(*writer).Code() == 0 && writer->Flush().Code() == 0;
}

void BM_Write(benchmark::State& state) {
    const auto level = static_cast<unsigned>(state.range(0));
    const Archive::Codec codec = CodecOf(state.range(1));
    const Input& input = Files();
    std::uint64_t area = 0;
    Archive::DataAreaMemory memory;
    double cpu = 0;
    for (auto _ : state) {
        const double start = CpuSeconds();
        sink_file file(false);
        if (!WriteArea(file, level, codec, nullptr, &memory)) {
            state.SkipWithError("the writer failed");
            return;
        }
        cpu += CpuSeconds() - start;
        area = file.count_;
    }
    state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.bytes.size()));
    state.counters["ratio"] = static_cast<double>(area) / static_cast<double>(input.bytes.size());
    state.counters["pipeline_MB"] =
        static_cast<double>(memory.queue + memory.input + memory.file) / (1 << 20);
    state.counters["peak_rss_MB"] = PeakRssMB();
}

struct Written {
    std::string bytes;
    std::vector<Archive::ComplexOffset> positions;
};

const Written& Area(unsigned level) {
    static std::map<unsigned, Written> areas;
    Written& area = areas[level];
    if (area.bytes.empty()) {
        sink_file file(true);
        if (!WriteArea(file, level, Archive::Codec::Best, &area.positions, nullptr)) {
            std::fprintf(stderr, "the writer failed\n");
            std::exit(1);
        }
        area.bytes = std::move(file.bytes_);
    }
    return area;
}

void BM_Read(benchmark::State& state) {
    const auto level = static_cast<unsigned>(state.range(0));
    const Archive::Codec codec = CodecOf(state.range(1));
    const Input& input = Files();
    const Written& area = Area(level);
    std::vector<char> buffer(kBlock);
    double cpu = 0;
    for (auto _ : state) {
        const double start = CpuSeconds();
        memory_file file(area.bytes);
        Archive::CachedFile cache(&file);
        Archive::NewReadersFactory factory(cache, codec);
        std::uint64_t total = 0;
        for (const Archive::ComplexOffset& position : area.positions) {
            auto reader = factory.GetReader(position, 0);
            char id = 0;
            auto chunk = reader != nullptr ? reader->NextChunk(id) : nullptr;
            if (chunk == nullptr || chunk->Bad()) {
                state.SkipWithError("a chunk could not be read");
                return;
            }
            unsigned got = 0;
            do {
                chunk->Read(buffer.data(), kBlock, got);
                total += got;
            } while (got != 0);
        }
        if (total != input.bytes.size()) {
            state.SkipWithError("the chunks read back are not the files");
            return;
        }
        cpu += CpuSeconds() - start;
    }
    state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.bytes.size()));
    state.counters["peak_rss_MB"] = PeakRssMB();
}

std::vector<std::int64_t> ListOf(const char* name, const char* fallback) {
    const char* text = std::getenv(name);
    std::stringstream list(text != nullptr ? text : fallback);
    std::vector<std::int64_t> values;
    for (std::string item; std::getline(list, item, ',');) {
        values.push_back(std::stoll(item));
    }
    return values;
}

void Arguments(benchmark::internal::Benchmark* bench) {
    for (const std::int64_t codec : ListOf("QVA_BENCH_CODECS", "0")) {
        for (const std::int64_t level : ListOf("QVA_BENCH_LEVELS", "1,3,9")) {
            bench->Args({level, codec});
        }
    }
}

BENCHMARK(BM_Write)
    ->Apply(Arguments)
    ->ArgNames({"level", "codec"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_Read)
    ->Apply(Arguments)
    ->ArgNames({"level", "codec"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
