// A split file's stream cut into parts and read back out of them, in memory,
// as a backup sends it: one kind-4 chunk of 16 KiB blocks after a small
// attribute chunk. The data area itself is left out (a sink that keeps the
// parts' bytes), so the rates are those of the splitter and the split reader
// alone: framing, the per-part check value and the copies.
//
//   BM_SplitWrite/MiB  the stream through BackupDataSplitter
//   BM_SplitRead/MiB   the stream back through SplitFileReader, in reads of
//                      16 KiB
//
// Rates are MB/s of the file's bytes; "parts" counts the parts made.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "archive/format/item_tree.h"
#include "archive/item_data/chunk_writers.h"
#include "archive/item_data/split_reader.h"

namespace {

constexpr unsigned kBlock = 0x4000;

// One chunk's bytes, kept or only counted.
class Sink : public Archive::FileWriter {
  public:
    explicit Sink(std::string* bytes) : bytes_(bytes) {}
    void Write(std::unique_ptr<Archive::raw_data> block) override {
        if (block == nullptr) {
            return;
        }
        count_ += block->GetLength();
        if (bytes_ != nullptr) {
            bytes_->append(static_cast<const char*>(block->GetData()), block->GetLength());
        }
    }
    [[nodiscard]] file_error Close() override { return {}; }
    file_off_t GetWriteCount() const override { return count_; }

  private:
    std::string* bytes_;
    file_off_t count_ = 0;
};

struct Chunk {
    char id;
    std::string bytes;
};

// Chunks in memory; keep decides whether their bytes are kept.
class MemoryWriter : public Archive::Writer {
  public:
    explicit MemoryWriter(bool keep) : keep_(keep) {}
    file_error CreateChunk(std::unique_ptr<Archive::FileWriter>& writer, Archive::ChunkId id,
                           Archive::ComplexOffset*) override {
        writer.reset();
        chunks.push_back({id, {}});
        writer = std::make_unique<Sink>(keep_ ? &chunks.back().bytes : nullptr);
        return {};
    }
    file_error Flush() override { return {}; }
    Archive::FileWriter* GetRawTarget() const override { return nullptr; }

    std::vector<Chunk> chunks;

  private:
    bool keep_;
};

class MemoryFile : public i_file {
  public:
    explicit MemoryFile(const std::string& bytes) : bytes_(bytes) {}
    using i_file::Read;
    void Read(void* buffer, unsigned size, unsigned& got) override {
        const std::size_t left = bytes_.size() - at_;
        got = static_cast<unsigned>(left < size ? left : size);
        std::memcpy(buffer, bytes_.data() + at_, got);
        at_ += got;
    }

  private:
    const std::string& bytes_;
    std::size_t at_ = 0;
};

class MemoryReader : public Archive::Reader {
  public:
    explicit MemoryReader(const std::vector<Chunk>& chunks) : chunks_(chunks) {}
    std::unique_ptr<i_file> NextChunk(char& id) override {
        if (next_ == chunks_.size()) {
            return nullptr;
        }
        id = chunks_[next_].id;
        return std::make_unique<MemoryFile>(chunks_[next_++].bytes);
    }
    Archive::ComplexOffset GetPos() const override { return {}; }
    void Seek(const Archive::ComplexOffset&) override {}

  private:
    const std::vector<Chunk>& chunks_;
    std::size_t next_ = 0;
};

std::unique_ptr<Archive::Header::Item> SplitItem() {
    return std::make_unique<Archive::Header::Item>(u"big", u"big", 0, 0, Archive::ComplexOffset(),
                                                   FILE_TYPE_REGULAR, 0,
                                                   Archive::Header::Item::SPLITTED, 0, 0);
}

// The file's stream into writer; the number of parts made.
std::size_t WriteStream(Archive::Writer& writer, std::size_t bytes, const std::string& block) {
    auto item = SplitItem();
    {
        Archive::BackupDataSplitter splitter(&writer, item.get(), 1);
        {
            std::unique_ptr<file_backup_stream> attributes(splitter.CreateChunk(1));
            attributes->Write(attributes->CreateRawDataCopy("\x20\0\0\0", 4));
        }
        std::unique_ptr<file_backup_stream> data(splitter.CreateChunk(4));
        for (std::size_t done = 0; done < bytes; done += kBlock) {
            data->Write(data->CreateRawDataCopy(block.data(), kBlock));
        }
    }
    return item->GetItems().size();
}

void BM_SplitWrite(benchmark::State& state) {
    const std::size_t bytes = static_cast<std::size_t>(state.range(0)) << 20;
    const std::string block(kBlock, 'q');
    std::size_t parts = 0;
    for (auto _ : state) {
        MemoryWriter writer(false);
        parts = WriteStream(writer, bytes, block);
        benchmark::DoNotOptimize(writer.chunks.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["parts"] = static_cast<double>(parts);
}

void BM_SplitRead(benchmark::State& state) {
    const std::size_t bytes = static_cast<std::size_t>(state.range(0)) << 20;
    MemoryWriter writer(true);
    const std::size_t parts = WriteStream(writer, bytes, std::string(kBlock, 'q'));
    std::vector<char> buffer(kBlock);
    for (auto _ : state) {
        MemoryReader reader(writer.chunks);
        Archive::SplitFileReader split(reader, static_cast<std::uint32_t>(parts));
        char kind = 0;
        std::size_t read = 0;
        for (std::unique_ptr<i_file> chunk(split.NextChunk(kind)); chunk != nullptr;
             chunk.reset(split.NextChunk(kind))) {
            unsigned got = 0;
            do {
                chunk->Read(buffer.data(), kBlock, got);
                read += got;
            } while (got != 0);
        }
        if (!split.Good() || read < bytes) {
            state.SkipWithError("the stream did not come back whole");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["parts"] = static_cast<double>(parts);
}

BENCHMARK(BM_SplitWrite)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitRead)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace
