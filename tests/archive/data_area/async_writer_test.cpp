// The data area's writer: what it writes is a run of ordinary raw deflate
// streams holding exactly the chunks written, framed as stored, with every
// position pointing at its chunk; streams are cut where they must be; memory
// stays within the budgets; and a failing output file stops the backup at
// once. Everything written is read back through the area's readers too.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "archive/data_area/async_writer.h"
#include "archive/format/utility.h"
#include "archive/item_data/readers_factory.h"
#include "tests/archive/support/archive_test_support.h"
#include "tests/archive/support/data_area_support.h"
#include "tests/archive/support/failing_allocation.h"

namespace {

using namespace archive_test;
using Archive::ComplexOffset;

struct Chunk {
    char id = 0;
    std::string data;
    ComplexOffset position;
};

// Where the data area begins in the test files: the writer must take the
// output file's position as its start.
constexpr std::int64_t kAreaStart = 1000;

// Writes each chunk's data in blocks the way the per-file backup streams do:
// pieces of pseudo-random sizes up to maxPiece (0: one block per chunk), each
// from the chunk writer.
void WriteChunks(Archive::Writer& writer, std::vector<Chunk>& chunks, unsigned maxPiece) {
    std::unique_ptr<Archive::FileWriter> chunk;
    std::uint32_t seed = 7;
    for (Chunk& c : chunks) {
        c.position = ComplexOffset(kAreaStart, -1);
        ASSERT_EQ(writer.CreateChunk(chunk, c.id, &c.position).Code(), 0u);
        std::size_t at = 0;
        while (at < c.data.size()) {
            seed = seed * 1103515245 + 12345;
            const std::size_t left = c.data.size() - at;
            const auto piece = static_cast<unsigned>(
                maxPiece == 0 ? left : std::min<std::size_t>(left, 1 + (seed >> 8) % maxPiece));
            auto block = chunk->CreateRawData(piece);
            ASSERT_NE(block, nullptr);
            std::memcpy(block->GetData(), c.data.data() + at, piece);
            chunk->Write(std::move(block));
            ASSERT_TRUE(chunk->Good());
            at += piece;
        }
    }
    chunk.reset();
    ASSERT_EQ(Archive::Utility::MarkEndOfData(writer).Code(), 0u);
}

// The chunks written, read back with the independent decoder: the streams
// hold them in order, framed as stored, and each position names its chunk.
void CheckArea(const std::string& area, const std::vector<Chunk>& chunks) {
    const std::vector<Stream> streams = InflateStreams(area);
    const std::vector<ParsedChunk> parsed = ParseChunks(streams);
    ASSERT_EQ(parsed.size(), chunks.size() + 1);
    EXPECT_EQ(parsed.back().id, Archive::CHUNK_END_OF_DATA);
    EXPECT_EQ(parsed.back().data, std::string(1, '\0'));
    std::int64_t streamBytes = 0;
    for (const Stream& stream : streams) {
        streamBytes += stream.packed;
    }
    EXPECT_EQ(streamBytes, static_cast<std::int64_t>(area.size())) << "bytes between streams";
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const ParsedChunk& p = parsed[i];
        ASSERT_EQ(p.id, chunks[i].id) << i;
        ASSERT_EQ(p.data, chunks[i].data) << i;
        EXPECT_EQ(chunks[i].position,
                  ComplexOffset(kAreaStart + streams[p.stream].offset, p.unpacked))
            << "position of chunk " << i;
    }
    // A stream is cut at the first chunk begun when it held 0x20000 bytes.
    for (std::size_t i = 1; i < parsed.size(); ++i) {
        const bool newStream = parsed[i].stream != parsed[i - 1].stream;
        EXPECT_EQ(newStream, parsed[i].unpacked == 0) << i;
        if (!newStream) {
            EXPECT_LT(parsed[i].unpacked, 0x20000) << i;
        }
    }
}

std::string ReadAll(i_file& file, unsigned piece = 0x4000) {
    std::string out;
    std::vector<char> buffer(piece);
    unsigned got = 0;
    do {
        file.Read(buffer.data(), piece, got);
        out.append(buffer.data(), got);
    } while (got != 0);
    return out;
}

// Every chunk read back from its stored position through the readers;
// some chunks also seek forward and back across block headers.
void ReadBack(const std::string& archive, const std::vector<Chunk>& chunks) {
    VolumeFile file(archive);
    Archive::CachedFile cache(&file);
    auto factory = Archive::CreateReadersFactory(cache, Archive::Version(3, 5));
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const Chunk& c = chunks[i];
        auto reader = factory->GetReader(c.position, 0);
        ASSERT_NE(reader, nullptr);
        char id = 0;
        auto body = reader->NextChunk(id);
        ASSERT_NE(body, nullptr) << i;
        ASSERT_EQ(id, c.id) << i;
        ASSERT_EQ(ReadAll(*body, 1 + i % 0x4000), c.data) << i;
        EXPECT_TRUE(body->Good()) << i;
        if (i % 101 == 0 && c.data.size() > 3) {
            auto& view = dynamic_cast<ri_file&>(*body);
            const auto middle = static_cast<file_off_t>(c.data.size() * 2 / 3);
            view.Rewind();
            EXPECT_EQ(view.Seek(middle), middle);
            EXPECT_EQ(ReadAll(view), c.data.substr(middle)) << i;
            EXPECT_EQ(view.Seek(1), 1);
            EXPECT_EQ(view.SeekRel(middle / 2), 1 + middle / 2);
            EXPECT_EQ(ReadAll(view), c.data.substr(1 + middle / 2)) << i;
        }
    }
    // From the last chunk on, the reader ends at the end-of-data chunk.
    auto reader = factory->GetReader(chunks.back().position, 0);
    char id = 0;
    ASSERT_NE(reader->NextChunk(id), nullptr);
    EXPECT_EQ(reader->NextChunk(id), nullptr);
    EXPECT_EQ(id, Archive::CHUNK_END_OF_DATA);
}

// Chunk contents of the given size: text-like or random.
std::string Content(std::mt19937_64& rng, std::size_t size) {
    if (rng() % 3 == 0) {
        std::string out(size, '\0');
        for (char& c : out) {
            c = static_cast<char>(rng());
        }
        return out;
    }
    return TestBytes(size, static_cast<std::uint32_t>(rng()));
}

// Mostly small chunks, some of a few hundred KiB and a few of megabytes.
std::vector<Chunk> RandomChunks(std::size_t count, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<Chunk> chunks(count);
    for (Chunk& c : chunks) {
        const unsigned kind = rng() % 1000;
        std::size_t size = 0;
        if (kind < 750) {
            size = rng() % 513;
        } else if (kind < 970) {
            size = 513 + rng() % 16000;
        } else if (kind < 999) {
            size = 16 << 10 | rng() % (112 << 10);
        } else {
            size = (1 << 19) + rng() % (5 << 19);
        }
        c.id = static_cast<char>(1 + rng() % 6);
        c.data = Content(rng, size);
    }
    return chunks;
}

std::string Write(std::vector<Chunk>& chunks, unsigned level,
                  const Archive::AsyncStreamOptions& options, unsigned maxPiece = 0x4000) {
    file_test::memory_file file(std::string(kAreaStart, 'p'));
    file.Seek(kAreaStart);
    {
        auto writer = Archive::CreateAsyncStream(&file, level, options);
        WriteChunks(*writer, chunks, maxPiece);
        EXPECT_EQ(writer->Flush().Code(), 0u);
        EXPECT_EQ(writer->GetRawTarget()->GetWriteCount() + kAreaStart,
                  static_cast<file_off_t>(file.Bytes().size()));
    }
    EXPECT_TRUE(file.Good());
    return file.Bytes();
}

TEST(AsyncWriter, TenThousandChunksWithinTheBudgets) {
    std::vector<Chunk> chunks = RandomChunks(10000, 1);
    Archive::DataAreaMemory memory;
    Archive::AsyncStreamOptions options;
    options.processors = 4;
    options.memory_limit = 4 << 20;  // small, so that every stage waits at times
    options.memory_report = &memory;
    const std::string archive = Write(chunks, 1, options);
    CheckArea(archive.substr(kAreaStart), chunks);
    ReadBack(archive, chunks);

    EXPECT_EQ(memory.maximum, 4u << 20);
    for (const std::uint64_t used : {memory.queue, memory.input, memory.file}) {
        EXPECT_GT(used, 0u);
        EXPECT_LE(used, memory.maximum);
    }
}

TEST(AsyncWriter, EveryCodecAndLevelWritesOrdinaryStreams) {
    struct Case {
        Archive::Codec codec;
        unsigned level;
        unsigned maxPiece;
    };
    const Case cases[] = {
        {.codec = Archive::Codec::Zlib, .level = 0, .maxPiece = 0x4000},
        {.codec = Archive::Codec::Zlib, .level = 1, .maxPiece = 97},
        {.codec = Archive::Codec::Zlib, .level = 6, .maxPiece = 0x10400},
        {.codec = Archive::Codec::Zlib, .level = 9, .maxPiece = 0x4000},
        {.codec = Archive::Codec::Isal, .level = 1, .maxPiece = 0x4000},
        {.codec = Archive::Codec::Isal, .level = 3, .maxPiece = 333},
        {.codec = Archive::Codec::Best, .level = 3, .maxPiece = 0x10400},
        {.codec = Archive::Codec::Libdeflate, .level = 9, .maxPiece = 333},
        {.codec = Archive::Codec::Best, .level = 9, .maxPiece = 0x10400},
    };
    std::vector<Chunk> chunks = RandomChunks(300, 2);
    // One file far larger than a segment: one stream deflated in parallel.
    chunks.push_back({4, TestBytes(3 << 20, 9), {}});
    std::mt19937_64 rng(3);
    chunks.push_back({4, Content(rng, 1 << 20), {}});
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "codec " << static_cast<int>(c.codec) << " level " << c.level);
        Archive::AsyncStreamOptions options;
        options.codec = c.codec;
        const std::string archive = Write(chunks, c.level, options, c.maxPiece);
        CheckArea(archive.substr(kAreaStart), chunks);
        ReadBack(archive, chunks);
    }
}

// A chunk written whole (Writer::WriteChunk, framed straight into its
// stream) is stored as a chunk writer given the same blocks stores it:
// empty blocks dropped, the last one with data marked, an empty chunk one
// empty block, lengths on 1 to 4 bytes, chunks longer than a segment. Mixed
// with chunks of chunk writers, and through the generic form of a writer
// that frames nothing itself.
TEST(AsyncWriter, WholeChunksAreStoredAsTheirBlocksWouldBe) {
    struct WholeChunk {
        char id = 0;
        std::vector<unsigned> blocks;
    };
    std::vector<WholeChunk> chunks = {
        {.id = 4, .blocks = {}},
        {.id = 4, .blocks = {0}},
        {.id = 5, .blocks = {0, 0}},
        {.id = 'f', .blocks = {5}},
        {.id = 4, .blocks = {0, 7, 0}},
        {.id = 4, .blocks = {255, 256, 0}},
        {.id = 6, .blocks = {65535, 65536, 1}},
        {.id = 4, .blocks = {3, 0x1000000, 2}},
        {.id = 4, .blocks = std::vector<unsigned>(20, 0x4000)},
    };
    std::mt19937_64 rng(11);
    for (int i = 0; i < 400; ++i) {
        WholeChunk c{.id = static_cast<char>(1 + rng() % 6), .blocks = {}};
        for (std::uint64_t n = rng() % 4; n-- > 0;) {
            c.blocks.push_back(static_cast<unsigned>(rng() % 3 == 0 ? 0 : rng() % 20000));
        }
        chunks.push_back(c);
    }
    std::vector<std::string> contents;
    for (const WholeChunk& c : chunks) {
        std::size_t size = 0;
        for (const unsigned length : c.blocks) {
            size += length;
        }
        contents.push_back(Content(rng, size));
    }

    // by: 0 every chunk through a chunk writer, 1 every other chunk whole,
    // 2 every chunk whole through Writer's own form.
    std::vector<ComplexOffset> positions[3];
    for (auto& p : positions) {
        p.resize(chunks.size());
    }
    const auto area = [&](int by) {
        file_test::memory_file file;
        auto writer = Archive::CreateAsyncStream(&file, 1);
        std::unique_ptr<Archive::FileWriter> open;
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(contents[i].data());
            ComplexOffset* position = &positions[by][i];
            *position = ComplexOffset(0, -1);
            if (by == 0 || (by == 1 && i % 2 == 0)) {
                EXPECT_EQ(writer->CreateChunk(open, chunks[i].id, position).Code(), 0u);
                for (const unsigned length : chunks[i].blocks) {
                    open->Write(open->CreateRawDataCopy(bytes, length));
                    bytes += length;
                }
                EXPECT_TRUE(open->Good());
                continue;
            }
            open.reset();
            const file_error written =
                by == 1 ? writer->WriteChunk(chunks[i].id, position, bytes, chunks[i].blocks)
                        : writer->Archive::Writer::WriteChunk(chunks[i].id, position, bytes,
                                                              chunks[i].blocks);
            EXPECT_EQ(written.Code(), 0u) << i;
        }
        open.reset();
        EXPECT_EQ(Archive::Utility::MarkEndOfData(*writer).Code(), 0u);
        EXPECT_EQ(writer->Flush().Code(), 0u);
        writer.reset();
        return InflateStreams(file.Bytes());
    };
    const std::vector<Stream> expected = area(0);
    for (const int by : {1, 2}) {
        SCOPED_TRACE(by);
        const std::vector<Stream> streams = area(by);
        ASSERT_EQ(streams.size(), expected.size());
        for (std::size_t i = 0; i < streams.size(); ++i) {
            ASSERT_TRUE(streams[i].unpacked == expected[i].unpacked) << "stream " << i;
        }
        const std::vector<ParsedChunk> parsed = ParseChunks(streams);
        ASSERT_EQ(parsed.size(), chunks.size() + 1);
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            EXPECT_EQ(parsed[i].id, chunks[i].id);
            EXPECT_TRUE(parsed[i].data == contents[i]) << i;
            EXPECT_EQ(positions[by][i], positions[0][i]) << i;
            EXPECT_EQ(positions[by][i],
                      ComplexOffset(streams[parsed[i].stream].offset, parsed[i].unpacked))
                << i;
        }
    }
}

TEST(AsyncWriter, PositionsAndTheStreamCut) {
    // Chunk sizes after framing (one block each: 5 header bytes above 0xFFFF).
    struct Case {
        std::int64_t streamBytes;  // held by the stream when the next chunk begins
        bool sameStream;
    };
    const Case cases[] = {
        {.streamBytes = 0x1FFFF, .sameStream = true},
        {.streamBytes = 0x20000, .sameStream = false},
    };
    for (const Case& c : cases) {
        std::vector<Chunk> chunks = {
            {6, std::string(10, 'a'), {}},
            {4, std::string(static_cast<std::size_t>(c.streamBytes - 13 - 5), 'b'), {}},
            {5, "next", {}},
        };
        const std::string archive = Write(chunks, 6, Archive::AsyncStreamOptions(), 0);
        EXPECT_EQ(chunks[0].position, ComplexOffset(kAreaStart, 0));
        EXPECT_EQ(chunks[1].position, ComplexOffset(kAreaStart, 13));
        if (c.sameStream) {
            EXPECT_EQ(chunks[2].position, ComplexOffset(kAreaStart, c.streamBytes));
        } else {
            EXPECT_GT(chunks[2].position.ZStreamOffset, kAreaStart);
            EXPECT_EQ(chunks[2].position.UnpackedOffset, 0);
        }
        CheckArea(archive.substr(kAreaStart), chunks);
    }
}

TEST(AsyncWriter, FlushKeepsTheWriterUsableAndPlainBytesFollow) {
    file_test::memory_file file;
    auto writer = Archive::CreateAsyncStream(&file, 6);
    EXPECT_EQ(writer->Flush().Code(), 0u);  // nothing begun: at once
    EXPECT_EQ(writer->Flush().Code(), 0u);
    EXPECT_TRUE(file.Bytes().empty());

    std::unique_ptr<Archive::FileWriter> chunk;
    ComplexOffset first, second;
    ASSERT_EQ(writer->CreateChunk(chunk, 6, &first).Code(), 0u);
    chunk.reset();  // an empty chunk
    ASSERT_EQ(writer->Flush().Code(), 0u);
    const auto afterFirst = static_cast<std::int64_t>(file.Bytes().size());
    ASSERT_EQ(writer->CreateChunk(chunk, 5, &second).Code(), 0u);
    chunk.reset();
    ASSERT_EQ(writer->Flush().Code(), 0u);
    EXPECT_EQ(first, ComplexOffset(0, 0));
    EXPECT_EQ(second, ComplexOffset(afterFirst, 0));  // a flush ends the stream

    auto plain = writer->GetRawTarget()->CreateRawDataCopy("tail", 4);
    writer->GetRawTarget()->Write(std::move(plain));
    ASSERT_EQ(writer->Flush().Code(), 0u);  // plain bytes, too, are written in order later
    EXPECT_EQ(writer->GetRawTarget()->GetWriteCount(),
              static_cast<file_off_t>(file.Bytes().size()));
    writer.reset();
    EXPECT_EQ(file.Bytes().substr(file.Bytes().size() - 4), "tail");
    const std::vector<Stream> streams =
        InflateStreams(file.Bytes().substr(0, file.Bytes().size() - 4));
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].unpacked, std::string("\x18\x06\x00", 3));
    EXPECT_EQ(streams[1].unpacked, std::string("\x18\x05\x00", 3));
}

// Through chunk writers and through whole chunks alike.
TEST(AsyncWriter, AFullDiskStopsTheBackupAtOnce) {
    for (const bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "whole chunks" : "chunk writers");
        // The file takes 1 MiB; the data is random, so everything reaches it.
        file_test::memory_file file(std::string(), 1 << 20);
        Archive::AsyncStreamOptions options;
        options.processors = 2;
        options.memory_limit = 4 << 20;
        auto writer = Archive::CreateAsyncStream(&file, 1, options);
        std::mt19937_64 rng(5);
        const std::string data = Content(rng, 64 << 10);
        const unsigned blocks[] = {static_cast<unsigned>(data.size())};
        std::unique_ptr<Archive::FileWriter> chunk;
        file_error failure;
        std::size_t written = 0;
        while (written < (64u << 20)) {
            if (whole) {
                failure = writer->WriteChunk(
                    4, nullptr, reinterpret_cast<const unsigned char*>(data.data()), blocks);
                if (failure.Code() != 0) {
                    EXPECT_EQ(failure.Code(), static_cast<unsigned>(FILE_DISK_FULL));
                    break;
                }
                written += data.size();
                continue;
            }
            failure = writer->CreateChunk(chunk, 4, nullptr);
            if (failure.Code() != 0) {
                break;
            }
            auto block = chunk->CreateRawDataCopy(data.data(), static_cast<unsigned>(data.size()));
            if (block == nullptr) {
                break;  // the chunk writer has the failure already
            }
            chunk->Write(std::move(block));
            written += data.size();
        }
        EXPECT_LT(written, 64u << 20) << "the failure did not come back while writing";
        chunk.reset();
        EXPECT_EQ(writer->Flush().Code(), static_cast<unsigned>(FILE_DISK_FULL));
        EXPECT_EQ(writer->CreateChunk(chunk, 4, nullptr).Code(),
                  static_cast<unsigned>(FILE_DISK_FULL));
        EXPECT_EQ(chunk, nullptr);
        writer.reset();
        // The file keeps its own error for the header writer.
        EXPECT_EQ(file.GetError().Code(), static_cast<unsigned>(FILE_DISK_FULL));
        EXPECT_LE(file.Bytes().size(), 1u << 20);
    }
}

// Memory that cannot be had fails the chunk that asked for it with
// FILE_OUT_OF_MEMORY; the stream goes on, and the end-of-data chunk is never
// stored without its byte.
TEST(AsyncWriter, AFailedAllocationFailsItsChunk) {
    file_test::memory_file file;
    auto writer = Archive::CreateAsyncStream(&file, 6);
    std::unique_ptr<Archive::FileWriter> chunk;
    ComplexOffset after;
    ASSERT_EQ(writer->CreateChunk(chunk, 4, nullptr).Code(), 0u);
    {
        FailOneAllocation fail;
        EXPECT_EQ(chunk->CreateRawData(100), nullptr);
        EXPECT_TRUE(fail.Failed());
    }
    EXPECT_EQ(chunk->Close().Code(), static_cast<unsigned>(FILE_OUT_OF_MEMORY));
    ASSERT_EQ(writer->CreateChunk(chunk, 5, &after).Code(), 0u);
    chunk->Write(chunk->CreateRawDataCopy("after", 5));
    ASSERT_EQ(chunk->Close().Code(), 0u);
    chunk.reset();
    ASSERT_EQ(Archive::Utility::MarkEndOfData(*writer).Code(), 0u);
    ASSERT_EQ(writer->Flush().Code(), 0u);
    writer.reset();

    Archive::CachedFile cache(&file);
    Archive::NewReadersFactory factory(cache);
    auto reader = factory.GetReader(after, 0);
    char id = 0;
    auto read = reader->NextChunk(id);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(id, 5);
    char bytes[16];
    unsigned got = 0;
    read->Read(bytes, sizeof bytes, got);
    EXPECT_EQ(std::string(bytes, got), "after");
    read.reset();
    EXPECT_EQ(reader->NextChunk(id), nullptr);
    EXPECT_EQ(id, Archive::CHUNK_END_OF_DATA);

    // A fresh stream, whose budgets hold no block to reuse yet.
    file_test::memory_file other;
    writer = Archive::CreateAsyncStream(&other, 6);
    {
        FailOneAllocation fail;
        EXPECT_EQ(Archive::Utility::MarkEndOfData(*writer).Code(),
                  static_cast<unsigned>(FILE_OUT_OF_MEMORY));
        EXPECT_TRUE(fail.Failed());
    }
    writer.reset();
}

TEST(AsyncWriter, AnInvalidLevelFailsEveryChunk) {
    file_test::memory_file file;
    Archive::AsyncStreamOptions options;
    options.processors = 1;
    auto writer = Archive::CreateAsyncStream(&file, 10, options);
    std::unique_ptr<Archive::FileWriter> chunk;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(writer->CreateChunk(chunk, 4, nullptr).Code(),
                  static_cast<unsigned>(FILE_CREATE_ERROR));
        EXPECT_EQ(chunk, nullptr);
    }
    EXPECT_EQ(writer->Flush().Code(), 0u);
}

}  // namespace
