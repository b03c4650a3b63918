// Damaged item data never comes back as something else. A small tree is
// backed up into an archive in memory; its data area is decoded with plain
// zlib into chunks and blocks, damaged in one place, put back together and
// given a header for the new positions. A restore then fails the damaged
// item (the callback is asked, the item is left out, the others come back
// whole), and reading the file through the point's directory fails too; the
// same for a 2.x stream. Random byte flips over the whole archive keep to
// the same rule: an error, or the tree as it was; the one exception is
// damage the format has no check value for, which keeps every item's record
// where it was and as much file data in its stream as its size says.
#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <tuple>
#include <variant>

#include "archive/browse/pit_dir.h"
#include "archive/format/signature.h"
#include "archive/open/essence.h"
#include "archive/points/header_manager.h"
#include "archive/restore/restore_params.h"
#include "archive/stream2x/old_stream_reader.h"
#include "archive/stream2x/old_stream_writer.h"
#include "file/backup_stream.h"
#include "file/unix/posix_dir.h"
#include "tests/archive/support/archive_test_support.h"
#include "tests/archive/support/data_area_support.h"
#include "tests/archive/support/old_archive_support.h"
#include "tests/archive/support/restore_support.h"
#include "tests/archive/support/stream_point_support.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace restore_test;
using Archive::ComplexOffset;
using Archive::Header::Item;
namespace fs = std::filesystem;

// One chunk of a data area with its blocks; origin is its index in the intact
// area (-1 for a chunk the damage added).
struct StoredChunk {
    char id = 0;
    std::vector<std::string> blocks;
    int origin = -1;
    ComplexOffset position;  // where the intact area holds it

    std::string Bytes() const {
        std::string bytes;
        for (const std::string& block : blocks) {
            bytes += block;
        }
        return bytes;
    }
};

// The data area decoded from the layout alone with plain zlib: streams back
// to back, each inflated to its end, and in them the chunks block by block,
// as a reader takes them (a block of length 0 or the end of a stream ends a
// chunk). Nothing when the area does not decode whole.
std::optional<std::vector<StoredChunk>> Decode(const std::string& area) {
    std::vector<StoredChunk> chunks;
    std::size_t offset = 0;
    std::vector<unsigned char> out(1 << 16);
    while (offset < area.size()) {
        z_stream z{};
        inflateInit2(&z, -15);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(area.data() + offset));
        z.avail_in = static_cast<uInt>(area.size() - offset);
        std::string unpacked;
        int result = Z_OK;
        while (result == Z_OK) {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            result = inflate(&z, Z_NO_FLUSH);
            unpacked.append(reinterpret_cast<char*>(out.data()), out.size() - z.avail_out);
        }
        const std::size_t consumed = z.total_in;
        inflateEnd(&z);
        if (result != Z_STREAM_END) {
            return std::nullopt;
        }
        std::size_t at = 0;
        bool open = false;
        while (at < unpacked.size()) {
            const auto flags = static_cast<unsigned char>(unpacked[at]);
            const bool first = (flags & 0x08) != 0;
            if (first == open) {
                return std::nullopt;
            }
            std::size_t p = at + (first ? 2 : 1);
            const unsigned l = flags & 3;
            if (p + l + 1 > unpacked.size()) {
                return std::nullopt;
            }
            if (first) {
                StoredChunk& chunk = chunks.emplace_back();
                chunk.id = unpacked[at + 1];
                chunk.origin = static_cast<int>(chunks.size() - 1);
                chunk.position =
                    ComplexOffset(static_cast<std::int64_t>(offset), static_cast<std::int64_t>(at));
            }
            std::uint32_t n = 0;
            for (unsigned b = 0; b <= l; ++b) {
                n |= std::uint32_t{static_cast<unsigned char>(unpacked[p + b])} << (8 * b);
            }
            p += l + 1;
            if (p + n > unpacked.size()) {
                return std::nullopt;
            }
            chunks.back().blocks.push_back(unpacked.substr(p, n));
            at = p + n;
            open = (flags & 0x10) == 0 && n != 0;
        }
        offset += consumed;
    }
    return chunks;
}

// What the format lets a reader check of an area without check values:
// where each item's record lies (the tree points there), that the data ends
// with its end chunk, and how many bytes of file data each item's stream
// holds (chunks of the stream's own kinds only). Damage that keeps all of it
// cannot be told from intact data.
std::vector<std::tuple<std::int64_t, std::int64_t, char, std::int64_t>> Skeleton(
    const std::vector<StoredChunk>& chunks) {
    std::vector<std::tuple<std::int64_t, std::int64_t, char, std::int64_t>> skeleton;
    for (const StoredChunk& chunk : chunks) {
        const auto id = static_cast<unsigned char>(chunk.id);
        if (chunk.id == Archive::CHUNK_FILE_DESC) {
            skeleton.emplace_back(chunk.position.ZStreamOffset, chunk.position.UnpackedOffset,
                                  chunk.id, 0);
        } else if (id >= Archive::kFirstHeaderChunkId) {
            skeleton.emplace_back(0, 0, chunk.id, 0);  // where it lies, no reader knows
        } else if (id < Archive::kFirstItemChunkId || id > Archive::kLastItemChunkId) {
            skeleton.emplace_back(-1, -1, chunk.id, 0);  // no chunk of an item
        } else if (chunk.id == CHUNK_FILE_DATA && !skeleton.empty()) {
            std::get<3>(skeleton.back()) += static_cast<std::int64_t>(chunk.Bytes().size());
        }
    }
    return skeleton;
}

std::u16string U16(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// How a restore of the whole point went.
struct Restored {
    Common::Error result;
    std::vector<unsigned> questions;  // the errors the callback was asked about
    std::string tree;                 // Describe of the restored tree ("" when none)
};

class DamagedItems : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(scratch_.Path().empty());
        source_ = scratch_.Path() + "/source";
        fs::create_directories(source_ + "/tree/sub");
        // 40000 bytes: a data chunk of three blocks.
        WriteFile(source_ + "/tree/big", archive_test::TestBytes(40000, 1), kStored);
        WriteFile(source_ + "/tree/small", "a small file's bytes", kStored + 7);
        WriteFile(source_ + "/tree/empty", "", kStored + 9);
        WriteFile(source_ + "/tree/sub/deep", archive_test::TestBytes(700, 2), kStored + 11);
        ASSERT_EQ(::chmod((source_ + "/tree/big").c_str(), 0640), 0);
        ASSERT_EQ(::chmod((source_ + "/tree/sub/deep").c_str(), 0755), 0);
        ASSERT_EQ(::chmod((source_ + "/tree/sub").c_str(), 0750), 0);
        ASSERT_EQ(::symlink("big", (source_ + "/tree/link").c_str()), 0);
        // Fixed times throughout, so that the archive's bytes are the same
        // in every run.
        for (const char* path : {"/tree/link", "/tree/sub", "/tree"}) {
            const timespec times[2] = {{kStored, 0}, {kStored, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, (source_ + path).c_str(), times, AT_SYMLINK_NOFOLLOW),
                      0);
        }
        expected_ = Describe(source_ + "/tree");

        file_test::memory_file archive;
        ASSERT_EQ(stream_point::CreateArchive(archive, source_).Code(), 0u);
        intact_ = archive.Bytes();
        file_test::memory_file file(intact_);
        Common::Error error;
        auto essence = Archive::Open(&file, &error);
        ASSERT_NE(essence, nullptr) << error.Code();
        const Archive::Header::Manager* header = nullptr;
        error = essence->GetRestoreHeader(0, &header);
        ASSERT_NE(header, nullptr) << error.Code();
        header_offset_ = header->GetTitle().GetHeaderOffset();
        std::optional<std::vector<StoredChunk>> chunks =
            Decode(intact_.substr(0, static_cast<std::size_t>(header_offset_)));
        ASSERT_TRUE(chunks.has_value());
        chunks_ = std::move(*chunks);
        // The top folder's record names it by the scratch folder's path, and
        // the times records hold the items' change and access times; with
        // its own name, the modification time for the others and the
        // header's time fixed, the archive (framed and deflated again) is
        // the same in every run.
        StoredChunk& top = chunks_.front();
        ASSERT_EQ(top.id, Archive::CHUNK_FILE_DESC);
        const std::string record = top.Bytes();
        top.blocks = {archive_test::Str(u"tree") + record.substr(record.size() - 5)};
        for (StoredChunk& chunk : chunks_) {
            if (chunk.id == CHUNK_FILE_TIMES) {
                const std::string modified = chunk.Bytes().substr(0, 8);
                chunk.blocks = {modified + modified + modified};
            }
        }
        intact_ = WithChunks(chunks_);
        file_test::memory_file again(intact_);
        essence = Archive::Open(&again, &error);
        ASSERT_NE(essence, nullptr) << error.Code();
        error = essence->GetRestoreHeader(0, &header);
        ASSERT_NE(header, nullptr) << error.Code();
        header_offset_ = header->GetTitle().GetHeaderOffset();
        chunks = Decode(intact_.substr(0, static_cast<std::size_t>(header_offset_)));
        ASSERT_TRUE(chunks.has_value());
        chunks_ = std::move(*chunks);
    }

    // The index of the chunk of the record of the item called name.
    std::size_t RecordOf(const std::u16string& name) const {
        const std::string stored = archive_test::Str(name);
        for (std::size_t i = 0; i < chunks_.size(); ++i) {
            if (chunks_[i].id == Archive::CHUNK_FILE_DESC &&
                chunks_[i].Bytes().compare(0, stored.size(), stored) == 0) {
                return i;
            }
        }
        ADD_FAILURE() << "no record";
        return 0;
    }
    // The index of the chunk of kind that follows the record at record.
    std::size_t ChunkAfter(std::size_t record, char kind) const {
        for (std::size_t i = record + 1; i < chunks_.size(); ++i) {
            if (chunks_[i].id == kind) {
                return i;
            }
        }
        ADD_FAILURE() << "no chunk of kind " << int{kind};
        return record;
    }

    // The archive with area as its data area and the intact header, each item
    // moved to where moved says its record went (an item whose record is not
    // in moved keeps its position).
    std::string WithArea(const std::string& area,
                         const std::map<ComplexOffset, ComplexOffset>& moved) const {
        file_test::memory_file intact(intact_);
        intact.Seek(header_offset_);
        Common::Error error;
        Archive::Header::Manager header(&intact, error);
        EXPECT_EQ(error.Code(), 0u);
        header.GetTitle().SetTime(kStored * 1000);
        Archive::Header::Slot* tree = header.GetTree();
        EXPECT_NE(tree, nullptr);
        if (tree == nullptr) {
            return {};
        }
        std::function<void(Archive::Header::Slot&)> move = [&](Archive::Header::Slot& slot) {
            for (auto& item : slot.GetItems()) {
                if (const auto found = moved.find(item->GetOffset()); found != moved.end()) {
                    item->GetOffsetStorage() = found->second;
                }
                move(*item);
            }
        };
        move(*tree);
        file_test::memory_file out(area);
        out.SeekEnd(0);
        auto writer = Archive::CreateOldAsyncStream(&out, 3);
        std::int64_t headerOffset = 0;
        EXPECT_TRUE(header.Save(writer.get(), static_cast<std::int64_t>(area.size()), headerOffset,
                                error, false));
        Archive::SavePitTail(*writer->GetRawTarget(), headerOffset);
        EXPECT_EQ(writer->Flush().Code(), 0u);
        writer.reset();
        return out.Bytes();
    }

    // The archive with chunks framed into one stream as its data area; with
    // cutChunk, the stream ends cutInto bytes after that chunk's start.
    std::string WithChunks(const std::vector<StoredChunk>& chunks,
                           std::size_t cutChunk = std::string::npos,
                           std::size_t cutInto = 0) const {
        std::string unpacked;
        std::size_t cut = std::string::npos;
        std::map<ComplexOffset, ComplexOffset> moved;
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            const StoredChunk& chunk = chunks[i];
            if (chunk.origin >= 0) {
                moved[chunks_[static_cast<std::size_t>(chunk.origin)].position] =
                    ComplexOffset(0, static_cast<std::int64_t>(unpacked.size()));
            }
            if (i == cutChunk) {
                cut = unpacked.size() + cutInto;
            }
            unpacked += archive_test::FrameChunk(chunk.id, chunk.blocks);
        }
        if (cut != std::string::npos) {
            unpacked.resize(cut);
        }
        return WithArea(archive_test::RawDeflate(unpacked), moved);
    }

    Restored Restore(const std::string& bytes, unsigned answer, unsigned flags = 0) {
        Restored restored;
        file_test::memory_file file(bytes);
        auto essence = Archive::Open(&file, &restored.result);
        if (essence == nullptr) {
            return restored;
        }
        const std::string target = scratch_.Path() + "/target";
        fs::remove_all(target);
        fs::create_directories(target);
        {
            posix_dir dir(target);
            RecordingCallback callback;
            callback.answer = answer;
            auto restorer =
                essence->Restore(0, &dir, flags, nullptr, &callback, restored.result);
            if (restorer != nullptr) {
                restored.result = restorer->Execute();
            }
            restored.questions = callback.errors;
        }
        // A failed restore is rolled back: it leaves no tree at all.
        if (fs::exists(target + "/tree")) {
            restored.tree = Describe(target + "/tree");
        }
        return restored;
    }

    // The bytes of the stored file at path (as "tree/big") read through the
    // point's directory to their end, or the error that stopped the read.
    std::variant<Common::Error, std::string> Cat(const std::string& bytes,
                                                 const std::string& path) {
        file_test::memory_file file(bytes);
        Common::Error error;
        auto essence = Archive::Open(&file, &error);
        if (essence == nullptr) {
            return error;
        }
        auto root = essence->GetPits().at(0)->GetDir();
        std::unique_ptr<ri_file> stored(root->OpenI(U16(path).c_str(), false));
        if (stored == nullptr) {
            return Common::Error(root->GetError());
        }
        std::string all;
        std::string buffer(7000, '\0');
        for (;;) {
            unsigned got = 0;
            stored->Read(buffer.data(), static_cast<unsigned>(buffer.size()), got);
            if (stored->Bad()) {
                error = stored->GetError();
                if (error.Code() != FILE_EOF) {
                    return error;
                }
                break;
            }
            if (got == 0) {
                break;
            }
            all.append(buffer.data(), got);
        }
        return all;
    }

    // The restored tree's lines without the item at path and what is below it.
    static std::string Without(const std::string& tree, const std::string& path) {
        std::istringstream in(tree);
        std::string out;
        for (std::string line; std::getline(in, line);) {
            if (line.compare(0, path.size() + 1, path + " ") != 0 &&
                line.compare(0, path.size() + 1, path + "/") != 0) {
                out += line + "\n";
            }
        }
        return out;
    }

    test::TempDir scratch_;
    std::string source_;
    std::string expected_;
    std::string intact_;
    std::int64_t header_offset_ = 0;
    std::vector<StoredChunk> chunks_;
};

TEST_F(DamagedItems, TheIntactArchiveComesBackWhole) {
    // Taken apart and put back together, nothing changes.
    const std::string rebuilt = WithChunks(chunks_);
    const Restored restored = Restore(rebuilt, Archive::kAnswerStop);
    EXPECT_EQ(restored.result.Code(), 0u);
    EXPECT_EQ(restored.tree, expected_);
    for (const char* path : {"tree/big", "tree/small", "tree/empty", "tree/sub/deep"}) {
        const auto read = Cat(rebuilt, path);
        ASSERT_TRUE(std::holds_alternative<std::string>(read)) << path;
        EXPECT_TRUE(std::get<std::string>(read) == ReadFile(source_ + "/" + path)) << path;
    }
}

// One damage at a time in the file "big" (or the area from it on): the item
// fails and the callback is asked, the restore leaves it out and brings the
// rest back whole (when the damage leaves the rest), and reading the file
// fails unless what it reads is whole.
TEST_F(DamagedItems, ADamagedItemFailsAndNeverComesBackDifferent) {
    const std::size_t record = RecordOf(u"big");
    const std::size_t data = ChunkAfter(record, CHUNK_FILE_DATA);
    const std::size_t times = ChunkAfter(record, CHUNK_FILE_TIMES);
    const std::size_t posix = ChunkAfter(record, CHUNK_POSIX_ATTRIBUTES);
    const std::size_t attributes = ChunkAfter(record, CHUNK_DOS_ATTRIBUTES);
    ASSERT_EQ(chunks_[data].blocks.size(), 3u);
    using Chunks = std::vector<StoredChunk>;
    // Everything from the chunk at index on, left out.
    const auto cutAt = [](Chunks& c, std::size_t index) {
        c.erase(c.begin() + static_cast<std::ptrdiff_t>(index), c.end());
    };
    struct Case {
        const char* name;
        std::function<void(Chunks&)> damage;  // null: the compressed area cut
        unsigned code;                        // the error the callback is asked about first
        bool othersWhole;                     // the other items come back whole
        bool catFails;                        // reading "big" fails (else it reads whole)
        std::size_t cutInData = 0;            // the stream ends this far into the data chunk
    };
    const Case cases[] = {
        {.name = "data: its last block missing",
         .damage = [&](Chunks& c) { c[data].blocks.pop_back(); },
         .code = FILE_CORRUPTED,
         .othersWhole = true,
         .catFails = true},
        {.name = "data: an empty block between its blocks",
         .damage = [&](Chunks& c) { c[data].blocks.insert(c[data].blocks.begin() + 1, ""); },
         .code = FILE_CORRUPTED,
         .othersWhole = true,
         .catFails = true},
        {.name = "data: a block more",
         .damage = [&](Chunks& c) { c[data].blocks.push_back("more"); },
         .code = FILE_CORRUPTED,
         .othersWhole = true,
         .catFails = true},
        {.name = "data: the chunk missing",
         .damage = [&](Chunks& c) { c.erase(c.begin() + static_cast<std::ptrdiff_t>(data)); },
         .code = FILE_CORRUPTED,
         .othersWhole = true,
         .catFails = true},
        {.name = "data: under a kind no stream has",
         .damage = [&](Chunks& c) { c[data].id = 7; },
         .code = FILE_CORRUPTED,
         .othersWhole = true,
         .catFails = true},
        {.name = "record: says split",
         .damage =
             [&](Chunks& c) {
                 std::string bytes = c[record].Bytes();  // name, kind, u32 level
                 bytes[bytes.size() - 5] = Archive::FILE_DESC_SPLIT;
                 c[record].blocks = {bytes};
             },
         .code = FILE_CORRUPTED,
         .othersWhole = true,
         .catFails = false},
        {.name = "record: cut short",
         .damage = [&](Chunks& c) { c[record].blocks = {c[record].blocks.front().substr(0, 3)}; },
         .code = FILE_CORRUPTED,
         .othersWhole = true,
         .catFails = false},
        // The item before ends its stream at that id, which no item may be
        // followed by: it fails too.
        {.name = "record: under another id",
         .damage = [&](Chunks& c) { c[record].id = Archive::CHUNK_HEADER_TREE; },
         .code = FILE_CORRUPTED,
         .othersWhole = false,
         .catFails = true},
        {.name = "attributes: under a kind no stream has",
         .damage = [&](Chunks& c) { c[posix].id = 0; },
         .code = FILE_CORRUPTED,
         .othersWhole = true,
         .catFails = true},
        {.name = "attributes: the POSIX record cut",
         .damage = [&](Chunks& c) { c[posix].blocks = {c[posix].blocks.front().substr(0, 10)}; },
         .code = FILE_EOF,
         .othersWhole = true,
         .catFails = false},
        {.name = "attributes: the times cut",
         .damage = [&](Chunks& c) { c[times].blocks = {c[times].blocks.front().substr(0, 8)}; },
         .code = FILE_EOF,
         .othersWhole = true,
         .catFails = false},
        {.name = "attributes: the DOS attributes missing",
         .damage = [&](Chunks& c) { c[attributes].blocks.clear(); },
         .code = FILE_EOF,
         .othersWhole = true,
         .catFails = false},
        {.name = "cut: inside the data",
         .damage = [&](Chunks& c) { cutAt(c, data + 1); },
         .code = FILE_CORRUPTED,
         .othersWhole = false,
         .catFails = true,
         .cutInData = 20000},  // inside its second block
        {.name = "cut: behind the data",
         .damage = [&](Chunks& c) { cutAt(c, data + 1); },
         .code = FILE_CORRUPTED,
         .othersWhole = false,
         .catFails = true},
        {.name = "cut: the compressed bytes",
         .damage = nullptr,
         .code = FILE_CORRUPTED,
         .othersWhole = false,
         .catFails = true},
    };
    const std::string big = ReadFile(source_ + "/tree/big");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes;
        if (c.damage != nullptr) {
            Chunks damaged = chunks_;
            c.damage(damaged);
            bytes = c.cutInData == 0 ? WithChunks(damaged) : WithChunks(damaged, data, c.cutInData);
        } else {
            // The compressed area ends halfway through the data of "big".
            std::map<ComplexOffset, ComplexOffset> same;
            const std::int64_t half = header_offset_ / 2;
            bytes = WithArea(intact_.substr(0, static_cast<std::size_t>(half)), same);
        }
        ASSERT_FALSE(bytes.empty());

        // Skipped when asked: "big" is left out, nothing else is touched.
        Restored restored = Restore(bytes, Archive::kAnswerSkip);
        EXPECT_EQ(restored.result.Code(), 0u);
        EXPECT_FALSE(restored.questions.empty());
        if (!restored.questions.empty()) {
            EXPECT_EQ(restored.questions.front(), c.code);
        }
        EXPECT_FALSE(fs::exists(scratch_.Path() + "/target/tree/big"));
        if (c.othersWhole) {
            EXPECT_EQ(restored.questions.size(), 1u);
            EXPECT_EQ(restored.tree, Without(expected_, "big"));
        }
        // Stopped when asked: the restore fails with it, and is rolled back.
        restored = Restore(bytes, Archive::kAnswerStop);
        EXPECT_NE(restored.result.Code(), 0u);
        EXPECT_EQ(restored.tree, "");
        EXPECT_FALSE(fs::exists(scratch_.Path() + "/target/tree/big"));

        const auto read = Cat(bytes, "tree/big");
        if (c.catFails) {
            EXPECT_TRUE(std::holds_alternative<Common::Error>(read));
            if (std::holds_alternative<Common::Error>(read)) {
                EXPECT_EQ(std::get<Common::Error>(read).Code(),
                          static_cast<unsigned>(FILE_CORRUPTED));
            }
        } else {
            EXPECT_TRUE(std::holds_alternative<std::string>(read) &&
                        std::get<std::string>(read) == big);
        }
    }
}

// The 2.x stream of archives older than 3.0 checks each chunk as it is
// passed: a chunk behind the data that fails its check value (here the times,
// which a restore without times passes over unread) stops the reader, and
// the item fails instead of its stream ending there without the attributes
// that follow.
TEST_F(DamagedItems, AnOldStreamStoppedBehindTheDataFailsTheItem) {
    const std::string old = old_archive::Downgrade(intact_);
    ASSERT_FALSE(old.empty());
    std::int64_t posix = -1;  // where the POSIX record of "big" begins
    {
        file_test::memory_file file(old);
        Common::Error error;
        auto essence = Archive::Open(&file, &error);
        ASSERT_NE(essence, nullptr) << error.Code();
        const Archive::Header::Manager* header = nullptr;
        error = essence->GetRestoreHeader(0, &header);
        ASSERT_NE(header, nullptr) << error.Code();
        const Item* big = nullptr;
        for (const auto& top : header->GetTree()->GetItems()) {
            for (const auto& item : top->GetItems()) {
                big = item->GetName() == u"big" ? item.get() : big;
            }
        }
        ASSERT_NE(big, nullptr);
        Archive::CachedFile cache(&file);
        auto reader = Archive::OpenOldStream(&cache, big->GetOffset().ZStreamOffset, 0);
        char id = 0;
        for (std::int64_t at = reader->GetPos().ZStreamOffset; reader->NextChunk(id) != nullptr;
             at = reader->GetPos().ZStreamOffset) {
            if (id == CHUNK_POSIX_ATTRIBUTES) {
                posix = at;
                break;
            }
        }
        ASSERT_GT(posix, 0);
    }
    std::string damaged = old;
    damaged[static_cast<std::size_t>(posix - 1)] ^= 0x01;  // the times' check value

    const Restored restored =
        Restore(damaged, Archive::kAnswerSkip, Archive::RESTORE_NO_TIMES);
    EXPECT_EQ(restored.result.Code(), 0u);
    EXPECT_EQ(restored.questions, std::vector<unsigned>{FILE_CORRUPTED});
    EXPECT_FALSE(fs::exists(scratch_.Path() + "/target/tree/big"));
    EXPECT_TRUE(fs::exists(scratch_.Path() + "/target/tree/small"));
    const auto read = Cat(damaged, "tree/big");
    ASSERT_TRUE(std::holds_alternative<Common::Error>(read));
    EXPECT_EQ(std::get<Common::Error>(read).Code(), static_cast<unsigned>(FILE_CORRUPTED));
}

// Random single-byte flips anywhere in the archive, each checked, restored,
// and each file read through the point's directory: an error, or everything
// as it was. The data area has no check value: a flip that the check passes
// and that still inflates to a well-formed area with every item's record in
// its place and as much file data in each item's stream as before (bytes
// inside chunks altered, or an item's attribute chunks swallowed by a shift
// that its data's length hides) cannot be told from intact data, and is the
// one case in which the output may differ. Damage the check finds is never
// hidden.
TEST_F(DamagedItems, RandomFlipsFailOrChangeNothing) {
    const auto skeleton = Skeleton(chunks_);
    const char* const files[] = {"tree/big", "tree/small", "tree/empty", "tree/sub/deep"};
    std::mt19937 random(29);
    int failed = 0;
    int whole = 0;
    for (int flip = 0; flip < 100; ++flip) {
        std::string bytes = intact_;
        const std::size_t at = random() % bytes.size();
        bytes[at] = static_cast<char>(bytes[at] ^ (1 + random() % 255));
        SCOPED_TRACE(testing::Message() << "byte " << at << " of " << bytes.size());
        bool hidden = false;
        if (static_cast<std::int64_t>(at) < header_offset_) {
            file_test::memory_file file(bytes);
            auto essence = Archive::Open(&file, nullptr);
            const auto decoded = Decode(bytes.substr(0, static_cast<std::size_t>(header_offset_)));
            hidden = essence != nullptr && essence->Verify()->Execute().Get().Code() == 0 &&
                     decoded.has_value() && Skeleton(*decoded) == skeleton;
        }

        const Restored restored = Restore(bytes, Archive::kAnswerStop);
        const bool restoreFailed = restored.result.Code() != 0 || !restored.questions.empty();
        if (!restoreFailed && restored.tree != expected_) {
            EXPECT_TRUE(hidden) << "restored differently without an error:\n" << restored.tree;
        }
        (restoreFailed ? failed : whole) += 1;
        for (const char* path : files) {
            const auto read = Cat(bytes, path);
            if (std::holds_alternative<std::string>(read) &&
                std::get<std::string>(read) != ReadFile(source_ + "/" + path)) {
                EXPECT_TRUE(hidden) << path << " read differently without an error";
            }
        }
    }
    // The flips reach both outcomes.
    EXPECT_GT(failed, 0);
    EXPECT_GT(whole, 0);
}

}  // namespace
