// The stream read-ahead behind the data area's unpacker: whatever the plan
// names (every stream, one run that follows into the streams behind it, a
// part of them, offsets that are no stream at all), the unpacker reads the
// same bytes; a damaged stream fails the read that reaches it and none
// before; a stop with the tasks busy ends them; a reader never waits for a
// task queued behind other work, or behind itself, on the pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "archive/data_area/cached_file.h"
#include "archive/data_area/shared_source.h"
#include "archive/data_area/stream_prefetch.h"
#include "archive/data_area/unpacker.h"
#include "archive/data_area/work_pool.h"
#include "tests/archive/support/archive_test_support.h"
#include "tests/archive/support/counting_supply.h"
#include "tests/archive/support/pool_hold.h"

namespace {

using Archive::ComplexOffset;
using Archive::StreamPrefetcher;
using PlanRun = StreamPrefetcher::Run;
using archive_test::CountingSupply;

constexpr std::size_t kStream = 0x20000;

// count raw deflate streams one after the other, as a data area holds them.
struct Area {
    std::string packed;
    std::string unpacked;
    std::vector<std::int64_t> starts;
};

Area MakeArea(unsigned count) {
    Area area;
    for (unsigned i = 0; i < count; ++i) {
        const std::string data = archive_test::TestBytes(kStream, i + 1);
        area.starts.push_back(static_cast<std::int64_t>(area.packed.size()));
        area.packed += archive_test::RawDeflate(data, 1);
        area.unpacked += data;
    }
    return area;
}

// The reader's side: the unpacker over the read cache over its own handle.
struct Reading {
    explicit Reading(std::string bytes) : file(std::move(bytes)) {}
    file_test::memory_file file;
    Archive::SharedSource shared{&file};
    Archive::SharedSource::View view{shared};
    Archive::CachedFile cache{&view};
    Archive::Unpacker unpacker{&cache};
};

// Everything from the first stream on, as a reader of the area reads it.
std::string ReadAll(Archive::Unpacker& unpacker) {
    ComplexOffset at(0, 0);
    std::string out;
    for (;;) {
        const unsigned char* data = nullptr;
        unsigned got = 0;
        unpacker.UnpackDataFromPos(at, data, 50000, got);
        if (got == 0) {
            return out;
        }
        out.append(reinterpret_cast<const char*>(data), got);
        at.UnpackedOffset += got;
    }
}

TEST(StreamPrefetch, TheReaderGetsTheSameBytesWhateverThePlan) {
    const Area area = MakeArea(10);
    const std::vector<std::int64_t>& s = area.starts;
    const auto end = static_cast<std::int64_t>(area.packed.size());
    struct Case {
        const char* name;
        std::vector<PlanRun> plan;
        int served;  // -1: any number
    };
    std::vector<PlanRun> each, others, reversed;
    for (std::size_t i = 0; i < s.size(); ++i) {
        each.push_back(PlanRun{s[i], 1});
        if (i % 2 == 0) {
            others.push_back(PlanRun{s[i], 1});
        }
    }
    reversed.assign(each.rbegin(), each.rend());
    const Case cases[] = {
        {.name = "every stream", .plan = each, .served = 10},
        {.name = "one run following on", .plan = {PlanRun{s[0], INT64_MAX}}, .served = 10},
        {.name = "a run stops before the next run's stream",
         .plan = {PlanRun{s[0], INT64_MAX}, PlanRun{s[5], 1}},
         .served = 6},
        {.name = "every other stream", .plan = others, .served = 5},
        {.name = "no stream at all",
         .plan = {PlanRun{s[0] + 5, INT64_MAX}, PlanRun{s[1] - 1, 1}, PlanRun{end, 1}, PlanRun{end + 99, 1}},
         .served = 0},
        {.name = "the wrong order", .plan = reversed, .served = -1},
        {.name = "empty", .plan = {}, .served = 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reading reading(area.packed);
        StreamPrefetcher prefetcher(reading.shared, c.plan);
        CountingSupply counting(prefetcher);
        reading.unpacker.SetSupply(&counting);
        EXPECT_TRUE(ReadAll(reading.unpacker) == area.unpacked);
        EXPECT_TRUE(reading.unpacker.Good());
        if (c.served >= 0) {
            EXPECT_EQ(counting.served, c.served);
        }
    }
}

TEST(StreamPrefetch, ADamagedStreamFailsTheReadThatReachesItAndNoneBefore) {
    Area area = MakeArea(6);
    area.packed[static_cast<std::size_t>(area.starts[3])] = '\x06';  // a reserved block type
    const std::string before = area.unpacked.substr(0, 3 * kStream);
    const std::vector<PlanRun> plans[] = {
        {PlanRun{area.starts[0], INT64_MAX}},
        {PlanRun{area.starts[0], 1}, PlanRun{area.starts[2], 1}, PlanRun{area.starts[3], 1},
         PlanRun{area.starts[4], 1}},
    };
    for (const auto& plan : plans) {
        Reading reading(area.packed);
        StreamPrefetcher prefetcher(reading.shared, plan);
        reading.unpacker.SetSupply(&prefetcher);
        EXPECT_TRUE(ReadAll(reading.unpacker) == before);
        EXPECT_EQ(reading.unpacker.GetError().Code(), FILE_CORRUPTED);
        // The read-ahead left the archive as the reader would find it.
        EXPECT_TRUE(reading.file.Good());
    }
}

TEST(StreamPrefetch, AStopWithTheTasksBusyEndsThem) {
    // More than the ready streams may hold: the tasks stop for room too.
    const Area area = MakeArea(80);
    std::vector<PlanRun> plan;
    for (std::int64_t start : area.starts) {
        plan.push_back(PlanRun{start, 1});
    }
    for (const std::size_t taken : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
        SCOPED_TRACE(taken);
        file_test::memory_file file(area.packed);
        Archive::SharedSource shared(&file);
        StreamPrefetcher prefetcher(shared, plan);
        for (std::size_t i = 0; i < taken; ++i) {
            const auto stream = prefetcher.Take(area.starts[i]);
            ASSERT_NE(stream, nullptr);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream->bytes.get()), stream->size),
                      area.unpacked.substr(i * kStream, kStream));
        }
        prefetcher.Stop();
        EXPECT_EQ(prefetcher.Take(area.starts[taken]), nullptr);
    }
}

// Reads the whole area through a prefetcher on pool, as a big file's chunk
// read-ahead does from a pool task.
class PrefetchReader final : public Archive::WorkPool::Task {
  public:
    PrefetchReader(const Area& area, Archive::WorkPool& pool) : area_(area), pool_(pool) {}
    void Run() override {
        Reading reading(area_.packed);
        StreamPrefetcher prefetcher(reading.shared, {PlanRun{area_.starts[0], INT64_MAX}}, pool_);
        CountingSupply counting(prefetcher);
        reading.unpacker.SetSupply(&counting);
        out = ReadAll(reading.unpacker);
        good = reading.unpacker.Good();
        served = counting.served;
    }
    std::string out;
    bool good = false;
    int served = 0;

  private:
    const Area& area_;
    Archive::WorkPool& pool_;
};

// The streams a reader asks for and no task has in hand are made by the
// reader itself: a reader that waited for a queued task would wait forever
// on a pool whose threads are all taken, by other runs or by the reader.
TEST(StreamPrefetch, TheReaderNeverWaitsForATaskQueuedBehindOtherWork) {
    const Area area = MakeArea(12);
    const bool reader_on_pool[] = {false, true};
    for (const bool on_pool : reader_on_pool) {
        SCOPED_TRACE(on_pool ? "the reader is the pool's only thread"
                             : "another run holds the pool's only thread");
        Archive::WorkPool pool(1);
        PrefetchReader reader(area, pool);
        archive_test::PoolHold hold;
        {
            Archive::WorkPool::Queue other(pool, 1);
            if (on_pool) {
                other.Submit(&reader);
                other.Drain();
            } else {
                other.Submit(&hold);
                hold.AwaitRunning();
                reader.Run();
                hold.Open();
            }
        }
        EXPECT_TRUE(reader.out == area.unpacked);
        EXPECT_TRUE(reader.good);
        EXPECT_EQ(reader.served, 12);
    }
}

}  // namespace
