// The chunk writer's framing, byte for byte: the length field's size, first
// and last block flags, the empty chunk and the end-of-data chunk, empty
// blocks that never reach the stream, and that a chunk ends exactly once.
#include <gtest/gtest.h>

#include <cstring>

#include "archive/data_area/async_writer.h"
#include "archive/data_area/front_writer.h"
#include "archive/format/utility.h"
#include "archive/item_data/readers_factory.h"
#include "tests/archive/support/archive_test_support.h"

namespace {

using namespace archive_test;

// The packer the chunk writer sees: keeps every framed block it is given and
// counts the registry calls.
class PackerSink final : public StringSink, public Archive::WritersRegistry {
  public:
    bool IsPresent(Archive::FileWriter*) override { return false; }
    bool Connect(Archive::FileWriter*) override { return ++connects_, true; }
    bool Disconnect(Archive::FileWriter*) override { return ++disconnects_, true; }

    int connects_ = 0;
    int disconnects_ = 0;
};

std::string Frame(char id, const std::vector<std::string>& blocks, PackerSink& sink) {
    {
        Archive::FrontWriter chunk(id, sink, sink);
        for (const std::string& data : blocks) {
            auto block = chunk.CreateRawData(static_cast<unsigned>(data.size()));
            std::memcpy(block->GetData(), data.data(), data.size());
            chunk.Write(std::move(block));
        }
    }
    return sink.Bytes();
}

TEST(FrontWriter, TheLengthFieldIsAsShortAsTheLength) {
    struct Case {
        unsigned length;
        std::string header;  // flags, id, length bytes
    };
    const Case cases[] = {
        {.length = 0xFF, .header = std::string("\x18\x06\xFF", 3)},
        {.length = 0x100, .header = std::string("\x19\x06\x00\x01", 4)},
        {.length = 0xFFFF, .header = std::string("\x19\x06\xFF\xFF", 4)},
        {.length = 0x10000, .header = std::string("\x1A\x06\x00\x00\x01", 5)},
        {.length = 0xFFFFFF, .header = std::string("\x1A\x06\xFF\xFF\xFF", 5)},
        {.length = 0x1000000, .header = std::string("\x1B\x06\x00\x00\x00\x01", 6)},
    };
    for (const Case& c : cases) {
        PackerSink sink;
        const std::string data(c.length, 'd');
        const std::string framed = Frame(6, {data}, sink);
        EXPECT_EQ(Archive::LengthOfLength(c.length) + 1, c.header.size() - 2) << c.length;
        EXPECT_EQ(framed, c.header + data) << c.length;
    }
}

TEST(FrontWriter, FirstAndLastBlocks) {
    const std::string ten = "0123456789";
    struct Case {
        char id;
        std::vector<std::string> blocks;
        std::string framed;
        std::size_t passed;  // blocks that reach the packer
    };
    const Case cases[] = {
        {.id = 6, .blocks = {ten}, .framed = "\x18\x06\x0A" + ten, .passed = 1},
        {.id = 6,
         .blocks = {ten, ten},
         .framed = "\x08\x06\x0A" + ten + "\x10\x0A" + ten,
         .passed = 2},
        {.id = 4,
         .blocks = {ten, std::string(300, 'x'), "z"},
         .framed = "\x08\x04\x0A" + ten + "\x01\x2C\x01" + std::string(300, 'x') + "\x10\x01z",
         .passed = 3},
        {.id = 6, .blocks = {}, .framed = std::string("\x18\x06\x00", 3), .passed = 1},
        // An empty block would end the chunk for its readers: it is dropped,
        // first, between others or last.
        {.id = 6, .blocks = {"", ten}, .framed = "\x18\x06\x0A" + ten, .passed = 1},
        {.id = 6,
         .blocks = {ten, "", ten, ""},
         .framed = "\x08\x06\x0A" + ten + "\x10\x0A" + ten,
         .passed = 2},
        // Only empty blocks: the chunk is the empty chunk, one block.
        {.id = 5, .blocks = {"", ""}, .framed = std::string("\x18\x05\x00", 3), .passed = 1},
    };
    for (const Case& c : cases) {
        PackerSink sink;
        EXPECT_EQ(Frame(c.id, c.blocks, sink), c.framed) << c.blocks.size() << " blocks";
        // Each block reached the packer whole, as one block.
        EXPECT_EQ(sink.Blocks().size(), c.passed);
        EXPECT_EQ(sink.connects_, 1);
        EXPECT_EQ(sink.disconnects_, 1);
    }
}

// A writer whose chunks go straight to one sink, for the end-of-data marker.
class SinkWriter final : public Archive::Writer {
  public:
    file_error CreateChunk(std::unique_ptr<Archive::FileWriter>& writer, Archive::ChunkId id,
                           Archive::ComplexOffset*) override {
        writer = std::make_unique<Archive::FrontWriter>(id, sink_, sink_);
        return file_error();
    }
    file_error Flush() override { return file_error(); }
    Archive::FileWriter* GetRawTarget() const override { return nullptr; }

    PackerSink sink_;
};

TEST(FrontWriter, TheEndOfDataChunk) {
    SinkWriter writer;
    ASSERT_EQ(Archive::Utility::MarkEndOfData(writer).Code(), 0u);
    EXPECT_EQ(writer.sink_.Bytes(), std::string("\x18\x69\x01\x00", 4));
}

// A chunk given an empty block before its data, written through the data
// area's writer and read back: the empty block must not end the chunk.
TEST(FrontWriter, AnEmptyBlockInTheMiddleOfAChunkDoesNotEndIt) {
    file_test::memory_file archive;
    auto writer = Archive::CreateAsyncStream(&archive, 6);
    ASSERT_NE(writer, nullptr);
    Archive::ComplexOffset position;
    {
        std::unique_ptr<Archive::FileWriter> chunk;
        ASSERT_EQ(writer->CreateChunk(chunk, 6, &position).Code(), 0u);
        chunk->Write(chunk->CreateRawData(0));
        chunk->Write(chunk->CreateRawDataCopy("0123456789", 10));
        ASSERT_TRUE(chunk->Good());
        ASSERT_EQ(chunk->Close().Code(), 0u);
    }
    ASSERT_EQ(Archive::Utility::MarkEndOfData(*writer).Code(), 0u);
    ASSERT_EQ(writer->Flush().Code(), 0u);
    writer.reset();

    Archive::CachedFile cache(&archive);
    auto factory = Archive::CreateReadersFactory(cache, true);
    auto reader = factory->GetReader(position, 0);
    ASSERT_NE(reader, nullptr);
    char id = 0;
    std::unique_ptr<i_file> chunk = reader->NextChunk(id);
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(id, 6);
    char data[32] = {};
    unsigned got = 0;
    chunk->Read(data, sizeof data, got);
    EXPECT_TRUE(chunk->Good());
    EXPECT_EQ(std::string(data, got), "0123456789");
    chunk.reset();
    // Then the end of the data, where the next chunk is due.
    EXPECT_EQ(reader->NextChunk(id), nullptr);
    EXPECT_EQ(id, Archive::CHUNK_END_OF_DATA);
}

TEST(FrontWriter, AChunkEndsOnceAndDropsWhatComesAfter) {
    PackerSink sink;
    auto chunk = std::make_unique<Archive::FrontWriter>(5, sink, sink);
    chunk->Write(chunk->CreateRawDataCopy("ab", 2));
    EXPECT_EQ(chunk->GetWriteCount(), 5);
    EXPECT_TRUE(sink.Bytes().empty());  // held back until the chunk's end is known
    EXPECT_EQ(chunk->Close().Code(), 0u);
    EXPECT_EQ(chunk->Close().Code(), 0u);
    EXPECT_EQ(chunk->CreateRawData(4), nullptr);
    chunk.reset();
    EXPECT_EQ(sink.Bytes(),
              "\x18\x05\x02"
              "ab");
    EXPECT_EQ(sink.disconnects_, 1);
}

TEST(FrontWriter, AFailingPackerStopsTheChunk) {
    PackerSink sink;
    Archive::FrontWriter chunk(4, sink, sink);
    chunk.Write(chunk.CreateRawDataCopy("one", 3));
    sink.FailWrites();
    chunk.Write(chunk.CreateRawDataCopy("two", 3));  // hands "one" over, which fails
    EXPECT_TRUE(chunk.Bad());
    EXPECT_EQ(chunk.CreateRawData(4), nullptr);
    EXPECT_EQ(chunk.Close().Code(), static_cast<unsigned>(FILE_DISK_FULL));
    EXPECT_EQ(sink.disconnects_, 1);
}

}  // namespace
