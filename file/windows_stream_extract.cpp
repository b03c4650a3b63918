// Single records of Windows backup-stream records: extended attributes and the
// owner from the security descriptor.
#include <cstring>
#include <new>

#include "file/backup_stream.h"
#include "file/chunk_io.h"
#include "file/ioctl_requests.h"
#include "file/stream_records.h"
#include "file/windows_stream.h"

using namespace backup_stream;

namespace {

// The next chunk of kind 2, or null at the end of the stream; throws the
// reader's failure.
std::unique_ptr<i_file> NextRecordsChunk(file_backup_reader& reader) {
    for (;;) {
        char kind = 0;
        std::unique_ptr<i_file> chunk(reader.NextChunk(kind));
        if (chunk == nullptr) {
            // A null chunk alone does not tell the end from a failure. Only a reader that is bad
            // without being empty throws; a bad but empty one counts as the ordinary end.
            if (reader.Bad() && !reader.Empty()) {
                throw reader.GetError();
            }
            return nullptr;
        }
        if (kind == CHUNK_BACKUP_STREAMS) {
            return chunk;
        }
    }
}

// Turns the returned error codes of the record helpers into the exceptions that ExtractStream
// reports failures with.
void ThrowIfFailed(file_error error) {
    if (error.Code() != 0) {
        throw error;
    }
}

}  // namespace

bool ExtractStream(std::unique_ptr<char[]>& data, unsigned& size, file_backup_reader* reader,
                   unsigned id, unsigned mask) {
    // Cleared first, so that data stays null on every path that finds no complete body.
    data.reset();
    size = 0;
    if (reader == nullptr) {
        return false;
    }
    while (std::unique_ptr<i_file> chunk = NextRecordsChunk(*reader)) {
        for (;;) {
            win_stream_head head;
            bool end = false;
            ThrowIfFailed(ReadWinHead(*chunk, head, end, FILE_EOF));
            if (end) {
                break;
            }
            const bool match = head.name_size == 0 && head.id == id &&
                               (mask == 0 || (head.attributes & mask) != 0);
            if (!match) {
                // Records follow one another without an index, so the body of an unwanted one has
                // to be passed before the next head can be read.
                ThrowIfFailed(SkipWinRecord(*chunk, head, nullptr));
                continue;
            }
            // The body is allocated whole: its size must be one a record of
            // this kind can have.
            if (head.body_size > kMaxExtractedBodySize) {
                throw file_error(LINE_TAG, FILE_CORRUPTED);
            }
            size = static_cast<unsigned>(head.body_size);
            // An empty body still gets one byte, so a true result comes with a non-null data even
            // when size is 0.
            std::unique_ptr<char[]> body(new (std::nothrow) char[size == 0 ? 1 : size]);
            if (body == nullptr) {
                throw file_error(LINE_TAG, FILE_OUT_OF_MEMORY);
            }
            if (ReadUpTo(*chunk, body.get(), size) != size) {
                return false;
            }
            data = std::move(body);
            return true;
        }
    }
    return false;
}

bool GetExtendedAttributesFromStream(file_backup_reader* reader,
                                     get_raw_extended_attributes_ioctl* request) {
    if (reader == nullptr || request == nullptr) {
        return false;
    }
    std::unique_ptr<char[]> data;
    unsigned size = 0;
    if (!ExtractStream(data, size, reader, kWinBackupEaData, 0)) {
        return false;
    }
    ntfs::DoUglyUnhackExtendedAttributes(data.get(), size);
    // Ownership passes only here, after the list is repaired; on the false returns above, the
    // request is left untouched.
    request->data = data.release();
    request->size = size;
    request->found = 1;
    return true;
}

namespace ntfs {

void DoUglyUnhackExtendedAttributes(void* list, unsigned size) {
    if (list == nullptr || size <= 8) {
        return;
    }
    auto* bytes = static_cast<unsigned char*>(list);
    // 64 bits wide, so adding a large u32 offset cannot wrap round to an earlier entry. Each step
    // is above zero, so the walk ends.
    std::uint64_t entry = 0;
    std::uint64_t last = 0;
    // An offset that leads into the final 8 bytes or beyond ends the walk, and the entry holding
    // it counts as the last. Thus last + 8 < size holds, and the store below stays inside the
    // list.
    while (entry < size - 8u) {
        last = entry;
        const std::uint32_t next = LoadU32(bytes + entry);
        if (next == 0) {
            break;
        }
        entry += next;
    }
    // With size 40, an offset of 16 in the first entry and 0 in the second, last is 16 and the
    // second entry receives 24.
    StoreU32(bytes + last, static_cast<std::uint32_t>(size - last));
}

}  // namespace ntfs

std::unique_ptr<restore_file_attributes_from_stream> FillRestoreFileAttributesFromStream(
    file_backup_reader* reader) {
    auto result = std::make_unique<restore_file_attributes_from_stream>();
    std::unique_ptr<char[]> data;
    unsigned size = 0;
    if (!ExtractStream(data, size, reader, kWinBackupSecurityData, kWinContainsSecurity)) {
        return result;
    }
    // A self-relative security descriptor: the owner SID's offset at byte 4.
    constexpr unsigned kOwnerOffsetField = 4;
    constexpr unsigned kSidFixedSize = 8;
    if (size < kOwnerOffsetField + 4) {
        return result;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.get());
    // Widened to 64 bits for the check below: in 32 bits an offset of 0xFFFFFFFC plus 8 would wrap
    // to 4 and pass.
    const std::uint64_t owner = LoadU32(bytes + kOwnerOffsetField);
    if (owner == 0 || owner + kSidFixedSize > size) {
        return result;
    }
    // The count is read only once the fixed 8 bytes are known to lie inside the body. It then
    // bounds the variable part, as ConvertSidBinary2Text has no size to check against: 5
    // sub-authorities need 28 bytes.
    const unsigned sub_authorities = bytes[owner + 1];
    if (owner + kSidFixedSize + 4u * sub_authorities > size) {
        return result;
    }
    result->owner_sid = ConvertSidBinary2Text(bytes + owner);
    return result;
}

// Revision 1, authority 5 and sub-authorities 32 and 544 give "S-1-5-20-220", since the numbers
// are hexadecimal.
std::u16string ConvertSidBinary2Text(const void* sid) {
    const auto* bytes = static_cast<const unsigned char*>(sid);
    std::u16string text = u"S-";
    // A part that is 0 is written "0" rather than left out.
    if (!AddHexWithTrunk(text, bytes[0], false)) {
        text += u'0';
    }
    text += u'-';
    // The authority is 48 bits with the highest byte first, split into 16 and 32 bits because
    // AddHexWithTrunk takes 32 at a time.
    const unsigned upper = static_cast<unsigned>(bytes[2]) << 8 | bytes[3];
    const unsigned lower = static_cast<unsigned>(bytes[4]) << 24 |
                           static_cast<unsigned>(bytes[5]) << 16 |
                           static_cast<unsigned>(bytes[6]) << 8 | bytes[7];
    // Once the upper part has printed, the lower one must keep its zeros: upper 1 and lower 5 make
    // "100000005", not "15".
    const bool upper_printed = AddHexWithTrunk(text, upper, false);
    if (!AddHexWithTrunk(text, lower, upper_printed) && !upper_printed) {
        text += u'0';
    }
    const unsigned count = bytes[1];
    for (unsigned i = 0; i < count; ++i) {
        text += u'-';
        if (!AddHexWithTrunk(text, LoadU32(bytes + 8 + 4 * i), false)) {
            text += u'0';
        }
    }
    return text;
}

bool AddHexWithTrunk(std::u16string& text, unsigned value, bool keep_zeros) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    char16_t digits[8];
    for (int i = 0; i < 8; ++i) {
        // The highest four bits come first, so the digits stand in reading order.
        digits[i] = static_cast<char16_t>(kDigits[(value >> (28 - 4 * i)) & 0xF]);
    }
    int first = 0;
    if (!keep_zeros) {
        // For 0x220 the digits are 00000220 and first stops at 5, which leaves "220". For 0 it
        // reaches 8, nothing is appended and the result is false, so the caller can write its own
        // "0".
        while (first < 8 && digits[first] == u'0') {
            ++first;
        }
    }
    text.append(digits + first, digits + 8);
    return first < 8;
}
