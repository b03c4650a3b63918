// Writing an archive through the multi-volume writer into a local folder: the
// stream goes in pieces of 1 MiB (the archive format's blocks are smaller) and
// the final Flush syncs the volume to the disk, as `dd conv=fsync` does.
// writer_vs_dd.sh beside this file runs dd on the same folder in the same run
// and prints the ratio.
//
// QVA_BENCH_DIR: the folder (default: TMPDIR, else /tmp); QVA_BENCH_BYTES: the
// archive size (default 2 GiB). Reported: the time of one archive, bytes per
// second.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "backup/archive_writer.h"
#include "file/unix/os_files.h"
#include "tests/support/temp_dir.h"

namespace {

// QVA_BENCH_DIR when it is an absolute path; empty: the scratch folder's default.
std::string Folder() {
    const char* value = std::getenv("QVA_BENCH_DIR");
    return value != nullptr && value[0] == '/' ? value : "";
}

std::int64_t ArchiveBytes() {
    const char* value = std::getenv("QVA_BENCH_BYTES");
    return value != nullptr ? std::strtoll(value, nullptr, 10) : std::int64_t{2} << 30;
}

std::u16string Utf16(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

void BM_VolumeWriter(benchmark::State& state) {
    const test::TempDir scratch("volume_writer_bench", Folder());
    const std::string& folder = scratch.Path();
    const std::unique_ptr<rio_dir> dir(OSFiles()->OpenDir(Utf16(folder).c_str()));
    const std::int64_t total = ArchiveBytes();
    const auto piece = static_cast<unsigned>(state.range(0));
    std::vector<char> data(piece);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>(i * 131 + 7);
    }
    for (auto _ : state) {
        auto writer = CreateMultiFileArchive(dir.get(), u"private.qva", nullptr, {});
        for (std::int64_t done = 0; done < total && writer && writer->Good(); done += piece) {
            writer->Write(data.data(), piece);
        }
        if (writer) {
            writer->Flush();
        }
        if (!writer || writer->Bad()) {
            state.SkipWithError("the writer failed");
            break;
        }
        writer.reset();
        state.PauseTiming();
        ::unlink((folder + "/private.qva").c_str());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * total);
}

BENCHMARK(BM_VolumeWriter)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
