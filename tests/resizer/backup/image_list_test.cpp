/*
 * Checks that an image list survives being saved and read back, and that the reader refuses
 * damaged archives. The round trips fill an ImageListWriter, save it behind some image data and
 * open the bytes again through Opened. Where a test needs bytes of its own making, Store packs
 * tagged values, Record puts a length in front of them and Archive adds the data, the trailer and
 * the tail. In that layout the list is found from the end of the file: the tail gives the
 * trailer's length, and the trailer gives the list's offset and size.
 */
#include <gtest/gtest.h>

#include <unicode/ucnv.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "file/ioctl_requests.h"
#include "resizer/backup/image_format.h"
#include "resizer/backup/image_list_reader.h"
#include "resizer/backup/image_list_writer.h"
#include "resizer/backup/image_params.h"
#include "resizer/library/reserror.h"
#include "resizer/library/store_builder.h"
#include "resizer/library/store_reader.h"
#include "tests/file/memory_file.h"

namespace {

using resizer::ImageItem;
using resizer::ImageListReader;
using resizer::ImageListWriter;
using resizer::StoreBuilder;
using resizer::StoreReader;

// Being non-empty, this puts the list at offset 100, so a reader that took the list to begin at
// offset 0 would fail.
const std::string kData(100, 'd');  // image data before the list

// An archive file that answers the file-time request as a volume set does.
class timed_file : public file_test::memory_file {
  public:
    timed_file(std::string bytes, std::uint64_t first, std::uint64_t second)
        : memory_file(std::move(bytes)), first_(first), second_(second) {}
    // The tag is compared before the cast because it is what tells the request's real type.
    // Requests with another tag go on to memory_file.
    void IOCTL(ioctl_argument& request) override {
        if (request.tag == get_file_time_ioctl::kTag) {
            auto& times = static_cast<get_file_time_ioctl&>(request);
            times.first = first_;
            times.second = second_;
            return;
        }
        memory_file::IOCTL(request);
    }

  private:
    std::uint64_t first_, second_;
};

// Gives 16 consecutive bytes, so Id(16) is 16 to 31. Seeds 16 apart share no byte, and a swapped
// or shifted identifier shows up in a comparison.
std::array<unsigned char, 16> Id(unsigned char seed) {
    std::array<unsigned char, 16> id{};
    for (unsigned i = 0; i < 16; ++i) {
        id[i] = static_cast<unsigned char>(seed + i);
    }
    return id;
}

// Fills in the sector size, a sector count, an image size and a file system; the cases further
// down show that a partition record lacking sectors or a file system is refused.
resizer::PartitionParameters Partition(std::uint32_t type = resizer::FS_EXT2) {
    resizer::PartitionParameters p;
    p.sector_size = 512;
    p.first_sector = 63;
    p.sector_count = 2048;
    p.image_sectors = 2048;
    p.type = type;
    return p;
}

// SeekEnd puts the write position behind the 100 bytes of image data, so the list and its trailer
// are appended to them.
std::string Save(ImageListWriter& writer) {
    file_test::memory_file file(kData);
    file.SeekEnd(0);
    writer.SaveImageList(&file);
    return file.Bytes();
}

// The size is asked for after fill has run, since the buffer must hold what was added and Get is
// given no length to check against.
std::string Store(const std::function<void(StoreBuilder&)>& fill) {
    StoreBuilder store;
    fill(store);
    std::string bytes(store.GetSize(), '\0');
    store.Get(bytes.data());
    return bytes;
}

// The two-byte length in front counts itself: a store of 10 bytes gets the length 12. It is 16
// bits wide, so the store may hold at most 65533 bytes.
std::string Record(const std::function<void(StoreBuilder&)>& fill) {
    const std::string store = Store(fill);
    const auto length = static_cast<std::uint16_t>(store.size() + 2);
    return std::string(reinterpret_cast<const char*>(&length), 2) + store;
}

// Image data, the list, then a trailer with the list's place and whatever
// extra adds.
std::string Archive(const std::string& list,
                    const std::function<void(StoreBuilder&)>& extra = nullptr) {
    // Tag 0 holds the list's offset, here 100, and tag 1 its size in bytes. The values from extra
    // follow in the same store.
    const std::string trailer = Store([&](StoreBuilder& s) {
        s.Add(0, static_cast<unsigned long long>(kData.size()));
        s.Add(1, static_cast<unsigned>(list.size()));
        if (extra) {
            extra(s);
        }
    });
    // The file ends in an 8-byte tail, the trailer's length and then the magic number. The length
    // covers the trailer's store alone and leaves out the tail.
    const auto length = static_cast<std::uint32_t>(trailer.size());
    const std::uint32_t magic = resizer::format::kTrailerMagic;
    return kData + list + trailer + std::string(reinterpret_cast<const char*>(&length), 4) +
           std::string(reinterpret_cast<const char*>(&magic), 4);
}

void PointRecord(StoreBuilder& s) {
    s.Add(96, 1000u, true);
}

// Tag 2 is the sector size and tag 18 the sector count. Tag 19, the image's own sector count, is
// left out, which the reader accepts, while a stored 0 there is refused.
void PartitionRecord(StoreBuilder& s) {
    s.Add(2, 512u);
    s.Add(18, 2048u);
    s.Add(11);  // ext2
}

// The stores of the list records, as the file holds them.
std::vector<std::string> ListRecords(const std::string& archive) {
    // The last 8 bytes are the trailer's length and the magic number, so the trailer itself ends
    // at size - 8 and begins its own length before that.
    std::uint32_t length = 0;
    std::memcpy(&length, archive.data() + archive.size() - 8, 4);
    const std::string trailer = archive.substr(archive.size() - 8 - length, length);
    StoreReader store(trailer.data(), length);
    unsigned long long offset = 0;
    unsigned size = 0;
    store.Get(0, offset);
    store.Get(1, size);
    std::vector<std::string> records;
    // The walk adds each record's length to reach the next one, so it relies on lengths of at
    // least 2. Use it on lists that the writer made, not on the damaged ones below.
    for (std::size_t at = offset; at < offset + size;) {
        std::uint16_t n = 0;
        std::memcpy(&n, archive.data() + at, 2);
        records.push_back(archive.substr(at + 2, n - 2u));
        at += n;
    }
    return records;
}

// The file is declared before the reader, so the reader is destroyed first and the file outlives
// it.
struct Opened {
    explicit Opened(std::string bytes) : file(std::move(bytes)) {}
    file_test::memory_file file;
    std::unique_ptr<ImageListReader> reader;
    Common::Error Open() { return ImageListReader::Open(&file, &reader); }
};

// A zone is stored as twice its size, with the low bit set for a negative one: 60 gives 120 and
// -120 gives 2 * 120 + 1 = 241. Zone 0 is not stored at all, which leaves the code 1, a negative
// zero, free to stand for an unknown zone.
TEST(ImageList, PointsKeepZonesTypesAndIds) {
    struct Case {
        long zone;
        bool stored;
        std::uint32_t code;
    };
    const Case zones[] = {{.zone = -120, .stored = true, .code = 241},
                          {.zone = 60, .stored = true, .code = 120},
                          {.zone = 0, .stored = false, .code = 0},
                          {.zone = resizer::format::kZoneUnknown, .stored = true, .code = 1}};
    // The first point's type is not stored and reads as full; a later point
    // without a marker reads as type 2.
    const std::uint32_t written[] = {3, 2, 1, 0};
    const std::uint32_t read[] = {0, 2, 1, 0};

    ImageListWriter writer;
    for (unsigned i = 0; i < 4; ++i) {
        const auto id = Id(static_cast<unsigned char>(16 * i));
        writer.AddPointInTime(1700000000 + i, zones[i].zone, "point", 5, written[i], id.data());
        // A partition after each point makes the list alternate: record 2 * i is point i and
        // record 2 * i + 1 its partition, eight in all.
        writer.AddPartition(Partition(), {}, {});
    }
    const std::string bytes = Save(writer);

    const std::vector<std::string> records = ListRecords(bytes);
    ASSERT_EQ(records.size(), 8u);
    for (unsigned i = 0; i < 4; ++i) {
        StoreReader store(records[2 * i].data(), static_cast<unsigned>(records[2 * i].size()));
        // Starts at 0 because nothing is stored for zone 0: Get then returns false, and the code
        // must still compare equal to the table's 0.
        unsigned code = 0;
        EXPECT_EQ(store.Get(136, code), zones[i].stored) << i;
        EXPECT_EQ(code, zones[i].code) << i;
    }
    // Point 0 was added with type 3, yet none of these tags may appear in its record. That is why
    // it reads back as type 0.
    StoreReader first(records[0].data(), static_cast<unsigned>(records[0].size()));
    EXPECT_FALSE(first.Get(145) || first.Get(146) || first.Get(158));

    Opened opened(bytes);
    ASSERT_EQ(opened.Open().Code(), 0u);
    ASSERT_EQ(opened.reader->GetCount(), 8u);
    for (unsigned i = 0; i < 4; ++i) {
        const ImageItem& point = *opened.reader->GetByIndex(2 * i);
        ASSERT_EQ(point.kind, ImageItem::kPoint);
        EXPECT_EQ(point.time, 1700000000 + i);
        EXPECT_EQ(point.zone, zones[i].zone);
        EXPECT_EQ(point.backup_type, read[i]) << i;
        EXPECT_EQ(point.id, Id(static_cast<unsigned char>(16 * i)));
        EXPECT_EQ(opened.reader->GetByIndex(2 * i + 1)->kind, ImageItem::kPartition);
    }
    // The newest point's description is the trailer's: none here.
    EXPECT_EQ(opened.reader->GetByIndex(0)->description, "point");
    // Point 3 sits at index 6. The writer's description member was not set, so the text given to
    // AddPointInTime does not come back for this point.
    EXPECT_FALSE(opened.reader->GetByIndex(6)->description.has_value());
}

TEST(ImageList, DiskAndPartitionRecordsRoundTrip) {
    resizer::SystemName c_colon{};
    c_colon[0] = u'C';
    c_colon[1] = u':';
    // The value is 02 43 3A: a count of 2 and then one byte for each character. The 03 before it
    // is the value's length. The expected string is built with an explicit size because it
    // contains a zero byte.
    EXPECT_EQ(Store([&](StoreBuilder& s) { resizer::EncodeSystemName(s, 129, c_colon); }),
              std::string("\x81\x00\x03\x02\x43\x3A", 6));
    resizer::SystemName wide{};
    // This unit is above 0xFF and does not fit in one byte, so the name cannot take the one-byte
    // form that C: takes.
    wide[0] = u'\u0416';
    wide[1] = u'x';

    resizer::HardDiskParameters disk;
    disk.value = 7;
    disk.flag = true;
    disk.last_sector = 99999;
    // The last number, the cylinder, is left at 0 on purpose; reading the disk back must yield one
    // worked out from last_sector.
    disk.geometry = {63, 15, 0};
    disk.sector_size = 4096;
    disk.has_optional = true;
    disk.kind = 11;
    std::strcpy(disk.text, "disk text");
    disk.layout = 3;
    disk.system_name = c_colon;
    disk.stored_sectors = 1234;
    disk.stored_flag = true;

    resizer::PartitionParameters ntfs = Partition(resizer::FS_NTFS);
    // Five sectors past first_sector, that is 68, so a position that came back as the partition's
    // start would be noticed.
    ntfs.positions[0] = 63 + 5;
    // The number 0x20 becomes an error whose Code() is 0x70020, and that full code is expected
    // after reading.
    ntfs.check_result = DecodeResizerError(0x20);
    ntfs.flags = 0x45;
    ntfs.image_sectors = 1000;
    ntfs.block_size = 8;
    ntfs.options_mask = 0x411;
    ntfs.values37[3] = 0x12345678;
    ntfs.value36 = 0x1122334455667788ull;
    ntfs.checked = false;
    for (unsigned i = 0; i < 8; ++i) {
        // The eight entries run from 0x01020304 to 0x08101820 and all differ, so a lost or swapped
        // entry makes the comparison fail.
        ntfs.area.table[i] = 0x01020304u * (i + 1);
    }
    ntfs.area.ntfs_flag = true;
    resizer::PartitionParameters fat = Partition(resizer::FS_FAT32);
    for (unsigned i = 0; i < 8; ++i) {
        fat.area.table[i] = 0xA0B0C0D0u + i;
    }
    fat.area.fat_value = 9;
    resizer::PartitionParameters reiser = Partition(resizer::FS_REISER);
    reiser.checked = false;
    resizer::ExtraPartitionParameters extra;
    extra.sector_by_sector = true;
    extra.hide_mode = 2;
    extra.signed_values[2] = 0;
    // Zero is a real value here and has to be stored. An entry that was left alone reads back as
    // 127, and a word left alone as 0xFFFF, as entry 0 of both arrays shows below.
    extra.signed_values[8] = -5;
    extra.words[1] = 0;
    extra.system_name = wide;
    extra.previous_index = 3;

    ImageListWriter writer;
    const auto id = Id(1);
    // Starting with a point keeps the reader from putting in one of its own, so the items stand in
    // the order added: point 0, disk 1, ntfs 2, fat 3 and reiser 4.
    writer.AddPointInTime(5, 0, nullptr, 0, 0, id.data());
    writer.AddHardDisk(disk, {10, 20});
    writer.AddPartition(ntfs, extra, {{30, 40}, {50, 60}, {70, 80}});
    writer.AddPartition(fat, {}, {});
    writer.AddPartition(reiser, {}, {});
    Opened opened(Save(writer));
    ASSERT_EQ(opened.Open().Code(), 0u);
    ASSERT_EQ(opened.reader->GetCount(), 5u);

    const ImageItem& d = *opened.reader->GetByIndex(1);
    ASSERT_EQ(d.kind, ImageItem::kDisk);
    EXPECT_EQ(d.disk_map, (resizer::ChunkMapItem{10, 20}));
    EXPECT_EQ(d.disk.value, 7u);
    EXPECT_TRUE(d.disk.flag);
    EXPECT_EQ(d.disk.last_sector, 99999u);
    // The highest head is 15, so there are 16 heads: 99999 / 16 = 6249, and 6249 / 63 = 99 in
    // whole numbers.
    EXPECT_EQ(d.disk.geometry.highestCylinder, 99999u / 16 / 63);
    EXPECT_EQ(d.disk.sector_size, 4096u);
    EXPECT_TRUE(d.disk.has_optional);
    EXPECT_EQ(d.disk.kind, 11u);
    EXPECT_STREQ(d.disk.text, "disk text");
    EXPECT_EQ(d.disk.layout, 3u);
    EXPECT_EQ(d.disk.system_name, c_colon);
    EXPECT_EQ(d.disk.stored_sectors, 1234u);
    EXPECT_TRUE(d.disk.stored_flag);

    const ImageItem& n = *opened.reader->GetByIndex(2);
    EXPECT_EQ(n.positions, (resizer::PartitionPositions{{30, 40}, {50, 60}, {70, 80}}));
    EXPECT_EQ(n.partition.positions[0], 68u);
    EXPECT_EQ(n.partition.check_result.Code(), 0x70020u);
    EXPECT_EQ(n.partition.flags, 0x45u);
    EXPECT_EQ(n.partition.image_sectors, 1000u);
    EXPECT_EQ(n.partition.block_size, 8u);
    EXPECT_EQ(n.partition.options_mask, 0x411u);
    EXPECT_EQ(n.partition.values37[3], 0x12345678u);
    EXPECT_EQ(n.partition.value36, 0x1122334455667788ull);
    EXPECT_FALSE(n.partition.checked);
    EXPECT_EQ(0, std::memcmp(n.partition.area.table, ntfs.area.table, sizeof ntfs.area.table));
    EXPECT_TRUE(n.partition.area.ntfs_flag);
    EXPECT_TRUE(n.extra.sector_by_sector);
    EXPECT_EQ(n.extra.hide_mode, 2u);
    EXPECT_EQ(n.extra.signed_values[0], 127);
    EXPECT_EQ(n.extra.signed_values[2], 0);
    EXPECT_EQ(n.extra.signed_values[8], -5);
    EXPECT_EQ(n.extra.words[0], 0xFFFFu);
    EXPECT_EQ(n.extra.words[1], 0u);
    EXPECT_EQ(n.extra.system_name, wide);
    EXPECT_EQ(n.extra.previous_index, 3u);

    // An older ntfs record: the table is rebuilt from tag 52 less tag 47.
    Opened old(Archive(Record([](StoreBuilder& s) {
        s.Add(2, 512u);
        s.Add(3, 8u);
        s.Add(18, 2048u);
        s.Add(13);
        s.Add(47, 10u);
        s.Add(52, 100u);
    })));
    ASSERT_EQ(old.Open().Code(), 0u);
    // The list holds just a partition, so the reader puts a point at index 0 and the partition
    // moves to index 1.
    const resizer::PartitionParameters& o = old.reader->GetByIndex(1)->partition;
    // 100 - 10 = 90 fills the first five of the eight entries, and the other three stay 0.
    EXPECT_EQ((std::vector<std::uint32_t>(o.area.table, o.area.table + 8)),
              (std::vector<std::uint32_t>{90, 90, 90, 90, 90, 0, 0, 0}));
    EXPECT_FALSE(o.checked);

    const ImageItem& f = *opened.reader->GetByIndex(3);
    EXPECT_EQ(0, std::memcmp(f.partition.area.table, fat.area.table, sizeof fat.area.table));
    EXPECT_EQ(f.partition.area.fat_value, 9);
    EXPECT_TRUE(f.partition.checked);
    EXPECT_FALSE(opened.reader->GetByIndex(4)->partition.checked);
}

TEST(ImageList, FirstImageWithoutPointGetsOne) {
    const std::string bytes = Archive(Record(PartitionRecord));
    // The first value is in milliseconds: 1700000000123 becomes the point's time 1700000000, with
    // the 123 dropped. The second is the file id that goes into the digest.
    timed_file file(bytes, 1700000000123ull, 1234);
    std::unique_ptr<ImageListReader> reader;
    ASSERT_EQ(ImageListReader::Open(&file, &reader).Code(), 0u);
    ASSERT_EQ(reader->GetCount(), 2u);
    const ImageItem& point = *reader->GetFirst();
    EXPECT_EQ(point.kind, ImageItem::kPoint);
    EXPECT_EQ(point.time, 1700000000u);
    EXPECT_EQ(point.zone, resizer::format::kZoneUnknown);
    EXPECT_EQ(point.backup_type, 0u);
    // MD5 of the file id 1234, time 0, zone 0 and 0 items before it.
    const unsigned char expected[16] = {0x47, 0x79, 0xb5, 0x19, 0x56, 0x21, 0x23, 0xaa,
                                        0xf5, 0x3d, 0xb2, 0x2d, 0x15, 0xa4, 0x0c, 0xe3};
    EXPECT_EQ(0, std::memcmp(point.id.data(), expected, 16));
    EXPECT_EQ(reader->GetByIndex(1)->kind, ImageItem::kPartition);

    // A point without an identifier gets one from the same digest.
    unsigned char id[16];
    // The zone is passed in its stored form, 241 for -120. The number of items read so far goes
    // into the digest too, so the expected bytes hold for a list of two.
    reader->GenerateUniqueID(id, 0x0102030405060708ull, 1000, 241);  // 2 items so far
    const unsigned char vector[16] = {0x92, 0x1c, 0x9d, 0x6e, 0x47, 0xb5, 0xc3, 0xc6,
                                      0x11, 0x5c, 0xd2, 0x92, 0x27, 0xe6, 0x07, 0xac};
    EXPECT_EQ(0, std::memcmp(id, vector, 16));
}

// A guarded archive opens without an error but shows no items until TryPassword accepts the
// password; the list is parsed at that moment.
TEST(ImageList, PasswordGatesTheList) {
    ImageListWriter writer;
    const auto id = Id(3);
    writer.AddPointInTime(1, 0, nullptr, 0, 0, id.data());
    writer.AddPartition(Partition(), {}, {});
    writer.SetPassword("secret", 6);
    const std::string guarded = Save(writer);
    EXPECT_EQ(guarded.find("secret"), std::string::npos);

    Opened opened(guarded);
    ASSERT_EQ(opened.Open().Code(), 0u);
    EXPECT_TRUE(opened.reader->PasswordSet());
    EXPECT_EQ(opened.reader->GetCount(), 0u);
    // Starts as true so that a TryPassword that did not write its answer would fail the first
    // check.
    bool accepted = true;
    // An empty password, one with a letter in the wrong case and one that merely begins correctly.
    // A wrong password is not an error: the code stays 0 and accepted becomes false.
    for (const std::string wrong : {"", "secreT", "secret!"}) {
        ASSERT_EQ(opened.reader->TryPassword(wrong, &accepted).Code(), 0u);
        EXPECT_FALSE(accepted) << wrong;
        EXPECT_EQ(opened.reader->GetCount(), 0u);
    }
    ASSERT_EQ(opened.reader->TryPassword("secret", &accepted).Code(), 0u);
    EXPECT_TRUE(accepted);
    EXPECT_EQ(opened.reader->GetCount(), 2u);

    // An appended archive keeps the password record as it was.
    ImageListWriter again;
    // This overload takes the reader instead of a text, so the record can be carried over without
    // knowing the password.
    again.SetPassword(*opened.reader);
    EXPECT_EQ(again.PasswordRecord(), opened.reader->PasswordRecord());

    // An empty password takes the guard away. The writer still holds its items, so a second save
    // gives the same two, and from then on the empty password is the one accepted.
    writer.SetPassword("", 0);
    Opened open(Save(writer));
    ASSERT_EQ(open.Open().Code(), 0u);
    EXPECT_EQ(open.reader->GetCount(), 2u);
    ASSERT_EQ(open.reader->TryPassword("secret", &accepted).Code(), 0u);
    EXPECT_FALSE(accepted);
    ASSERT_EQ(open.reader->TryPassword("", &accepted).Code(), 0u);
    EXPECT_TRUE(accepted);

    // A guarded list that cannot be parsed opens; the right password reports it.
    ImageListWriter relock;
    relock.SetPassword("pw", 2);
    Opened broken(Archive(std::string("\x01\x00", 2), [&](StoreBuilder& s) {
        // Tag 98 holds the 20 bytes of the password record. The list before it is a record length
        // of 1, less than the two bytes that the length itself takes, so parsing must fail.
        s.Add(98, relock.PasswordRecord().data(), 20, true);
    }));
    ASSERT_EQ(broken.Open().Code(), 0u);
    EXPECT_EQ(broken.reader->TryPassword("pw", &accepted).Code(), 0x70020u);
}

// Two codes are told apart. 0x7001F answers unknown tags and records that lack a file system or
// sectors per track, while 0x70020 answers lengths, counts and places that do not fit together.
TEST(ImageList, DamagedTrailersAndRecordsAreRefused) {
    const std::string good = Archive(Record(PointRecord) + Record(PartitionRecord));
    // Overwrites bytes without changing the size, so other offsets stay valid: end - 8 is where
    // the trailer's length begins and end - 1 is the last byte of the magic number.
    auto with = [&](std::size_t at, std::string bytes) {
        std::string out = good;
        out.replace(at, bytes.size(), bytes);
        return out;
    };
    const std::size_t end = good.size();
    struct Case {
        const char* name;
        std::string bytes;
        unsigned code;
    };
    const Case cases[] = {
        {"shorter than the tail", good.substr(end - 5), 0x70020},
        {"bad magic", with(end - 1, "\x95"), 0x70020},
        {"trailer length 0", with(end - 8, std::string(4, '\0')), 0x70020},
        {"trailer length beyond the file", with(end - 8, "\xFF\xFF\xFF\x7F"), 0x70020},
        {"record length below 2", Archive(std::string("\x01\x00", 2) + Record(PointRecord)),
         0x70020},
        {"record length beyond the list", Archive(std::string("\x40\x00", 2)), 0x70020},
        {"empty list", Archive(""), 0x70020},
        {"unknown tag in a partition",
         Archive(Record(PointRecord) + Record([](StoreBuilder& s) {
                     PartitionRecord(s);
                     s.Add(200, 1u);
                 })),
         0x7001F},
        {"partition without sectors",
         Archive(Record([](StoreBuilder& s) {
             s.Add(2, 512u);
             s.Add(11);
         })),
         0x70020},
        {"partition without image sectors",
         Archive(Record([](StoreBuilder& s) {
             PartitionRecord(s);
             s.Add(19, 0u, true);
         })),
         0x70020},
        {"partition with two file systems",
         Archive(Record([](StoreBuilder& s) {
             PartitionRecord(s);
             // PartitionRecord has already added tag 11, so the record now names two file systems.
             s.Add(12);
         })),
         0x70020},
        {"partition without a file system",
         Archive(Record([](StoreBuilder& s) {
             s.Add(2, 512u);
             s.Add(18, 2048u);
         })),
         0x7001F},
        {"option with a value",
         Archive(Record([](StoreBuilder& s) {
             PartitionRecord(s);
             // Tag 23 is an option that counts by being present, and a value under it is refused
             // even though the tag is known.
             s.Add(23, static_cast<unsigned char>(1));
         })),
         0x7001F},
        {"disk without sectors per track",
         Archive(Record([](StoreBuilder& s) {
             s.Add(72);
             s.Add(18, 100u);
         })),
         0x7001F},
        {"FF FE under tag 97",
         Archive(Record(PointRecord), [](StoreBuilder& s) { s.Add(97, "\xFF\xFEx", 3); }),
         0x70020},
        {"unknown trailer tag",
         Archive(Record(PointRecord), [](StoreBuilder& s) { s.Add(200, 1u); }), 0x7001F},
        {"old ntfs value without a sector size",
         Archive(Record([](StoreBuilder& s) {
             s.Add(18, 2048u);
             s.Add(13);
             s.Add(52, 5u);
         })),
         0x70020},
        {"system name longer than its count",
         Archive(Record([](StoreBuilder& s) {
             PartitionRecord(s);
             // The first byte announces one character but three follow, so the value is longer
             // than its count allows.
             s.Add(129, "\x01xyz", 4);
         })),
         0x70020},
    };
    for (const Case& c : cases) {
        Opened opened(c.bytes);
        EXPECT_EQ(opened.Open().Code(), c.code) << c.name;
    }

    // The list's place comes from the trailer and must lie before it.
    const std::string list = Record(PointRecord);
    // The first place begins inside the image data. In the second, offset plus size wraps around
    // 64 bits to 16, and in the third 100 + 0xFFFFFFF0 would wrap to 84 in 32 bits, so a check on
    // the plain sum could pass.
    for (const auto& [offset, size] : {std::pair<unsigned long long, unsigned>{90, 100},
                                       {0xFFFFFFFFFFFFFFF0ull, 32},
                                       {100, 0xFFFFFFF0u}}) {
        // The trailer is put together by hand here because Archive stores the list's real offset
        // and size.
        const std::string trailer = Store([&](StoreBuilder& s) {
            s.Add(0, offset);
            s.Add(1, size);
        });
        const auto length = static_cast<std::uint32_t>(trailer.size());
        const std::uint32_t magic = resizer::format::kTrailerMagic;
        Opened opened(kData + list + trailer + std::string(reinterpret_cast<const char*>(&length), 4) +
                      std::string(reinterpret_cast<const char*>(&magic), 4));
        EXPECT_EQ(opened.Open().Code(), 0x70020u) << offset << " " << size;
    }
}

TEST(ImageList, TrailerDescriptionsAndCarriedValues) {
    const std::string list = Record([](StoreBuilder& s) {
        PointRecord(s);
        s.Add(97, "old", 3);
    });
    // Tag 97 replaces the newest point's text; tag 34 is held as FF FE,
    // UTF-16LE and a zero unit; 157 is carried; 89 is accepted and ignored.
    const std::u16string text = u"Ünïcode ж";
    Opened opened(Archive(list, [&](StoreBuilder& s) {
        // Tag 34 takes the bare UTF-16 units, two bytes each, without a leading mark or a closing
        // zero; the reader adds both.
        s.Add(34, text.data(), static_cast<unsigned>(text.size() * 2));
        s.Add(89, "junk", 4);
        s.Add(157, 42u);
    }));
    ASSERT_EQ(opened.Open().Code(), 0u);
    const ImageItem& point = *opened.reader->GetFirst();
    ASSERT_TRUE(point.description.has_value());
    std::string held("\xFF\xFE", 2);
    held.append(reinterpret_cast<const char*>(text.data()), text.size() * 2);
    held.append(2, '\0');
    EXPECT_EQ(*point.description, held);
    EXPECT_EQ(opened.reader->carried, 42u);
    EXPECT_FALSE(opened.reader->PasswordSet());

    // Written again, the UTF-16 description is stored as BOCU-1 under 97 and
    // 157 goes along.
    ImageListWriter writer;
    writer.AddPointInTime(point.time, point.zone, point.description->data(),
                          static_cast<unsigned>(point.description->size()), 0, point.id.data());
    // The newest point's text is read from the trailer, so it has to be set here as well as in
    // AddPointInTime.
    writer.description = point.description;
    writer.carried = opened.reader->carried;
    Opened again(Save(writer));
    ASSERT_EQ(again.Open().Code(), 0u);
    EXPECT_EQ(again.reader->carried, 42u);
    const std::string stored = *again.reader->GetFirst()->description;
    UErrorCode status = U_ZERO_ERROR;
    // ICU calls return at once when status already holds a failure, so one status can be passed
    // through them and checked afterwards.
    UConverter* bocu = ucnv_open("BOCU-1", &status);
    ASSERT_TRUE(U_SUCCESS(status));
    std::u16string decoded(64, u'\0');
    const int32_t n = ucnv_toUChars(bocu, reinterpret_cast<UChar*>(decoded.data()), 64,
                                    stored.data(), static_cast<int32_t>(stored.size()), &status);
    // Closed before the next assertion, since a failing ASSERT returns from the test and would
    // leave the converter open.
    ucnv_close(bocu);
    ASSERT_TRUE(U_SUCCESS(status));
    decoded.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(decoded, text);

    Opened plain(Archive(list, [](StoreBuilder& s) { s.Add(97, "newest", 6); }));
    ASSERT_EQ(plain.Open().Code(), 0u);
    EXPECT_EQ(plain.reader->GetFirst()->description, "newest");
}

// SaveImageList returns no error itself, so Guard is used to turn a failure into one whose code
// can be compared.
TEST(ImageList, WriterRefusesWhatTheFormatCannotHold) {
    ImageListWriter empty;
    file_test::memory_file file;
    EXPECT_EQ(resizer::Guard([&] { empty.SaveImageList(&file); }).Code(), 0x70001u);

    ImageListWriter hidden;
    resizer::ExtraPartitionParameters extra;
    // Mode 2 survives a round trip above, while 3 is refused when the list is saved, not when the
    // partition is added.
    extra.hide_mode = 3;
    hidden.AddPartition(Partition(), extra, {});
    EXPECT_EQ(resizer::Guard([&] { hidden.SaveImageList(&file); }).Code(), 0x70001u);

    ImageListWriter failing;
    failing.AddPartition(Partition(), {}, {});
    // Armed right before the save it is meant to hit. The partition is acceptable in itself, so
    // the file's failure is what gets reported, as 0x70015.
    file.FailNext(FILE_DISK_FULL);
    EXPECT_EQ(resizer::Guard([&] { failing.SaveImageList(&file); }).Code(), 0x70015u);
}

}  // namespace
