// Kind-2 chunks: Windows backup-stream records, as written by directories that
// back items up themselves. This system never writes them; it reads them four
// ways: the file data into a restored file (RestoreWindowsStream), the file
// data as a random-access file (NTBackupStreamData), one record's body by
// stream id (ExtractStream), and on top of that the extended attributes and
// the owner of the item.
//
// A chunk is a run of records: a 20-byte head {u32 stream id, u32 attributes,
// u64 body size, u32 name size}, the UTF-16 name, the body (file/backup_stream.h).
// Only records without a name are used. File data is a series of ascending,
// non-overlapping ranges: a data record (id 1) covers [0, size), a sparse block
// (id 9: u64 offset, then data) covers [offset, offset + size - 8); the bytes
// between ranges are zero.
//
// Sizes from the records are bounded before they are used: ranges that do not
// fit a signed 64-bit position are FILE_CORRUPTED, and a body handed out whole
// is at most backup_stream::kMaxExtractedBodySize bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "file/file.h"
#include "file/file_backup.h"
#include "file/file_error.h"

struct get_raw_extended_attributes_ioctl;

// Writes the file data of the chunk's records into target, which stands at 0
// and is empty; holes are skipped with SeekRel, and data that ends in a hole
// gets its full length. Errors: the chunk's or target's, FILE_EOF for a cut
// record head, FILE_CORRUPTED for bad ranges, FILE_CANCELED.
[[nodiscard]] file_error RestoreWindowsStream(std::unique_ptr<i_file> chunk, ro_file* target,
                                              backup_callback* callback);

// The file data of a kind-2 chunk as a file of a given size. Seeking is free;
// a read delivers from the requested position, holes as zeros. A backward
// position restarts from the first record. Failures stay in the view's error:
// the source's, FILE_CORRUPTED (bad records, or records that end before the
// size), FILE_CANCELED, FILE_SEEK_ERROR for a read at a negative position.
class NTBackupStreamData : public ri_file {
  public:
    // Takes the source, which stands at the first record.
    NTBackupStreamData(std::unique_ptr<ri_file> source, file_off_t size, backup_callback* callback);

    using i_file::Read;

    // Fewer bytes than asked, without an error, at the end of the size.
    void Read(void* buffer, unsigned count, unsigned& got) override;
    file_off_t Size() override { return size_; }
    file_off_t Seek(file_off_t position) override;
    file_off_t SeekRel(file_off_t distance) override;
    file_off_t SeekEnd(file_off_t distance) override;

  private:
    // Moves count bytes of file data from the current position into buffer, or
    // past them when buffer is null; returns how many.
    std::uint64_t Transfer(unsigned char* buffer, std::uint64_t count);
    // The next data range: true when one is ready, false with the error set.
    bool NextRange();
    bool SkipSource(std::uint64_t count);

    std::unique_ptr<ri_file> source_;
    backup_callback* callback_;
    std::int64_t data_left_ = 0;
    std::int64_t current_ = 0;
    std::int64_t requested_ = 0;
    std::int64_t zeros_left_ = 0;
    std::int64_t size_;
    file_off_t start_;
};

// The body of the first record with stream id id, no name and (mask not 0) at
// least one of the mask bits in its attributes, in the kind-2 chunks still in
// the reader. True with data and size filled; false when there is none, or
// when the body did not arrive completely (size then keeps its length).
// Throws a file_error when the reader or a chunk fails, for a cut record head
// (FILE_EOF), and for a body larger than kMaxExtractedBodySize (FILE_CORRUPTED).
bool ExtractStream(std::unique_ptr<char[]>& data, unsigned& size, file_backup_reader* reader,
                   unsigned id, unsigned mask);

// The stored extended attributes (stream 2) into the request: its data (new[],
// then the caller's), size and found = 1, the last entry repaired. False when
// either argument is null or the item has none. Throws as ExtractStream.
bool GetExtendedAttributesFromStream(file_backup_reader* reader,
                                     get_raw_extended_attributes_ioctl* request);

namespace ntfs {

// A list of extended-attribute entries, each starting with the u32 offset of
// the next (0 in the last): sets the last entry's offset to the bytes from it
// to the end of the list. Lists of 8 bytes or less are left as they are.
void DoUglyUnhackExtendedAttributes(void* list, unsigned size);

}  // namespace ntfs

// The owner of a stored item, as the text of its security identifier.
struct restore_file_attributes_from_stream {
    std::u16string owner_sid;  // empty when the item has no security stream
};

// The owner from the security stream (id 3 carrying security data); an empty
// text without one. Never null. Throws as ExtractStream.
std::unique_ptr<restore_file_attributes_from_stream> FillRestoreFileAttributesFromStream(
    file_backup_reader* reader);

// "S-" revision "-" authority "-" sub-authorities, each in upper-case
// hexadecimal without leading zeros (the form the callers compare and show).
// sid must hold 8 bytes plus 4 per sub-authority (its byte 1).
std::u16string ConvertSidBinary2Text(const void* sid);
// Appends value as eight upper-case hexadecimal digits, without the leading
// zeros unless keep_zeros; false when nothing was appended.
bool AddHexWithTrunk(std::u16string& text, unsigned value, bool keep_zeros);
