/*
 * Turns hexadecimal text into streams for the tests and keeps what is written for comparison.
 * HexStream passes each chunk's text through Hex, while HexU32 and HexI64 make little-endian text
 * that Hex can read. Malformed text is reported as a test failure and parsing goes on.
 */
#include "stream_support.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <cstdio>

namespace file_test {

std::string Hex(const std::string& text) {
    std::string bytes;
    // The first digit of a pair, or -1 when none is waiting.
    int high = -1;
    for (const char c : text) {
        int value = -1;
        if (c >= '0' && c <= '9') {
            value = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            value = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            value = c - 'A' + 10;
        } else {
            EXPECT_TRUE(c == ' ' || c == '|' || c == '\n') << "bad hex text: " << text;
            continue;
        }
        if (high < 0) {
            high = value;
        } else {
            // For "1c" this is 1 << 4 | 12, or 28.
            bytes.push_back(static_cast<char>(high << 4 | value));
            high = -1;
        }
    }
    EXPECT_LT(high, 0) << "odd number of digits: " << text;
    return bytes;
}

// Lowest byte first: 1234 (0x4d2) gives "d2040000".
std::string HexU32(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x", value & 0xFF, value >> 8 & 0xFF,
                  value >> 16 & 0xFF, value >> 24 & 0xFF);
    return text;
}

// The low half comes first, so 1000 gives "e803000000000000".
std::string HexI64(long long value) {
    const auto bits = static_cast<unsigned long long>(value);
    return HexU32(static_cast<unsigned>(bits)) + HexU32(static_cast<unsigned>(bits >> 32));
}

std::unique_ptr<memory_backup_reader> HexStream(
    const std::vector<std::pair<char, std::string>>& chunks) {
    memory_backup_chunks made;
    for (const auto& [kind, hex] : chunks) {
        made.push_back(memory_backup_chunk{kind, Hex(hex)});
    }
    return std::make_unique<memory_backup_reader>(std::move(made));
}

namespace {

class recording_sink : public file_backup_stream {
  public:
    explicit recording_sink(recording_writer::chunk& chunk) : chunk_(chunk) {}

    void Write(std::unique_ptr<raw_data> block) override {
        // Lengths are kept apart from the joined bytes, so the division into blocks stays visible.
        chunk_.blocks.push_back(block->GetLength());
        chunk_.bytes.append(static_cast<const char*>(block->GetData()), block->GetLength());
    }

  private:
    recording_writer::chunk& chunk_;
};

}  // namespace

file_backup_stream* recording_writer::CreateChunk(char kind) {
    chunks.push_back(chunk{kind, {}, {}});
    return new recording_sink(chunks.back());
}

void recording_callback::SetProcessed(long long value) {
    processed.push_back(value);
    if (on_processed) {
        on_processed(value);
    }
}

void SetTimes(const std::string& path, long long access_ms, long long modification_ms) {
    // Access time first, as utimensat expects; 1500 ms becomes 1 s and 500000000 ns.
    const timespec times[2] = {{access_ms / 1000, access_ms % 1000 * 1000000},
                               {modification_ms / 1000, modification_ms % 1000 * 1000000}};
    // Changes a symbolic link itself, not its target.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

long long Milliseconds(const struct timespec& time) {
    // Whatever is finer than a millisecond is cut off.
    return static_cast<long long>(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
}

}  // namespace file_test
