// Item data records through a real data area: description records, an
// ordinary item's stream, and split files cut into parts, written by the
// archive's writer and read back by its readers; and parts that are not what
// the writer makes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "archive/data_area/async_writer.h"
#include "archive/data_area/cached_file.h"
#include "archive/format/item_tree.h"
#include "archive/format/utility.h"
#include "archive/item_data/chunk_writers.h"
#include "archive/item_data/file_desc.h"
#include "archive/item_data/readers_factory.h"
#include "archive/item_data/split_reader.h"
#include "file/backup_file.h"
#include "file/backup_stream.h"
#include "file/identifier.h"
#include "file/memory_backup_stream.h"
#include "file/unix/posix_dir.h"
#include "tests/archive/support/archive_test_support.h"
#include "tests/file/memory_file.h"
#include "tests/support/fixture_tree.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace archive_test;
using Archive::ComplexOffset;
using Archive::FileDesc;
using Archive::Header::Item;

// A data area written into memory by the real writer and read back by the
// real readers. Positions are read only after Finish.
class DataArea {
  public:
    // The writer appends to file_, which is declared first and so is built before writer_ and
    // destroyed after it.
    DataArea() : writer_(Archive::CreateAsyncStream(&file_, 6)) {}

    // Valid only until Finish, which destroys the writer. Anything built on this reference, such
    // as a splitter, must be done by then.
    Archive::Writer& Writer() { return *writer_; }

    // A new chunk whose position lands in the returned slot.
    std::unique_ptr<Archive::FileWriter> Chunk(char id, const ComplexOffset** position = nullptr) {
        // The writer is handed a pointer to the new slot, and callers keep one too. A deque leaves
        // existing elements in place as it grows at the end; a vector would move them and leave
        // those pointers dangling.
        positions_.emplace_back();
        std::unique_ptr<Archive::FileWriter> chunk;
        EXPECT_EQ(writer_->CreateChunk(chunk, id, &positions_.back()).Code(), 0u);
        if (position != nullptr) {
            *position = &positions_.back();
        }
        return chunk;
    }
    // Turns the area from writing to reading, and is called once after the last chunk is closed.
    // The end mark and the flush must come before the writer goes, and the cache is built over the
    // file only when its bytes are complete. A failed ASSERT here leaves this function but not the
    // test that called it.
    void Finish() {
        ASSERT_EQ(Archive::Utility::MarkEndOfData(*writer_).Code(), 0u);
        ASSERT_EQ(writer_->Flush().Code(), 0u);
        writer_.reset();
        cache_ = std::make_unique<Archive::CachedFile>(&file_);
        factory_ = Archive::CreateReadersFactory(*cache_, true);
    }
    // Needs Finish first, since factory_ is null until then. Each call gives a separate reader
    // starting at the position, so one record can be read several times.
    std::unique_ptr<Archive::Reader> ReadAt(const ComplexOffset& position) {
        return factory_->GetReader(position, 0);
    }

  private:
    // Declared first because the writer and the cache hold its address; members are destroyed in
    // reverse order, so the file outlives both.
    file_test::memory_file file_;
    std::unique_ptr<Archive::Writer> writer_;
    std::deque<ComplexOffset> positions_;  // fixed addresses
    std::unique_ptr<Archive::CachedFile> cache_;
    std::unique_ptr<Archive::ReadersFactory> factory_;
};

// Reads until a call yields zero bytes and ignores the code that Read returns. An early failure
// therefore looks like a short result, and tests that care ask the file for Good or GetError
// afterwards.
std::string ReadWhole(i_file& file) {
    std::string out;
    char buffer[5000];
    unsigned got = 0;
    do {
        file.Read(buffer, sizeof(buffer), got);
        out.append(buffer, got);
    } while (got != 0);
    return out;
}

// The display name and the time 1234 are fixed so that the split file test can check that parts
// carry over the values of their parent item.
std::unique_ptr<Item> MakeItem(const char16_t* name, file_type type, Item::StatusType status) {
    return std::make_unique<Item>(name, u"shown", 1234, 0, ComplexOffset(), type, 0, status, 0, 0);
}

// Writes all the records into one area before reading any, so each must be found by its own
// position rather than by being first. The raw bytes are compared as well as the parsed fields,
// which pins the stored layout and not just the agreement of Save and Read.
TEST(FileDesc, RoundTripsThroughTheDataArea) {
    struct Case {
        const char* name;
        std::unique_ptr<Item> item;
        std::uint32_t level;
        Archive::FileDescKind kind;
    };
    Case cases[] = {
        {.name = "an empty name stores no units",
         .item = MakeItem(u"", FILE_TYPE_REGULAR, Item::NEW),
         .level = 0,
         .kind = Archive::FILE_DESC_PLAIN},
        {.name = "a file, deep, a name beyond ASCII",
         .item = MakeItem(u"r\u00e9sum\u00e9\uf8ff", FILE_TYPE_REGULAR, Item::CHANGED),
         .level = 7,
         .kind = Archive::FILE_DESC_PLAIN},
        {.name = "a folder",
         .item = MakeItem(u"dir", FILE_TYPE_DIRECTORY, Item::NEW),
         .level = 1,
         .kind = Archive::FILE_DESC_FOLDER},
        {.name = "a folder stored in parts is a split file",
         .item = MakeItem(u"odd", FILE_TYPE_DIRECTORY, Item::SPLITTED),
         .level = 2,
         .kind = Archive::FILE_DESC_SPLIT},
    };
    DataArea area;
    std::vector<const ComplexOffset*> positions;
    for (const Case& c : cases) {
        const ComplexOffset* position = nullptr;
        // The chunk is closed at the end of each turn, before the next one is opened. The slot
        // behind position is kept as a pointer because its value is not to be read until Finish
        // has run.
        auto chunk = area.Chunk(Archive::CHUNK_FILE_DESC, &position);
        EXPECT_EQ(FileDesc(*c.item, c.level).Save(chunk.get()).Code(), 0u) << c.name;
        positions.push_back(position);
    }
    area.Finish();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        auto reader = area.ReadAt(*positions[i]);
        char id = 0;
        auto chunk = reader->NextChunk(id);
        ASSERT_NE(chunk, nullptr);
        EXPECT_EQ(id, Archive::CHUNK_FILE_DESC);
        const std::string bytes = ReadWhole(*chunk);
        // The stored order is the name, one byte of kind and four bytes of level. The kind is not
        // given to FileDesc directly: it is derived from the item, where the split status outranks
        // the directory type.
        EXPECT_EQ(bytes, Str(c.item->GetName()) + U8(c.kind) + U32(c.level));
        FileDesc read;
        // The first chunk has been read to its end, so parsing needs a new reader at the same
        // position.
        auto again = area.ReadAt(*positions[i]);
        auto record = again->NextChunk(id);
        ASSERT_EQ(read.Read(record.get()).Code(), 0u);
        EXPECT_EQ(read.GetFileName(), c.item->GetName());
        EXPECT_EQ(read.GetKind(), c.kind);
        EXPECT_EQ(read.GetLevel(), c.level);
    }
}

TEST(FileDesc, ADamagedRecordIsRefused) {
    const std::string cases[] = {
        U32(3) + "a\0b",                      // the name ends early
        U32(0) + U8(1),                       // no level
        U32(0) + U8(3) + U32(0),              // no such kind
        U32(0x200000) + std::string(10, 'x')  // a name beyond the reader's limit
    };
    for (const std::string& bytes : cases) {
        auto chunk = Chunk(bytes);
        // The record starts with recognisable values, so a failed Read that had already stored a
        // partial name would show. Besides returning the damage code, Read must leave the old name
        // in place.
        FileDesc record(u"kept", Archive::FILE_DESC_FOLDER, 4);
        EXPECT_EQ(record.Read(chunk.get()).Code(), FILE_CORRUPTED);
        EXPECT_EQ(record.GetFileName(), u"kept");
    }
}

// The description record, then the item's own per-file stream, up to the
// next record: what a restore reads.
TEST(ItemData, AnOrdinaryItemIsItsRecordAndItsStream) {
    test::TempDir scratch;
    ASSERT_FALSE(scratch.Path().empty());
    const std::string content = TestBytes(100000, 5);
    {
        const int fd = ::open((scratch.Path() + "/data").c_str(), O_WRONLY | O_CREAT, 0640);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, content.data(), content.size()),
                  static_cast<ssize_t>(content.size()));
        ::close(fd);
        // The access time lies ahead, so that reading the file (relatime)
        // leaves it, and so both streams, as they are.
        const timespec times[2] = {{4102444800, 0}, {1700000000, 0}};
        // The times are set after the content is written, because writing would move the
        // modification time again.
        ASSERT_EQ(::utimensat(AT_FDCWD, (scratch.Path() + "/data").c_str(), times, 0), 0);
    }
    posix_dir dir(scratch.Path());
    std::unique_ptr<i_dir::iterator> entry(dir.GetIterator(u"data"));
    ASSERT_NE(entry, nullptr);
    std::unique_ptr<file_identifier> id(entry->GetIdentifier());

    // The reference: the same file is backed up straight into memory, and the chunks read from the
    // data area are later compared with these one by one, by kind and bytes.
    memory_backup_writer expected;
    backup_file_params direct;
    direct.writer = &expected;
    ASSERT_EQ(BackupFile(&dir, id.get(), direct).Code(), 0u);

    DataArea area;
    const ComplexOffset* position = nullptr;
    {
        // The inner block closes the record before the item's stream starts, so the stream's
        // chunks follow it directly.
        auto record = area.Chunk(Archive::CHUNK_FILE_DESC, &position);
        ASSERT_EQ(FileDesc(u"data", Archive::FILE_DESC_PLAIN, 0).Save(record.get()).Code(), 0u);
    }
    // Adapts the area's writer to the per-file backup, so that the stream's chunks become chunks
    // of the data area.
    Archive::DataWriter writer(&area.Writer());
    backup_file_params params;
    params.writer = &writer;
    ASSERT_EQ(BackupFile(&dir, id.get(), params).Code(), 0u);
    {
        // A second record gives the stream something to end at. The reading loop below recognises
        // the end of an item by the next record's id.
        auto next = area.Chunk(Archive::CHUNK_FILE_DESC);
        ASSERT_EQ(FileDesc(u"next", Archive::FILE_DESC_PLAIN, 0).Save(next.get()).Code(), 0u);
    }
    area.Finish();

    auto reader = area.ReadAt(*position);
    char id8 = 0;
    // The record is dropped unread; the following NextChunk must still land on the first chunk of
    // the stream.
    ASSERT_NE(reader->NextChunk(id8), nullptr);
    ASSERT_EQ(id8, Archive::CHUNK_FILE_DESC);
    std::size_t index = 0;
    // Too many chunks trip the ASSERT_LT inside the loop, and too few show in the count compared
    // after it.
    for (auto chunk = reader->NextChunk(id8); chunk != nullptr && id8 != Archive::CHUNK_FILE_DESC;
         chunk = reader->NextChunk(id8), ++index) {
        ASSERT_LT(index, expected.Chunks().size());
        EXPECT_EQ(id8, expected.Chunks()[index].kind);
        EXPECT_EQ(ReadWhole(*chunk), expected.Chunks()[index].bytes);
    }
    EXPECT_EQ(index, expected.Chunks().size());
    // Tells the two ways out of the loop apart: it must have stopped at the next record, not
    // because the chunks ran out.
    EXPECT_EQ(id8, Archive::CHUNK_FILE_DESC);
}

// ---- split files ----

struct ChunkLayout {
    char kind;
    // Block sizes in writing order. An empty list is a valid chunk made of its kind byte and
    // closing zeros alone.
    std::vector<std::size_t> blocks;
};

// Blocks get different seeds, so a swapped or repeated block shows up as different bytes even when
// the sizes are equal.
std::string BlockBytes(std::size_t size, std::uint32_t seed) {
    return TestBytes(size, seed);
}

// The byte sequence the parts must hold, built from the layout alone.
std::string Sequence(const std::vector<ChunkLayout>& chunks) {
    std::string out;
    // The seed runs on across chunks instead of restarting. The writing and reading loops of the
    // test count the same way, and all three must stay in step or the contents will not match.
    std::uint32_t seed = 1;
    for (const ChunkLayout& chunk : chunks) {
        out += U8(static_cast<std::uint8_t>(chunk.kind));
        for (const std::size_t size : chunk.blocks) {
            out += U32(static_cast<std::uint32_t>(size)) + BlockBytes(size, seed++);
        }
        // Two zero lengths close a chunk. A chunk of kind 1 with one block of 4 bytes thus takes 1
        // + 4 + 4 + 8 = 17 bytes.
        out += U32(0) + U32(0);
    }
    return out;
}

TEST(SplitFile, IsCutIntoPartsAndReadBackWhole) {
    constexpr std::size_t kPart = Archive::kSplitPartSize;
    struct Case {
        const char* name;
        std::vector<ChunkLayout> chunks;
        // Expected part sizes, which add up to the length of the sequence. The block of 0x30000
        // bytes makes 0x3000D bytes in all; after a full part of 0x20000, 0x1000D remain.
        std::vector<std::size_t> parts;
    };
    // A chunk with one block costs 13 bytes beyond its data: 1 for the kind, 4 for the length and
    // 8 for the closing zeros. A block of kPart - 13 therefore fills one part exactly and must not
    // open an empty second one. With kPart - 7, the kind, length and data end 2 bytes short of the
    // part, so the next length is cut in half; the second part holds its other 2 bytes, 100 of
    // data and 8 zeros, 110 in all.
    const Case cases[] = {
        {.name = "exactly one part",
         .chunks = {{.kind = 4, .blocks = {kPart - 13}}},
         .parts = {kPart}},
        {.name = "one byte more opens a second part",
         .chunks = {{.kind = 4, .blocks = {kPart - 12}}},
         .parts = {kPart, 1}},
        {.name = "a cut inside a length",
         .chunks = {{.kind = 4, .blocks = {kPart - 7, 100}}},
         .parts = {kPart, 110}},
        {.name = "a block larger than a part",
         .chunks = {{.kind = 4, .blocks = {0x30000}}},
         .parts = {kPart, 0x1000D}},
        {.name = "a whole stream, an empty chunk among them",
         .chunks = {{.kind = 1, .blocks = {4}},
                    {.kind = 4,
                     .blocks = {0x4000, 0x4000, 0x4000, 0x4000, 0x4000, 0x4000, 0x4000, 0x4000,
                                123}},
                    {.kind = 5, .blocks = {}},
                    {.kind = 6, .blocks = {20}}},
         .parts = {kPart, 227}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string sequence = Sequence(c.chunks);
        const std::vector<std::size_t>& parts = c.parts;
        auto split = MakeItem(u"big", FILE_TYPE_REGULAR, Item::SPLITTED);
        DataArea area;
        const ComplexOffset* position = nullptr;
        {
            auto record = area.Chunk(Archive::CHUNK_FILE_DESC, &position);
            ASSERT_EQ(FileDesc(*split, 3).Save(record.get()).Code(), 0u);
        }
        {
            // The splitter holds a pointer to the area's writer, so this block must end before
            // Finish destroys that writer.
            Archive::BackupDataSplitter splitter(&area.Writer(), split.get(), 3);
            std::uint32_t seed = 1;
            for (const ChunkLayout& layout : c.chunks) {
                // No call closes a chunk explicitly. The sink goes out of scope at the end of each
                // turn, before the next chunk is created, and the closing zeros are expected in
                // the sequence after that.
                std::unique_ptr<file_backup_stream> sink(splitter.CreateChunk(layout.kind));
                ASSERT_NE(sink, nullptr);
                for (const std::size_t size : layout.blocks) {
                    // The block is filled in place and then moved into Write, so it must not be
                    // touched afterwards.
                    auto block = sink->CreateRawData(static_cast<unsigned>(size));
                    ASSERT_NE(block, nullptr);
                    const std::string bytes = BlockBytes(size, seed++);
                    std::memcpy(block->GetData(), bytes.data(), size);
                    sink->Write(std::move(block));
                    ASSERT_TRUE(sink->Good());
                }
            }
        }
        area.Finish();

        // The parts in the tree: names from 1, sizes, and check values of
        // exactly their bytes.
        const auto& children = split->GetItems();
        // Must stop the test on a mismatch, since the loop indexes children by the expected parts
        // and front() needs at least one.
        ASSERT_EQ(children.size(), parts.size());
        std::size_t offset = 0;
        for (std::size_t k = 0; k < parts.size(); ++k) {
            const Item& part = *children[k];
            EXPECT_EQ(part.GetName(), Archive::SplitPartName(static_cast<std::uint32_t>(k + 1)));
            EXPECT_EQ(part.GetDisplayName(), u"shown");
            EXPECT_EQ(part.GetModificationTime(), 1234);
            EXPECT_EQ(part.GetStatus(), Item::NEW);
            EXPECT_EQ(part.GetSizeOnDisk(), static_cast<std::int64_t>(parts[k]));
            // The check value covers this part's slice of the sequence, kind bytes and lengths
            // included. For the case of one byte more, the second value is taken over a single
            // byte, the last of the closing zeros.
            EXPECT_EQ(part.GetModificationCrc(), Crc(sequence.substr(offset, parts[k])));
            offset += parts[k];
        }
        // The loop compares names with the helper that makes them; this literal pins the actual
        // form, eight digits counted from 1.
        EXPECT_EQ(children.front()->GetName(), u"00000001");

        // Read back: the split file's record, then the stream from its parts.
        auto reader = area.ReadAt(*position);
        char id = 0;
        auto record = reader->NextChunk(id);
        FileDesc desc;
        ASSERT_EQ(desc.Read(record.get()).Code(), 0u);
        EXPECT_EQ(desc.GetKind(), Archive::FILE_DESC_SPLIT);
        // The record is released before the split reader takes over the same reader, which now
        // stands at the first part.
        record.reset();
        // The reader is told how many parts to expect and does not learn it from the data; the
        // damage test below shows that a count above what is there is an error.
        Archive::SplitFileReader split_reader(*reader, static_cast<std::uint32_t>(children.size()));
        std::uint32_t seed = 1;
        for (const ChunkLayout& layout : c.chunks) {
            char kind = 0;
            // What comes back is the original chunk: lengths and closing zeros are gone, the
            // blocks are joined, and a cut between parts leaves no trace.
            std::unique_ptr<i_file> chunk(split_reader.NextChunk(kind));
            ASSERT_NE(chunk, nullptr);
            EXPECT_EQ(kind, layout.kind);
            std::string expected;
            for (const std::size_t size : layout.blocks) {
                expected += BlockBytes(size, seed++);
            }
            EXPECT_EQ(ReadWhole(*chunk), expected);
            // ReadWhole would also stop quietly at an error, so Good is what proves that the chunk
            // really ended here.
            EXPECT_TRUE(chunk->Good());
        }
        char kind = 0;
        EXPECT_EQ(split_reader.NextChunk(kind), nullptr);
        // A null chunk alone is ambiguous. Together with Good it means the normal end; in the
        // damage test it comes with FILE_CORRUPTED.
        EXPECT_TRUE(split_reader.Good());
        EXPECT_EQ(reader->NextChunk(id), nullptr);  // the parts end the item
    }
}

TEST(SplitFile, EachPartIsARecordAnAttributeChunkAndItsData) {
    auto split = MakeItem(u"big", FILE_TYPE_REGULAR, Item::SPLITTED);
    DataArea area;
    const ComplexOffset* position = nullptr;
    // Opened and closed at once: the chunk has no content and serves to give the reader a starting
    // position.
    area.Chunk(Archive::CHUNK_FILE_DESC, &position).reset();
    {
        Archive::BackupDataSplitter splitter(&area.Writer(), split.get(), 5);
        std::unique_ptr<file_backup_stream> sink(splitter.CreateChunk(4));
        // One block of a full part's size must spill over. The kind and length take 5 bytes of the
        // first part, so the second holds the last 5 data bytes and 8 closing zeros.
        sink->Write(sink->CreateRawDataCopy(std::string(Archive::kSplitPartSize, 'z').data(),
                                            Archive::kSplitPartSize));
    }
    area.Finish();
    auto reader = area.ReadAt(*position);
    char id = 0;
    reader->NextChunk(id);  // the split file's own (empty) record
    for (const char16_t* name : {u"00000001", u"00000002"}) {
        auto record = reader->NextChunk(id);
        ASSERT_EQ(id, Archive::CHUNK_FILE_DESC);
        // Parts are described as plain files, at the level that was given to the splitter.
        EXPECT_EQ(ReadWhole(*record), Str(name) + U8(Archive::FILE_DESC_PLAIN) + U32(5));
        auto attributes = reader->NextChunk(id);
        ASSERT_EQ(id, CHUNK_DOS_ATTRIBUTES);
        EXPECT_EQ(ReadWhole(*attributes), U32(0));
        auto data = reader->NextChunk(id);
        ASSERT_EQ(id, CHUNK_FILE_DATA);
        EXPECT_FALSE(ReadWhole(*data).empty());  // never an empty part
    }
    EXPECT_EQ(reader->NextChunk(id), nullptr);
}

// Parts written by hand, as a damaged or foreign archive may hold them.
void WritePart(DataArea& area, const std::u16string& name, const std::string& bytes) {
    {
        // Follows the layout the splitter makes: record, attributes, data, with each chunk closed
        // before the next is opened. The name and bytes are taken as they are, so a caller can
        // give numbers and contents that the splitter would not.
        auto record = area.Chunk(Archive::CHUNK_FILE_DESC);
        ASSERT_EQ(FileDesc(name, Archive::FILE_DESC_PLAIN, 0).Save(record.get()).Code(), 0u);
    }
    {
        auto attributes = area.Chunk(CHUNK_DOS_ATTRIBUTES);
        const std::string none = U32(0);
        attributes->Write(attributes->CreateRawDataCopy(none.data(), 4));
    }
    auto data = area.Chunk(CHUNK_FILE_DATA);
    if (!bytes.empty()) {
        data->Write(data->CreateRawDataCopy(bytes.data(), static_cast<unsigned>(bytes.size())));
    }
}

TEST(SplitFile, PartsThatAreNotWholeAreDamage) {
    // A chunk complete except for its closing zeros; the cases add to it to end it properly or
    // wrongly.
    const std::string chunk = U8(4) + U32(3) + "abc";
    struct Case {
        const char* name;
        std::vector<std::pair<std::u16string, std::string>> parts;
        std::uint32_t count;
        std::string data;  // what the first chunk gives before the damage
    };
    // In the last case the bytes are well formed and the name alone is wrong, so part names must
    // be checked before any data is given out. The huge length must yield the 3 bytes that exist
    // and then fail. Where a part is missing, the length promises 3 bytes and 2 are there, so the
    // reader has to go on to a second part and finds none.
    const Case cases[] = {
        {.name = "no closing zeros", .parts = {{u"00000001", chunk}}, .count = 1, .data = "abc"},
        {.name = "a cut inside a length field",
         .parts = {{u"00000001", chunk + U32(0).substr(0, 2)}},
         .count = 1,
         .data = "abc"},
        {.name = "the second closing length is not zero",
         .parts = {{u"00000001", chunk + U32(0) + U32(5)}},
         .count = 1,
         .data = "abc"},
        {.name = "a length far beyond the data",
         .parts = {{u"00000001", U8(4) + U32(0xFFFFFFF0u) + "abc"}},
         .count = 1,
         .data = "abc"},
        {.name = "a part missing",
         .parts = {{u"00000001", U8(4) + U32(3) + "ab"}},
         .count = 2,
         .data = "ab"},
        {.name = "parts out of order",
         .parts = {{u"00000001", U8(4) + U32(3) + "ab"}, {u"00000003", "c" + U32(0) + U32(0)}},
         .count = 2,
         .data = "ab"},
        {.name = "the first part is not part 1",
         .parts = {{u"00000000", chunk + U32(0) + U32(0)}},
         .count = 1,
         .data = ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DataArea area;
        const ComplexOffset* position = nullptr;
        area.Chunk(Archive::CHUNK_FILE_DESC, &position).reset();
        for (const auto& [name, bytes] : c.parts) {
            WritePart(area, name, bytes);
        }
        area.Finish();
        auto reader = area.ReadAt(*position);
        char id = 0;
        reader->NextChunk(id);
        Archive::SplitFileReader split(*reader, c.count);
        char kind = 0;
        std::unique_ptr<i_file> first(split.NextChunk(kind));
        // Damage may be noticed before there is a chunk to return, so null is accepted here; the
        // checks after this block hold either way.
        if (first != nullptr) {
            EXPECT_EQ(ReadWhole(*first), c.data);
            // Bytes ahead of the damage are still delivered, and the error comes after them
            // instead of a normal end.
            EXPECT_EQ(first->GetError().Code(), FILE_CORRUPTED);
        }
        // The damage sticks to the split reader as well: after a broken chunk it gives no further
        // one and reports the same code.
        EXPECT_EQ(split.NextChunk(kind), nullptr);
        EXPECT_EQ(split.GetError().Code(), FILE_CORRUPTED);
    }
}

// A data writer that keeps every chunk's bytes and can be made to fail.
class RecordingWriter : public Archive::Writer {
  public:
    struct Chunk {
        char id;
        std::string bytes;
    };

    // The caller's old sink is destroyed before the new entry is added. The position argument is
    // ignored, so callers get no offsets from this writer.
    file_error CreateChunk(std::unique_ptr<Archive::FileWriter>& writer, Archive::ChunkId id,
                           ComplexOffset*) override {
        writer.reset();
        chunks.push_back({id, {}});
        // The sink keeps a reference to the bytes of the entry just added, which stays valid
        // because chunks is a deque and grows at its end.
        writer = std::make_unique<Sink>(*this, chunks.back().bytes);
        return {};
    }
    file_error Flush() override { return {}; }
    Archive::FileWriter* GetRawTarget() const override { return nullptr; }

    // The data chunks' bytes joined: the sequence of a split file.
    std::string Sequence() const {
        std::string out;
        for (const Chunk& chunk : chunks) {
            if (chunk.id == CHUNK_FILE_DATA) {
                out += chunk.bytes;
            }
        }
        return out;
    }

    std::deque<Chunk> chunks;
    // Looked up at each Write, so setting it also affects chunks that are already open.
    bool fail = false;

  private:
    class Sink : public StringSink {
      public:
        Sink(RecordingWriter& owner, std::string& bytes) : owner_(owner), bytes_(bytes) {}
        void Write(std::unique_ptr<Archive::raw_data> block) override {
            if (owner_.fail) {
                FailWrites();
            }
            // The base sink is called even after FailWrites, so the refusal takes the same path as
            // in an ordinary failing sink. The copy that follows keeps the entry current after
            // each Write, without waiting for the sink to close.
            StringSink::Write(std::move(block));
            bytes_ = Bytes();
        }

      private:
        RecordingWriter& owner_;
        std::string& bytes_;
    };
};

TEST(SplitFile, EmptyBlocksAreDroppedAndAFailedChunkGetsNoClosingZeros) {
    auto split = MakeItem(u"big", FILE_TYPE_REGULAR, Item::SPLITTED);
    RecordingWriter writer;
    {
        Archive::BackupDataSplitter splitter(&writer, split.get(), 0);
        std::unique_ptr<file_backup_stream> good(splitter.CreateChunk(1));
        good->Write(good->CreateRawDataCopy("abcd", 4));
        good->Write(good->CreateRawData(0u));  // a zero length would end the chunk early
        good->Write(good->CreateRawDataCopy("ef", 2));
        // Closes the first chunk before the next begins, so its zeros come ahead of the second
        // kind byte.
        good.reset();
        std::unique_ptr<file_backup_stream> failing(splitter.CreateChunk(4));
        failing->Write(failing->CreateRawDataCopy("data", 4));
        // Switched on between two writes of the same chunk: the first block has to be kept and the
        // second refused.
        writer.fail = true;
        failing->Write(failing->CreateRawDataCopy("more", 4));
        // The error arises in the recording sink below and must reach the caller through the
        // splitter's own stream.
        EXPECT_EQ(failing->GetError().Code(), FILE_DISK_FULL);
    }
    const std::string closed = U8(1) + U32(4) + "abcd" + U32(2) + "ef" + U32(0) + U32(0);
    // The first chunk has no trace of the empty block: 4 bytes, 2 bytes, then the zeros. The
    // second stops right after "data", so a reader finds it unfinished and cannot take it for a
    // shorter but whole chunk.
    EXPECT_EQ(writer.Sequence(), closed + U8(4) + U32(4) + "data");
}

}  // namespace
