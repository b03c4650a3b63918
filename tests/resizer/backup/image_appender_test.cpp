// The appender: a new point in time on an existing archive that keeps
// unchanged chunks where they are, read back through the reader and its
// check; the base each new image takes; and an append that fails, is
// cancelled or abandoned leaves the archive as it was.
#include "resizer/backup/image_appender.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fake_volume.h"
#include "memory_disk.h"
#include "resizer/backup/chunk_map.h"
#include "resizer/backup/disk_kit_hooks.h"
#include "resizer/backup/image_list_reader.h"
#include "resizer/backup/image_reader.h"
#include "resizer/library/reserror.h"
#include "tests/file/memory_file.h"

// Named, not anonymous: the unity build joins this file with its neighbours.
namespace image_appender_cases {

using resizer::ChunkMapItem;
using resizer_test::FakeVolume;
using resizer_test::MemoryDisk;
using resizer_test::Pattern;

// Chunks of 16 sectors: a disk of 200 sectors spans 12 whole chunks and half of a thirteenth.
constexpr std::uint32_t kChunkBytes = 16 * 512;

// The archive's bytes, shared with every file object the builders own; a
// file can be made to fail its n-th write from now or to refuse cutting.
struct Archive {
    // Held by shared pointer so that the bytes can be examined after a builder and its file are
    // gone.
    std::shared_ptr<std::string> bytes = std::make_shared<std::string>();

    class File final : public file_test::memory_file {
      public:
        File(std::shared_ptr<std::string> shared, int failWrite, bool uncuttable)
            : memory_file(shared_bytes{std::move(shared)}), failWrite_(failWrite),
              uncuttable_(uncuttable) {}
        using o_file::Write;
        // Counts down to the failing write: with failWrite 2 the first call lowers it to 1 and
        // passes, the second reaches 0 and fails with a full disk. It then stays at 0, so later
        // writes are not made to fail. The using declaration above keeps the base's other Write
        // overloads visible beside this override.
        void Write(const void* data, unsigned size, unsigned& put) override {
            if (failWrite_ > 0 && --failWrite_ == 0) {
                FailNext(FILE_DISK_FULL);
            }
            memory_file::Write(data, size, put);
        }
        // A refused cut leaves the bytes untouched and is visible only through the file's error
        // state, since the method returns nothing.
        void Truncate(file_off_t length) override {
            if (uncuttable_) {
                SetError(LINE_TAG, FILE_WRITE_ERROR);
                return;
            }
            memory_file::Truncate(length);
        }

      private:
        int failWrite_;
        bool uncuttable_;
    };

    // Opens a builder on the shared bytes, either as a new archive or as an append. Both use the
    // same chunk size, so chunk c covers the same sectors in the old and the new image and the
    // tests can compare maps entry by entry. A null result has already been recorded as a test
    // failure, and callers use the builder without testing it again.
    std::unique_ptr<BackupImageBuilder> Builder(bool append, std::int32_t type,
                                                std::uint32_t compression = 1,
                                                int failWrite = 0, bool uncuttable = false) {
        BackupImageBuilder* raw = nullptr;
        auto* file = new File(bytes, failWrite, uncuttable);
        if (append) {
            file->SeekEnd(0);
        }
        const Common::Error error = append ? BackupImageBuilder::Append(file, raw)
                                           : BackupImageBuilder::Create(file, raw);
        // EXPECT rather than ASSERT, because the fatal form can be used only in functions that
        // return void.
        EXPECT_EQ(error.Code(), 0u);
        std::unique_ptr<BackupImageBuilder> builder(raw);
        if (builder != nullptr) {
            BackupImageBuilderBase::Parameters p;
            BackupImageBuilderBase::GetDefaultParameters(p);
            p.backup_type = type;
            p.chunk_size = kChunkBytes;
            p.compression = static_cast<resizer::compression_algorithm>(compression);
            builder->SetParameters(p);
        }
        return builder;
    }
    // Opens the archive as it stands now and runs the reader's own check over it, so a test that
    // calls this also verifies the archive as a whole. No password is given, so it does not suit a
    // protected archive.
    std::unique_ptr<BackupImageReader> Read() const {
        std::unique_ptr<BackupImageReader> reader;
        EXPECT_EQ(
            BackupImageReader::Create(std::make_unique<file_test::memory_file>(*bytes), &reader)
                .Code(),
            0u);
        if (reader != nullptr) {
            EXPECT_EQ(reader->CheckArchive(nullptr, nullptr).Code(), 0u);
        }
        return reader;
    }
    // The decoded map of the partition at list index.
    std::vector<ChunkMapItem> Map(unsigned index) const {
        // Declared before the list, which holds a pointer to it, so that it is destroyed after the
        // list.
        file_test::memory_file file(*bytes);
        resizer::ImageListReader list(&file);
        list.LoadImageList();
        // The index must exist in the list, because the result is dereferenced without a test.
        const resizer::ImageItem& item = *list.GetByIndex(index);
        resizer::PartitionMap map;
        // Goes to the stored map itself rather than through BackupImageReader, since comparing
        // chunk offsets is what shows whether an old chunk was reused or written again.
        resizer::ReadPartitionMap(&file, item.positions.map,
                                  {item.partition.image_sectors, list.ListArea().offset}, &map);
        return map.entries;
    }
};

// Describes a range of 512-byte sectors as a partition without a file system. With FS_NONE the
// imaging goes sector by sector, so the content read back can be compared in full, without regard
// to used blocks.
resizer::PartitionParameters PartitionOn(Fdisk::SimpleDisk* disk, std::uint32_t first,
                                         std::uint32_t count) {
    resizer::PartitionParameters p;
    p.disk = disk;
    p.sector_size = 512;
    p.first_sector = first;
    p.sector_count = count;
    p.image_sectors = count;
    p.type = resizer::FS_NONE;
    return p;
}

// Reads the whole image with one request. A missing device gives a short text instead of a crash,
// and the text fails the caller's comparison with the disk contents.
std::string ReadImage(BackupImageReader& reader, unsigned index) {
    auto device = reader.GetVirtualPartition(index);
    if (device == nullptr) {
        return "no device";
    }
    // GetMaxAbsSector is the last valid sector, not a count, hence the + 1.
    const std::uint64_t sectors = device->GetMaxAbsSector() + 1;
    std::string out(sectors * 512, '\0');
    EXPECT_EQ(device->IoOp(Fdisk::DISK_OP_READ, 0, out.data(), sectors).Code(), 0u);
    return out;
}

// Gives the list index of the image that this one builds on. Zero can stand for no base because
// entry 0 of a list is the point in time, not an image.
unsigned PreviousIndex(BackupImageReader& reader, unsigned index) {
    resizer::PartitionParameters p;
    resizer::ExtraPartitionParameters x;
    EXPECT_EQ(reader.GetImageParameters(index, p, x).Code(), 0u);
    return x.previous_index;
}

// One full-disk partition imaged into a new archive, then once more, after
// an edit, by an append.
struct Appended {
    MemoryDisk disk{200};
    // The disk as the first point saw it. Tests edit disk.bytes afterwards and need this copy to
    // check that the old image still reads back unchanged.
    std::string before;
    Archive archive;

    // Leaves a closed archive with two list entries: the point at 0 and the partition at 1. The
    // builder is destroyed on return, so an append starts from the bytes alone.
    explicit Appended(std::int32_t firstType = BackupImageBuilderBase::kIncremental) {
        disk.bytes = Pattern(200 * 512);
        before = disk.bytes;
        auto builder = archive.Builder(false, firstType);
        auto p = PartitionOn(&disk, 0, 200);
        EXPECT_EQ(builder->BackupPartition(p, {}, nullptr, false).Code(), 0u);
        EXPECT_EQ(builder->Close().Code(), 0u);
    }
    // Adds a second point from the current disk contents, in the order an append needs: announce
    // the partition, call PrepareIncrementalBackup, image, then close. When imaging fails the
    // error is returned without a Close, and the builder's destructor ends the append.
    Common::Error Append(std::int32_t type = BackupImageBuilderBase::kIncremental,
                         std::uint32_t compression = 1) {
        auto builder = archive.Builder(true, type, compression);
        auto p = PartitionOn(&disk, 0, 200);
        builder->PrepareBackupPartition(p, {});
        EXPECT_EQ(builder->PrepareIncrementalBackup().Code(), 0u);
        if (Common::Error error = builder->BackupPartition(p, {}, nullptr, false); error.Code() != 0) {
            return error;
        }
        return builder->Close();
    }
};

// The edit begins at byte 40 * 512 + 3 = 20483. Divided by 8192 bytes per chunk that gives chunk
// 2, which covers sectors 32 to 47, so one chunk of the disk differs from the first point.
TEST(ImageAppender, StoresOnlyChangedChunksAndKeepsTheOldOnesInPlace) {
    Appended a;
    const std::size_t old_end = a.archive.bytes->size();
    a.disk.bytes.replace(40 * 512 + 3, 5, "edit!");  // chunk 2 of 16-sector chunks
    ASSERT_EQ(a.Append().Code(), 0u);

    auto reader = a.archive.Read();
    ASSERT_NE(reader, nullptr);
    // Two entries for each point: point 0 with partition 1, point 2 with partition 3.
    ASSERT_EQ(reader->GetImagesCount(), 4u);
    EXPECT_TRUE(ReadImage(*reader, 1) == a.before);
    EXPECT_TRUE(ReadImage(*reader, 3) == a.disk.bytes);
    EXPECT_EQ(PreviousIndex(*reader, 3), 1u);

    const std::vector<ChunkMapItem> old_map = a.archive.Map(1);
    const std::vector<ChunkMapItem> new_map = a.archive.Map(3);
    // Fatal, because the loop below indexes both maps with the same counter.
    ASSERT_EQ(new_map.size(), old_map.size());
    for (std::size_t c = 0; c < new_map.size(); ++c) {
        if (c == 2) {
            // An offset at or past the old end shows that the changed chunk was added behind the
            // existing archive and did not overwrite the old copy.
            EXPECT_GE(new_map[c].offset, old_end) << c;  // written again
        } else {
            // Unchanged: the old chunk, before the new one (a negative delta).
            EXPECT_EQ(new_map[c], old_map[c]) << c;
        }
    }
    // One chunk, a map and a hash area, a list and a trailer: far below the
    // first point's size.
    EXPECT_LT(a.archive.bytes->size() - old_end, old_end / 4);
}

// With an append in between, the list holds points at 0, 2 and 4 and partitions at 1, 3 and 5. The
// tested image is then 5; an incremental one builds on 3 and a differential one on 1. Without it
// the tested image is 3. An expected 0 means that no base was taken, and the image must still read
// back completely.
TEST(ImageAppender, ChoosesItsBaseByBackupType) {
    struct Case {
        const char* name;
        std::int32_t first;   // type of the archive's first point
        std::int32_t second;  // of an append in between (-1: none)
        std::int32_t type;    // of the tested append
        std::uint32_t compression = 1;
        unsigned expected;    // previous index of the new image
    };
    const Case cases[] = {
        {.name = "full base keeps no hashes", .first = 0, .second = -1, .type = 2, .expected = 0},
        {.name = "incremental: the latest", .first = 2, .second = 2, .type = 2, .expected = 3},
        {.name = "differential: the first point's", .first = 2, .second = 2, .type = 1,
         .expected = 1},
        {.name = "a full append uses none", .first = 2, .second = -1, .type = 0, .expected = 0},
        {.name = "uncompressed against compressed", .first = 2, .second = -1, .type = 2,
         .compression = 0, .expected = 0},
    };
    for (const Case& c : cases) {
        Appended a(c.first);
        if (c.second >= 0) {
            // Flipping one bit guarantees a difference whatever the byte was. This edit and the
            // one at byte 512 both fall into chunk 0, so the later append changes a chunk that the
            // middle one has already replaced.
            a.disk.bytes[0] ^= 1;
            ASSERT_EQ(a.Append(c.second).Code(), 0u) << c.name;
        }
        a.disk.bytes[512] ^= 1;
        ASSERT_EQ(a.Append(c.type, c.compression).Code(), 0u) << c.name;
        auto reader = a.archive.Read();
        ASSERT_NE(reader, nullptr) << c.name;
        // The newest image is the last entry: index 3 of 4 entries, or 5 of 6 when there was an
        // append in between.
        const unsigned last = reader->GetImagesCount() - 1;
        EXPECT_EQ(PreviousIndex(*reader, last), c.expected) << c.name;
        EXPECT_TRUE(ReadImage(*reader, last) == a.disk.bytes) << c.name;
    }
}

// The same partition is announced and imaged twice in one append. The base at index 1 goes to the
// first of them, entry 3; entry 4 gets none and must still read back correctly. Both are announced
// before the single PrepareIncrementalBackup call.
TEST(ImageAppender, TwoPartitionsOnOneBaseTheFirstTakesIt) {
    Appended a;
    auto builder = a.archive.Builder(true, BackupImageBuilderBase::kIncremental);
    auto p = PartitionOn(&a.disk, 0, 200);
    builder->PrepareBackupPartition(p, {});
    builder->PrepareBackupPartition(p, {});
    ASSERT_EQ(builder->PrepareIncrementalBackup().Code(), 0u);
    ASSERT_EQ(builder->BackupPartition(p, {}, nullptr, false).Code(), 0u);
    ASSERT_EQ(builder->BackupPartition(p, {}, nullptr, false).Code(), 0u);
    ASSERT_EQ(builder->Close().Code(), 0u);
    // The builder is destroyed before reading, so the test also covers that its destructor leaves
    // a closed append in place.
    builder.reset();
    auto reader = a.archive.Read();
    ASSERT_NE(reader, nullptr);
    // Two entries of the first archive, then one point shared by the two new partitions.
    ASSERT_EQ(reader->GetImagesCount(), 5u);
    EXPECT_EQ(PreviousIndex(*reader, 3), 1u);
    EXPECT_EQ(PreviousIndex(*reader, 4), 0u);
    EXPECT_TRUE(ReadImage(*reader, 4) == a.disk.bytes);
}

TEST(ImageAppender, APasswordOpensTheListAndStays) {
    Archive archive;
    MemoryDisk disk(64);
    disk.bytes = Pattern(64 * 512);
    {
        auto builder = archive.Builder(false, BackupImageBuilderBase::kIncremental);
        // Set before the first partition is imaged, so the archive is protected from its first
        // point on.
        builder->SetPassword("pw", 2);
        auto p = PartitionOn(&disk, 0, 64);
        ASSERT_EQ(builder->BackupPartition(p, {}, nullptr, false).Code(), 0u);
        ASSERT_EQ(builder->Close().Code(), 0u);
    }
    const std::string before = *archive.bytes;
    {
        auto builder = archive.Builder(true, BackupImageBuilderBase::kIncremental);
        // After the refused password the builder still exists, but imaging must stop with an error
        // instead of appending to a list it could not open.
        EXPECT_FALSE(builder->SetPassword("wrong", 5));
        auto p = PartitionOn(&disk, 0, 64);
        const Common::Error error = builder->BackupPartition(p, {}, nullptr, false);
        EXPECT_EQ(error.Code(), 0x70001u);
        std::u16string text;
        error.GetText(text);
        EXPECT_EQ(text, u"Internal error: password required");
    }
    // Compared after the block has ended, so anything the builder's destructor does to the file
    // counts as well.
    EXPECT_TRUE(*archive.bytes == before);
    {
        auto builder = archive.Builder(true, BackupImageBuilderBase::kIncremental);
        // The right password opens the old list, which the append needs in order to find its base.
        // No other password call is made, so the protection seen below comes from this one.
        EXPECT_TRUE(builder->SetPassword("pw", 2));
        auto p = PartitionOn(&disk, 0, 64);
        builder->PrepareBackupPartition(p, {});
        ASSERT_EQ(builder->PrepareIncrementalBackup().Code(), 0u);
        ASSERT_EQ(builder->BackupPartition(p, {}, nullptr, false).Code(), 0u);
        ASSERT_EQ(builder->Close().Code(), 0u);
    }
    // Opened by hand because Archive::Read would run its check before a password could be given.
    std::unique_ptr<BackupImageReader> reader;
    ASSERT_EQ(BackupImageReader::Create(std::make_unique<file_test::memory_file>(*archive.bytes),
                                        &reader)
                  .Code(),
              0u);
    // Until the password is set the list appears empty. That it does so after the append shows
    // that the new list is protected too.
    EXPECT_EQ(reader->GetImagesCount(), 0u);
    ASSERT_TRUE(reader->SetPassword("pw", 2));
    EXPECT_EQ(reader->GetImagesCount(), 4u);
    EXPECT_EQ(PreviousIndex(*reader, 3), 1u);
}

// Global because CancelAppend is a plain function and cannot capture state. The builder sees it
// through the partition's cancel pointer, so it must be reset before each case.
volatile bool g_appendCancel = false;
// A report with nothing done leaves the flag clear, so the cancel takes effect after imaging has
// made some progress and not before it starts.
void CancelAppend(unsigned done, unsigned) {
    g_appendCancel = done > 0;
}

// Each case ends an append early in a different way and then looks at the archive. Where the file
// can be cut, the bytes must equal the old ones exactly. Where it cannot, the leftover tail stays,
// but a reader must still find the old list with its two entries.
TEST(ImageAppender, AFailedOrAbandonedAppendLeavesTheArchiveAsItWas) {
    struct Case {
        const char* name;
        int failWrite = 0;  // the n-th write fails
        bool uncuttable = false;
        bool cancel = false;
        bool close = true;
    };
    const Case cases[] = {
        {.name = "write failure", .failWrite = 2},
        {.name = "cancel", .cancel = true},
        {.name = "destroyed without Close", .close = false},
        {.name = "uncuttable file", .uncuttable = true, .close = false},
    };
    for (const Case& c : cases) {
        Appended a;
        const std::string before = *a.archive.bytes;
        a.disk.bytes = Pattern(200 * 512);
        for (char& byte : a.disk.bytes) {
            // Flipping bits in each byte leaves no chunk equal to the first point, so the append
            // has new data to write and something to undo.
            byte = static_cast<char>(byte ^ 0x55);  // every chunk changes
        }
        {
            // The builder lives only in this block. Its destructor has therefore run before the
            // archive is examined, and in the cases without Close the destructor is the one step
            // left that can undo the append.
            auto builder = a.archive.Builder(true, BackupImageBuilderBase::kIncremental, 1,
                                             c.failWrite, c.uncuttable);
            auto p = PartitionOn(&a.disk, 0, 200);
            g_appendCancel = false;
            if (c.cancel) {
                p.cancel = &g_appendCancel;
            }
            builder->PrepareBackupPartition(p, {});
            ASSERT_EQ(builder->PrepareIncrementalBackup().Code(), 0u);
            Common::Error error =
                builder->BackupPartition(p, {}, c.cancel ? CancelAppend : nullptr, false);
            if (c.close) {
                const Common::Error closed = builder->Close();
                // The failure may show up while imaging or not until Close, so the first error
                // found is the one judged. If imaging has already failed, Close must repeat that
                // error and not report success.
                if (error.Code() == 0) {
                    error = closed;
                } else {
                    EXPECT_EQ(closed.Code(), error.Code()) << c.name;  // abandoned point
                }
                EXPECT_NE(error.Code(), 0u) << c.name;
            }
        }
        if (c.uncuttable) {
            // The growth proves that the append really wrote something and that the cut was
            // refused; otherwise the case would pass without testing anything.
            EXPECT_GT(a.archive.bytes->size(), before.size()) << c.name;
            auto reader = a.archive.Read();
            ASSERT_NE(reader, nullptr) << c.name;
            EXPECT_EQ(reader->GetImagesCount(), 2u) << c.name;
            EXPECT_TRUE(ReadImage(*reader, 1) == a.before) << c.name;
        } else {
            EXPECT_TRUE(*a.archive.bytes == before) << c.name;
        }
    }
}

// A file system whose used blocks the test sets: the bitmap path, where a
// chunk whose blocks all became free is no longer stored.
std::set<unsigned> g_usedBlocks;
// Stands in for the kit's bitmap function. The bitmap has one bit per block: 256 sectors with
// blocks of 8 give 32. The block size must not be zero, and the block numbers set by the test must
// stay below that count.
Common::Error UsedBlocks(resizer::PartitionParameters& partition, resizer::NumberArray& ranges,
                         resizer::Bitmap& used, bool) {
    ranges.Add(0);
    used.Init(partition.sector_count / partition.block_size);
    for (const unsigned b : g_usedBlocks) {
        used.Set(b);
    }
    return Common::Success;
}

// The volume's contents stay the same between the two images; what changes is the set of used
// blocks. With two blocks to a chunk, blocks 0, 2, 3 and 5 occupy chunks 0, 1 and 2. Once 2 and 3
// are free, chunk 1 has nothing left to store, while 0 and 2 keep their old places.
TEST(ImageAppender, AnEmptiedChunkIsNotStored) {
    resizer::DiskKitHooks hooks;
    hooks.getBitmap = &UsedBlocks;
    resizer::SetDiskKitHooks(hooks);
    Archive archive;
    FakeVolume volume(256);
    volume.locked = true;
    auto image = [&](bool append) {
        auto builder = archive.Builder(append, BackupImageBuilderBase::kIncremental);
        resizer::PartitionParameters p = PartitionOn(&volume, 0, 256);
        // Replaces the FS_NONE set by PartitionOn, which would image sector by sector and leave
        // the bitmap out of play.
        p.type = resizer::FS_EXT2;
        p.block_size = 8;  // chunks of 2 blocks
        if (append) {
            builder->PrepareBackupPartition(p, {});
            EXPECT_EQ(builder->PrepareIncrementalBackup().Code(), 0u);
        }
        EXPECT_EQ(builder->BackupPartition(&volume, p, {}, nullptr, false).Code(), 0u);
        EXPECT_EQ(builder->Close().Code(), 0u);
    };
    g_usedBlocks = {0, 2, 3, 5};
    image(false);
    g_usedBlocks = {0, 5};  // chunk 1 (blocks 2, 3) emptied
    image(true);
    // The hooks are global. They are put back before the first ASSERT, which could leave the test
    // early and pass them on to other tests.
    resizer::SetDiskKitHooks({});

    const std::vector<ChunkMapItem> old_map = archive.Map(1);
    const std::vector<ChunkMapItem> new_map = archive.Map(3);
    ASSERT_GE(old_map.size(), 3u);
    EXPECT_NE(old_map[1].size, 0u);
    ASSERT_GE(new_map.size(), 3u);
    // Size 0 marks a chunk without stored data. The old map has a nonzero size in the same place,
    // so the chunk really was dropped.
    EXPECT_EQ(new_map[1].size, 0u);
    EXPECT_EQ(new_map[0], old_map[0]);
    EXPECT_EQ(new_map[2], old_map[2]);
    auto reader = archive.Read();
    ASSERT_NE(reader, nullptr);
    const std::string read = ReadImage(*reader, 3);
    ASSERT_EQ(read.size(), 256u * 512);
    // Sectors 16 to 31 are chunk 1. They read as zeros although the volume still holds pattern
    // bytes there, so neither the old chunk nor the volume's current bytes show through.
    EXPECT_TRUE(read.substr(16 * 512, 16 * 512) == std::string(16 * 512, '\0'));
    // Block 5 starts at sector 5 * 8 = 40. It is still used, so its contents must come back
    // through the chunk kept from the first point.
    EXPECT_TRUE(read.substr(40 * 512, 8 * 512) == volume.bytes.substr(40 * 512, 8 * 512));
}

}  // namespace image_appender_cases
