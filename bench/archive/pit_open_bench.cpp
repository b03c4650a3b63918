// Opening an archive against the size of its item trees. An archive of two
// points in time, each with a tree of N files, is built in memory; then:
//   BM_Open      opens it (the signature, the newest tail, the newest header's
//                title and descriptions): should not grow with N, as opening
//                never touches a tree;
//   BM_ReadTree  opens it and reads the newest point's tree: grows with N,
//                reported as items per second;
//   BM_Verify    checks the whole archive (both data areas, headers, tails).
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "archive/data_area/async_writer.h"
#include "archive/format/signature.h"
#include "archive/format/utility.h"
#include "archive/open/essence.h"
#include "archive/stream2x/old_stream_writer.h"

namespace {

using Archive::Header::Item;

// Collects what is written in memory. AppendPoint sends the data area and then the header and tail
// into one sink, so they lie back to back.
class string_sink : public o_file {
  public:
    using o_file::Write;
    void Write(const void* data, unsigned size, unsigned& put) override {
        bytes.append(static_cast<const char*>(data), size);
        put = size;
    }
    std::string bytes;
};

// Reads from a string it only refers to, so the string must outlive it. The archives come from the
// static map in ArchiveOf, which keeps them until the program ends.
class memory_file : public ri_file {
  public:
    explicit memory_file(const std::string& bytes) : bytes_(bytes) {}
    using i_file::Read;
    void Read(void* buffer, unsigned size, unsigned& got) override {
        got = 0;
        const auto end = static_cast<file_off_t>(bytes_.size());
        // The seeks below accept any position, even a negative one or one past the end; the check
        // is made here, and such a read yields 0 bytes. With 10 bytes left, a read of 16 gives 10
        // and the next gives 0.
        if (Bad() || at_ < 0 || at_ >= end) {
            return;
        }
        got = static_cast<unsigned>(std::min<file_off_t>(end - at_, size));
        std::memcpy(buffer, bytes_.data() + at_, got);
        at_ += got;
    }
    file_off_t Seek(file_off_t position) override { return at_ = position; }
    file_off_t SeekRel(file_off_t offset) override { return at_ += offset; }
    file_off_t SeekEnd(file_off_t offset) override {
        return at_ = static_cast<file_off_t>(bytes_.size()) + offset;
    }

  private:
    const std::string& bytes_;
    file_off_t at_ = 0;
};

// Appends one point in time with an empty data area and header's tree.
void AppendPoint(std::string& archive, Archive::Header::Manager& header) {
    // Offsets in the archive count from its beginning, while the sink starts empty for each point.
    // The point's start is therefore added to the area's size to tell Save where the header
    // begins.
    const auto start = static_cast<std::int64_t>(archive.size());
    string_sink sink;
    auto data = Archive::CreateAsyncStream(&sink, 3);
    (void)Archive::Utility::MarkEndOfData(*data);
    (void)data->Flush();
    // Taken after Flush, so that bytes still buffered in the writer are counted, and before the
    // reset, since the count is reached through the writer.
    const std::int64_t area = data->GetRawTarget()->GetWriteCount();
    data.reset();
    auto head = Archive::CreateOldAsyncStream(&sink, 3);
    std::int64_t headerOffset = 0;
    Common::Error error;
    if (!header.Save(head.get(), start + area, headerOffset, error, true)) {
        std::abort();
    }
    // The tail needs the header's offset, so it can only follow Save. It goes to the raw target,
    // past the chunk stream, and the Flush comes before the sink's bytes are taken.
    Archive::SavePitTail(*head->GetRawTarget(), headerOffset);
    (void)head->Flush();
    head.reset();
    archive += sink.bytes;
}

// Two points of n files each, built once per n.
const std::string& ArchiveOf(unsigned n) {
    // References into a std::map stay valid when other sizes are added, so callers may hold the
    // result. An empty string marks a size that has not been built yet.
    static std::map<unsigned, std::string> built;
    std::string& archive = built[n];
    if (!archive.empty()) {
        return archive;
    }
    Archive::Header::Manager first(
        std::make_unique<Archive::Header::Title>(u"", u"", 0, 0, 0, Archive::FULL, 4));
    Item* top = first.GetTree()->InsertItem(std::make_unique<Item>(
        u"/", u"/", 0, 0, Archive::ComplexOffset(), FILE_TYPE_DIRECTORY, 0, Item::NEW, 0, 0));
    for (unsigned i = 0; i < n; ++i) {
        const std::u16string name = u"file-" + std::u16string(1, u'a' + i % 26) +
                                    std::u16string(std::to_string(i).begin(),
                                                   std::to_string(i).end());
        top->InsertItem(std::make_unique<Item>(name.c_str(), name.c_str(), 1000 + i, i,
                                               Archive::ComplexOffset(), FILE_TYPE_REGULAR,
                                               4096, Item::NEW, 0, 0));
    }
    AppendPoint(archive, first);
    // The second point is made from the first one's tree, so both hold the same n files. Its title
    // takes the archive's size at this moment, which is where its own bytes will start.
    Archive::Header::Manager second(
        first.GetTree(), std::make_unique<Archive::Header::Title>(
                             u"", u"", 0, static_cast<std::int64_t>(archive.size()), 1,
                             Archive::INCREMENTAL, 4));
    // Describes the first point, from 0 to the present end of the archive. It has to be filled
    // after the first point is appended and before the second, which would move that end.
    Archive::PitInfo info;
    info.IncrementType = Archive::FULL;
    info.PitOffset = 0;
    info.HeaderOffset = first.GetTitle().GetHeaderOffset();
    info.EndOffset = static_cast<std::int64_t>(archive.size());
    second.SetPrevPitsInfo({info});
    AppendPoint(archive, second);
    return archive;
}

void BM_Open(benchmark::State& state) {
    // Fetched ahead of the loop, so building the archive is not timed.
    const std::string& archive = ArchiveOf(static_cast<unsigned>(state.range(0)));
    for (auto _ : state) {
        memory_file file(archive);
        auto essence = Archive::Open(&file, nullptr);
        benchmark::DoNotOptimize(essence.get());
    }
    // Shows how much the archive grows with N, to set against the time of opening it.
    state.counters["archive_bytes"] = static_cast<double>(archive.size());
}

void BM_ReadTree(benchmark::State& state) {
    const std::string& archive = ArchiveOf(static_cast<unsigned>(state.range(0)));
    for (auto _ : state) {
        memory_file file(archive);
        // Opened afresh in each iteration, so a tree read by an earlier one cannot be reused.
        auto essence = Archive::Open(&file, nullptr);
        const Archive::Header::Manager* header = nullptr;
        // Index 1 is the second point, matching the 1 in the title ArchiveOf gives it.
        benchmark::DoNotOptimize(essence->GetRestoreHeader(1, &header));
        benchmark::DoNotOptimize(header);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Verify(benchmark::State& state) {
    const std::string& archive = ArchiveOf(static_cast<unsigned>(state.range(0)));
    for (auto _ : state) {
        memory_file file(archive);
        auto essence = Archive::Open(&file, nullptr);
        if (essence->Verify()->Execute().Get().Code() != 0) {
            state.SkipWithError("the archive does not verify");
        }
    }
    // Both points carry a tree of N files, so N = 1000 counts as 2000 items per iteration. The
    // root directories are left out.
    state.SetItemsProcessed(state.iterations() * 2 * state.range(0));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(archive.size()));
}

// N grows tenfold from step to step, so a cost that follows the tree shows plainly beside one that
// does not. The three benchmarks share the archive built for each N.
BENCHMARK(BM_Open)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadTree)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Verify)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
