// A forged archive of three points (a disk and three partition images, the
// later ones pointing back at unchanged chunks, behind a password) cut at
// every length and with every byte flipped. Every cut is refused; a flip gives
// a clean error or a list that differs from the original only in the stored
// value the flipped byte belongs to (a time, an id, a description, a count:
// the list holds no check value). Nothing crashes, and no allocation exceeds
// 1 MiB, far above the archive's own size, however its sizes are damaged.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "resizer/backup/chunk_map.h"
#include "resizer/backup/image_format.h"
#include "resizer/backup/image_list_reader.h"
#include "resizer/backup/image_list_writer.h"
#include "resizer/library/reserror.h"
#include "tests/file/memory_file.h"
#include "tests/support/image_forge.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() {
    return "max_allocation_size_mb=1";
}
#endif

namespace {

const std::string kPassword = "open sesame";

std::string ForgeArchive() {
    std::string image(96 * 512, '\0');
    for (std::size_t s = 0; s < 96; ++s) {
        if (s % 20 < 12) {
            std::memset(image.data() + s * 512, static_cast<int>('A' + s % 26), 512);
        }
    }
    test_support::ImageForge forge;
    test_support::ForgedPartition part;
    part.geometry.block_size = 2;
    part.geometry.chunk_blocks = 8;
    part.geometry.alignment = 3;
    part.keep_hashes = true;
    part.reuse = true;
    part.extra.sector_by_sector = true;

    forge.AddPoint(1700000000, -120, "full point", 0);
    test_support::ForgedDisk disk;
    disk.image = image.substr(0, 40 * 512);
    disk.sectors_per_chunk = 8;
    forge.AddDisk(disk);
    part.image = image;
    part.incremental_bitmap = {0x05};
    part.incremental_values = std::string(32, 'h');
    forge.AddPartition(part);

    forge.AddPoint(1700003600, 60, "second", 2);
    part.image.replace(10 * 512, 512, std::string(512, 'z'));
    part.incremental_bitmap.clear();
    part.incremental_values.clear();
    part.extra.previous_index = 2;
    forge.AddPartition(part);

    forge.AddPoint(1700007200, resizer::format::kZoneUnknown, "third", 1);
    part.image.replace(70 * 512, 512, std::string(512, 'y'));
    part.geometry.algorithm = 0;
    part.extra.previous_index = 4;
    forge.AddPartition(part);
    forge.List().SetDescription("third");
    forge.List().SetPassword(kPassword.data(), static_cast<unsigned>(kPassword.size()));
    return forge.Finish();
}

// A store's records: tag -> (offset of the value in the file, value).
using Values = std::map<unsigned, std::pair<std::size_t, std::string>>;

Values ParseStore(const std::string& bytes, std::size_t at, std::size_t size) {
    Values values;
    const std::size_t end = at + size;
    while (at + 2 < end) {
        const unsigned tag = static_cast<unsigned char>(bytes[at]) |
                             static_cast<unsigned char>(bytes[at + 1]) << 8;
        unsigned length = static_cast<unsigned char>(bytes[at + 2]);
        at += 3;
        if ((length & 0x80) != 0) {
            length = (length & 0x7F) << 8 | static_cast<unsigned char>(bytes[at++]);
        }
        values[tag] = {at, bytes.substr(at, length)};
        at += length;
    }
    return values;
}

struct Layout {
    Values trailer;
    std::vector<Values> records;
};

Layout Parse(const std::string& archive) {
    Layout layout;
    std::uint32_t length = 0;
    std::memcpy(&length, archive.data() + archive.size() - 8, 4);
    layout.trailer = ParseStore(archive, archive.size() - 8 - length, length);
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
    const std::string& offset_value = layout.trailer[0].second;  // absent when 0
    std::memcpy(&offset, offset_value.data(), offset_value.size());
    std::memcpy(&size, layout.trailer.at(1).second.data(), layout.trailer.at(1).second.size());
    for (std::size_t at = offset; at < offset + size;) {
        std::uint16_t n = 0;
        std::memcpy(&n, archive.data() + at, 2);
        layout.records.push_back(ParseStore(archive, at + 2, n - 2u));
        at += n;
    }
    return layout;
}

// The list as this reader understood it, stored again.
std::string Rewrite(const resizer::ImageListReader& reader) {
    resizer::ImageListWriter writer;
    for (unsigned i = 0; i < reader.GetCount(); ++i) {
        const resizer::ImageItem& item = *reader.GetByIndex(i);
        switch (item.kind) {
            case resizer::ImageItem::kPoint:
                writer.AddPointInTime(item.time, item.zone,
                                      item.description ? item.description->data() : nullptr,
                                      item.description
                                          ? static_cast<unsigned>(item.description->size())
                                          : 0,
                                      item.backup_type, item.id.data());
                break;
            case resizer::ImageItem::kDisk:
                writer.AddHardDisk(item.disk, item.disk_map);
                break;
            case resizer::ImageItem::kPartition:
                writer.AddPartition(item.partition, item.extra, item.positions);
                break;
        }
    }
    file_test::memory_file file;
    writer.SaveImageList(&file);
    return file.Bytes();
}

// Reads what a reader of the archive reads: the list behind the password,
// then every map and area it names. 0 or the error's code.
// Flips before the list leave the list and its password record as they were:
// those runs load the list directly, saving the password's deliberately slow
// digest.
unsigned ReadAll(const std::string& bytes, std::string* rewritten, bool gate = true) {
    file_test::memory_file file(bytes);
    std::unique_ptr<resizer::ImageListReader> reader;
    if (const Common::Error error = resizer::ImageListReader::Open(&file, &reader);
        error.Code() != 0) {
        return error.Code();
    }
    bool accepted = false;
    const Common::Error error = gate ? reader->TryPassword(kPassword, &accepted)
                                     : resizer::Guard([&] { reader->LoadHeader(); });
    accepted = accepted || !gate;
    if (error.Code() != 0) {
        return error.Code();
    }
    if (!accepted) {
        return 0x70020;  // a changed password record: nothing is shown
    }
    const std::uint64_t data_end = reader->ListArea().offset;
    return resizer::Guard([&] {
               for (unsigned i = 0; i < reader->GetCount(); ++i) {
                   const resizer::ImageItem& item = *reader->GetByIndex(i);
                   if (item.kind == resizer::ImageItem::kDisk) {
                       resizer::DiskMap map;
                       resizer::ReadDiskMap(&file, item.disk_map,
                                            {item.disk.last_sector + 1, data_end}, &map);
                   } else if (item.kind == resizer::ImageItem::kPartition) {
                       const resizer::MapBounds bounds{item.partition.image_sectors, data_end};
                       resizer::PartitionMap map;
                       resizer::ReadPartitionMap(&file, item.positions.map, bounds, &map);
                       resizer::CheckHashArea(item.positions.hashes, map.entries, bounds);
                       if (item.positions.incremental.size != 0) {
                           std::vector<unsigned char> bits;
                           std::string values;
                           resizer::SplitIncrementalArea(
                               resizer::ReadArea(&file, item.positions.incremental, bounds),
                               &bits, &values);
                       }
                   }
               }
               *rewritten = Rewrite(*reader);
           })
        .Code();
}

bool Inside(std::size_t at, const std::pair<std::size_t, std::string>& value) {
    return at >= value.first && at < value.first + value.second.size();
}

TEST(ImageArchiveDamage, EveryCutIsRefused) {
    const std::string archive = ForgeArchive();
    for (std::size_t length = 0; length < archive.size(); ++length) {
        std::string rewritten;
        const unsigned code = ReadAll(archive.substr(0, length), &rewritten);
        ASSERT_TRUE(code == 0x70020 || code == 0x70003) << length << ": " << std::hex << code;
    }
}

TEST(ImageArchiveDamage, EveryFlipIsRefusedOrChangesOnlyTheValueItHits) {
    const std::string archive = ForgeArchive();
    const Layout original = Parse(archive);
    std::string sound;
    ASSERT_EQ(ReadAll(archive, &sound), 0u);
    ASSERT_EQ(original.records.size(), 7u);
    const Layout reread = Parse(sound);
    ASSERT_EQ(reread.records.size(), 7u);
    for (std::size_t r = 0; r < 7; ++r) {
        for (const auto& [tag, value] : original.records[r]) {
            ASSERT_EQ(reread.records[r].at(tag).second, value.second) << r << " " << tag;
        }
    }

    const std::size_t list_start = original.records.front().begin()->second.first - 2;
    unsigned refused = 0, changed = 0;
    for (std::size_t at = 0; at < archive.size(); ++at) {
        std::string damaged = archive;
        damaged[at] = static_cast<char>(damaged[at] ^ 0xFF);
        std::string rewritten;
        const unsigned code = ReadAll(damaged, &rewritten, at >= list_start);
        if (code != 0) {
            ASSERT_TRUE(code == 0x70020 || code == 0x7001F || code == 0x70003 || code == 0x70001)
                << at << ": " << std::hex << code;
            refused += at >= list_start ? 1 : 0;
            continue;
        }
        if (at < list_start) {
            continue;  // image data: readable, or refused above
        }
        const Layout read = Parse(rewritten);
        ASSERT_EQ(read.records.size(), original.records.size()) << at;
        for (std::size_t r = 0; r < original.records.size(); ++r) {
            std::map<unsigned, std::string> was, now;
            for (const auto& [tag, value] : original.records[r]) {
                was[tag] = value.second;
            }
            for (const auto& [tag, value] : read.records[r]) {
                now[tag] = value.second;
            }
            for (auto& [tag, value] : was) {
                if (now[tag] == value) {
                    continue;
                }
                // The flip lies in this very value, or (for the newest point's
                // text) in the trailer's description that replaces it.
                const bool hit = Inside(at, original.records[r].at(tag)) ||
                                 (tag == 97 && r == 5 && Inside(at, original.trailer.at(97)));
                ASSERT_TRUE(hit) << "flip at " << at << " changed record " << r << " tag " << tag;
                ++changed;
            }
            for (const auto& [tag, value] : now) {
                ASSERT_TRUE(was.count(tag) != 0 || value.empty())
                    << "flip at " << at << " added tag " << tag << " to record " << r;
            }
        }
    }
    // In the list and trailer, many flips are caught and some land in values
    // the format cannot check.
    EXPECT_GT(refused, (archive.size() - list_start) / 4);
    EXPECT_GT(changed, 0u);
}

}  // namespace
