// The write cache against a plain byte queue: random appends, views and
// removals from either end with a tiny buffer, so that almost every step moves
// bytes between memory and the spill file. The spill file here is in memory
// and refuses any transfer that is not whole, aligned sectors.
#include "backup/archive_cache.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <string>

#include "file/ioctl_requests.h"

namespace {

using backupmedia::ArchiveCache;
using backupmedia::SpillSpace;

struct SpillState {
    unsigned sector = 1;
    int creations = 0;
    bool refuse_creation = false;
    unsigned faults = 0;  // transfers that were not whole aligned sectors
    std::string bytes;
};

class SpillFile final : public rio_file {
  public:
    explicit SpillFile(SpillState& state) : state_(state) {}
    using i_file::Read;
    using o_file::Write;

    void Read(void* buffer, unsigned size, unsigned& got) override {
        got = 0;
        if (!Check(buffer, size)) {
            return;
        }
        if (position_ + size > state_.bytes.size()) {
            SetError(LINE_TAG, FILE_READ_ERROR);  // never read what was not written
            return;
        }
        std::memcpy(buffer, state_.bytes.data() + position_, size);
        position_ += size;
        got = size;
    }
    void Write(const void* data, unsigned size, unsigned& put) override {
        put = 0;
        if (!Check(data, size)) {
            return;
        }
        if (state_.bytes.size() < position_ + size) {
            state_.bytes.resize(position_ + size);
        }
        std::memcpy(state_.bytes.data() + position_, data, size);
        position_ += size;
        put = size;
    }
    file_off_t Seek(file_off_t position) override {
        position_ = static_cast<std::size_t>(position);
        return position;
    }
    file_off_t SeekRel(file_off_t offset) override { return Seek(position_ + offset); }
    file_off_t SeekEnd(file_off_t offset) override { return Seek(state_.bytes.size() + offset); }
    void Truncate(file_off_t) override { SetError(LINE_TAG, FILE_UNSUPPORTED); }

  private:
    bool Check(const void* buffer, unsigned size) {
        const unsigned sector = state_.sector;
        if (position_ % sector != 0 || size % sector != 0 ||
            reinterpret_cast<std::uintptr_t>(buffer) % sector != 0) {
            ++state_.faults;
            SetError(LINE_TAG, FILE_WRITE_ERROR);
            return false;
        }
        return Good();
    }

    SpillState& state_;
    std::size_t position_ = 0;
};

class MemorySpill final : public SpillSpace {
  public:
    explicit MemorySpill(SpillState& state) : state_(state) {}
    unsigned GetSectorSize() override { return state_.sector; }
    rio_file* CreateSpillFile(Common::Error& error) override {
        ++state_.creations;
        if (state_.refuse_creation) {
            error = Common::Error(LINE_TAG, FILE_ACCESS_DENIED);
            return nullptr;
        }
        return new SpillFile(state_);
    }
    Common::Error IOCTL(ioctl_argument&) override {
        return Common::Error(LINE_TAG, FILE_UNSUPPORTED);
    }

  private:
    SpillState& state_;
};

std::unique_ptr<ArchiveCache> MakeCache(unsigned buffer, SpillState& state) {
    return std::make_unique<ArchiveCache>(buffer, std::make_unique<MemorySpill>(state));
}

// The bytes a view must show: from the position up to the end, the buffer or
// MaxUnsaved bytes from its sector, whichever comes first (conservatively).
std::uint64_t Guaranteed(const ArchiveCache& cache, std::uint64_t left, unsigned extra,
                         unsigned alignment) {
    const std::uint64_t slack =
        std::max<std::uint64_t>(cache.SectorSize() - 1, alignment - 1 + extra);
    return std::min<std::uint64_t>(left, cache.MaxUnsaved() - slack);
}

void RunModel(unsigned sector, unsigned buffer, unsigned seed, int steps) {
    SpillState state;
    state.sector = sector;
    auto cache = MakeCache(buffer, state);
    std::deque<unsigned char> model;
    std::mt19937 random(seed);
    unsigned char next_byte = 1;
    const auto pick = [&](std::uint64_t bound) {  // 0 .. bound
        return std::uniform_int_distribution<std::uint64_t>(0, bound)(random);
    };
    const unsigned alignments[] = {1, 2, 8, 64, 512, 1024};
    std::size_t most_held = 0;

    for (int step = 0; step < steps; ++step) {
        const int op = static_cast<int>(pick(99));
        // Appends outweigh removals until the cache holds a few buffers.
        const bool grow = model.size() < 6u * buffer;
        if (op < (grow ? 45 : 25)) {
            const auto size =
                static_cast<unsigned>(1 + pick(std::min(cache->MaxAppend(), 3u * buffer) - 1));
            std::string data(size, '\0');
            for (char& c : data) {
                c = static_cast<char>(next_byte++);
            }
            const bool padding = op % 7 == 0;
            ASSERT_TRUE(padding ? cache->AppendPadding(size) : cache->Append(data.data(), size))
                << "step " << step;
            for (const char c : data) {
                model.push_back(padding ? 0 : static_cast<unsigned char>(c));
            }
        } else if (op < 70) {
            if (model.empty()) {
                continue;
            }
            const bool front = op % 3 == 0;
            const std::uint64_t offset = front ? 0 : pick(model.size() - 1);
            const unsigned extra = front && op % 2 == 0 ? 12 : 0;
            unsigned alignment = alignments[pick(5)];
            if (alignment + extra >= cache->MaxUnsaved()) {
                alignment = 1;
            }
            auto* view = static_cast<unsigned char*>(cache->Get(offset, extra, alignment));
            ASSERT_NE(view, nullptr) << "step " << step;
            ASSERT_EQ(reinterpret_cast<std::uintptr_t>(view) % alignment, 0u) << "step " << step;
            const std::uint64_t length =
                Guaranteed(*cache, model.size() - offset, extra, alignment);
            ASSERT_TRUE(std::equal(view + extra, view + extra + length, model.begin() + offset))
                << "step " << step << " offset " << offset << " length " << length;
            std::memset(view, 0xEE, extra);  // the caller's header room
        } else if (op < 85) {
            const std::uint64_t size = pick(model.size());
            cache->RemoveFromBegin(size);
            model.erase(model.begin(), model.begin() + size);
        } else {
            const std::uint64_t size = pick(std::min<std::uint64_t>(model.size(), buffer));
            cache->RemoveFromEnd(size);
            model.erase(model.end() - size, model.end());
        }
        most_held = std::max<std::size_t>(most_held, model.size());
        ASSERT_TRUE(cache->Validate()) << "step " << step;
        ASSERT_EQ(cache->Size(), model.size()) << "step " << step;
        ASSERT_EQ(state.faults, 0u) << "step " << step;
    }
    EXPECT_TRUE(cache->HasSpillFile());
    EXPECT_EQ(state.creations, 1);

    // Freed stretches are reused: the spill file stays near the most ever held.
    EXPECT_LE(state.bytes.size(), 2 * (most_held + cache->MaxUnsaved()));
    // Emptied from the end, nothing stays saved beyond the first sector.
    cache->RemoveFromEnd(cache->Size());
    EXPECT_TRUE(cache->Validate());
}

TEST(ArchiveCacheTest, RandomOperationsMatchAByteQueue) {
    RunModel(512, 1500, 1, 100000);
    RunModel(1, 700, 2, 30000);
}

TEST(ArchiveCacheTest, ContentThatFitsNeverSpills) {
    SpillState state;
    state.sector = 512;
    auto cache = MakeCache(1 << 16, state);
    const std::string data(40000, 'a');
    for (int round = 0; round < 50; ++round) {
        ASSERT_TRUE(cache->Append(data.data(), static_cast<unsigned>(data.size())));
        ASSERT_NE(cache->Get(0, 12, 4096), nullptr);
        cache->RemoveFromBegin(cache->Size() - 100);
    }
    EXPECT_EQ(state.creations, 0);
    EXPECT_FALSE(cache->HasSpillFile());
}

TEST(ArchiveCacheTest, ViewsLeaveRoomInFrontAtTheAlignment) {
    SpillState state;
    auto cache = MakeCache(1 << 16, state);
    const std::string data = "0123456789abcdef";
    ASSERT_TRUE(cache->Append(data.data(), 16));
    cache->RemoveFromBegin(3);  // the front is no longer at the buffer's start
    for (const unsigned alignment : {1u, 16u, 512u, 4096u, 8192u}) {
        auto* view = static_cast<unsigned char*>(cache->Get(0, 12, alignment));
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(view) % alignment, 0u);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(view) + 12, 13), data.substr(3));
    }
}

TEST(ArchiveCacheTest, AFailedSpillFileLeavesTheCacheAsItWas) {
    SpillState state;
    state.sector = 512;
    state.refuse_creation = true;
    auto cache = MakeCache(2048, state);
    const std::string data(2500, 'q');
    ASSERT_TRUE(cache->Append(data.data(), 2500));
    // The next append needs a save, which cannot be made.
    EXPECT_FALSE(cache->Append(data.data(), 2500));
    EXPECT_EQ(cache->Size(), 2500u);
    EXPECT_TRUE(cache->Validate());
    EXPECT_FALSE(cache->AppendPadding(2500));
    EXPECT_EQ(state.creations, 1);  // a failed creation is not tried again
    auto* view = static_cast<char*>(cache->Get(0, 0, 1));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(std::string(view, 2500), data);
    get_system_path_ioctl request;
    EXPECT_EQ(cache->IOCTL(request).Code(), FILE_UNSUPPORTED);
}

// The spill file of the local tree: no name in the folder, readable by the
// owner only, with or without O_TMPFILE.
TEST(ArchiveCacheTest, SpillFilesHaveNoNameAndStayPrivate) {
    char folder[] = "/tmp/qva-spill-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    for (const bool tmpfile : {true, false}) {
        const int descriptor = backupmedia::OpenPrivateTempFile(folder, tmpfile);
        ASSERT_GE(descriptor, 0) << -descriptor;
        struct stat status {};
        ASSERT_EQ(::fstat(descriptor, &status), 0);
        EXPECT_EQ(status.st_nlink, 0u);
        EXPECT_EQ(status.st_mode & 0777, 0600u);
        ASSERT_EQ(::write(descriptor, "x", 1), 1);
        ::close(descriptor);
        DIR* listing = ::opendir(folder);
        ASSERT_NE(listing, nullptr);
        int entries = 0;
        while (const dirent* entry = ::readdir(listing)) {
            entries +=
                std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0;
        }
        ::closedir(listing);
        EXPECT_EQ(entries, 0);
    }
    ::rmdir(folder);

    // The default cache spills to the temporary folder and reads back.
    ArchiveCache cache(4096);
    std::string data(3000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>(i * 7);
    }
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(cache.Append(data.data(), 3000));
    }
    EXPECT_TRUE(cache.HasSpillFile());
    auto* view = static_cast<char*>(cache.Get(0, 0, 1));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(std::string(view, 3000), data);
}

}  // namespace
