// Stored items seen without restoring them: the attributes from an item's
// per-file backup stream (file/backup_stream.h) and random access to its data.
// The reader stands at the item's first chunk. Neither operation reports
// errors: missing or damaged chunks leave defaults, and an item without usable
// data reads as an EmptyFile.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "file/file.h"
#include "file/file_backup.h"

// The attributes of one stored item; fields no chunk supplied keep these values.
struct restore_file_attributes {
    std::uint32_t dos_attributes = 0xFFFFFFFFu;  // kind 1
    std::uint32_t unix_mode = 0xFFFFFFFFu;       // kind 6
    std::uint32_t owner_id = 0xFFFFFFFFu;        // kind 6
    std::uint32_t group_id = 0xFFFFFFFFu;        // kind 6
    std::uint32_t device_major = 0;              // kind 6, types 1 and 2
    std::uint32_t device_minor = 0;              // kind 6, types 1 and 2
    std::int64_t time = 0;                       // kind 5: the creation time
    std::u16string link_target;                  // kind 6, type 5
};

// Reads the attribute chunks (kinds 1, 5, 6) until three have been seen or the
// stream ends; other kinds are skipped. Never null. A kind-6 record larger
// than any record can be is dropped whole.
std::unique_ptr<restore_file_attributes> FillRestoreFileAttributes(file_backup_reader* reader);

// A random-access view of the item's data: the first kind-4 chunk's own view
// (GRIF), or for a kind-2 chunk its Windows records presented as a file of
// size bytes (the data may end in a hole). An EmptyFile when there is no data
// chunk or it gives no view. Never null.
std::unique_ptr<ri_file> CreateBackupedFileReader(file_backup_reader* reader, long long size);

// A random-access file of size 0: every read, even of 0 bytes, records
// FILE_EOF; positioning anywhere but 0 records FILE_EOF; Size() is 0.
class EmptyFile : public ri_file {
  public:
    using i_file::Read;

    void Read(void* buffer, unsigned count, unsigned& got) override;
    void Rewind() override {}
    file_off_t Size() override { return 0; }
    file_off_t Seek(file_off_t position) override;
    file_off_t SeekRel(file_off_t distance) override;
    file_off_t SeekEnd(file_off_t distance) override;
};
