// Fuzz target: the readers of per-file backup streams. The input is a series of
// chunks, each a kind byte, a u16 little-endian length and that many bytes (a
// length past the end takes what is left). Every reader must take any stream
// without a crash, an out-of-bounds access or a large allocation.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "file/ioctl_requests.h"
#include "file/memory_backup_stream.h"
#include "file/stored_item.h"
#include "file/windows_stream.h"

namespace {

memory_backup_chunks Chunks(const std::uint8_t* data, std::size_t size) {
    memory_backup_chunks chunks;
    std::size_t at = 0;
    while (at + 3 <= size) {
        const char kind = static_cast<char>(data[at]);
        const std::size_t length = data[at + 1] | static_cast<std::size_t>(data[at + 2]) << 8;
        at += 3;
        const std::size_t taken = std::min(length, size - at);
        chunks.push_back(memory_backup_chunk{
            kind, std::string(reinterpret_cast<const char*>(data + at), taken)});
        at += taken;
    }
    return chunks;
}

// A random-access file that keeps nothing: only positions and lengths count.
class discarding_file : public ro_file {
  public:
    using o_file::Write;

    void Write(const void*, unsigned size, unsigned& put) override {
        put = size;
        position_ += size;
        end_ = std::max(end_, position_);
    }
    file_off_t Seek(file_off_t position) override {
        position_ = position;
        return position;
    }
    file_off_t SeekRel(file_off_t offset) override { return Seek(position_ + offset); }
    file_off_t SeekEnd(file_off_t offset) override { return Seek(end_ + offset); }
    void Truncate(file_off_t length) override { end_ = length; }

  private:
    file_off_t position_ = 0;
    file_off_t end_ = 0;
};

void ReadAll(ri_file& file) {
    char buffer[4096];
    unsigned got = 0;
    do {
        file.Read(buffer, sizeof buffer, got);
    } while (got != 0 && file.Good());
    file.DiscardError();
    file.Seek(file.Size() / 2);
    file.Read(buffer, sizeof buffer, got);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const memory_backup_chunks chunks = Chunks(data, size);

    memory_backup_reader attributes(chunks);
    (void)FillRestoreFileAttributes(&attributes);

    memory_backup_reader contents(chunks);
    std::unique_ptr<ri_file> view = CreateBackupedFileReader(&contents, 0x30000);
    ReadAll(*view);

    for (const memory_backup_chunk& chunk : chunks) {
        if (chunk.kind == 2) {
            memory_backup_reader one({chunk});
            char kind = 0;
            discarding_file target;
            (void)RestoreWindowsStream(std::unique_ptr<i_file>(one.NextChunk(kind)), &target,
                                       nullptr);
        }
    }

    try {
        memory_backup_reader owner(chunks);
        (void)FillRestoreFileAttributesFromStream(&owner);
        memory_backup_reader extended(chunks);
        get_raw_extended_attributes_ioctl request;
        if (GetExtendedAttributesFromStream(&extended, &request)) {
            delete[] request.data;
        }
    } catch (const file_error&) {
        // Damaged records are reported by throwing.
    }
    return 0;
}
