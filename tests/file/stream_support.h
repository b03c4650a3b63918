// Helpers of the backup-stream tests: streams written out as hexadecimal
// bytes, a writer that records every block, and a callback that records
// progress and cancels on request.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "file/file_backup.h"
#include "file/memory_backup_stream.h"

namespace file_test {

// The bytes of a hexadecimal text; spaces, "|" and newlines are ignored.
std::string Hex(const std::string& text);
// The 4 little-endian bytes of a value, as hexadecimal text for Hex().
std::string HexU32(unsigned value);
// The 8 little-endian bytes of a value, as hexadecimal text for Hex().
std::string HexI64(long long value);

// A reader over chunks given as {kind, hexadecimal bytes}.
std::unique_ptr<memory_backup_reader> HexStream(
    const std::vector<std::pair<char, std::string>>& chunks);

// Keeps every chunk with the lengths of the blocks written into it.
class recording_writer : public file_backup_writer {
  public:
    struct chunk {
        char kind = 0;
        std::string bytes;
        std::vector<unsigned> blocks;
    };

    file_backup_stream* CreateChunk(char kind) override;

    std::vector<chunk> chunks;
};

class recording_callback : public backup_callback {
  public:
    void SetProcessed(long long processed) override;
    bool GetCanceled() const override { return cancel_when ? cancel_when(*this) : false; }
    Responce OnError(ErrorState, const char16_t*) override { return RESPONCE_STOP; }

    std::vector<long long> processed;
    // Asked by GetCanceled; empty: never cancel.
    std::function<bool(const recording_callback&)> cancel_when;
    // Called by SetProcessed after recording.
    std::function<void(long long)> on_processed;
};

// Sets the access and modification times (milliseconds) of a path itself.
void SetTimes(const std::string& path, long long access_ms, long long modification_ms);
// Milliseconds of a stat time.
long long Milliseconds(const struct timespec& time);

}  // namespace file_test
