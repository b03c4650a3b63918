/*
 * Turns disk, partition and extra partition parameters into tagged values of a store and back.
 * Each encoder has a matching decoder that first resets its target, so a tag left out by the
 * encoder means the field's default, and the two must agree on which values are left out. Flags
 * and enumerations travel as bare markers whose presence is the value. In a partition record the
 * type marker decides which file-system tags follow, and the common fields are decoded first
 * because the conversion of old ntfs records computes with them.
 */
#include "resizer/backup/image_params.h"

#include <algorithm>
#include <cstring>

#include "resizer/backup/backup_errors.h"
#include "resizer/backup/image_format.h"
#include "resizer/backup/store_access.h"
#include "resizer/library/reserror.h"

namespace resizer {

namespace fmt = format;
using namespace stored;

namespace {

// Stops at capacity, so a text that fills its array without a terminator is taken whole.
unsigned TextLength(const char* text, unsigned capacity) {
    unsigned n = 0;
    while (n < capacity && text[n] != 0) {
        ++n;
    }
    return n;
}

// The option tags of a set: each bit of the mask stored as its tag with 1
// or 0; only the mask is carried in a partition record.
void EncodeOptionMask(StoreBuilder& store, std::uint32_t mask) {
    // The tag's presence is the bit: mask 5 stores the tags of bits 0 and 2, both with value 0,
    // and nothing for bit 1. The last argument is true because a zero value must still leave its
    // tag in the store. Mask bits beyond the tag table are not stored.
    for (unsigned bit = 0; bit < std::size(fmt::kOptionTags); ++bit) {
        if ((mask >> bit) & 1) {
            PutU8(store, fmt::kOptionTags[bit], 0, true);
        }
    }
}

std::uint32_t DecodeOptionMask(StoreReader& store) {
    std::uint32_t mask = 0;
    for (unsigned bit = 0; bit < std::size(fmt::kOptionTags); ++bit) {
        std::uint8_t value = 0;
        if (GetU8(store, fmt::kOptionTags[bit], value)) {
            // The format here knows an option tag with value 0 alone; anything else carries a
            // setting that the mask has no room for, so the record is refused instead of losing
            // it.
            if (value != 0) {
                throw Error(ERR_UnsupportedImageVersion);
            }
            mask |= 1u << bit;
        }
    }
    return mask;
}

// Eight u32 stored byte-transposed: byte 0 of each value, then byte 1, ...
void TransposeTable(const std::uint32_t (&table)[8], unsigned char (&out)[32]) {
    for (unsigned v = 0; v < 8; ++v) {
        for (unsigned b = 0; b < 4; ++b) {
            // With table[2] = 0x0305, out[2] becomes 0x05 and out[10] becomes 0x03. Small values
            // thus gather their zero high bytes at the end of the 32 bytes.
            out[b * 8 + v] = static_cast<unsigned char>(table[v] >> (8 * b));
        }
    }
}

void UntransposeTable(const unsigned char (&in)[32], std::uint32_t (&table)[8]) {
    for (unsigned v = 0; v < 8; ++v) {
        // Cleared first because the bytes are ORed in one at a time. The cast before the shift
        // keeps byte 3, shifted by 24, in unsigned arithmetic.
        table[v] = 0;
        for (unsigned b = 0; b < 4; ++b) {
            table[v] |= static_cast<std::uint32_t>(in[b * 8 + v]) << (8 * b);
        }
    }
}

// Older ntfs records keep one value under tag 52; the table is rebuilt from
// it. The adjustment divides by the block and sector sizes, so a record
// without them cannot be converted.
void ConvertOldNtfs(StoreReader& store, PartitionParameters& p) {
    // Stays 0 when the tag is absent, and 0 can't exceed the adjustment below, so a record with
    // neither table nor old value ends as a corrupt image.
    std::uint32_t old = 0;
    GetU32(store, fmt::kPartNtfsOld, old);
    if (p.block_size == 0 || p.sector_size == 0) {
        throw Error(ERR_CorruptImage);
    }
    // These two come from fields that DecodePartition has already filled, so the conversion must
    // run after values29 and values37 are read.
    const std::uint32_t tag47 = p.values37[10];
    const std::uint32_t tag32 = p.values29[3];
    std::uint64_t adjust = tag47;
    if (tag32 != 0) {
        // Taking 1 off before dividing rounds up together with the final + 1, and tag32 is nonzero
        // here so it can't wrap. With tag32 65537, block size 8, sector size 512 and tag47 10, the
        // quotients are 8192, 16 and 2, which gives an adjustment of 13; an old value of 100 then
        // yields 87.
        adjust = static_cast<std::uint64_t>((tag32 - 1) / p.block_size / p.sector_size) / 8 +
                 tag47 + 1;
    }
    if (old <= adjust) {
        throw Error(ERR_CorruptImage);
    }
    const auto first = static_cast<std::uint32_t>(old - adjust);
    std::fill(std::begin(p.area.table), std::end(p.area.table), 0u);
    p.area.table[0] = first;
    // Entry n stands for the block size doubled n times, up to 128. Block size 8 fills entries 0
    // to 4 (8, 16, 32, 64, 128) and leaves 5 to 7 zero. The 64-bit shift keeps a large block size
    // from wrapping to a small one.
    for (unsigned n = 1; n < 8 && (static_cast<std::uint64_t>(p.block_size) << n) <= 128; ++n) {
        p.area.table[n] = first;
    }
}

}  // namespace

// Writes the count, the low bytes and then the high bytes, so the name A, B becomes 02 41 42 00
// 00. An empty name leaves no tag. The count must fit one byte and the buffer holds 255 units, so
// kSystemNameUnits can't grow past 256 without changing both.
void EncodeSystemName(StoreBuilder& store, unsigned tag, const SystemName& name) {
    unsigned n = 0;
    while (n < fmt::kSystemNameUnits - 1 && name[n] != 0) {
        ++n;
    }
    if (n == 0) {
        return;
    }
    unsigned char value[1 + 2 * 255];
    value[0] = static_cast<unsigned char>(n);
    for (unsigned i = 0; i < n; ++i) {
        value[1 + i] = static_cast<unsigned char>(name[i] & 0xFF);
        value[1 + n + i] = static_cast<unsigned char>(name[i] >> 8);
    }
    PutBytes(store, tag, value, 1 + 2 * n);
}

// Absent and empty values both give an all-zero name, which is how EncodeSystemName leaves out an
// empty one.
void DecodeSystemName(StoreReader& store, unsigned tag, SystemName& name) {
    name.fill(0);
    const void* data = nullptr;
    unsigned length = 0;
    if (!store.GetPtr(tag, data, length) || length == 0) {
        return;
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    const unsigned n = bytes[0];
    const unsigned s = length - 1;
    // s counts the bytes after the count. The low bytes must all be there: the encoder's last unit
    // is nonzero, so if its low byte is 0 its high byte is not, and dropping trailing zeros never
    // reaches the low half. More than 2 * n bytes can't belong to n units.
    if (s < n || s > 2 * n) {
        throw Error(ERR_CorruptImage);
    }
    for (unsigned i = 0; i < n; ++i) {
        unsigned unit = bytes[1 + i];
        // High bytes past the end of the value were dropped as zeros. For 02 41 42, s and n are
        // both 2, so no high byte is read and the units are 0x41 and 0x42.
        if (i < s - n) {
            unit |= static_cast<unsigned>(bytes[1 + n + i]) << 8;
        }
        name[i] = static_cast<char16_t>(unit);
    }
}

void EncodeHardDisk(StoreBuilder& store, const HardDiskParameters& d) {
    PutU32(store, fmt::kDiskValue, d.value);
    if (d.flag) {
        PutMarker(store, fmt::kDiskFlag);
    }
    // The sector count is stored, not the last sector, so that 0 can mean a missing value. The
    // highest cylinder isn't stored at all; DecodeHardDisk derives it from this count.
    PutU32(store, fmt::kDiskSectorCount, static_cast<std::uint32_t>(d.last_sector + 1));
    PutU8(store, fmt::kDiskSectorsPerTrack, d.geometry.sectorsPerTrack);
    PutU8(store, fmt::kDiskHighestHead, d.geometry.highestHead);
    PutU32(store, fmt::kDiskSectorSize, d.sector_size);
    // Written even when it is 0, so that the decoder can tell a present zero from no value and set
    // has_optional by the tag alone.
    if (d.has_optional) {
        PutU8(store, fmt::kDiskOptional, d.optional, true);
    }
    // A kind outside 1 to 11 has no marker and comes back as the default. The range test also
    // guards the index into the marker table.
    if (d.kind >= 1 && d.kind <= 11) {
        PutMarker(store, fmt::kDiskValueMarkers[d.kind - 1]);
    }
    for (unsigned i = 0; i < 3; ++i) {
        PutU32(store, fmt::kDiskThreeValues + i, d.values[i]);
    }
    PutBytes(store, fmt::kDiskText, d.text, TextLength(d.text, sizeof d.text));
    // Layout 3 alone has a marker; any other layout reads back as 2.
    if (d.layout == 3) {
        PutMarker(store, fmt::kDiskKind3);
    }
    EncodeSystemName(store, fmt::kDiskSystemName, d.system_name);
    PutU32(store, fmt::kDiskStoredSectors, d.stored_sectors);
    if (d.stored_sectors != 0 && d.stored_flag) {
        PutMarker(store, fmt::kDiskStoredFlag);
    }
}

void DecodeHardDisk(StoreReader& store, HardDiskParameters& d) {
    d = HardDiskParameters{};
    GetU32(store, fmt::kDiskValue, d.value);
    d.flag = HasMarker(store, fmt::kDiskFlag);
    std::uint32_t count = 0;
    GetU32(store, fmt::kDiskSectorCount, count);
    GetU8(store, fmt::kDiskSectorsPerTrack, d.geometry.sectorsPerTrack);
    GetU8(store, fmt::kDiskHighestHead, d.geometry.highestHead);
    // Both are needed below: a zero count would wrap count - 1, and zero sectors per track would
    // divide by zero.
    if (count == 0 || d.geometry.sectorsPerTrack == 0) {
        throw Error(ERR_UnsupportedImageVersion);
    }
    d.last_sector = count - 1;
    // Integer division gives the cylinder of the last sector. With count 1000000, highest head 254
    // and 63 sectors per track, 999999 / 255 is 3921, and 3921 / 63 is 62.
    d.geometry.highestCylinder = (static_cast<std::uint64_t>(count) - 1) /
                           (static_cast<std::uint64_t>(d.geometry.highestHead) + 1) /
                           d.geometry.sectorsPerTrack;
    GetU32(store, fmt::kDiskSectorSize, d.sector_size);
    d.has_optional = GetU8(store, fmt::kDiskOptional, d.optional);
    for (unsigned v = 11; v >= 1; --v) {
        // Every marker is read (and so consumed); the lowest present wins.
        if (HasMarker(store, fmt::kDiskValueMarkers[v - 1])) {
            d.kind = v;
        }
    }
    for (unsigned i = 0; i < 3; ++i) {
        GetU32(store, fmt::kDiskThreeValues + i, d.values[i]);
    }
    // 64 bytes at most; the last one stays the terminator.
    char text[sizeof d.text] = {};
    GetBytes(store, fmt::kDiskText, text, sizeof text);
    std::memcpy(d.text, text, sizeof text - 1);
    d.layout = HasMarker(store, fmt::kDiskKind3) ? 3 : 2;
    DecodeSystemName(store, fmt::kDiskSystemName, d.system_name);
    GetU32(store, fmt::kDiskStoredSectors, d.stored_sectors);
    d.stored_flag = HasMarker(store, fmt::kDiskStoredFlag);
}

void EncodePartition(StoreBuilder& store, const PartitionParameters& p) {
    // Tested before the first tag is written, since the type indexes the marker table further
    // down.
    if (p.type >= fmt::kFsTypeCount) {
        throw Error(ERR_UnknownFsType);
    }
    PutU32(store, fmt::kPartSectorSize, p.sector_size);
    PutU32(store, fmt::kPartFirstSector, p.first_sector);
    PutU32(store, fmt::kPartSectorCount, p.sector_count);
    const std::uint64_t position = p.positions[0];
    // The position is kept relative to the first sector, and just when it lies inside the
    // partition: first sector 2048 and position 2050 store 2. The sum is made in 64 bits so a
    // partition near the end of the 32-bit range doesn't wrap. An offset of 0 is still written,
    // because absence means no position.
    if (position >= p.first_sector &&
        position < static_cast<std::uint64_t>(p.first_sector) + p.sector_count) {
        PutU32(store, fmt::kPartPosition, p.positions[0] - p.first_sector, true);
    }
    PutMarker(store, fmt::kFsMarkers[p.type]);
    if (p.check_result.Code() != 0) {
        PutU16(store, fmt::kPartCheckResult, static_cast<std::uint16_t>(p.check_result.Code()));
    }
    for (unsigned bit = 0; bit < 7; ++bit) {
        if ((p.flags >> bit) & 1) {
            PutMarker(store, fmt::kPartFlagMarkers[bit]);
        }
    }
    // Left out when equal to the sector count, and the block size likewise when it is 1;
    // DecodePartition fills in exactly these two defaults.
    if (p.image_sectors != p.sector_count) {
        PutU32(store, fmt::kPartImageSectors, p.image_sectors);
    }
    if (p.block_size != 1) {
        PutU32(store, fmt::kPartBlockSize, p.block_size);
    }
    for (unsigned i = 0; i < 3; ++i) {
        PutU32(store, fmt::kPartThreeValues + i, p.values20[i]);
    }
    EncodeOptionMask(store, p.options_mask);
    PutU32(store, fmt::kPartValue27, p.value27);
    PutU8(store, fmt::kPartValue28, p.value28);
    for (unsigned i = 0; i < 5; ++i) {
        PutU32(store, fmt::kPartFiveValues + i, p.values29[i]);
    }
    PutBytes(store, fmt::kPartTextArea, p.text_area, sizeof p.text_area);
    PutBytes(store, fmt::kPartIdentifier, p.identifier, sizeof p.identifier);
    if (!p.checked) {
        PutMarker(store, fmt::kPartNotChecked);
    }
    PutU64(store, fmt::kPartValue36, p.value36);
    for (unsigned i = 0; i < 12; ++i) {
        PutU32(store, fmt::kPartTwelveValues + i, p.values37[i]);
    }
    const FileSystemArea& a = p.area;
    switch (p.type) {
        case FS_REISER:
            // This type needs a marker of its own to come back as checked: the decoder treats a
            // record without it as unchecked, even when kPartNotChecked is absent too.
            if (p.checked) {
                PutMarker(store, fmt::kPartReiserChecked);
            }
            break;
        case FS_JFS:
            // For a checked partition the tag is forced out even with value 0, because the decoder
            // takes its absence to mean unchecked.
            PutU32(store, fmt::kPartJfs153, a.jfs_first, p.checked);
            PutU32(store, fmt::kPartJfs154, a.jfs_second);
            break;
        case FS_EXT3:
        case FS_EXT2:
            PutU32(store, fmt::kPartExt49, a.ext_first);
            PutU32(store, fmt::kPartExt51, a.ext_second);
            if (a.ext_flag) {
                PutMarker(store, fmt::kPartExtMarker50);
            }
            break;
        case FS_NTFS:
            // Forced out even when the table is all zeros: a missing table is how the decoder
            // recognizes an older record and turns to ConvertOldNtfs.
            PutBytes(store, fmt::kPartNtfsTable, a.table, sizeof a.table, true);
            for (unsigned i = 0; i < 6; ++i) {
                PutU32(store, fmt::kPartNtfsSix + i, a.ntfs_values[i]);
            }
            PutU32(store, fmt::kPartNtfs100, a.ntfs_value);
            if (a.ntfs_flag) {
                PutMarker(store, fmt::kPartNtfsMarker53);
            }
            break;
        case FS_FAT16:
        case FS_FAT32: {
            unsigned char table[32];
            TransposeTable(a.table, table);
            PutBytes(store, fmt::kPartFatTable, table, sizeof table);
            PutU8(store, fmt::kPartFatU8, a.fat_value);
            break;
        }
        default:
            break;
    }
}

void DecodePartition(StoreReader& store, PartitionParameters& p) {
    p = PartitionParameters{};
    GetU32(store, fmt::kPartSectorSize, p.sector_size);
    GetU32(store, fmt::kPartFirstSector, p.first_sector);
    GetU32(store, fmt::kPartSectorCount, p.sector_count);
    std::uint32_t offset = 0;
    if (GetU32(store, fmt::kPartPosition, offset)) {
        p.positions[0] = p.first_sector + offset;
    }
    bool typed = false;
    // The loop goes on after the first match, both to find a second marker and to consume the
    // whole set before the caller's Done().
    for (unsigned t = 0; t < fmt::kFsTypeCount; ++t) {
        if (HasMarker(store, fmt::kFsMarkers[t])) {
            if (typed) {
                // Readers count on one type per partition.
                throw Error(ERR_CorruptImage);
            }
            typed = true;
            p.type = t;
        }
    }
    if (!typed) {
        throw Error(ERR_UnsupportedImageVersion);
    }
    // Read just so that the tag counts as consumed; its value goes nowhere.
    std::uint8_t ignored = 0;
    GetU8(store, fmt::kPartIgnoredU8, ignored);
    std::uint16_t check = 0;
    GetU16(store, fmt::kPartCheckResult, check);
    p.check_result = DecodeResizerError(check);
    for (unsigned bit = 0; bit < 7; ++bit) {
        if (HasMarker(store, fmt::kPartFlagMarkers[bit])) {
            p.flags |= 1u << bit;
        }
    }
    if (!GetU32(store, fmt::kPartImageSectors, p.image_sectors)) {
        p.image_sectors = p.sector_count;
    }
    if (!GetU32(store, fmt::kPartBlockSize, p.block_size)) {
        p.block_size = 1;
    }
    if (p.sector_count == 0 || p.image_sectors == 0) {
        // Every reader of the partition counts its sectors down from these.
        throw Error(ERR_CorruptImage);
    }
    for (unsigned i = 0; i < 3; ++i) {
        GetU32(store, fmt::kPartThreeValues + i, p.values20[i]);
    }
    p.options_mask = DecodeOptionMask(store);
    GetU32(store, fmt::kPartValue27, p.value27);
    GetU8(store, fmt::kPartValue28, p.value28);
    for (unsigned i = 0; i < 5; ++i) {
        GetU32(store, fmt::kPartFiveValues + i, p.values29[i]);
    }
    GetBytes(store, fmt::kPartTextArea, p.text_area, sizeof p.text_area);
    GetBytes(store, fmt::kPartIdentifier, p.identifier, sizeof p.identifier);
    p.checked = !HasMarker(store, fmt::kPartNotChecked);
    GetU64(store, fmt::kPartValue36, p.value36);
    for (unsigned i = 0; i < 12; ++i) {
        GetU32(store, fmt::kPartTwelveValues + i, p.values37[i]);
    }
    FileSystemArea& a = p.area;
    switch (p.type) {
        case FS_REISER:
            if (!HasMarker(store, fmt::kPartReiserChecked)) {
                p.checked = false;
            }
            break;
        case FS_JFS:
            if (!GetU32(store, fmt::kPartJfs153, a.jfs_first)) {
                p.checked = false;
            }
            GetU32(store, fmt::kPartJfs154, a.jfs_second);
            break;
        case FS_EXT3:
        case FS_EXT2:
            GetU32(store, fmt::kPartExt49, a.ext_first);
            GetU32(store, fmt::kPartExt51, a.ext_second);
            a.ext_flag = HasMarker(store, fmt::kPartExtMarker50);
            break;
        case FS_NTFS:
            for (unsigned i = 0; i < 6; ++i) {
                GetU32(store, fmt::kPartNtfsSix + i, a.ntfs_values[i]);
            }
            GetU32(store, fmt::kPartNtfs100, a.ntfs_value);
            a.ntfs_flag = HasMarker(store, fmt::kPartNtfsMarker53);
            // Comes after the common fields on purpose, since the conversion uses block size,
            // sector size, values29 and values37. A rebuilt table is an estimate from one value,
            // so the partition has to be checked again.
            if (!GetBytes(store, fmt::kPartNtfsTable, a.table, sizeof a.table)) {
                p.checked = false;
                ConvertOldNtfs(store, p);
            }
            break;
        case FS_FAT16:
        case FS_FAT32: {
            unsigned char table[32] = {};
            GetBytes(store, fmt::kPartFatTable, table, sizeof table);
            UntransposeTable(table, a.table);
            GetU8(store, fmt::kPartFatU8, a.fat_value);
            break;
        }
        default:
            break;
    }
}

void EncodeExtraPartition(StoreBuilder& store, const ExtraPartitionParameters& e) {
    if (e.sector_by_sector) {
        PutMarker(store, fmt::kExtraSectorBySector);
    }
    if (e.flag56) {
        PutMarker(store, fmt::kExtraFlag56);
    }
    if (e.flag57) {
        PutMarker(store, fmt::kExtraFlag57);
    }
    // Mode 0 is the absence of both markers. A mode above 2 throws with the markers above already
    // in the store.
    switch (e.hide_mode) {
        case 0:
            break;
        case 1:
            PutMarker(store, fmt::kExtraHide1);
            break;
        case 2:
            PutMarker(store, fmt::kExtraHide2);
            break;
        default:
            throw Error(ERR_UnknownHideMode);
    }
    PutU8(store, fmt::kExtraValue60, e.value60);
    for (unsigned i = 0; i < 9; ++i) {
        // The unset value is expressed by leaving the tag out, so a real 0 has to be written. The
        // byte keeps the sign bits: -2 is stored as 0xFE, and the decoder's cast through int8_t
        // makes it -2 again.
        if (e.signed_values[i] != fmt::kSignedUnset) {
            PutU8(store, fmt::kExtraSignedTags[i], static_cast<std::uint8_t>(e.signed_values[i]),
                  true);
        }
    }
    for (unsigned i = 0; i < 3; ++i) {
        if (e.words[i] != fmt::kWordUnset) {
            PutU32(store, fmt::kExtraWordTags[i], e.words[i], true);
        }
    }
    PutBytes(store, fmt::kExtraIdentifier, e.identifier, sizeof e.identifier);
    EncodeSystemName(store, fmt::kExtraSystemName, e.system_name);
    PutU32(store, fmt::kExtraPrevious, e.previous_index);
}

void DecodeExtraPartition(StoreReader& store, ExtraPartitionParameters& e) {
    e = ExtraPartitionParameters{};
    e.sector_by_sector = HasMarker(store, fmt::kExtraSectorBySector);
    e.flag56 = HasMarker(store, fmt::kExtraFlag56);
    e.flag57 = HasMarker(store, fmt::kExtraFlag57);
    // Both markers are read before choosing, so neither stays unconsumed; if both are present,
    // mode 2 wins.
    const bool hide1 = HasMarker(store, fmt::kExtraHide1);
    const bool hide2 = HasMarker(store, fmt::kExtraHide2);
    e.hide_mode = hide2 ? 2 : hide1 ? 1 : 0;
    GetU8(store, fmt::kExtraValue60, e.value60);
    for (unsigned i = 0; i < 9; ++i) {
        std::uint8_t value = 0;
        if (GetU8(store, fmt::kExtraSignedTags[i], value)) {
            e.signed_values[i] = static_cast<std::int8_t>(value);
        }
    }
    for (unsigned i = 0; i < 3; ++i) {
        std::uint32_t value = 0;
        if (GetU32(store, fmt::kExtraWordTags[i], value)) {
            e.words[i] = value;
        }
    }
    GetBytes(store, fmt::kExtraIdentifier, e.identifier, sizeof e.identifier);
    DecodeSystemName(store, fmt::kExtraSystemName, e.system_name);
    GetU32(store, fmt::kExtraPrevious, e.previous_index);
}

}  // namespace resizer
