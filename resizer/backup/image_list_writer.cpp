/*
 * Turns the items and trailer values into one block of bytes and writes it at the output's current
 * position. ItemStore encodes each item, and ListBytes puts the lengths in front, then adds the
 * trailer that ImageListReader looks for at the end of the file. The trailer holds the list's
 * absolute offset, so both SaveImageList forms take the position before building the bytes.
 * Password, description and the other trailer values must be set before saving.
 */
#include "resizer/backup/image_list_writer.h"

#include <unicode/ucnv.h>

#include <cstring>
#include <limits>
#include <string>

#include "common/md5crypt.h"
#include "common/random.h"
#include "resizer/backup/stream_wrapper.h"
#include "resizer/backup/backup_errors.h"
#include "resizer/backup/image_format.h"
#include "resizer/backup/image_list_reader.h"
#include "resizer/backup/image_params.h"
#include "resizer/backup/store_access.h"
#include "resizer/library/reserror.h"

namespace resizer {

namespace fmt = format;
using namespace stored;

namespace {

// The finished store of a builder, as bytes.
std::string TakeStore(StoreBuilder& store) {
    std::string bytes(store.GetSize(), '\0');
    store.Get(bytes.data());
    return bytes;
}

// Must stay the mirror of the reader's GetArea, which also expects the size under the next tag.
void PutArea(StoreBuilder& store, unsigned offset_tag, const ChunkMapItem& area) {
    PutU64(store, offset_tag, area.offset);
    PutU32(store, offset_tag + 1, area.size);
}

// An unset description writes no tag. Wide text is converted first, so it goes out under the 8-bit
// tag as well.
void PutText(StoreBuilder& store, unsigned tag, const std::optional<std::string>& text) {
    if (text) {
        const std::string stored = StoredDescription(*text);
        PutBytes(store, tag, stored.data(), static_cast<unsigned>(stored.size()));
    }
}

std::string ItemStore(const ImageItem& item, bool first) {
    StoreBuilder store;
    switch (item.kind) {
        case ImageItem::kDisk:
            // The reader knows a disk by this marker alone; without it the record would be taken
            // for a partition.
            PutMarker(store, fmt::kDiskMarker);
            EncodeHardDisk(store, item.disk);
            PutArea(store, fmt::kMapOffset, item.disk_map);
            break;
        case ImageItem::kPartition:
            EncodePartition(store, item.partition);
            EncodeExtraPartition(store, item.extra);
            PutArea(store, fmt::kMapOffset, item.positions.map);
            PutArea(store, fmt::kHashOffset, item.positions.hashes);
            PutArea(store, fmt::kIncrementalOffset, item.positions.incremental);
            break;
        case ImageItem::kPoint:
            // The presence of this tag is what makes the reader treat the record as a point.
            PutU32(store, fmt::kPointTime, item.time, true);
            PutU32(store, fmt::kPointZone, EncodeZone(item.zone));
            PutText(store, fmt::kPointText, item.description);
            // The first item's type is not stored, and the reader takes it as 0. For later points
            // a type without a marker is read back as 2.
            if (!first) {
                switch (item.backup_type) {
                    case 0:
                        PutMarker(store, fmt::kPointType0);
                        break;
                    case 1:
                        PutMarker(store, fmt::kPointType1);
                        break;
                    case 3:
                        PutMarker(store, fmt::kPointType3);
                        break;
                    default:
                        break;
                }
            }
            PutBytes(store, fmt::kPointId, item.id.data(), 16);
            break;
        default:
            throw Error(ERR_UnknownImageType);
    }
    return TakeStore(store);
}

}  // namespace

std::string StoredDescription(const std::string& description) {
    const bool wide = description.size() >= 2 &&
                      static_cast<unsigned char>(description[0]) == fmt::kWideTextMark[0] &&
                      static_cast<unsigned char>(description[1]) == fmt::kWideTextMark[1];
    if (!wide) {
        // Text without a zero byte is kept whole, since find then returns npos.
        return description.substr(0, description.find('\0'));
    }
    std::u16string units;
    // Starts after the two mark bytes and joins pairs with the low byte first: 41 00 becomes
    // U+0041. A single byte left at the end is ignored.
    for (std::size_t i = 2; i + 1 < description.size(); i += 2) {
        const auto unit = static_cast<char16_t>(static_cast<unsigned char>(description[i]) |
                                                static_cast<unsigned char>(description[i + 1]) << 8);
        if (unit == 0) {
            break;
        }
        units.push_back(unit);
    }
    UErrorCode status = U_ZERO_ERROR;
    UConverter* bocu = ucnv_open("BOCU-1", &status);
    if (U_FAILURE(status)) {
        throw NotEnoughMemory();
    }
    // BOCU-1 needs at most four bytes for a code point, so this always has room: 3 units get 28
    // bytes.
    std::string out(units.size() * 4 + 16, '\0');
    const int32_t n = ucnv_fromUChars(bocu, out.data(), static_cast<int32_t>(out.size()),
                                      reinterpret_cast<const UChar*>(units.data()),
                                      static_cast<int32_t>(units.size()), &status);
    // Closed before the status is tested, so a failed conversion does not leak the converter. Such
    // a failure yields an empty text, not an exception.
    ucnv_close(bocu);
    if (U_FAILURE(status)) {
        return {};
    }
    out.resize(static_cast<std::size_t>(n));
    // The 8-bit form ends at its first zero byte; BOCU-1 gives one only for
    // U+0000, which the text above never holds.
    return out.substr(0, out.find('\0'));
}

// ImageList cannot be copied and is therefore default-constructed. Both bases are virtual, so in a
// class derived from this one these two initialisers are skipped, and that class must pass other
// to ImageStreamInfo itself to keep the trailer values.
ImageListWriter::ImageListWriter(const ImageListWriter& other)
    : ImageList(), ImageStreamInfo(other), password_set_(other.password_set_),
      password_(other.password_) {}

void ImageListWriter::SetPassword(const char* password, unsigned length) {
    if (length == 0) {
        password_set_ = false;
        password_.fill(0);
        return;
    }
    MD5PasswordHash record{};
    // With a new salt on each call, setting the same password twice gives different records.
    Randomize(record.salt, sizeof record.salt);
    MD5Crypt(record, password, length);
    // The whole structure is copied, so it must fit the 20 bytes, with the salt in the first four
    // and the digest after it, where the reader looks for them.
    std::memcpy(password_.data(), &record, sizeof record);
    password_set_ = true;
}

void ImageListWriter::SetPassword(const ImageListReader& reader) {
    // Salt and digest are taken over together, so the old password goes on matching without being
    // known here.
    password_set_ = reader.PasswordSet();
    password_ = password_set_ ? reader.PasswordRecord() : std::array<unsigned char, 20>{};
}

void ImageListWriter::SetDescription(const char* text) {
    if (text == nullptr || *text == 0) {
        description.reset();
    } else {
        // Copying stops at the first zero byte, so UTF-16 text holding zero bytes cannot be set
        // this way; it has to be assigned to the description member directly.
        description.emplace(text);
    }
}

void ImageListWriter::SaveImageList(ro_file* stream) {
    if (stream->Bad()) {
        ThrowFileError(stream->GetError(), ERR_WriteError);
    }
    if (GetCount() == 0) {
        throw Error(ERR_EmptyArchive);
    }
    // A relative seek by zero only asks for the position.
    const file_off_t start = stream->SeekRel(0);
    if (stream->Bad()) {
        ThrowFileError(stream->GetError(), ERR_WriteError);
    }
    const std::string bytes = ListBytes(static_cast<std::uint64_t>(start));
    stream->Write(bytes.data(), static_cast<unsigned>(bytes.size()));
    stream->Flush();
    // Checked after the flush, so that an error showing up only when buffered data goes out is
    // reported too.
    if (stream->Bad()) {
        ThrowFileError(stream->GetError(), ERR_WriteError);
    }
}

void ImageListWriter::SaveImageList(StreamWrapper& output) {
    if (GetCount() == 0) {
        throw Error(ERR_EmptyArchive);
    }
    const std::string bytes = ListBytes(static_cast<std::uint64_t>(output.GetPosition()));
    output.Write(bytes.data(), static_cast<unsigned>(bytes.size()));
    output.Flush();
}

// For start 700 and records of 12 and 188 bytes, the trailer gets offset 700 and size 200. A
// trailer store of 92 bytes then begins at 900, and with length and magic the file ends at 1000.
std::string ImageListWriter::ListBytes(std::uint64_t start) const {
    std::string bytes;
    for (unsigned i = 0; i < GetCount(); ++i) {
        const std::string store = ItemStore(*GetByIndex(i), i == 0);
        // The u16 length includes its own two bytes, so a store may hold at most 65533 bytes.
        if (store.size() + fmt::kRecordLengthBytes > std::numeric_limits<std::uint16_t>::max()) {
            throw Error(ERR_RecordTooLarge);
        }
        const auto length = static_cast<std::uint16_t>(store.size() + fmt::kRecordLengthBytes);
        bytes.append(reinterpret_cast<const char*>(&length), 2);
        bytes += store;
    }
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw Error(ERR_RecordTooLarge);
    }
    StoreBuilder trailer;
    PutU64(trailer, fmt::kTrailerListOffset, static_cast<std::uint64_t>(start));
    // The size must be taken before the trailer is appended to the same string, or it would cover
    // the trailer too.
    PutU32(trailer, fmt::kTrailerListSize, static_cast<std::uint32_t>(bytes.size()));
    PutText(trailer, fmt::kTrailerText, description);
    if (password_set_) {
        PutBytes(trailer, fmt::kTrailerPassword, password_.data(), fmt::kPasswordRecordBytes, true);
    }
    if (block_size != 0) {
        PutU32(trailer, fmt::kTrailerBlockSize, block_size);
    }
    // The absent value is not written; the reader sets it again when the tag is missing.
    if (carried != fmt::kCarriedAbsent) {
        PutU32(trailer, fmt::kTrailerCarried, carried);
    }
    const std::string store = TakeStore(trailer);
    // Counts the trailer store alone, without the eight bytes that follow. The reader expects
    // length, then magic, at the very end.
    const auto length = static_cast<std::uint32_t>(store.size());
    const std::uint32_t magic = fmt::kTrailerMagic;
    bytes += store;
    bytes.append(reinterpret_cast<const char*>(&length), 4);
    bytes.append(reinterpret_cast<const char*>(&magic), 4);
    return bytes;
}

}  // namespace resizer
