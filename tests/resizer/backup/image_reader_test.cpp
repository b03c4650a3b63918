// The partition-image reader over forged archives.
#include "resizer/backup/image_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "file/file_error.h"
#include "file/ioctl_requests.h"
#include "resizer/backup/image_format.h"
#include "resizer/library/reserror.h"
#include "tests/file/memory_file.h"
#include "tests/resizer/backup/memory_disk.h"
#include "tests/support/image_forge.h"

namespace {

using resizer_test::MemoryDisk;

// Every byte pair of sector s holds s and a tag, so that misplaced sectors and
// images show.
std::string TaggedImage(std::uint64_t sectors, char tag, std::uint64_t zeroFrom = ~0ull,
                        std::uint64_t zeroTo = 0) {
    // The image starts out as zeros, so a skipped sector simply stays zero.
    std::string image(sectors * 512, '\0');
    for (std::uint64_t s = 0; s < sectors; ++s) {
        // Both ends are included: 40 and 59 leave 20 sectors zero. The defaults put the start far
        // above the end, so no sector is skipped.
        if (s >= zeroFrom && s <= zeroTo) {
            continue;
        }
        for (unsigned i = 0; i < 512; i += 2) {
            // The low byte of the sector number repeats after 256 sectors; the images here have at
            // most 200, so each sector not left zero is distinct within its image.
            image[s * 512 + i] = static_cast<char>(s & 0xFF);
            image[s * 512 + i + 1] = tag;
        }
    }
    return image;
}

// A file that counts its deletions and answers 'DMNT' with an error.
int g_deleted = 0;
class CountedFile : public file_test::memory_file {
  public:
    using memory_file::memory_file;
    // The count is global because the file is gone when a test wants to know. A test sets it to 0
    // before the part it measures.
    ~CountedFile() override { ++g_deleted; }
    // The dismount request is counted and then fails on purpose, leaving the file in error, so a
    // test can see whether the reader clears that error afterwards.
    void IOCTL(ioctl_argument& request) override {
        if (request.tag == dismount_fs_ioctl::kTag) {
            ++dismounts;
            SetError(LINE_TAG, FILE_READ_ERROR);
            return;
        }
        memory_file::IOCTL(request);
    }
    void Fail(unsigned code) { SetError(LINE_TAG, code); }
    int dismounts = 0;
};

// A point, a disk and a partition (list indexes 0, 1, 2); the partition is
// not checked, starts at sector 63 and is ext2.
struct ReaderArchive {
    // The images are kept as members too, so that tests can compare what they read with what was
    // put in.
    explicit ReaderArchive(const std::string& password = {}, bool checked = false) {
        forge.AddPoint(1700000000, 60, "first point", 1);
        test_support::ForgedDisk d;
        // Sectors 40 to 59 are zero. Reading one of them from the disk device gives an error, and
        // a restore counts 80 of the 100 sectors.
        disk = TaggedImage(100, 'D', 40, 59);
        d.image = disk;
        forge.AddDisk(d);
        test_support::ForgedPartition p;
        p.geometry.block_size = 4;
        p.geometry.chunk_blocks = 8;
        // Sectors 64 to 95 are zero: 32 in a row, which equals block_size 4 times chunk_blocks 8.
        // Unlike on the disk, reading them gives zeros and no error.
        partition = TaggedImage(200, 'P', 64, 95);
        p.image = partition;
        p.params.first_sector = 63;
        p.params.type = resizer::FS_EXT2;
        p.params.checked = checked;
        p.params.positions[0] = 63;  // the only one stored
        forge.AddPartition(p);
        // Has to be taken before Finish adds the list, because ArchiveSize is expected to report
        // the end of the image data.
        dataEnd = forge.Bytes().size();
        if (!password.empty()) {
            forge.List().SetPassword(password.data(), static_cast<unsigned>(password.size()));
        }
        forge.List().SetDescription("the archive");
        bytes = forge.Finish();
    }
    // Hands the file over to the reader. The pointer stored in file does not own it and can be
    // used as long as the reader lives. If Create fails, the test is marked as failed and null is
    // returned.
    std::unique_ptr<BackupImageReader> Open(CountedFile** file = nullptr) {
        auto owned = std::make_unique<CountedFile>(bytes);
        if (file != nullptr) {
            *file = owned.get();
        }
        std::unique_ptr<BackupImageReader> reader;
        EXPECT_EQ(BackupImageReader::Create(std::move(owned), &reader).Code(), 0u);
        return reader;
    }

    test_support::ImageForge forge;
    std::string disk;
    std::string partition;
    std::string bytes;
    std::uint64_t dataEnd = 0;
};

std::string ReadAll(Fdisk::SimpleDisk& device, std::uint64_t first, std::uint64_t count) {
    // Filled with question marks so that a sector the device left untouched cannot pass for one
    // that was read as zeros.
    std::string out(count * 512, '?');
    EXPECT_EQ(device.IoOp(Fdisk::DISK_OP_READ, first, out.data(), count).Code(), 0u);
    return out;
}

TEST(ImageReader, ListsKindsAndHandsOutDevices) {
    ReaderArchive archive;
    auto reader = archive.Open();
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->GetImagesCount(), 3u);
    // 1 is a point, 2 a disk and 3 a partition. Index 3 is past the end and gives 0.
    const unsigned kinds[] = {1, 2, 3, 0};
    for (unsigned i = 0; i < 4; ++i) {
        EXPECT_EQ(reader->GetImageType(i), kinds[i]) << i;
    }
    EXPECT_EQ(reader->GetBackupType(0), 0u);  // a first point is full
    EXPECT_EQ(reader->GetBackupType(2), 0u);
    // The trailer's text belongs to the newest point.
    EXPECT_STREQ(reader->GetImageDescription(0), "the archive");
    EXPECT_EQ(reader->GetImageDescription(1), nullptr);
    EXPECT_STREQ(reader->GetLastDescription(), "the archive");
    EXPECT_NE(reader->GetImageUniqueID(0), nullptr);
    // Identifier and time belong to points: the partition's identifier is null and the disk's time
    // is 0.
    EXPECT_EQ(reader->GetImageUniqueID(2), nullptr);
    EXPECT_EQ(reader->GetImageTime(0), 1700000000u);
    EXPECT_EQ(reader->GetImageTime(1), 0u);
    EXPECT_EQ(reader->ArchiveSize(), archive.dataEnd);

    // Index 1 is the disk and index 3 is past the end. Both give null, as does asking for a disk
    // at the partition's index.
    EXPECT_EQ(reader->GetVirtualPartition(1), nullptr);
    EXPECT_EQ(reader->GetVirtualPartition(3), nullptr);
    EXPECT_EQ(reader->GetVirtualDisk(2), nullptr);
    auto partition = reader->GetVirtualPartition(2);
    ASSERT_NE(partition, nullptr);
    // The highest sector number, not the count: 200 sectors end at 199.
    EXPECT_EQ(partition->GetMaxAbsSector(), 199u);
    EXPECT_EQ(ReadAll(*partition, 0, 200), archive.partition);
    char sector[512] = {};
    // The devices are read-only, so a write has to fail.
    EXPECT_NE(partition->IoOp(Fdisk::DISK_OP_WRITE, 0, sector, 1).Code(), 0u);
    auto disk = reader->GetVirtualDisk(1);
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(ReadAll(*disk, 0, 40), archive.disk.substr(0, 40 * 512));
    // Sector 50 lies in the zero run from 40 to 59, which is why the read before it stops at
    // sector 39.
    EXPECT_EQ(disk->IoOp(Fdisk::DISK_OP_READ, 50, sector, 1).Code(), 0x70003u);

    resizer::PartitionParameters p;
    resizer::ExtraPartitionParameters e;
    EXPECT_EQ(reader->GetImageParameters(2, p, e).Code(), 0u);
    EXPECT_EQ(p.first_sector, 63u);
    // Asking for partition parameters of a disk gives 0x70005, and so does the reverse below.
    EXPECT_EQ(reader->GetImageParameters(1, p, e).Code(), 0x70005u);
    resizer::HardDiskParameters d;
    EXPECT_EQ(reader->GetDiskImageParameters(1, d).Code(), 0u);
    EXPECT_EQ(d.last_sector, 99u);
    EXPECT_EQ(reader->GetDiskImageParameters(2, d).Code(), 0x70005u);
}

// Opening a guarded archive succeeds, but counts, types and devices answer as if the list were
// empty. The right password makes the same reader usable, with no need to open the file again.
TEST(ImageReader, APasswordGatesTheList) {
    ReaderArchive archive("secret");
    auto reader = archive.Open();
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->GetImagesCount(), 0u);
    EXPECT_EQ(reader->GetImageType(0), 0u);
    EXPECT_EQ(reader->GetVirtualPartition(2), nullptr);
    EXPECT_FALSE(reader->SetPassword("wrong", 5));
    EXPECT_EQ(reader->GetImagesCount(), 0u);
    EXPECT_TRUE(reader->SetPassword("secret", 6));
    EXPECT_EQ(reader->PasswordError().Code(), 0u);
    EXPECT_EQ(reader->GetImagesCount(), 3u);
    auto partition = reader->GetVirtualPartition(2);
    ASSERT_NE(partition, nullptr);
    EXPECT_EQ(ReadAll(*partition, 0, 200), archive.partition);
}

// A point stored without its zone holds local time: at 12:00 in a zone two
// hours east of UTC, that is 10:00 UTC.
TEST(ImageReader, AnUnknownZoneIsLocalTime) {
    const char* old = std::getenv("TZ");
    // Copied at once, because the setenv below may invalidate the memory that getenv returned.
    const std::string saved = old != nullptr ? old : "";
    // POSIX writes the offset with the sign reversed, so -2 means two hours east of UTC. tzset
    // then makes the C library take up the new zone.
    setenv("TZ", "<+02>-2", 1);
    tzset();
    test_support::ImageForge forge;
    const std::uint32_t noonLocal = 1700049600;  // a day's 12:00 as stored
    forge.AddPoint(noonLocal, resizer::format::kZoneUnknown, "", 0);
    forge.AddPoint(noonLocal, 120, "", 0);  // a known zone: stored in UTC already
    test_support::ForgedDisk d;
    d.image = TaggedImage(8, 'D');
    forge.AddDisk(d);
    std::unique_ptr<BackupImageReader> reader;
    ASSERT_EQ(BackupImageReader::Create(std::make_unique<file_test::memory_file>(forge.Finish()),
                                        &reader)
                  .Code(),
              0u);
    // 1700049600 - 7200 = 1700042400, which is 10:00 UTC on the same day.
    EXPECT_EQ(reader->GetImageTime(0), noonLocal - 2 * 3600);
    EXPECT_EQ(reader->GetImageTime(1), noonLocal);
    // From here on, old just tells whether TZ was set before; its value comes from the copy.
    if (old != nullptr) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

// The fake disk kit's check: what it saw, and what it answers.
struct KitLog {
    int checks = 0;
    // The code that FakeCheck is to answer with. It knows 0x70022 and 0x70016, and any other value
    // lets the check pass.
    unsigned answer = 0;
    std::uint32_t sectorCount = 0;
    volatile bool* cancel = nullptr;
    std::string firstSector;
    int fixes = 0;
    int resizes = 0;
    // A copy made during the call, so that the values the kit was given can be compared after the
    // restore has finished.
    resizer::PartitionParameters resizeImage;
};
// The hooks are plain functions with no argument for a test's own data, so they leave what they
// saw in this global.
KitLog g_kit;

// Notes its arguments and reads sector 0 through the disk it is given, which shows that the reader
// supplied a working device. A failed read is returned as it is, ahead of the planned answer.
Common::Error FakeCheck(resizer::PartitionParameters& partition) {
    ++g_kit.checks;
    g_kit.sectorCount = partition.sector_count;
    g_kit.cancel = partition.cancel;
    g_kit.firstSector.assign(512, '\0');
    const Common::Error read =
        partition.disk->IoOp(Fdisk::DISK_OP_READ, 0, g_kit.firstSector.data(), 1);
    if (read.Code() != 0) {
        return read;
    }
    if (g_kit.answer == 0x70022) {
        return resizer::Error(resizer::ERR_Canceled);
    }
    if (g_kit.answer == 0x70016) {
        return resizer::Error(resizer::ERR_CorruptBlockBitmap);
    }
    partition.area.ext_first = 77;  // something the kit fills in
    return Common::Success;
}
Common::Error FakeFix(resizer::PartitionParameters&, const resizer::FormatParameters&) {
    ++g_kit.fixes;
    return Common::Success;
}
// Keeps the image parameters and reads the image's first sector, but writes nothing to the target.
// The tests can so check what the kit is given without a real resize.
Common::Error FakeResize(resizer::PartitionParameters& image, resizer::PartitionParameters&,
                         const resizer::FormatParameters&) {
    ++g_kit.resizes;
    g_kit.resizeImage = image;
    g_kit.firstSector.assign(512, '\0');
    return image.disk->IoOp(Fdisk::DISK_OP_READ, 0, g_kit.firstSector.data(), 1);
}

class ImageReaderKit : public testing::Test {
  protected:
    void SetUp() override {
        // The log outlives a single test, so it is cleared before the fakes are installed; the
        // counts below start from 0.
        g_kit = KitLog{};
        resizer::SetDiskKitHooks({&FakeCheck, &FakeResize, &FakeFix});
    }
    // Taking the hooks out again keeps the fakes from being called by tests outside this fixture.
    void TearDown() override { resizer::SetDiskKitHooks({}); }
};

// A cancelled check says nothing about the partition, so it has to run again, while the result of
// a completed one is kept in the reader and handed out without calling the kit.
TEST_F(ImageReaderKit, AFailedCheckIsRememberedACancelledOneIsNot) {
    ReaderArchive archive;
    auto reader = archive.Open();
    ASSERT_NE(reader, nullptr);
    volatile bool cancel = false;
    resizer::PartitionParameters p;
    p.cancel = &cancel;

    g_kit.answer = 0x70022;
    EXPECT_EQ(reader->CheckPartition(2, p).Code(), 0x70022u);
    EXPECT_EQ(g_kit.checks, 1);
    EXPECT_EQ(g_kit.cancel, &cancel);
    // The caller left sector_count alone, so the 200 shows that the reader filled in the image's
    // parameters before calling the kit.
    EXPECT_EQ(g_kit.sectorCount, 200u);
    EXPECT_EQ(g_kit.firstSector, archive.partition.substr(0, 512));

    g_kit.answer = 0x70016;
    EXPECT_EQ(reader->CheckPartition(2, p).Code(), 0x70016u);
    EXPECT_EQ(g_kit.checks, 2);  // the cancelled check ran again
    // CheckPartition fills p with the image's values, such as first sector 63, but must leave the
    // caller's own cancel pointer in place.
    EXPECT_EQ(p.cancel, &cancel);
    EXPECT_EQ(p.first_sector, 63u);
    EXPECT_EQ(reader->CheckPartition(2, p).Code(), 0x70016u);
    EXPECT_EQ(g_kit.checks, 2);  // answered from the cache
    resizer::PartitionParameters cached;
    resizer::ExtraPartitionParameters extra;
    ASSERT_EQ(reader->GetImageParameters(2, cached, extra).Code(), 0u);
    EXPECT_EQ(cached.check_result.Code(), 0x70016u);
    // The flag is a local variable of the caller, so the remembered parameters must not go on
    // pointing to it.
    EXPECT_EQ(cached.cancel, nullptr);
    EXPECT_EQ(reader->GetImageParameters(2, cached, extra).Code(), 0u);
    EXPECT_EQ(cached.image_sectors, 200u);  // what the kit does not fill survives

    EXPECT_EQ(reader->CheckPartition(1, p).Code(), 0x70005u);  // a disk
}

TEST_F(ImageReaderKit, ACheckedOrPassedPartitionIsNotCheckedAgain) {
    {
        // The archive's record already says that the partition is checked, so the kit is not
        // called even once.
        ReaderArchive archive({}, true);
        auto reader = archive.Open();
        resizer::PartitionParameters p;
        EXPECT_EQ(reader->CheckPartition(2, p).Code(), 0u);
        EXPECT_EQ(g_kit.checks, 0);
    }
    ReaderArchive archive;
    auto reader = archive.Open();
    resizer::PartitionParameters p;
    EXPECT_EQ(reader->CheckPartition(2, p).Code(), 0u);
    // What the kit filled in reaches the caller.
    EXPECT_EQ(p.area.ext_first, 77u);
    EXPECT_TRUE(p.checked);
    EXPECT_EQ(reader->CheckPartition(2, p).Code(), 0u);
    // Still 1 after two calls: the first block added nothing, and the second call here was
    // answered from the remembered result.
    EXPECT_EQ(g_kit.checks, 1);
}

TEST_F(ImageReaderKit, RestorePartitionCopiesOrRebuilds) {
    ReaderArchive archive;
    auto reader = archive.Open();
    {
        // One sector short: refused before anything is written.
        MemoryDisk disk(400);
        // The image has 200 sectors and the target 199. The size is compared first, so the disk
        // sees no write and the kit's fix is not called.
        resizer::PartitionParameters target;
        target.disk = &disk;
        target.first_sector = 100;
        target.sector_count = 199;
        EXPECT_EQ(reader->RestorePartition(2, target, {}).Code(), 0x70008u);
        EXPECT_TRUE(disk.writes.empty());
        EXPECT_EQ(g_kit.fixes, 0);
    }
    {
        MemoryDisk disk(400);
        resizer::PartitionParameters target;
        target.disk = &disk;
        target.first_sector = 100;
        // A target may be larger than the image: 200 sectors are copied and the target keeps its
        // own count of 250.
        target.sector_count = 250;
        ASSERT_EQ(reader->RestorePartition(2, target, {}).Code(), 0u);
        EXPECT_EQ(disk.bytes.substr(100 * 512, 200 * 512), archive.partition);
        // The sectors before the target must stay as they were.
        EXPECT_EQ(disk.bytes.substr(0, 100 * 512), std::string(100 * 512, '\0'));
        EXPECT_EQ(target.first_sector, 100u);
        EXPECT_EQ(target.sector_count, 250u);
        // Positions move along with the partition: 63 was the image's first sector, so it becomes
        // 63 - 63 + 100 = 100. A position of 0 was not stored and stays 0 instead of being moved.
        EXPECT_EQ(target.positions[0], 100u);
        EXPECT_EQ(target.positions[1], 0u);
        EXPECT_EQ(target.type, unsigned{resizer::FS_EXT2});
        // After a plain copy the kit is called once to adjust the file system to its new place.
        EXPECT_EQ(g_kit.fixes, 1);
    }
    {
        MemoryDisk disk(400);
        resizer::PartitionParameters target;
        target.disk = &disk;
        target.first_sector = 10;
        target.sector_count = 300;
        resizer::FormatParameters format;
        // Naming a file system in the format is what selects the kit's resize; the empty format
        // above led to a plain copy.
        format.type = resizer::FS_EXT2;
        ASSERT_EQ(reader->RestorePartition(2, target, format).Code(), 0u);
        EXPECT_EQ(g_kit.resizes, 1);
        // The kit gets the image as a disk of its own that begins at sector 0, so the stored
        // position 63 is turned into 0.
        EXPECT_EQ(g_kit.resizeImage.first_sector, 0u);
        EXPECT_EQ(g_kit.resizeImage.sector_count, 200u);
        EXPECT_EQ(g_kit.resizeImage.positions[0], 0u);
        EXPECT_EQ(g_kit.resizeImage.positions[1], 0u);
        EXPECT_EQ(g_kit.firstSector, archive.partition.substr(0, 512));
        // The same shift with another target: 63 - 63 + 10 = 10.
        EXPECT_EQ(target.positions[0], 10u);  // was the image's first sector
    }
}

// The progress callback is a plain function without an argument for the test's data, hence the
// global list, which is cleared before use.
std::vector<std::pair<unsigned, unsigned>> g_readerProgress;
void ReaderProgress(unsigned done, unsigned total) { g_readerProgress.emplace_back(done, total); }

TEST(ImageReader, RestoreHardDiskWritesTheStoredSectors) {
    ReaderArchive archive;
    auto reader = archive.Open();
    MemoryDisk disk(100);
    g_readerProgress.clear();
    ASSERT_EQ(reader->RestoreHardDisk(1, &disk, nullptr, &ReaderProgress).Code(), 0u);
    // The zero run is not written, so the full match also relies on MemoryDisk starting out as
    // zeros.
    EXPECT_EQ(disk.bytes, archive.disk);
    ASSERT_FALSE(g_readerProgress.empty());
    // 100 sectors less the 20 zero ones leaves 80 done at the last call, while the total stays at
    // 100.
    EXPECT_EQ(g_readerProgress.back(), std::make_pair(80u, 100u));  // the forge's tag 7
    EXPECT_EQ(reader->RestoreHardDisk(2, &disk, nullptr, nullptr).Code(), 0x70005u);
    EXPECT_NE(reader->RestoreHardDisk(1, nullptr, nullptr, nullptr).Code(), 0u);
}

TEST(ImageReader, CloseVolumesDismountsAndClearsTheError) {
    ReaderArchive archive;
    CountedFile* file = nullptr;
    auto reader = archive.Open(&file);
    reader->CloseVolumes();
    EXPECT_EQ(file->dismounts, 1);
    // The dismount request put the file into error, so a good state here means that CloseVolumes
    // discarded the error.
    EXPECT_TRUE(file->Good());
    file->Fail(FILE_READ_ERROR);
    reader->CloseVolumes();  // a file in error is left alone
    EXPECT_EQ(file->dismounts, 1);
    // With the error gone, the reader can go on handing out devices and reading from the file
    // after its volumes were closed.
    file->DiscardError();
    auto partition = reader->GetVirtualPartition(2);
    ASSERT_NE(partition, nullptr);
    EXPECT_EQ(ReadAll(*partition, 0, 8), archive.partition.substr(0, 8 * 512));
}

// Whatever fails, Create has deleted the file exactly once and gives no
// reader; on success the reader deletes it.
TEST(ImageReader, CreateConsumesTheFile) {
    ReaderArchive archive;
    std::string corrupt = archive.bytes;
    // Changes the last byte of the magic number and leaves the size as it was.
    corrupt[corrupt.size() - 1] ^= 0x55;
    struct Case {
        const char* name;
        bool null = false;
        unsigned fail = 0;
        std::string bytes;
        unsigned code;
        // How often the file's destructor must have run: 0 for the null case, where there is no
        // file, and otherwise 1.
        int deleted;
    };
    const Case cases[] = {
        {.name = "null file", .null = true, .bytes = {}, .code = 0x70003, .deleted = 0},
        {.name = "file in error", .fail = FILE_READ_ERROR, .bytes = archive.bytes,
         .code = 0x70003, .deleted = 1},
        {.name = "corrupt trailer", .bytes = corrupt, .code = 0x70020, .deleted = 1},
        {.name = "cut", .bytes = archive.bytes.substr(0, 5), .code = 0x70020, .deleted = 1},
    };
    for (const Case& c : cases) {
        g_deleted = 0;
        std::unique_ptr<CountedFile> file;
        if (!c.null) {
            file = std::make_unique<CountedFile>(c.bytes);
            if (c.fail != 0) {
                // The error is set before the call, so Create receives a file that is already
                // unusable.
                file->Fail(c.fail);
            }
        }
        std::unique_ptr<BackupImageReader> reader;
        const Common::Error error = BackupImageReader::Create(std::move(file), &reader);
        EXPECT_NE(error.Code(), 0u) << c.name;
        // The upper half must be 7, the family of the resizer's own errors: 0x70003 masked gives
        // 0x70000. A bare file error passed through would fail here.
        EXPECT_EQ(error.Code() & 0xFFFF0000u, 0x70000u) << c.name;
        EXPECT_EQ(reader, nullptr) << c.name;
        EXPECT_EQ(g_deleted, c.deleted) << c.name;
    }
    g_deleted = 0;
    {
        // The inner block ends the reader's life, and the count must go from 0 to 1 at exactly
        // that point.
        auto reader = archive.Open();
        EXPECT_EQ(g_deleted, 0);
    }
    EXPECT_EQ(g_deleted, 1);
}

// Two partitions and a disk of one archive read at once from three threads:
// every access to the one file holds the reader's mutex, so none sees
// another's bytes.
TEST(ImageReader, DevicesOfOneReaderReadFromSeveralThreads) {
    test_support::ImageForge forge;
    forge.AddPoint(1700000000, 0, "", 0);
    std::vector<std::string> images;
    // The tag differs between the three images, so a sector taken from a neighbour's data fails
    // the comparison even when its number is right.
    for (char tag : {'A', 'B'}) {
        test_support::ForgedPartition p;
        p.geometry.block_size = 2;
        p.geometry.chunk_blocks = 8;
        images.push_back(TaggedImage(160, tag));
        p.image = images.back();
        forge.AddPartition(p);
    }
    test_support::ForgedDisk d;
    images.push_back(TaggedImage(160, 'C'));
    d.image = images.back();
    forge.AddDisk(d);
    std::unique_ptr<BackupImageReader> reader;
    ASSERT_EQ(BackupImageReader::Create(std::make_unique<file_test::memory_file>(forge.Finish()),
                                        &reader)
                  .Code(),
              0u);
    std::vector<std::unique_ptr<Fdisk::SimpleDisk>> devices;
    // Index 0 is the point, so the partitions are 1 and 2 and the disk is 3.
    devices.push_back(reader->GetVirtualPartition(1));
    devices.push_back(reader->GetVirtualPartition(2));
    devices.push_back(reader->GetVirtualDisk(3));
    // A plain array gives each thread an element of its own to write, so the flags themselves need
    // no lock.
    bool ok[3] = {false, false, false};
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < 3; ++i) {
        ASSERT_NE(devices[i], nullptr);
        // The index is captured by value because the loop changes it while the thread runs. The
        // rest is captured by reference and stays alive until the threads are joined.
        threads.emplace_back([&, i] {
            std::string sector(512, '\0');
            ok[i] = true;
            for (unsigned round = 0; round < 10; ++round) {
                // Round r reads sectors r, r + 5 and so on below 160. The ten rounds reach every
                // sector and keep jumping, so the threads' reads at different places in the file
                // are mixed.
                for (std::uint64_t s = round; s < 160; s += 5) {
                    if (devices[i]->IoOp(Fdisk::DISK_OP_READ, s, sector.data(), 1).Code() != 0 ||
                        sector != images[i].substr(s * 512, 512)) {
                        ok[i] = false;
                    }
                }
            }
        });
    }
    // The flags are read after the joins, which guarantee that the threads' writes to them are
    // finished and visible.
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_TRUE(ok[0]);
    EXPECT_TRUE(ok[1]);
    EXPECT_TRUE(ok[2]);
}

}  // namespace
