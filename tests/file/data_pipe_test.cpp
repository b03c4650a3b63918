// The data pipe and the backup-stream ends over it, each side on its own
// thread: chunks arrive whole and in order (also chunks larger than the pipe
// holds), a reader may leave a chunk early, the end stays the end, either side
// stopping releases the other, and a writer that fails is seen as a failure,
// never as the end of the stream.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "file/pipe_stream.h"

namespace {

struct chunk {
    char kind;
    std::vector<std::string> blocks;
};

// Writes the chunks; false as soon as a chunk cannot be opened.
bool WriteChunks(FileWriter& writer, const std::vector<chunk>& chunks) {
    for (const chunk& one : chunks) {
        std::unique_ptr<file_backup_stream> stream(writer.CreateChunk(one.kind));
        if (stream == nullptr) {
            return false;
        }
        for (const std::string& block : one.blocks) {
            stream->Write(
                stream->CreateRawDataCopy(block.data(), static_cast<unsigned>(block.size())));
        }
    }
    return true;
}

std::string ReadRest(i_file& file) {
    std::string bytes;
    char buffer[7];  // smaller than the blocks: a block arrives in several reads
    for (unsigned got = 0; file.Read(buffer, sizeof buffer, got), got != 0;) {
        bytes.append(buffer, got);
    }
    return bytes;
}

// Blocks of a chunk several times larger than the pipe holds, each different.
std::vector<std::string> ManyBlocks() {
    std::vector<std::string> blocks;
    for (int i = 0; i < 64; ++i) {
        blocks.emplace_back(0x4000, static_cast<char>('A' + i % 26));
        blocks.back()[0] = static_cast<char>(i);
    }
    return blocks;
}

TEST(DataPipeTest, ChunksArriveWholeAndInOrderUntilTheEnd) {
    const std::vector<chunk> sent = {
        {.kind = 1, .blocks = {"attr"}},
        {.kind = 4, .blocks = {"first block of data|", "second|", std::string(40000, 'x')}},
        {.kind = 2, .blocks = ManyBlocks()},
        {.kind = 5, .blocks = {}},
        {.kind = 6, .blocks = {"posix record"}},
    };
    // The reader leaves the data chunks after taking only part of them, the
    // large one while the writer waits for room.
    const struct {
        const char* what;
        unsigned leave_after;  // 0: read every chunk to its end
    } readers[] = {{.what = "whole chunks", .leave_after = 0},
                   {.what = "a chunk left after 4 bytes", .leave_after = 4}};
    for (const auto& how : readers) {
        SCOPED_TRACE(how.what);
        DataPipe pipe;
        FileWriter writer(pipe);
        FileReader reader(pipe);
        bool written = false;
        std::thread writing([&] {
            written = WriteChunks(writer, sent);
            writer.Finish();
        });
        std::vector<chunk> received;
        char kind = 0;
        while (std::unique_ptr<i_file> in{reader.NextChunk(kind)}) {
            if (how.leave_after != 0 && (kind == 4 || kind == 2)) {
                std::string part(how.leave_after, '\0');
                unsigned got = 0;
                in->Read(part.data(), how.leave_after, got);
                EXPECT_EQ(got, how.leave_after);
                received.push_back({kind, {part}});
                continue;
            }
            received.push_back({kind, {ReadRest(*in)}});
            EXPECT_TRUE(in->Good());
        }
        EXPECT_TRUE(reader.Good());  // the end, not a failure
        // Asked again after the end, it is still the end.
        EXPECT_EQ(reader.NextChunk(kind), nullptr);
        EXPECT_TRUE(reader.Good());
        writing.join();
        EXPECT_TRUE(written);

        ASSERT_EQ(received.size(), sent.size());
        for (std::size_t i = 0; i < sent.size(); ++i) {
            std::string all;
            for (const std::string& block : sent[i].blocks) {
                all += block;
            }
            if (how.leave_after != 0 && (sent[i].kind == 4 || sent[i].kind == 2)) {
                all.resize(how.leave_after);
            }
            EXPECT_EQ(received[i].kind, sent[i].kind);
            EXPECT_EQ(received[i].blocks.front(), all);
        }
    }
}

TEST(DataPipeTest, ReaderThatStopsReleasesTheWriter) {
    DataPipe pipe;
    FileWriter writer(pipe);
    FileReader reader(pipe);
    file_error data_error;
    file_error next_error;
    std::thread writing([&] {
        std::unique_ptr<file_backup_stream> data(writer.CreateChunk(4));
        ASSERT_NE(data, nullptr);
        // Far more than the pipe holds: blocks until the reader stops.
        const std::string block(1 << 16, 'd');
        for (int i = 0; i < 256 && data->Good(); ++i) {
            data->Write(data->CreateRawDataCopy(block.data(), static_cast<unsigned>(block.size())));
        }
        data_error = data->GetError();
        data.reset();
        std::unique_ptr<file_backup_stream> next(writer.CreateChunk(5));
        EXPECT_EQ(next, nullptr);
        next_error = writer.GetError();
    });
    char kind = 0;
    std::unique_ptr<i_file> in(reader.NextChunk(kind));
    ASSERT_NE(in, nullptr);
    char some[10];
    in->Read(some, sizeof some);
    EXPECT_TRUE(in->Good());
    // Stops in the middle of the chunk; leaving the chunk afterwards waits for nobody.
    reader.Finish();
    in.reset();
    writing.join();
    EXPECT_EQ(data_error.Code(), FILE_PIPE_CLOSED);
    EXPECT_EQ(next_error.Code(), FILE_PIPE_CLOSED);
}

TEST(DataPipeTest, OneChunkAtATimeOnEachSide) {
    DataPipe pipe;
    FileWriter writer(pipe);
    FileReader reader(pipe);
    file_error second_writer_chunk;
    std::thread writing([&] {
        std::unique_ptr<file_backup_stream> open(writer.CreateChunk(1));
        ASSERT_NE(open, nullptr);
        EXPECT_EQ(writer.CreateChunk(2), nullptr);
        second_writer_chunk = writer.GetError();
        open.reset();
        writer.Finish();
    });
    char kind = 0;
    std::unique_ptr<i_file> in(reader.NextChunk(kind));
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(reader.NextChunk(kind), nullptr);
    EXPECT_EQ(reader.GetError().Code(), FILE_UNSUPPORTED);
    EXPECT_EQ(ReadRest(*in), "");
    in.reset();
    EXPECT_EQ(reader.NextChunk(kind), nullptr);
    EXPECT_TRUE(reader.Good());
    writing.join();
    EXPECT_EQ(second_writer_chunk.Code(), FILE_UNSUPPORTED);
}

TEST(DataPipeTest, AFailedWriterIsAFailureNotAnEnd) {
    // The writer fails inside the data chunk (after ending it, as BackupFile
    // does) or between chunks.
    const struct {
        const char* what;
        bool inside_chunk;
    } cases[] = {{.what = "inside a chunk", .inside_chunk = true},
                 {.what = "between chunks", .inside_chunk = false}};
    for (const auto& failure : cases) {
        SCOPED_TRACE(failure.what);
        DataPipe pipe;
        FileWriter writer(pipe);
        FileReader reader(pipe);
        std::thread writing([&] {
            WriteChunks(writer, {{1, {"attr"}}});
            if (failure.inside_chunk) {
                std::unique_ptr<file_backup_stream> data(writer.CreateChunk(4));
                data->Write(data->CreateRawDataCopy("partial", 7));
            }
            writer.Abort();
        });
        char kind = 0;
        std::unique_ptr<i_file> first(reader.NextChunk(kind));
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(ReadRest(*first), "attr");
        first.reset();
        std::unique_ptr<i_file> next(reader.NextChunk(kind));
        if (next != nullptr) {
            ReadRest(*next);
            next.reset();
            EXPECT_EQ(reader.NextChunk(kind), nullptr);
        }
        EXPECT_EQ(reader.GetError().Code(), FILE_PIPE_CLOSED);
        writing.join();
    }
}

}  // namespace
