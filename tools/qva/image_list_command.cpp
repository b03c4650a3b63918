// qva image list: the table of contents of a partition-image archive, read
// through the image list reader: the trailer's values, then every image by
// its index. The password only gates the list; nothing is enciphered.
#include <unicode/ucnv.h>

#include <cstdio>
#include <string>

#include "file/dir.h"
#include "file/file_error.h"
#include "resizer/backup/image_format.h"
#include "resizer/backup/image_list_reader.h"
#include "tools/qva/commands.h"
#include "tools/qva/opened_archive.h"
#include "tools/support/escaped_text.h"

namespace qva {

namespace {

// Indexed by a partition's type, so the order is the mapping: type 7 prints ntfs, and 12 or above
// is past the end and prints "?".
const char* const kFsNames[] = {"none", "reiser4", "reiser", "jfs",  "ext3",  "ext2",
                                "xfs",  "ntfs",    "hpfs",   "fat16", "fat32", "swap"};
// Indexed by a point's backup_type. PrintPoint checks against a literal 4, so a name added here
// shows only if that bound grows too.
const char* const kTypeNames[] = {"full", "differential", "incremental", "incremental (3)"};

// A description as UTF-8: the UTF-16 form as it is, the 8-bit form as BOCU-1,
// the encoding the engine writes.
std::string DescriptionText(const std::string& stored) {
    std::u16string units;
    // The leading bytes FF FE choose the UTF-16 form; without them the whole string goes to the
    // converter.
    if (stored.size() >= 2 && static_cast<unsigned char>(stored[0]) == 0xFF &&
        static_cast<unsigned char>(stored[1]) == 0xFE) {
        // Starts behind the mark and takes whole pairs, low byte first: FF FE 41 00 gives the one
        // unit 0x0041. An odd last byte is dropped.
        for (std::size_t i = 2; i + 1 < stored.size(); i += 2) {
            const auto unit = static_cast<char16_t>(static_cast<unsigned char>(stored[i]) |
                                                    static_cast<unsigned char>(stored[i + 1]) << 8);
            if (unit == 0) {
                break;
            }
            units.push_back(unit);
        }
    } else {
        // ICU does nothing when handed a failed status, so it starts at zero. If the converter
        // cannot be opened or the bytes do not convert, the stored bytes are printed escaped and
        // the listing goes on.
        UErrorCode status = U_ZERO_ERROR;
        UConverter* bocu = ucnv_open("BOCU-1", &status);
        if (U_FAILURE(status)) {
            return tools::Escaped(stored);
        }
        // Room for two units per stored byte plus two: 5 bytes get 12 units. Too small a buffer
        // would make the conversion fail and show the raw bytes instead.
        units.resize(stored.size() * 2 + 2);
        const int32_t n = ucnv_toUChars(bocu, reinterpret_cast<UChar*>(units.data()),
                                        static_cast<int32_t>(units.size()), stored.data(),
                                        static_cast<int32_t>(stored.size()), &status);
        // Closed before the status is looked at, so the failure return below does not leak the
        // converter.
        ucnv_close(bocu);
        if (U_FAILURE(status)) {
            return tools::Escaped(stored);
        }
        // The returned length leaves out the terminator; cutting to it keeps the unused zero units
        // out of the text.
        units.resize(static_cast<std::size_t>(n));
    }
    return tools::Escaped(Native(units));
}

// Two lower-case digits a byte with the leading zero kept: 0A FF gives "0aff". The third char of
// the buffer holds snprintf's terminator.
std::string Hex(const unsigned char* bytes, std::size_t size) {
    std::string out;
    char two[3];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        out += two;
    }
    return out;
}

// Written as offset+size, not as a range: offset 4096 with size 512 prints "4096+512".
std::string Area(const resizer::ChunkMapItem& area) {
    return std::to_string(area.offset) + "+" + std::to_string(area.size);
}

// An unknown zone changes two words of the line, the zone itself and "local" in place of "UTC";
// the time is not shifted in either case. It is widened to 64 bits before the multiplication by
// 1000, so the product is not cut to a narrower type.
void PrintPoint(unsigned index, const resizer::ImageItem& item) {
    const bool known = item.zone != resizer::format::kZoneUnknown;
    std::string zone = known ? std::to_string(item.zone) + " min" : "unknown";
    std::printf("%u point %s %s, zone %s, type %s, id %s", index,
                TimeText(static_cast<std::int64_t>(item.time) * 1000).c_str(),
                known ? "UTC" : "local", zone.c_str(),
                item.backup_type < 4 ? kTypeNames[item.backup_type] : "?",
                Hex(item.id.data(), item.id.size()).c_str());
    // The description is optional, and a point without one ends its line after the id.
    if (item.description) {
        std::printf(", \"%s\"", DescriptionText(*item.description).c_str());
    }
    std::printf("\n");
}

// The last sector, cylinder and head are highest indexes counted from zero, so one is added to
// print totals: highest cylinder 1023 and head 254 print as 1024/255. Sectors per track is already
// a count and stays as it is.
void PrintDisk(unsigned index, const resizer::ImageItem& item) {
    const resizer::HardDiskParameters& d = item.disk;
    std::printf("%u disk sectors %llu of %u bytes, geometry %llu/%u/%u, stored sectors %u, map %s\n",
                index, static_cast<unsigned long long>(d.last_sector + 1), d.sector_size,
                static_cast<unsigned long long>(d.geometry.highestCylinder + 1), d.geometry.highestHead + 1u,
                static_cast<unsigned>(d.geometry.sectorsPerTrack), d.stored_sectors,
                Area(item.disk_map).c_str());
}

// The type is checked against the size of kFsNames, so a value without a name prints "?" instead
// of reading past the table. The three areas are printed as offset+size.
void PrintPartition(unsigned index, const resizer::ImageItem& item) {
    const resizer::PartitionParameters& p = item.partition;
    std::printf(
        "%u partition first %u, sectors %u of %u bytes, image sectors %u, fs %s, block %u "
        "sectors, sector by sector %s, previous %u, map %s, hashes %s, incremental %s\n",
        index, p.first_sector, p.sector_count, p.sector_size, p.image_sectors,
        p.type < std::size(kFsNames) ? kFsNames[p.type] : "?", p.block_size,
        item.extra.sector_by_sector ? "yes" : "no", item.extra.previous_index,
        Area(item.positions.map).c_str(), Area(item.positions.hashes).c_str(),
        Area(item.positions.incremental).c_str());
}

}  // namespace

int RunImageList(const options& args) {
    archive_place place;
    if (Common::Error error = PlaceOf(args.archive, &place); error.Code() != 0) {
        return Fail(args.archive, error);
    }
    // An image archive written through the volume layer is read through it
    // (which also answers the file-time request); a single plain file, which
    // the volume layer does not take for a volume, as it is.
    std::unique_ptr<ri_file> file;
    if (Common::Error error = OpenArchiveFile(place, &file); error.Code() != 0) {
        // Only FILE_CORRUPTED leads on to the plain file; any other error is the answer, since a
        // second try would hide its cause.
        if (error.Code() != FILE_CORRUPTED) {
            return Fail(args.archive, error);
        }
        file.reset(place.dir->OpenI(place.name.c_str(), true));
        if (file == nullptr) {
            return Fail(args.archive, place.dir->Bad() ? place.dir->GetError() : error);
        }
    }
    // The reader gets a bare pointer while file keeps ownership. Being declared after file, it is
    // destroyed before it.
    std::unique_ptr<resizer::ImageListReader> reader;
    if (Common::Error error = resizer::ImageListReader::Open(file.get(), &reader);
        error.Code() != 0) {
        return Fail(args.archive, error);
    }
    // Printed ahead of the password check, so these values appear even when the password is
    // missing or wrong; the images themselves do not.
    std::printf("list at %s, block size %u, password %s", Area(reader->ListArea()).c_str(),
                reader->block_size, reader->PasswordSet() ? "yes" : "no");
    if (reader->carried != resizer::format::kCarriedAbsent) {
        std::printf(", value 157: %u", reader->carried);
    }
    std::printf("\n");
    if (reader->PasswordSet()) {
        if (args.password_file.empty()) {
            std::fprintf(stderr, "qva: %s: the image list needs the archive's password "
                                 "(--password-file)\n",
                         tools::Escaped(args.archive).c_str());
            return kFailed;
        }
        std::u16string wide;
        if (Common::Error error = ReadPassword(args.password_file, &wide); error.Code() != 0) {
            return Fail(args.password_file, error);
        }
        // The image code takes 8-bit passwords: each unit's low byte.
        std::string password;
        // The unit 0x0041 becomes the byte 0x41, and 0x0416 becomes 0x16.
        for (const char16_t unit : wide) {
            password.push_back(static_cast<char>(unit & 0xFF));
        }
        // Two separate outcomes: the returned error says the check could not be made, accepted
        // says whether the password matched.
        bool accepted = false;
        if (Common::Error error = reader->TryPassword(password, &accepted); error.Code() != 0) {
            return Fail(args.archive, error);
        }
        if (!accepted) {
            std::fprintf(stderr, "qva: %s: wrong password\n", tools::Escaped(args.archive).c_str());
            return kFailed;
        }
    }
    // One index runs over all kinds, so a point's number is its place in the list and not its rank
    // among points: point, disk, partition, point print as 0, 1, 2, 3. An image of a kind without
    // a case prints nothing but still uses up its index.
    for (unsigned i = 0; i < reader->GetCount(); ++i) {
        const resizer::ImageItem& item = *reader->GetByIndex(i);
        switch (item.kind) {
            case resizer::ImageItem::kPoint:
                PrintPoint(i, item);
                break;
            case resizer::ImageItem::kDisk:
                PrintDisk(i, item);
                break;
            case resizer::ImageItem::kPartition:
                PrintPartition(i, item);
                break;
        }
    }
    return 0;
}

}  // namespace qva
