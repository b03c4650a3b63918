/*
 * Decodes the records inside backup chunks, reading forward from the chunk's current position, so
 * calls must follow the order in which the records are stored. The POSIX reader takes a head, then
 * the further bytes it announces, and only then interprets them by item type. For Windows records,
 * NextWinDataRange loops over ReadWinHead and SkipWinRecord until it meets file data. It leaves
 * that data unread, so the caller must consume all range.length bytes before asking again, or data
 * would be decoded as a head.
 */
#include "file/stream_records.h"

#include <limits>
#include <vector>

#include "file/chunk_io.h"

using namespace backup_stream;

namespace {

constexpr std::uint64_t kMaxPosition = std::numeric_limits<std::int64_t>::max();

// The target of a type-5 record from the bytes after the head: the units after
// the u16 length up to the zero unit; false when the record holds no zero unit.
bool DecodeLinkTarget(const std::vector<unsigned char>& further, std::u16string& target) {
    // Record offsets count from the record's start, but further begins after the head, hence the
    // subtraction.
    constexpr std::size_t kTargetStart = kPosixLinkTargetOffset - kPosixHeadSize;
    // Testing at + 2 keeps the load inside the buffer: a lone last byte is ignored, and a buffer
    // that ends before the target yields false.
    for (std::size_t at = kTargetStart; at + 2 <= further.size(); at += 2) {
        const char16_t unit = LoadU16(further.data() + at);
        if (unit == 0) {
            return true;
        }
        target.push_back(unit);
    }
    return false;
}

}  // namespace

file_error ReadPosixRecord(i_file& chunk, posix_record& record) {
    record = posix_record();
    unsigned char head[kPosixHeadSize];
    if (file_error error = ReadExact(chunk, head, sizeof head); error.Code() != 0) {
        return error;
    }
    const std::uint32_t size = LoadU32(head + kPosixSizeOffset);
    // This must precede the allocation below, whose length comes from this stored field.
    if (size > kMaxPosixRecordSize) {
        return file_error(LINE_TAG, FILE_CORRUPTED);  // nothing of it is trusted
    }
    record.head_read = true;
    record.size = size;
    record.type = LoadU32(head + kPosixTypeOffset);
    record.owner = LoadU32(head + kPosixOwnerOffset);
    record.group = LoadU32(head + kPosixGroupOffset);
    record.mode = LoadU32(head + kPosixModeOffset);

    // A size below the head's would wrap in the unsigned subtraction, so it gives no further
    // bytes; a device or link record then fails below, while other types succeed.
    std::vector<unsigned char> further(size > kPosixHeadSize ? size - kPosixHeadSize : 0);
    // The bytes are consumed even for types that ignore them, which leaves the chunk at the
    // unix-flags record that may follow.
    if (!further.empty()) {
        if (file_error error =
                ReadExact(chunk, further.data(), static_cast<unsigned>(further.size()));
            error.Code() != 0) {
            return error;
        }
    }
    switch (record.type) {
        case FILE_TYPE_CHAR_DEVICE:
        case FILE_TYPE_BLOCK_DEVICE:
            if (further.size() < kPosixDeviceRecordSize - kPosixHeadSize) {
                return file_error(LINE_TAG, FILE_CORRUPTED);
            }
            record.major = LoadU32(further.data() + (kPosixMajorOffset - kPosixHeadSize));
            record.minor = LoadU32(further.data() + (kPosixMinorOffset - kPosixHeadSize));
            break;
        case FILE_TYPE_SYMLINK:
            if (!DecodeLinkTarget(further, record.link_target)) {
                return file_error(LINE_TAG, FILE_CORRUPTED);
            }
            break;
        default:
            break;
    }
    return file_error();
}

bool ReadUnixFlagsRecord(i_file& chunk, std::uint32_t& flags) {
    unsigned char bytes[kUnixFlagsSize];
    if (ReadUpTo(chunk, bytes, sizeof bytes) != sizeof bytes || LoadU32(bytes) < kUnixFlagsSize) {
        return false;
    }
    flags = LoadU32(bytes + 4);
    return true;
}

file_error ReadWinHead(i_file& chunk, win_stream_head& head, bool& end, unsigned cut_head_code) {
    end = false;
    unsigned char bytes[kWinHeadSize];
    const unsigned got = ReadUpTo(chunk, bytes, sizeof bytes);
    // Tested before got, so that a failure that delivered no bytes is not taken for the end of the
    // records.
    if (chunk.Bad()) {
        return chunk.GetError();
    }
    if (got == 0) {
        end = true;
        return file_error();
    }
    if (got < kWinHeadSize) {
        return file_error(LINE_TAG, cut_head_code);
    }
    head = DecodeWinHead(bytes);
    return file_error();
}

file_error SkipWinRecord(i_file& chunk, const win_stream_head& head, backup_callback* callback) {
    if (file_error error = SkipBytes(chunk, head.name_size, callback); error.Code() != 0) {
        return error;
    }
    return SkipBytes(chunk, head.body_size, callback);
}

file_error NextWinDataRange(i_file& chunk, backup_callback* callback, unsigned cut_head_code,
                            win_data_range& range) {
    range = win_data_range();
    for (;;) {
        win_stream_head head;
        bool end = false;
        if (file_error error = ReadWinHead(chunk, head, end, cut_head_code); error.Code() != 0) {
            return error;
        }
        if (end) {
            return file_error();
        }
        // A record with a name is passed over even when its id is one of these two.
        if (head.name_size == 0 && head.id == kWinBackupData) {
            range.length = head.body_size;
        } else if (head.name_size == 0 && head.id == kWinBackupSparseBlock) {
            // Without this check the subtraction below would wrap; a body of exactly 8 bytes gives
            // a range of length 0.
            if (head.body_size < kWinSparseOffsetSize) {
                return file_error(LINE_TAG, FILE_CORRUPTED);
            }
            unsigned char offset[kWinSparseOffsetSize];
            if (file_error error = ReadExact(chunk, offset, sizeof offset); error.Code() != 0) {
                return error;
            }
            range.sparse = true;
            range.start = LoadU64(offset);
            range.length = head.body_size - kWinSparseOffsetSize;
        } else {
            if (file_error error = SkipWinRecord(chunk, head, callback); error.Code() != 0) {
                return error;
            }
            continue;
        }
        // Positions are signed 64-bit: a range must end inside them.
        if (range.start > kMaxPosition || range.length > kMaxPosition - range.start) {
            // Comparing with the room left avoids a sum that could wrap: from start kMaxPosition -
            // 10, a length of 10 passes and 11 is refused.
            return file_error(LINE_TAG, FILE_CORRUPTED);
        }
        // Set only after the checks, so found stays false on errors; an empty range is still
        // found, so callers must test this and not the length.
        range.found = true;
        return file_error();
    }
}
