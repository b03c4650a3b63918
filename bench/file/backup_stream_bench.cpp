// The per-file backup stream's hot path: file data read in blocks into a
// writer, and written from a stream into a new file. 64 MiB per iteration,
// reported as bytes per second.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "file/backup_file.h"
#include "file/dir_iterator.h"
#include "file/identifier.h"
#include "file/memory_backup_stream.h"
#include "file/restore_file.h"
#include "file/unix/posix_dir.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr std::size_t kFileSize = 64u << 20;

// A writer that drops every block, so only BackupFile and the reads count.
class null_writer : public file_backup_writer {
    class sink : public file_backup_stream {
      public:
        void Write(std::unique_ptr<raw_data> block) override { benchmark::DoNotOptimize(block); }
    };

  public:
    file_backup_stream* CreateChunk(char) override { return new sink; }
};

std::string Pattern() {
    std::string bytes(kFileSize, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>((i * 2654435761u) >> 13 | 1);  // never a zero block
    }
    return bytes;
}

// A scratch folder with the 64 MiB source file, made once.
class Fixture {
  public:
    Fixture() {
        data_ = Pattern();
        const int fd = ::open((dir_ / "source").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::write(fd, data_.data(), data_.size()) != static_cast<ssize_t>(kFileSize)) {
            std::perror("backup_stream_bench: cannot write the source file");
            std::abort();
        }
        ::close(fd);
    }

    const std::string& Path() const { return dir_.Path(); }
    const std::string& Data() const { return data_; }

  private:
    test::TempDir dir_{"stream_bench"};
    std::string data_;
};

Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

void BM_BackupFile(benchmark::State& state) {
    posix_dir dir(Shared().Path());
    std::unique_ptr<i_dir::iterator> item(dir.GetIterator(u"source"));
    std::unique_ptr<file_identifier> id(item->GetIdentifier());
    null_writer writer;
    backup_file_params params;
    params.writer = &writer;
    for (auto _ : state) {
        if (BackupFile(&dir, id.get(), params).Code() != 0) {
            state.SkipWithError("BackupFile failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_BackupFile)->Unit(benchmark::kMillisecond)->UseRealTime();

memory_backup_chunks FileStream() {
    return {{1, std::string(4, '\0')}, {4, Shared().Data()}};
}

// RestoreFile as it runs in a restore: create, copy, flush (fsync), attributes.
void BM_RestoreFile(benchmark::State& state) {
    posix_dir dir(Shared().Path());
    memory_backup_reader reader(FileStream());
    restore_file_params params;
    params.reader = &reader;
    for (auto _ : state) {
        reader.Rewind();
        if (RestoreFile(&dir, u"restored", params).Code() != 0) {
            state.SkipWithError("RestoreFile failed");
            break;
        }
        state.PauseTiming();
        dir.Remove(u"restored");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_RestoreFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// The data copy alone, into a new file without the final flush.
void BM_RestorePlainStream(benchmark::State& state) {
    posix_dir dir(Shared().Path());
    memory_backup_reader reader(FileStream());
    for (auto _ : state) {
        state.PauseTiming();
        reader.Rewind();
        char kind = 0;
        std::unique_ptr<i_file> attributes(reader.NextChunk(kind));
        std::unique_ptr<i_file> data(reader.NextChunk(kind));
        std::unique_ptr<ro_file> target(dir.Create(u"restored", false, nullptr));
        state.ResumeTiming();
        if (RestorePlainStream(data.get(), target.get(), nullptr).Code() != 0) {
            state.SkipWithError("RestorePlainStream failed");
            break;
        }
        state.PauseTiming();
        target.reset();
        dir.Remove(u"restored");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_RestorePlainStream)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
