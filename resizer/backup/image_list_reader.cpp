/*
 * Finds the trailer from the end of the file, checks it, and turns the list it points to into
 * items. LoadImageList goes straight on to LoadHeader when no password is set; otherwise
 * SetPassword does so once the password matches. LoadHeader splits the list into records, and
 * ReadRecord appends an item for each, adding a point in front when the list does not begin with
 * one. The loaded_ flag lets the list be read only once, and Open and TryPassword wrap these steps
 * to return errors instead of throwing.
 */
#include "resizer/backup/image_list_reader.h"

#include <cstring>
#include <new>
#include <vector>

#include "common/md5crypt.h"
#include "file/ioctl_requests.h"
#include "platform/diskkit/md5.h"
#include "resizer/backup/image_format.h"
#include "resizer/backup/image_params.h"
#include "resizer/backup/store_access.h"
#include "resizer/library/reserror.h"

namespace resizer {

namespace fmt = format;
using namespace stored;

namespace {

void ReadAt(ri_file* file, std::uint64_t offset, void* buffer, unsigned size) {
    file->Seek(static_cast<file_off_t>(offset));
    file->Read(buffer, size);
    if (file->Bad()) {
        ThrowFileError(file->GetError(), ERR_ReadError);
    }
}

// Compares the two digests in time that does not depend on where they differ.
bool SameDigest(const unsigned char* a, const unsigned char* b, unsigned size) {
    // Bits set by a differing byte are never cleared by later ones, and volatile keeps the
    // compiler from leaving the loop early.
    volatile unsigned char diff = 0;
    for (unsigned i = 0; i < size; ++i) {
        diff = diff | static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return diff == 0;
}

// Relies on the size tag being the offset tag plus one, as PutArea writes it.
ChunkMapItem GetArea(StoreReader& store, unsigned offset_tag) {
    ChunkMapItem area;
    GetU64(store, offset_tag, area.offset);
    GetU32(store, offset_tag + 1, area.size);
    return area;
}

// The casts matter where char is signed: 0xFF would compare as -1 and never equal the mark.
bool StartsWide(const std::string& text) {
    return text.size() >= 2 && static_cast<unsigned char>(text[0]) == fmt::kWideTextMark[0] &&
           static_cast<unsigned char>(text[1]) == fmt::kWideTextMark[1];
}

}  // namespace

void ImageListReader::LoadImageList() {
    const auto size = static_cast<std::uint64_t>(file_->Size());
    if (file_->Bad()) {
        ThrowFileError(file_->GetError(), ERR_ReadError);
    }
    // Must come before the subtractions below, which are unsigned and would wrap on a very short
    // file.
    if (size < fmt::kTrailerTailBytes) {
        throw Error(ERR_CorruptImage);
    }
    std::uint32_t tail[2] = {};
    ReadAt(file_, size - fmt::kTrailerTailBytes, tail, sizeof tail);
    const std::uint32_t length = tail[0];
    if (tail[1] != fmt::kTrailerMagic || length == 0 ||
        length > size - fmt::kTrailerTailBytes) {
        throw Error(ERR_CorruptImage);
    }
    // The store ends where the tail begins: in a file of 1000 bytes with an 8-byte tail and length
    // 92, it starts at 900.
    const std::uint64_t trailer_start = size - fmt::kTrailerTailBytes - length;
    std::vector<unsigned char> bytes(length);
    ReadAt(file_, trailer_start, bytes.data(), length);
    StoreReader store(bytes.data(), length);

    ChunkMapItem list;
    GetU64(store, fmt::kTrailerListOffset, list.offset);
    GetU32(store, fmt::kTrailerListSize, list.size);
    // Subtracting instead of adding offset and size avoids a 64-bit overflow. With the trailer at
    // 900, a list at 700 may hold at most 200 bytes.
    if (list.offset > trailer_start || list.size > trailer_start - list.offset) {
        throw Error(ERR_CorruptImage);
    }
    description.reset();
    const void* text = nullptr;
    unsigned text_length = 0;
    // In memory the leading mark alone tells the two text forms apart, so 8-bit text that begins
    // with it is refused. Wide text is stored without mark and terminator, and both are put back
    // here.
    if (store.GetPtr(fmt::kTrailerText, text, text_length)) {
        std::string narrow(static_cast<const char*>(text), text_length);
        if (StartsWide(narrow)) {
            throw Error(ERR_CorruptImage);
        }
        description = std::move(narrow);
    } else if (store.GetPtr(fmt::kTrailerWideText, text, text_length)) {
        std::string wide(reinterpret_cast<const char*>(fmt::kWideTextMark), 2);
        wide.append(static_cast<const char*>(text), text_length);
        // An odd length gets one more zero to complete its last unit before the two-byte
        // terminator: 5 bytes become 8, and 4 become 6.
        wide.append(text_length % 2 != 0 ? 3 : 2, '\0');
        description = std::move(wide);
    }
    password_.fill(0);
    password_set_ = GetBytes(store, fmt::kTrailerPassword, password_.data(),
                             fmt::kPasswordRecordBytes);
    if (!password_set_) {
        // Accepted for older archives; it sets no password.
        GetBytes(store, fmt::kTrailerIgnored, password_.data(), fmt::kIgnoredTagMaxBytes);
        password_.fill(0);
    }
    GetU32(store, fmt::kTrailerBlockSize, block_size);
    if (!GetU32(store, fmt::kTrailerCarried, carried)) {
        carried = fmt::kCarriedAbsent;
    }
    store.Done();
    // A new reader has loaded_ set, so LoadHeader does nothing until the trailer has been parsed
    // and the flag is dropped here.
    list_ = list;
    loaded_ = false;
    if (!password_set_) {
        LoadHeader();
    }
}

void ImageListReader::LoadHeader() {
    if (Opened()) {
        return;
    }
    // Marked first: a list that fails to load is not read again.
    loaded_ = true;
    const std::uint32_t size = list_.size;
    if (size == 0) {
        throw Error(ERR_CorruptImage);
    }
    // LoadImageList has already checked this area against the file, so the allocation cannot
    // exceed the file's size.
    std::vector<unsigned char> bytes(size);
    ReadAt(file_, list_.offset, bytes.data(), size);

    get_file_time_ioctl times;
    file_->IOCTL(times);
    if (file_->Bad()) {
        const Common::Error error = file_->GetError();
        // A file that cannot report its times is still readable; zeros then go into the generated
        // ids and the added point's time.
        if (error.Code() != FILE_UNSUPPORTED) {
            ThrowFileError(error, ERR_ReadError);
        }
        times.first = 0;
        times.second = 0;
    }

    ImageItem* newest = nullptr;
    std::uint32_t at = 0;
    while (at < size) {
        const std::uint32_t left = size - at;
        if (left < fmt::kRecordLengthBytes) {
            throw Error(ERR_CorruptImage);
        }
        std::uint16_t length = 0;
        std::memcpy(&length, bytes.data() + at, 2);
        // The length counts its own two bytes, so a 10-byte store has length 12. The lower bound
        // also ensures that the loop advances.
        if (length < fmt::kRecordLengthBytes || length > left) {
            throw Error(ERR_CorruptImage);
        }
        ReadRecord(bytes.data() + at + 2, length - 2u, times.first, times.second, newest);
        at += length;
    }
    if (newest != nullptr) {
        // The trailer's text belongs to the last point and replaces what its record gave. The
        // reset is needed because a moved-from optional still counts as set.
        newest->description = std::move(description);
        description.reset();
    }
}

// The kind follows from the tags: a time makes a point, the disk marker a disk, and anything else
// is a partition. The size excludes the record's length field.
void ImageListReader::ReadRecord(const unsigned char* data, unsigned size, std::uint64_t file_time,
                                 std::uint64_t file_id, ImageItem*& newest) {
    StoreReader store(data, size);
    std::uint32_t time = 0;
    if (GetU32(store, fmt::kPointTime, time)) {
        std::uint32_t zone_code = 0;
        GetU32(store, fmt::kPointZone, zone_code);
        // Type 2 has no marker of its own: it is the default for every item but the first, whose
        // default is 0. ItemStore leaves out markers by the same rule.
        std::uint32_t type = GetCount() == 0 ? 0 : 2;
        if (HasMarker(store, fmt::kPointType0)) {
            type = 0;
        }
        if (HasMarker(store, fmt::kPointType1)) {
            type = 1;
        }
        if (HasMarker(store, fmt::kPointType3)) {
            type = 3;
        }
        const void* text = nullptr;
        unsigned text_length = 0;
        const bool has_text = store.GetPtr(fmt::kPointText, text, text_length);
        unsigned char id[16] = {};
        // A point stored without an id gets a computed one, so reading the same file with the same
        // times gives the same id again. This must run before the point is added, because the item
        // count is hashed too.
        if (!GetBytes(store, fmt::kPointId, id, sizeof id)) {
            GenerateUniqueID(id, file_id, time, zone_code);
        }
        store.Done();
        newest = &AddPointInTime(time, DecodeZone(zone_code),
                                 has_text ? static_cast<const char*>(text) : nullptr, text_length,
                                 type, id);
        return;
    }
    // A list that starts with a disk or partition gets a point made from the file's time, so that
    // those items have a point before them.
    if (GetCount() == 0) {
        unsigned char id[16];
        GenerateUniqueID(id, file_id, 0, 0);
        newest = &AddPointInTime(static_cast<std::uint32_t>(file_time / 1000), fmt::kZoneUnknown,
                                 nullptr, 0, 0, id);
    }
    if (HasMarker(store, fmt::kDiskMarker)) {
        HardDiskParameters disk;
        DecodeHardDisk(store, disk);
        const ChunkMapItem map = GetArea(store, fmt::kMapOffset);
        store.Done();
        AddHardDisk(disk, map);
        return;
    }
    PartitionParameters partition;
    ExtraPartitionParameters extra;
    PartitionPositions positions;
    positions.map = GetArea(store, fmt::kMapOffset);
    positions.hashes = GetArea(store, fmt::kHashOffset);
    positions.incremental = GetArea(store, fmt::kIncrementalOffset);
    DecodePartition(store, partition);
    DecodeExtraPartition(store, extra);
    store.Done();
    AddPartition(partition, extra, positions);
}

bool ImageListReader::SetPassword(const char* password, unsigned length) {
    if (!password_set_) {
        return length == 0;
    }
    // The record is 4 bytes of salt followed by the digest. Hashing the offered password with the
    // stored salt must give the stored digest.
    MD5PasswordHash record{};
    std::memcpy(record.salt, password_.data(), sizeof record.salt);
    MD5Crypt(record, password, length);
    if (!SameDigest(record.digest, password_.data() + 4, sizeof record.digest)) {
        return false;
    }
    LoadHeader();
    return true;
}

// ReadRecord passes the second of the two file times as file_time. The count tells apart points of
// equal time and zone. The field order is part of the result: changing it changes the ids of
// existing archives.
void ImageListReader::GenerateUniqueID(unsigned char id[16], std::uint64_t file_time,
                                       std::uint32_t time, std::uint32_t zone_code) const {
    unsigned char input[20];
    const std::uint32_t count = GetCount();
    std::memcpy(input, &file_time, 8);
    std::memcpy(input + 8, &time, 4);
    std::memcpy(input + 12, &zone_code, 4);
    std::memcpy(input + 16, &count, 4);
    MD5Context md5;
    md5.Add(input, sizeof input);
    md5.Finish(id);
}

// The output is assigned only after loading succeeds, so a failure leaves the caller's pointer as
// it was. A guarded archive opens successfully with an empty list.
Common::Error ImageListReader::Open(ri_file* file, std::unique_ptr<ImageListReader>* out) {
    return Guard([&] {
        auto reader = std::make_unique<ImageListReader>(file);
        reader->LoadImageList();
        *out = std::move(reader);
    });
}

// The result is cleared before the guarded call, so an error also reads as not accepted.
Common::Error ImageListReader::TryPassword(const std::string& password, bool* accepted) {
    *accepted = false;
    return Guard([&] {
        *accepted = SetPassword(password.data(), static_cast<unsigned>(password.size()));
    });
}

}  // namespace resizer
