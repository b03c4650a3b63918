// The 2.x chunk writer compressing on one and on all processors, against
// zlib's raw deflate (with the same CRC-32) of the same bytes on one core. The
// writer's runs report "vs_zlib": their input rate over zlib's at the same
// level, so 1.0 means one core's worth and the all-processor runs show the
// parallel efficiency.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "archive/stream2x/old_stream_writer.h"
#include "common/system.h"

namespace {

// One iteration handles 48 chunks of 1 MiB, 50331648 bytes. The writer gets each chunk in blocks
// of 66560 bytes: 15 full ones and a last one of 50176.
constexpr std::size_t kChunkSize = 1 << 20;
constexpr std::size_t kChunks = 48;
constexpr unsigned kBlock = 66560;

// Text-like bytes: words with random stretches, compressing about 3:1.
const std::vector<std::string>& Input() {
    static const std::vector<std::string> chunks = [] {
        static const char* const kWords[] = {"archive ", "volume ",    "header ", "item ",
                                             "chunk ",   "private ",   "qva ",    "backup ",
                                             "restore ", "container ", "node ",   "stream "};
        // The fixed seed gives the same bytes in every run. It must not be zero, as the xorshift
        // steps below would then yield zero for ever.
        std::uint32_t state = 2463534242u;
        auto next = [&state] {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            return state;
        };
        std::vector<std::string> out(kChunks);
        for (std::string& chunk : out) {
            chunk.reserve(kChunkSize);
            while (chunk.size() < kChunkSize) {
                // One draw in five adds 12 random letters, the others a word of 6.8 bytes on
                // average, so about 30% of the bytes are random.
                if (next() % 5 == 0) {
                    for (int i = 0; i < 12; ++i) {
                        chunk.push_back(static_cast<char>('a' + next() % 26));
                    }
                } else {
                    chunk += kWords[next() % 12];
                }
            }
            // The last append can overshoot by up to 11 bytes. The cut makes each chunk exactly
            // kChunkSize, which the byte counts of both benchmarks rely on.
            chunk.resize(kChunkSize);
        }
        return out;
    }();
    return chunks;
}

// Takes every byte and keeps none.
class null_file : public o_file {
  public:
    using o_file::Write;
    void Write(const void*, unsigned size, unsigned& put) override { put = size; }
};

// Bytes per second by level, stored by the zlib benchmark and looked up by the writer's. A
// repeated run overwrites its level's entry, so the latest rate stands.
std::map<int, double>& ZlibRates() {
    static std::map<int, double> rates;
    return rates;
}

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

void BM_ZlibDeflateOneCore(benchmark::State& state) {
    const int level = static_cast<int>(state.range(0));
    // Leaves room for a chunk that does not shrink, so that one deflate call with Z_FINISH can
    // take it whole. Each chunk overwrites the output of the one before.
    std::vector<unsigned char> out(deflateBound(nullptr, kChunkSize) + 64);
    double seconds = 0;
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (const std::string& chunk : Input()) {
            z_stream stream{};
            // Window bits of -15 mean raw deflate with a 32 KiB window and no zlib header or check
            // value, hence the separate CRC-32 below.
            deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
            const auto* in = reinterpret_cast<const Bytef*>(chunk.data());
            uLong crc = crc32(0, in, static_cast<uInt>(chunk.size()));
            benchmark::DoNotOptimize(crc);
            stream.next_in = const_cast<Bytef*>(in);
            stream.avail_in = static_cast<uInt>(chunk.size());
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            deflate(&stream, Z_FINISH);
            benchmark::DoNotOptimize(out.data());
            deflateEnd(&stream);
        }
        seconds += Seconds(std::chrono::steady_clock::now() - start);
        bytes += kChunkSize * kChunks;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    ZlibRates()[level] = static_cast<double>(bytes) / seconds;
}

void BM_OldStreamWriter(benchmark::State& state) {
    const auto level = static_cast<unsigned>(state.range(0));
    Archive::OldStreamOptions options;
    options.processors = static_cast<unsigned>(state.range(1));
    null_file file;
    double seconds = 0;
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // Creating, flushing and destroying the writer all fall inside the timed span, so starting
        // and ending its work counts against its rate.
        auto writer = Archive::CreateOldAsyncStream(&file, level, options);
        std::unique_ptr<Archive::FileWriter> chunk;
        for (const std::string& data : Input()) {
            if (writer->CreateChunk(chunk, 'g', nullptr).Code() != 0) {
                state.SkipWithError("CreateChunk failed");
                return;
            }
            for (std::size_t at = 0; at < data.size(); at += kBlock) {
                const auto piece =
                    static_cast<unsigned>(std::min<std::size_t>(kBlock, data.size() - at));
                auto block = chunk->CreateRawData(piece);
                std::memcpy(block->GetData(), data.data() + at, piece);
                chunk->Write(std::move(block));
            }
        }
        // The loop leaves the last chunk open. It is let go before Flush, so that the flush comes
        // after the last chunk has ended.
        chunk.reset();
        if (writer->Flush().Code() != 0) {
            state.SkipWithError("Flush failed");
            return;
        }
        writer.reset();
        seconds += Seconds(std::chrono::steady_clock::now() - start);
        bytes += kChunkSize * kChunks;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    const double rate = static_cast<double>(bytes) / seconds;
    // A lookup with find adds no entry: operator[] would insert a rate of 0 and the division would
    // give infinity. If zlib did not run at this level, as under a filter, the counter is left
    // out.
    const auto zlib = ZlibRates().find(static_cast<int>(level));
    if (zlib != ZlibRates().end()) {
        state.counters["vs_zlib"] = rate / zlib->second;
    }
    state.counters["threads"] = static_cast<double>(options.processors);
}

void WriterArguments(benchmark::internal::Benchmark* bench) {
    const auto all = static_cast<std::int64_t>(Common::GetNumberOfProcessors());
    // With 8 processors the runs are 1/1, 1/8, 6/1 and 6/8. The levels must be among those
    // BM_ZlibDeflateOneCore is registered with, or vs_zlib goes missing.
    for (const std::int64_t level : {1, 6}) {
        bench->Args({level, 1});
        bench->Args({level, all});
    }
}

// zlib first: the writer's runs divide by its rates.
BENCHMARK(BM_ZlibDeflateOneCore)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime();
// Elapsed time is the measure here, because processor time of the calling thread would leave out
// compression done on other threads.
BENCHMARK(BM_OldStreamWriter)
    ->Apply(WriterArguments)
    ->ArgNames({"level", "processors"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
