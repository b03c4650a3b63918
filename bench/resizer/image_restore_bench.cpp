// Reading stored partitions back: a restore through the reader onto a device
// that drops what it is given, and reads through the device the reader hands
// out (the path a mounted partition takes), on a forged partition of
// QVA_BENCH_IMAGE_MB (default 64) MiB in memory: a quarter of its 4 KiB blocks
// zeros (not stored), half text-like, a quarter random bytes; chunks of 256
// KiB (64 blocks of 8 sectors), the fast compression.
//
//   image_restore_bench [benchmark flags]
//
//   BM_RestorePartition   RestorePartition; counter "pipeline_MiB": the
//                         highest resident memory during a run above the level
//                         before it (peak reset through /proc/self/clear_refs),
//                         i.e. the restore pipeline's queued and in-flight jobs
//                         and its workers' stacks
//   BM_ReadWhole/KiB      the whole partition in reads of KiB
//   BM_ReadRandom4K       4 KiB reads at random block positions, as many as the
//                         partition has blocks
//
// Rates are MB/s of partition bytes (zeros included) per second of real time.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "resizer/backup/image_reader.h"
#include "tests/file/memory_file.h"
#include "tests/support/image_forge.h"

namespace {

class DropDisk : public Fdisk::SimpleDisk {
  public:
    explicit DropDisk(std::uint64_t sectors) {
        SetSectorSize(512);
        SetMaxAbsSector(sectors - 1);
    }
    Common::Error IoOp(Fdisk::DiskOp, std::uint64_t, void*, std::uint64_t) override {
        return Common::Success;
    }
};

std::uint64_t ImageBytes() {
    const char* mb = std::getenv("QVA_BENCH_IMAGE_MB");
    const std::uint64_t value = mb != nullptr ? std::strtoull(mb, nullptr, 10) : 64;
    return (value == 0 ? 64 : value) << 20;
}

struct Forged {
    Forged() {
        const std::uint64_t bytes = ImageBytes();
        std::string image(bytes, '\0');
        std::mt19937_64 random(42);
        const char* words[] = {"alpha ", "beta ", "gamma ", "delta ", "restore ", "chunk ",
                               "\n", "partition ", "sector "};
        for (std::uint64_t at = 0; at < bytes; at += 4096) {
            const unsigned kind = static_cast<unsigned>(random() % 4);
            char* block = image.data() + at;
            if (kind == 0) {
                continue;
            }
            if (kind == 3) {
                for (unsigned i = 0; i < 4096; i += 8) {
                    const std::uint64_t value = random();
                    std::memcpy(block + i, &value, 8);
                }
                continue;
            }
            for (unsigned i = 0; i < 4096;) {
                const char* word = words[random() % 9];
                const std::size_t n = std::min<std::size_t>(std::strlen(word), 4096 - i);
                std::memcpy(block + i, word, n);
                i += static_cast<unsigned>(n);
            }
        }
        test_support::ImageForge forge;
        forge.AddPoint(1700000000, 0, "bench", 0);
        test_support::ForgedPartition p;
        p.geometry.block_size = 8;
        p.geometry.chunk_blocks = 64;
        p.image = std::move(image);
        forge.AddPartition(p);
        sectors = bytes / 512;
        const Common::Error error = BackupImageReader::Create(
            std::make_unique<file_test::memory_file>(forge.Finish()), &reader);
        if (error.Code() != 0) {
            std::abort();
        }
    }
    std::unique_ptr<BackupImageReader> reader;
    std::uint64_t sectors = 0;
};

Forged& Shared() {
    static Forged forged;
    return forged;
}

long StatusKiB(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) {
            return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
        }
    }
    return 0;
}

void BM_RestorePartition(benchmark::State& state) {
    Forged& forged = Shared();
    DropDisk disk(forged.sectors);
    long worst = 0;
    for (auto _ : state) {
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = StatusKiB("VmRSS:");
        resizer::PartitionParameters target;
        target.disk = &disk;
        target.sector_count = static_cast<std::uint32_t>(forged.sectors);
        if (forged.reader->RestorePartition(1, target, {}).Code() != 0) {
            state.SkipWithError("restore failed");
            break;
        }
        worst = std::max(worst, StatusKiB("VmHWM:") - before);
    }
    state.counters["pipeline_MiB"] = static_cast<double>(worst) / 1024.0;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * forged.sectors * 512));
}
BENCHMARK(BM_RestorePartition)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadWhole(benchmark::State& state) {
    Forged& forged = Shared();
    auto device = forged.reader->GetVirtualPartition(1);
    const std::uint64_t count = static_cast<std::uint64_t>(state.range(0)) * 2;
    std::string buffer(count * 512, '\0');
    for (auto _ : state) {
        for (std::uint64_t s = 0; s + count <= forged.sectors; s += count) {
            if (device->IoOp(Fdisk::DISK_OP_READ, s, buffer.data(), count).Code() != 0) {
                state.SkipWithError("read failed");
                return;
            }
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * forged.sectors * 512));
}
BENCHMARK(BM_ReadWhole)->Arg(4)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadRandom4K(benchmark::State& state) {
    Forged& forged = Shared();
    auto device = forged.reader->GetVirtualPartition(1);
    std::mt19937_64 random(7);
    const std::uint64_t blocks = forged.sectors / 8;
    std::string buffer(4096, '\0');
    for (auto _ : state) {
        for (std::uint64_t i = 0; i < blocks; ++i) {
            const std::uint64_t block = random() % blocks;
            if (device->IoOp(Fdisk::DISK_OP_READ, block * 8, buffer.data(), 8).Code() != 0) {
                state.SkipWithError("read failed");
                return;
            }
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * forged.sectors * 512));
}
BENCHMARK(BM_ReadRandom4K)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
