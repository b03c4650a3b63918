// Reading the 2.x chunk stream: chunk by chunk from any chunk position, with
// every check value verified and damage reported.
#include <gtest/gtest.h>

#include "archive/stream2x/old_stream_reader.h"
#include "tests/archive/support/archive_test_support.h"

namespace {

using namespace archive_test;
using Archive::CachedFile;

std::string ReadAll(i_file& chunk) {
    std::string out;
    char buffer[777];
    unsigned got = 0;
    do {
        chunk.Read(buffer, sizeof buffer, got);
        out.append(buffer, got);
    } while (got != 0);
    return out;
}

// A stream in memory, read through the cache.
struct Stream {
    explicit Stream(std::string bytes, std::vector<file_off_t> volumes = {})
        : file(std::move(bytes), std::move(volumes)), cache(&file) {}
    std::unique_ptr<Archive::ReaderImpl2> Open(file_off_t start = 0, file_off_t size = 0) {
        return Archive::OpenOldStream(&cache, start, size);
    }
    VolumeFile file;
    CachedFile cache;
};

TEST(OldStreamReader, ChunksInOrderWhetherReadWholePartlyOrNotAtAll) {
    const std::string big = TestBytes(300000, 7);  // spans several cache windows
    Stream stream(OldChunk('e', "title") + OldChunk('f', "") + OldChunk('g', big) +
                      OldChunk('h', std::string(1, '\0')),
                  {70000, 90000});
    auto reader = stream.Open();
    char id = 0;

    auto chunk = reader->NextChunk(id);
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(id, 'e');
    char two[2];
    chunk->Read(two, 2);  // partly read: the rest is checked on the way
    EXPECT_EQ(std::string(two, 2), "ti");

    chunk = reader->NextChunk(id);
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(id, 'f');
    unsigned got = 9;
    chunk->Read(two, 2, got);
    EXPECT_EQ(got, 0u);
    EXPECT_TRUE(chunk->Good());

    chunk = reader->NextChunk(id);
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(id, 'g');
    EXPECT_TRUE(ReadAll(*chunk) == big);

    chunk = reader->NextChunk(id);
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(id, 'h');
    chunk.reset();  // destroying the body ends the chunk too
    EXPECT_TRUE(reader->Good());
    EXPECT_EQ(reader->GetPos().ZStreamOffset, static_cast<file_off_t>(stream.file.Bytes().size()));

    // Skipping the big chunk entirely lands on the same place.
    auto skipping = stream.Open();
    for (const char expected : {'e', 'f', 'g', 'h'}) {
        ASSERT_NE(skipping->NextChunk(id), nullptr);
        EXPECT_EQ(id, expected);
    }
}

TEST(OldStreamReader, ABodyClosedByItsUserAndThenDestroyedIsForgotten) {
    Stream stream(OldChunk('e', "title") + OldChunk('h', "x"));
    auto reader = stream.Open();
    char id = 0;
    auto chunk = reader->NextChunk(id);
    ASSERT_NE(chunk, nullptr);
    static_cast<Archive::FileReader2&>(*chunk).Close();  // as the header reader does
    EXPECT_TRUE(chunk->Good());
    chunk.reset();
    chunk = reader->NextChunk(id);  // must not reach the body that is gone
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(id, 'h');
    EXPECT_EQ(ReadAll(*chunk), "x");
}

TEST(OldStreamReader, SeekToAChunkReadsThatChunk) {
    const std::string first = OldChunk('e', TestBytes(5000, 8));
    Stream stream(first + OldChunk('j', "second") + OldChunk('h', "x"));
    auto reader = stream.Open();
    char id = 0;
    auto chunk = reader->NextChunk(id);
    ASSERT_NE(chunk, nullptr);
    chunk->Read(&id, 1);

    reader->Seek(Archive::ComplexOffset(static_cast<file_off_t>(first.size()), 0));
    chunk = reader->NextChunk(id);
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(id, 'j');
    EXPECT_EQ(ReadAll(*chunk), "second");

    reader->Seek(Archive::ComplexOffset(0, 0));
    chunk = reader->NextChunk(id);
    EXPECT_EQ(id, 'e');
    EXPECT_TRUE(ReadAll(*chunk) == TestBytes(5000, 8));
}

TEST(OldStreamReader, AnAlteredCheckValueStopsTheStream) {
    std::string damaged = OldChunk('e', "payload");
    damaged[damaged.size() - 1] ^= 0x40;
    for (const bool readIt : {true, false}) {
        Stream stream(damaged + OldChunk('h', "x"));
        auto reader = stream.Open();
        char id = 0;
        auto chunk = reader->NextChunk(id);
        ASSERT_NE(chunk, nullptr);
        if (readIt) {
            ReadAll(*chunk);
            EXPECT_TRUE(chunk->Bad());
        }
        EXPECT_EQ(reader->NextChunk(id), nullptr) << readIt;
        EXPECT_EQ(reader->GetError().Code(), FILE_CORRUPTED) << readIt;
    }
}

TEST(OldStreamReader, DamageAndEndsOfTheData) {
    const std::string chunk = OldChunk('e', TestBytes(20000, 9));
    std::string corrupt = chunk;
    corrupt[1] = '\xFF';  // an invalid block type at the very start
    struct Case {
        const char* name;
        std::string bytes;
        file_off_t size = 0;  // 0: unbounded
        unsigned error;       // of the reader after the walk
        int chunks;           // chunks handed out
    };
    const Case cases[] = {
        {.name = "bounded, ends behind a check value",
         .bytes = chunk + chunk,
         .size = static_cast<file_off_t>(chunk.size()),
         .error = 0,
         .chunks = 1},
        {.name = "bounded, ends inside the deflate data",
         .bytes = chunk,
         .size = static_cast<file_off_t>(chunk.size() / 2),
         .error = FILE_EOF,
         .chunks = 1},
        {.name = "file cut inside the deflate data",
         .bytes = chunk.substr(0, chunk.size() / 2),
         .error = FILE_EOF,
         .chunks = 1},
        {.name = "file cut inside the check value",
         .bytes = chunk.substr(0, chunk.size() - 2),
         .error = FILE_CORRUPTED,
         .chunks = 1},
        {.name = "unbounded stream ends where a chunk was due",
         .bytes = chunk,
         .error = FILE_EOF,
         .chunks = 1},
        {.name = "corrupt deflate data",
         .bytes = corrupt + chunk,
         .error = FILE_CORRUPTED,
         .chunks = 1},
    };
    for (const Case& c : cases) {
        Stream stream(c.bytes);
        auto reader = stream.Open(0, c.size);
        char id = 0;
        int chunks = 0;
        while (auto body = reader->NextChunk(id)) {
            ++chunks;
            ReadAll(*body);
        }
        EXPECT_EQ(chunks, c.chunks) << c.name;
        EXPECT_EQ(reader->GetError().Code(), c.error) << c.name;
    }
}

// An inflater may take all the input it is offered at once and hand its output
// out over the following steps (the fast inflater does): a body that still
// has output to give must not be taken for one that needs more input. With
// a body of many steps packed into a few hundred bytes, the end of a bounded
// stream right behind the check value is the stream's end, not a cut, and a
// file that ends inside or before the check value is a damaged chunk, not
// data that simply ends.
TEST(OldStreamReader, ABodyStillGivingOutputAtTheEndOfItsInputReadsToItsEnd) {
    const std::string body = std::string(64 * 1024, 'a') + TestBytes(4000, 3);
    const std::string chunk = OldChunk('g', body);
    ASSERT_LT(chunk.size(), 4096u);  // one read of the cache holds all of it
    struct Case {
        const char* name;
        std::string bytes;
        file_off_t size;  // 0: unbounded
        unsigned error;   // of the reader after the walk
    };
    const Case cases[] = {
        {.name = "bounded, ends behind the check value",
         .bytes = chunk + OldChunk('h', "x"),
         .size = static_cast<file_off_t>(chunk.size()),
         .error = 0},
        {.name = "file ends behind the check value, bounded there",
         .bytes = chunk,
         .size = static_cast<file_off_t>(chunk.size()),
         .error = 0},
        {.name = "file cut inside the check value",
         .bytes = chunk.substr(0, chunk.size() - 2),
         .size = 0,
         .error = FILE_CORRUPTED},
        {.name = "file cut before the check value",
         .bytes = chunk.substr(0, chunk.size() - 4),
         .size = 0,
         .error = FILE_CORRUPTED},
    };
    for (const Case& c : cases) {
        Stream stream(c.bytes);
        auto reader = stream.Open(0, c.size);
        char id = 0;
        auto read = reader->NextChunk(id);
        ASSERT_NE(read, nullptr) << c.name;
        EXPECT_EQ(id, 'g') << c.name;
        const std::string got = ReadAll(*read);
        if (c.error == 0) {
            EXPECT_TRUE(read->Good()) << c.name;
            EXPECT_TRUE(got == body) << c.name << ": " << got.size() << " bytes";
        }
        EXPECT_EQ(reader->NextChunk(id), nullptr) << c.name;
        EXPECT_EQ(reader->GetError().Code(), c.error) << c.name;
    }
}

}  // namespace
