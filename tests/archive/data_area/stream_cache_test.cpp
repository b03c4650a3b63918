// The whole streams that item readers of one archive share: whatever order
// the readers open their items in, each gets the bytes it would inflate
// itself, from the cache (a stream is inflated once for all of them); a
// stream that cannot be had whole (longer than a stream may be, damaged) is
// left to the reader, which reads it or meets the damage as without the
// cache, and the archive is left as the reader would find it.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/data_area/cached_file.h"
#include "archive/data_area/ready_stream.h"
#include "archive/data_area/shared_source.h"
#include "archive/data_area/stream_cache.h"
#include "archive/data_area/stream_prefetch.h"
#include "archive/data_area/unpacker.h"
#include "tests/archive/support/archive_test_support.h"
#include "tests/archive/support/counting_supply.h"
#include "tests/file/memory_file.h"

namespace {

using Archive::ComplexOffset;
using archive_test::CountingSupply;

constexpr std::size_t kCacheStream = 0x20000;

struct CacheArea {
    std::string packed;
    std::vector<std::string> streams;  // unpacked
    std::vector<std::int64_t> starts;
    void Add(const std::string& data) {
        starts.push_back(static_cast<std::int64_t>(packed.size()));
        packed += archive_test::RawDeflate(data, 1);
        streams.push_back(data);
    }
};

// One item reader: its own handle, read cache and unpacker, as an opened
// file of a point in time has.
struct ItemReader {
    ItemReader(Archive::SharedSource& shared, Archive::StreamSupply& supply) : view(shared) {
        unpacker.SetSupply(&supply);
    }
    // size bytes from offset of the stream at start on.
    std::string Read(std::int64_t start, std::int64_t offset, unsigned size) {
        ComplexOffset at(start, offset);
        std::string out;
        while (out.size() < size) {
            const unsigned char* data = nullptr;
            unsigned got = 0;
            unpacker.UnpackDataFromPos(at, data, size - static_cast<unsigned>(out.size()), got);
            if (got == 0) {
                break;
            }
            out.append(reinterpret_cast<const char*>(data), got);
            at.UnpackedOffset += got;
        }
        return out;
    }
    Archive::SharedSource::View view;
    Archive::CachedFile cache{&view};
    Archive::Unpacker unpacker{&cache};
};

// Whatever order the readers open their items in, with the walk's plan or
// without one, each reader gets its bytes from the cache.
TEST(StreamCache, EveryReaderGetsItsBytesFromTheCacheWhateverTheOrderAndPlan) {
    CacheArea area;
    for (unsigned i = 0; i < 20; ++i) {
        area.Add(archive_test::TestBytes(kCacheStream, i + 1));
    }
    using Run = Archive::StreamPrefetcher::Run;
    std::vector<Run> every;
    for (std::int64_t start : area.starts) {
        every.push_back(Run{start, 1});
    }
    struct Open {
        std::size_t stream;
        std::int64_t offset;
    };
    struct Case {
        const char* name;
        std::vector<Run> plan = {};  // none: the cache follows the data
        std::vector<Open> opens;
    };
    const Case cases[] = {
        {.name = "three items a stream, in order",
         .opens = {{0, 0}, {0, 5000}, {0, 90000}, {1, 0}, {1, 70000}, {1, 120000}, {2, 10}, {3, 0}, {4, 4}}},
        {.name = "backwards", .opens = {{11, 100}, {10, 0}, {9, 9}, {5, 0}, {1, 0}, {0, 0}}},
        {.name = "jumps to and fro",
         .opens = {{0, 0}, {7, 0}, {8, 100}, {2, 0}, {3, 3}, {11, 0}, {7, 50}, {0, 1}}},
        {.name = "a walk back to a stream no longer kept",
         .opens = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}, {0, 77}}},
        {.name = "planned, in the plan's order",
         .plan = every,
         .opens = {{0, 0}, {1, 0}, {2, 9}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}, {10, 0}}},
        {.name = "planned, the walk leaves the plan and comes back",
         .plan = every,
         .opens = {{0, 0}, {1, 0}, {12, 0}, {13, 0}, {2, 0}, {3, 0}, {19, 0}, {4, 0}}},
        {.name = "planned as one run following the data",
         .plan = {Run{area.starts[3], INT64_MAX}},
         .opens = {{3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {0, 0}}},
        {.name = "planned at offsets of no stream",
         .plan = {Run{area.starts[2] + 1, 1}, Run{1, 1}},
         .opens = {{2, 0}, {3, 0}, {0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        file_test::memory_file file(area.packed);
        Archive::SharedSource shared(&file);
        Archive::StreamCache cache(shared);
        CountingSupply counting(cache);
        if (!c.plan.empty()) {
            cache.Plan(c.plan);
        }
        for (const Open& open : c.opens) {
            ItemReader reader(shared, counting);
            const std::string expected = area.streams[open.stream].substr(static_cast<std::size_t>(open.offset), 3000);
            EXPECT_TRUE(reader.Read(area.starts[open.stream], open.offset, 3000) == expected)
                << "stream " << open.stream << " at " << open.offset;
            EXPECT_TRUE(reader.unpacker.Good());
        }
        EXPECT_EQ(counting.served, static_cast<int>(c.opens.size()));
        shared.Stop();  // the file is then the test's to look at
        EXPECT_TRUE(file.Good());
    }
    // Kept: the same bytes, not inflated again.
    file_test::memory_file file(area.packed);
    Archive::SharedSource shared(&file);
    Archive::StreamCache cache(shared);
    const auto first = cache.Take(area.starts[4]);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(cache.Take(area.starts[4]).get(), first.get());
    EXPECT_EQ(cache.Take(area.starts[4] + 1), nullptr);  // no stream begins there
}

TEST(StreamCache, AStreamItCannotHaveWholeIsLeftToTheReader) {
    CacheArea area;
    area.Add(archive_test::TestBytes(kCacheStream, 1));
    // A large file's stream: longer than a whole stream may be.
    area.Add(archive_test::TestBytes(Archive::kMaxStreamBytes + 300000, 2));
    area.Add(archive_test::TestBytes(kCacheStream, 3));
    area.Add(archive_test::TestBytes(kCacheStream, 4));
    area.Add(archive_test::TestBytes(kCacheStream, 5));
    area.packed[static_cast<std::size_t>(area.starts[3])] = '\x06';  // a reserved block type
    file_test::memory_file file(area.packed);
    Archive::SharedSource shared(&file);
    Archive::StreamCache cache(shared);
    CountingSupply counting(cache);

    struct Case {
        const char* name;
        std::size_t stream;
        std::int64_t offset;
        bool served;
        unsigned error;
    };
    const Case cases[] = {
        {.name = "before", .stream = 0, .offset = 0, .served = true, .error = 0},
        {.name = "the long stream's start", .stream = 1, .offset = 0, .served = false, .error = 0},
        {.name = "the long stream's tail",
         .stream = 1,
         .offset = static_cast<std::int64_t>(Archive::kMaxStreamBytes) + 1000,
         .served = false,
         .error = 0},
        {.name = "behind it", .stream = 2, .offset = 9, .served = true, .error = 0},
        {.name = "the damaged stream", .stream = 3, .offset = 0, .served = false, .error = FILE_CORRUPTED},
        {.name = "behind the damage", .stream = 4, .offset = 0, .served = true, .error = 0},
        {.name = "the long stream again", .stream = 1, .offset = 5, .served = false, .error = 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int served = counting.served;
        ItemReader reader(shared, counting);
        const std::string got = reader.Read(area.starts[c.stream], c.offset, 3000);
        EXPECT_EQ(counting.served - served, c.served ? 1 : 0);
        if (c.error == 0) {
            EXPECT_TRUE(got == area.streams[c.stream].substr(static_cast<std::size_t>(c.offset), 3000));
            EXPECT_TRUE(reader.unpacker.Good());
        } else {
            EXPECT_TRUE(got.empty());
            EXPECT_EQ(reader.unpacker.GetError().Code(), c.error);
        }
    }
    // What the cache read or failed on left the archive as a reader finds it.
    shared.Stop();
    EXPECT_TRUE(file.Good());
}

}  // namespace
