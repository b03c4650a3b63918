// A big item's chunks read ahead on the work pool: the writer gets exactly
// the stream's chunks and bytes (across many pieces, past the bound, with a
// chunk left unread), a failure of a chunk or of the stream reaches the
// writer with its code, and a writer that stops early leaves no thread and
// no task touching the stream.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "archive/data_area/work_pool.h"
#include "archive/restore/chunk_read_ahead.h"
#include "file/file.h"
#include "file/file_error.h"

namespace {

using Archive::ChunkReadAhead;

struct AheadChunk {
    char kind = 0;
    std::string bytes;
    std::size_t fail_at = std::string::npos;  // the chunk's read fails here
};

// Bytes that differ piece by piece: a block of a prime length repeated.
std::string AheadBytes(std::size_t size, unsigned seed) {
    std::string block(65521, '\0');
    for (std::size_t at = 0; at < block.size(); ++at) {
        block[at] = static_cast<char>((at * 131 + seed * 7 + at / 4099) & 0xff);
    }
    std::string bytes;
    bytes.reserve(size);
    while (bytes.size() < size) {
        bytes.append(block, 0, std::min(block.size(), size - bytes.size()));
    }
    return bytes;
}

// An item's stream from memory that can fail a chunk part-way or fail
// itself after its chunks.
class AheadStream final : public file_backup_reader {
  public:
    AheadStream(std::vector<AheadChunk> chunks, unsigned fail_code)
        : chunks_(std::move(chunks)), fail_code_(fail_code) {}

    i_file* NextChunk(char& kind) override {
        if (next_ == chunks_.size()) {
            SetError(LINE_TAG, fail_code_ != 0 ? fail_code_ : FILE_EOF);
            return nullptr;
        }
        const AheadChunk& chunk = chunks_[next_++];
        kind = chunk.kind;
        return new Piece(chunk);
    }

  private:
    class Piece final : public i_file {
      public:
        explicit Piece(const AheadChunk& chunk) : chunk_(chunk) {}
        using i_file::Read;
        void Read(void* buffer, unsigned size, unsigned& got) override {
            got = 0;
            if (Bad()) {
                return;
            }
            const std::size_t end = std::min(chunk_.bytes.size(), chunk_.fail_at);
            if (at_ == end && end == chunk_.fail_at) {
                SetError(LINE_TAG, FILE_CORRUPTED);
                return;
            }
            const std::size_t count = std::min<std::size_t>(size, end - at_);
            std::memcpy(buffer, chunk_.bytes.data() + at_, count);
            at_ += count;
            got = static_cast<unsigned>(count);
        }

      private:
        const AheadChunk& chunk_;
        std::size_t at_ = 0;
    };

    std::vector<AheadChunk> chunks_;
    std::size_t next_ = 0;
    unsigned fail_code_;
};

// What the writer got: each chunk's kind and bytes, and the first error.
struct AheadWritten {
    std::vector<AheadChunk> chunks;
    unsigned chunk_error = 0;
    unsigned stream_error = 0;
};

// Reads like RestoreFile: chunk by chunk in blocks, skipping the kinds in
// skip unread.
AheadWritten ReadAhead(file_backup_reader& reader, const std::string& skip = "") {
    AheadWritten written;
    for (;;) {
        char kind = 0;
        std::unique_ptr<i_file> chunk(reader.NextChunk(kind));
        if (chunk == nullptr) {
            if (reader.Bad() && !reader.Empty()) {
                written.stream_error = reader.GetError().Code();
            }
            return written;
        }
        AheadChunk got{kind, {}};
        if (skip.find(kind) == std::string::npos) {
            std::vector<char> block(65536 + 7);
            for (;;) {
                unsigned count = 0;
                chunk->Read(block.data(), static_cast<unsigned>(block.size()), count);
                if (chunk->Bad()) {
                    written.chunk_error = chunk->GetError().Code();
                    break;
                }
                if (count == 0) {
                    break;
                }
                got.bytes.append(block.data(), count);
            }
        }
        written.chunks.push_back(std::move(got));
        if (written.chunk_error != 0) {
            return written;  // as RestoreFile stops at a failed chunk
        }
    }
}

std::size_t AheadThreads() {
    std::size_t count = 0;
    if (DIR* dir = opendir("/proc/self/task"); dir != nullptr) {
        while (const dirent* entry = readdir(dir)) {
            count += entry->d_name[0] != '.';
        }
        closedir(dir);
    }
    return count;
}

const std::vector<AheadChunk>& AheadBigItem() {
    static const std::size_t big = ChunkReadAhead::kPieceBytes * (ChunkReadAhead::kMaxPieces + 5) + 3;
    static const std::vector<AheadChunk> item{
        {'\x01', AheadBytes(40, 1)},
        {'\x04', AheadBytes(big, 2)},
        {'\x07', ""},
        {'\x09', AheadBytes(ChunkReadAhead::kPieceBytes, 3)},
        {'\x06', AheadBytes(24, 4)},
    };
    return item;
}

TEST(ChunkReadAhead, TheWriterGetsExactlyTheStreamsChunks) {
    struct Case {
        const char* name;
        unsigned threads;
        std::string skip;  // kinds the writer leaves unread
    };
    const Case cases[] = {
        {.name = "one pool thread", .threads = 1, .skip = ""},
        {.name = "three pool threads", .threads = 3, .skip = ""},
        {.name = "a chunk left unread", .threads = 2, .skip = "\x09"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::vector<AheadChunk>& stored = AheadBigItem();
        AheadStream stream(stored, 0);
        Archive::WorkPool pool(test.threads);
        AheadWritten written;
        {
            ChunkReadAhead reader(stream, pool);
            written = ReadAhead(reader, test.skip);
        }
        EXPECT_EQ(written.chunk_error, 0u);
        EXPECT_EQ(written.stream_error, 0u);
        ASSERT_EQ(written.chunks.size(), stored.size());
        for (std::size_t i = 0; i < stored.size(); ++i) {
            EXPECT_EQ(written.chunks[i].kind, stored[i].kind) << i;
            const bool skipped = test.skip.find(stored[i].kind) != std::string::npos;
            EXPECT_TRUE(written.chunks[i].bytes == (skipped ? "" : stored[i].bytes)) << i;
        }
        EXPECT_LE(pool.MostRunning(), 1u);  // one task at a time reads the stream
    }
}

TEST(ChunkReadAhead, AFailureInAnyStageEndsTheRunWithItsErrorAndNoThreadLeft) {
    const std::size_t threads_before = AheadThreads();
    struct Case {
        const char* name;
        std::size_t fail_at;  // in the big chunk
        unsigned stream_fail;
        std::size_t writer_stops_after;  // chunks; 0: reads all
        unsigned chunk_error;
        unsigned stream_error;
    };
    const std::size_t piece = ChunkReadAhead::kPieceBytes;
    const Case cases[] = {
        {.name = "reading a chunk fails in a later piece",
         .fail_at = piece * 6 + 11,
         .stream_fail = 0,
         .writer_stops_after = 0,
         .chunk_error = FILE_CORRUPTED,
         .stream_error = 0},
        {.name = "the stream fails after its chunks",
         .fail_at = std::string::npos,
         .stream_fail = FILE_READ_ERROR,
         .writer_stops_after = 0,
         .chunk_error = 0,
         .stream_error = FILE_READ_ERROR},
        {.name = "the writer stops inside the big chunk",
         .fail_at = std::string::npos,
         .stream_fail = 0,
         .writer_stops_after = 2,
         .chunk_error = 0,
         .stream_error = 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<AheadChunk> stored = AheadBigItem();
        stored[1].fail_at = test.fail_at;
        AheadStream stream(stored, test.stream_fail);
        {
            Archive::WorkPool pool(2);
            AheadWritten written;
            {
                ChunkReadAhead reader(stream, pool);
                if (test.writer_stops_after == 0) {
                    written = ReadAhead(reader);
                } else {
                    // The writer fails (disk full, cancel) with the big
                    // chunk half read and drops the reader.
                    char kind = 0;
                    std::unique_ptr<i_file>(reader.NextChunk(kind)).reset();
                    std::unique_ptr<i_file> big(reader.NextChunk(kind));
                    ASSERT_NE(big, nullptr);
                    std::string block(piece + 5, '\0');
                    unsigned got = 0;
                    big->Read(block.data(), static_cast<unsigned>(block.size()), got);
                    EXPECT_TRUE(block.compare(0, got, stored[1].bytes, 0, got) == 0);
                }
            }
            EXPECT_EQ(written.chunk_error, test.chunk_error);
            EXPECT_EQ(written.stream_error, test.stream_error);
            if (test.chunk_error != 0) {
                // The bytes before the failure came through, in order.
                ASSERT_EQ(written.chunks.size(), 2u);
                EXPECT_TRUE(written.chunks[1].bytes == stored[1].bytes.substr(0, test.fail_at));
            }
        }
        EXPECT_EQ(AheadThreads(), threads_before);
    }
}

}  // namespace
