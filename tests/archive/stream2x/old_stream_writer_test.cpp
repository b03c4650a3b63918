// The 2.x writer: what it writes reads back exactly, chunks keep the order
// they were begun in, the processors bound the chunks in compression, and a
// failure stops the stream.
#include <gtest/gtest.h>
#include <zlib.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <ostream>

#include "archive/data_area/deflate_codec.h"
#include "archive/format/signature.h"
#include "archive/stream2x/old_stream_body_writer.h"
#include "archive/stream2x/old_stream_budget.h"
#include "archive/stream2x/old_stream_reader.h"
#include "archive/stream2x/old_stream_writer.h"
#include "tests/archive/support/archive_test_support.h"
#include "tests/archive/support/failing_allocation.h"
#include "tests/support/test_worker.h"

namespace {

using namespace archive_test;

struct Chunk2 {
    char id;
    std::string bytes;
    bool operator==(const Chunk2&) const = default;
};

// Failures show ids, sizes and check values, not the bytes.
void PrintTo(const Chunk2& chunk, std::ostream* out) {
    *out << chunk.id << ": " << chunk.bytes.size() << " bytes, crc " << std::hex << Crc(chunk.bytes)
         << std::dec;
}

std::vector<Chunk2> ReadBack(const std::string& stored) {
    VolumeFile file(stored);
    Archive::CachedFile cache(&file);
    auto reader = Archive::OpenOldStream(&cache, 0, static_cast<file_off_t>(stored.size()));
    std::vector<Chunk2> chunks;
    char id = 0;
    while (auto body = reader->NextChunk(id)) {
        std::string bytes;
        char buffer[4096];
        unsigned got = 0;
        do {
            body->Read(buffer, sizeof buffer, got);
            bytes.append(buffer, got);
        } while (got != 0);
        chunks.push_back({id, bytes});
    }
    EXPECT_EQ(reader->GetError().Code(), 0u);
    return chunks;
}

// Writes bytes into the chunk in pieces of pseudo-random sizes up to maxPiece,
// in blocks of the chunk's own, or of the budget the chunk debits them to.
void WriteSplit(Archive::FileWriter& chunk, const std::string& bytes, unsigned maxPiece,
                std::uint32_t seed, Archive::BufferUsurer* budget = nullptr) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        seed = seed * 1103515245 + 12345;
        const std::size_t piece =
            std::min<std::size_t>(bytes.size() - at, 1 + (seed >> 8) % maxPiece);
        auto block = budget != nullptr ? budget->Credit(nullptr, static_cast<unsigned>(piece))
                                       : chunk.CreateRawData(static_cast<unsigned>(piece));
        std::memcpy(block->GetData(), bytes.data() + at, piece);
        chunk.Write(std::move(block));
        at += piece;
    }
}

void WriteChunks(Archive::Writer& writer, const std::vector<Chunk2>& chunks, unsigned maxPiece) {
    std::unique_ptr<Archive::FileWriter> chunk;
    std::uint32_t seed = 1;
    for (const Chunk2& c : chunks) {
        ASSERT_EQ(writer.CreateChunk(chunk, c.id, nullptr).Code(), 0u);
        WriteSplit(*chunk, c.bytes, maxPiece, ++seed);
    }
}

TEST(OldStreamWriter, ReadsBackAtEveryLevelHoweverTheBytesWereSplit) {
    const std::vector<Chunk2> chunks = {
        {'e', ""},
        {'j', TestBytes(1, 1)},
        {'g', TestBytes(70000, 2)},
        {'x', TestBytes(300000, 3)},
        {'h', std::string(1, '\0')},
    };
    for (unsigned level = 0; level <= 9; ++level) {
        SCOPED_TRACE(level);
        file_test::memory_file file;
        auto writer = Archive::CreateOldAsyncStream(&file, level);
        WriteChunks(*writer, chunks, level % 2 == 0 ? 100000 : 97);
        ASSERT_EQ(writer->Flush().Code(), 0u);
        EXPECT_EQ(writer->GetRawTarget()->GetWriteCount(),
                  static_cast<file_off_t>(file.Bytes().size()));
        EXPECT_EQ(ReadBack(file.Bytes()), chunks);
    }
}

TEST(OldStreamWriter, EmptyChunksAndPlainBytesBehind) {
    file_test::memory_file file;
    auto writer = Archive::CreateOldAsyncStream(&file, 6);
    EXPECT_EQ(writer->Flush().Code(), 0u);  // nothing begun: at once
    std::unique_ptr<Archive::FileWriter> chunk;
    ASSERT_EQ(writer->CreateChunk(chunk, 'h', nullptr).Code(), 0u);
    chunk.reset();
    ASSERT_EQ(writer->Flush().Code(), 0u);
    EXPECT_EQ(file.Bytes(), std::string("h\x03\0\0\0\0\0", 7));

    Archive::SavePitTail(*writer->GetRawTarget(), 0);
    EXPECT_EQ(writer->GetRawTarget()->GetWriteCount(), 19);
    EXPECT_EQ(file.Bytes().substr(15), "\x2C\x8A\xE1\x94");
}

TEST(OldStreamWriter, NoMoreChunksInCompressionThanProcessors) {
    file_test::memory_file file;
    Archive::OldStreamOptions options;
    options.processors = 2;
    auto writer = Archive::CreateOldAsyncStream(&file, 1, options);
    std::unique_ptr<Archive::FileWriter> a, b, c;
    ASSERT_EQ(writer->CreateChunk(a, 'A', nullptr).Code(), 0u);
    ASSERT_EQ(writer->CreateChunk(b, 'B', nullptr).Code(), 0u);

    file_error third;
    QvaTest::Worker producer([&] { third = writer->CreateChunk(c, 'C', nullptr); });
    producer.WaitUntilBlocked();
    EXPECT_FALSE(producer.Done());
    WriteSplit(*a, "first", 3, 1);
    a.reset();  // A is compressed and closed: its place goes to C
    ASSERT_TRUE(producer.WaitDone(QvaTest::kSafetyMs));
    EXPECT_EQ(third.Code(), 0u);

    b.reset();
    c.reset();
    ASSERT_EQ(writer->Flush().Code(), 0u);
    EXPECT_EQ(ReadBack(file.Bytes()), (std::vector<Chunk2>{{'A', "first"}, {'B', ""}, {'C', ""}}));
}

// Holds the compression of A and B back until C has been closed completely.
class HoldingObserver : public Archive::OldStreamObserver {
  public:
    void BeforeChunkEnd(Archive::ChunkId id) override {
        if (id == 'C') {
            return;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::milliseconds(QvaTest::kSafetyMs),
                               [this] { return c_closed_; })) {
            ADD_FAILURE() << "C was not closed while " << id << " was held";
        }
    }
    void AfterChunkEnd(Archive::ChunkId id) override {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_.push_back(id);
        if (id == 'C') {
            c_closed_ = true;
            changed_.notify_all();
        }
    }
    std::string Closed() {
        std::lock_guard<std::mutex> lock(mutex_);
        return closed_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool c_closed_ = false;
    std::string closed_;
};

TEST(OldStreamWriter, ChunksAreStoredInTheOrderTheyWereBegun) {
    HoldingObserver observer;
    file_test::memory_file file;
    Archive::OldStreamOptions options;
    options.processors = 3;
    options.observer = &observer;
    auto writer = Archive::CreateOldAsyncStream(&file, 6, options);
    const std::vector<Chunk2> chunks = {
        {'A', TestBytes(500000, 4)},
        {'B', TestBytes(200000, 5)},
        {'C', "small"},
    };
    WriteChunks(*writer, chunks, 65536);  // ends A and B; C ends below
    std::unique_ptr<Archive::FileWriter> none;
    ASSERT_EQ(writer->CreateChunk(none, 'D', nullptr).Code(), 0u);
    none.reset();
    ASSERT_EQ(writer->Flush().Code(), 0u);

    const std::string closed = observer.Closed();
    ASSERT_EQ(closed.size(), 4u);
    EXPECT_EQ(closed.find('C'), 0u) << closed;  // C was closed first
    std::vector<Chunk2> expected = chunks;
    expected.push_back({'D', ""});
    EXPECT_EQ(ReadBack(file.Bytes()), expected);
}

TEST(OldStreamWriter, AFailingTargetStopsTheStream) {
    file_test::memory_file file(std::string(), 1000);  // takes 1000 bytes, then no more
    auto writer = Archive::CreateOldAsyncStream(&file, 0);
    std::unique_ptr<Archive::FileWriter> chunk;
    ASSERT_EQ(writer->CreateChunk(chunk, 'g', nullptr).Code(), 0u);
    WriteSplit(*chunk, TestBytes(200000, 6), 4096, 7);
    chunk.reset();

    EXPECT_EQ(writer->Flush().Code(), FILE_DISK_FULL);
    EXPECT_EQ(writer->CreateChunk(chunk, 'h', nullptr).Code(), FILE_DISK_FULL);
    EXPECT_EQ(chunk, nullptr);
    EXPECT_EQ(writer->Flush().Code(), FILE_DISK_FULL);
    EXPECT_EQ(file.Bytes().size(), 1000u);

    // A deflater that cannot be set up fails the chunk and the stream.
    file_test::memory_file other;
    auto broken = Archive::CreateOldAsyncStream(&other, 42);
    EXPECT_EQ(broken->CreateChunk(chunk, 'e', nullptr).Code(), FILE_CREATE_ERROR);
    EXPECT_EQ(chunk, nullptr);
    EXPECT_EQ(broken->Flush().Code(), FILE_CREATE_ERROR);
}

// Memory that cannot be had fails the chunk that asked for it with
// FILE_OUT_OF_MEMORY, on the producer's thread and on the writer's own.
TEST(OldStreamWriter, AFailedAllocationFailsItsChunk) {
    {
        // The producer's block: the chunk reports it, and a later chunk of
        // the same stream is written whole.
        file_test::memory_file file;
        auto writer = Archive::CreateOldAsyncStream(&file, 1);
        std::unique_ptr<Archive::FileWriter> chunk;
        ASSERT_EQ(writer->CreateChunk(chunk, 'e', nullptr).Code(), 0u);
        {
            FailOneAllocation fail;
            EXPECT_EQ(chunk->CreateRawData(10), nullptr);
            EXPECT_TRUE(fail.Failed());
        }
        EXPECT_EQ(chunk->GetError().Code(), static_cast<unsigned>(FILE_OUT_OF_MEMORY));
        ASSERT_EQ(writer->CreateChunk(chunk, 'h', nullptr).Code(), 0u);
        WriteSplit(*chunk, "after", 16, 1);
        chunk.reset();
        ASSERT_EQ(writer->Flush().Code(), 0u);
        const std::vector<Chunk2> chunks = ReadBack(file.Bytes());
        ASSERT_FALSE(chunks.empty());
        EXPECT_EQ(chunks.back(), (Chunk2{'h', "after"}));
    }
    {
        // The compressed bytes' block, taken by the writer's own thread: the
        // stream fails with it instead of the thread ending the process.
        file_test::memory_file file;
        auto writer = Archive::CreateOldAsyncStream(&file, 1);
        std::unique_ptr<Archive::FileWriter> chunk;
        FailOneAllocation fail(66560);
        ASSERT_EQ(writer->CreateChunk(chunk, 'g', nullptr).Code(), 0u);
        WriteSplit(*chunk, "a small body", 16, 2);
        chunk.reset();
        EXPECT_EQ(writer->Flush().Code(), static_cast<unsigned>(FILE_OUT_OF_MEMORY));
        EXPECT_TRUE(fail.Failed());
    }
}

TEST(OldStreamWriter, TinyBudgetsAndManyChunksStillFlow) {
    std::vector<Chunk2> chunks;
    for (int i = 0; i < 40; ++i) {
        chunks.push_back({static_cast<char>('a' + i % 26), TestBytes(150000 + 997 * i, 10 + i)});
    }
    file_test::memory_file file;
    Archive::OldStreamOptions options;
    options.processors = 4;
    options.memory_limit = 3 * 66560;
    auto writer = Archive::CreateOldAsyncStream(&file, 1, options);
    WriteChunks(*writer, chunks, 66560);
    ASSERT_EQ(writer->Flush().Code(), 0u);
    EXPECT_EQ(ReadBack(file.Bytes()), chunks);
}

// The body writer alone: deflate output and the check value into its target.
TEST(OldStreamBodyWriter, CheckValueAndEndWhateverTheSplit) {
    Archive::BufferUsurerImpl2 budget(1 << 20);
    const std::string bytes = TestBytes(100000, 11);

    StringSink empty;
    {
        Archive::FileWriter2 body(&empty, &budget, 6);
        EXPECT_EQ(body.Close().Code(), 0u);
        EXPECT_EQ(body.Close().Code(), 0u);  // nothing more
    }
    EXPECT_EQ(empty.Bytes(), std::string("\x03\0\0\0\0\0", 6));
    EXPECT_EQ(empty.Closes(), 1);

    StringSink whole, split;
    for (StringSink* target : {&whole, &split}) {
        Archive::FileWriter2 body(target, &budget, 6);
        if (target == &whole) {
            auto block = budget.Credit(nullptr, static_cast<unsigned>(bytes.size()));
            std::memcpy(block->GetData(), bytes.data(), bytes.size());
            body.Write(std::move(block));
        } else {
            WriteSplit(body, bytes, 50, 3, &budget);
            body.Write(budget.Credit(nullptr, 0));  // an empty block changes nothing
        }
        EXPECT_EQ(body.Close().Code(), 0u);
    }
    EXPECT_EQ(whole.Blocks().back(), U32(Crc(bytes)));
    EXPECT_EQ(split.Blocks().back(), U32(Crc(bytes)));
    EXPECT_EQ(ReadBack("g" + whole.Bytes() + "h" + split.Bytes()),
              (std::vector<Chunk2>{{'g', bytes}, {'h', bytes}}));

    StringSink failing;
    failing.FailWrites();
    Archive::FileWriter2 body(&failing, &budget, 0);
    WriteSplit(body, bytes, 70000, 4, &budget);
    EXPECT_EQ(body.Close().Code(), FILE_DISK_FULL);
    EXPECT_EQ(body.Close().Code(), FILE_DISK_FULL);
    EXPECT_EQ(failing.Closes(), 1);
}

// The check value behind each chunk is zlib's CRC-32 of its bytes, whatever
// computes it and however the bytes arrive.
TEST(OldStreamBodyWriter, CheckValueIsZlibsCrc32) {
    const std::string bytes = TestBytes(200000, 5);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::uint32_t whole = static_cast<std::uint32_t>(crc32_z(0, data, bytes.size()));
    for (const std::size_t first :
         {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{4096}, bytes.size()}) {
        SCOPED_TRACE(first);
        const std::uint32_t crc =
            Archive::Crc32(Archive::Crc32(0, data, first), data + first, bytes.size() - first);
        EXPECT_EQ(crc, whole);
    }
    EXPECT_EQ(Archive::Crc32(0, data, 0), 0u);
}

// A long chunk given several threads is deflated in segments, which must join
// into one stream that reads back whole; a chunk within the calling thread's
// share (all of a short chunk at the fast levels, one segment at the slow
// ones), and any chunk at level 0 or on one thread, is what one thread makes,
// and on zlib that is zlib's own stream.
TEST(OldStreamBodyWriter, LongChunksOnSeveralThreadsStayOneStream) {
    using Archive::FileWriter2;
    constexpr std::size_t kSegment = FileWriter2::kSegmentSize;
    struct Case {
        std::size_t size;
        unsigned level;
        unsigned threads;
        bool plain;  // the bytes are exactly a one-thread writer's
    };
    const Case cases[] = {
        {.size = kSegment, .level = 9, .threads = 4, .plain = true},
        {.size = kSegment + 1, .level = 9, .threads = 4, .plain = false},
        {.size = 3 * kSegment + 12345, .level = 4, .threads = 2, .plain = false},
        // Within the calling thread's share at the fast levels.
        {.size = 3 * kSegment + 12345, .level = 1, .threads = 2, .plain = true},
        {.size = 3 * kSegment + 12345, .level = 3, .threads = 2, .plain = true},
        // Past it: the threads go on behind the calling thread's share.
        {.size = FileWriter2::InlineShare(1) + 2 * kSegment + 7,
         .level = 1,
         .threads = 3,
         .plain = false},
        {.size = FileWriter2::InlineShare(2) + kSegment + 7,
         .level = 2,
         .threads = 3,
         .plain = false},
        // More segments than may wait at once.
        {.size = 11 * kSegment + 7, .level = 6, .threads = 3, .plain = false},
        {.size = 3 * kSegment, .level = 0, .threads = 4, .plain = true},
        {.size = 3 * kSegment, .level = 9, .threads = 1, .plain = true},
    };
    Archive::BufferUsurerImpl2 budget(1 << 20);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.size << " bytes, level " << c.level << ", " << c.threads << " threads");
        const std::string bytes = TestBytes(c.size, static_cast<std::uint32_t>(c.size));
        StringSink sink, single;
        for (StringSink* target : {&sink, &single}) {
            FileWriter2 body(target, &budget, c.level, target == &sink ? c.threads : 1);
            WriteSplit(body, bytes, 70000, 5, &budget);
            ASSERT_EQ(body.Close().Code(), 0u);
            EXPECT_EQ(target->Closes(), 1);
        }
        EXPECT_EQ(ReadBack("g" + sink.Bytes()), (std::vector<Chunk2>{{'g', bytes}}));
        // A deflater that takes no history makes the same segments either way.
        const bool historyless = FileWriter2::CodecFor(c.level) == Archive::Codec::Libdeflate;
        EXPECT_EQ(sink.Bytes() == single.Bytes(), c.plain || historyless);
        if (c.level != 0) {
            if (FileWriter2::CodecFor(c.level) == Archive::Codec::Zlib) {
                EXPECT_EQ(single.Bytes(),
                          OldChunk('g', bytes, static_cast<int>(c.level)).substr(1));
            }
            // A new segment costs its flush and the matches across its start.
            EXPECT_LE(sink.Bytes().size(), single.Bytes().size() + 64 * (c.size / kSegment + 1));
        }
    }

    // A target that fails while the segments are out: the failure, once.
    StringSink failing;
    failing.FailWrites();
    Archive::FileWriter2 body(&failing, &budget, 6, 4);
    WriteSplit(body, TestBytes(5 * kSegment, 9), 70000, 6, &budget);
    EXPECT_EQ(body.Close().Code(), FILE_DISK_FULL);
    EXPECT_EQ(failing.Closes(), 1);
}

// On one thread every level deflates a long chunk as it comes; libdeflate,
// which takes whole buffers only, held the whole chunk in memory (a tree of
// a large point) before its first byte reached the target.
TEST(OldStreamBodyWriter, OneThreadDeflatesALongChunkAsItComes) {
    using Archive::FileWriter2;
    Archive::BufferUsurerImpl2 budget(1 << 20);
    const std::string bytes = TestBytes(8 * FileWriter2::kSegmentSize, 17);
    for (const unsigned level : {1u, 6u, 9u}) {
        SCOPED_TRACE(level);
        StringSink sink;
        FileWriter2 body(&sink, &budget, level, 1);
        WriteSplit(body, bytes, 70000, 5, &budget);
        EXPECT_GT(sink.Bytes().size(), 0u) << "nothing deflated before the chunk's end";
        ASSERT_EQ(body.Close().Code(), 0u);
        EXPECT_EQ(ReadBack("g" + sink.Bytes()), (std::vector<Chunk2>{{'g', bytes}}));
    }
}

}  // namespace
