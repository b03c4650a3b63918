// The image reader behind the archive operations' seams: a location whose
// file is no file archive opens it as an image archive on its second try,
// and the reader it caught opens as an archive computer whose points in time
// the point properties walk.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "da_api/computer_loaders.h"
#include "da_api/da_properties.h"
#include "file/unix/posix_dir.h"
#include "processor/backup/archive_file.h"
#include "processor/backup/image_seams.h"
#include "processor/backup/messages.h"
#include "resizer/backup/image_builder.h"
#include "resizer/backup/image_format.h"
#include "resizer/backup/image_reader.h"
#include "resizer/kit/archive_seams.h"
#include "tests/file/memory_file.h"
#include "tests/resizer/backup/memory_disk.h"
#include "tests/processor/backup/archive_files.h"
#include "tests/processor/backup/asked_archive.h"
#include "tests/support/da_machine.h"
#include "tests/support/event_capture.h"
#include "tests/support/image_forge.h"
#include "tests/support/temp_dir.h"

namespace {

// Two points of one partition each, the second stored in local time.
std::string TwoPointArchive() {
    test_support::ImageForge forge;
    forge.AddPoint(1700000000, 0, test_support::Bocu1(u"first"), 0);
    test_support::ForgedPartition partition;
    partition.image = std::string(64 * 512, 'p');
    partition.params.type = resizer::FS_EXT3;
    forge.AddPartition(partition);
    forge.AddPoint(1700003600, 0, test_support::Bocu1(u"second"), 2);
    forge.AddPartition(partition);
    // The newest point's description travels in the trailer.
    forge.List().SetDescription(test_support::Bocu1(u"second").c_str());
    return forge.Finish();
}

class ImageArchiveSeams : public test::DaMachine {
  protected:
    void SetUp() override {
        DaMachine::SetUp();
        resizer::kit::RegisterImageArchiveSeams();
    }
    void TearDown() override {
        DaProcessor::SetImageArchiveFactories({});
        DaProcessor::SetArchiveComputerLoader(nullptr);
        DaMachine::TearDown();
    }
};

TEST_F(ImageArchiveSeams, TheFactoryConsumesTheFileWhateverHappens) {
    const struct {
        const char* name;
        std::string bytes;
        unsigned code;
    } cases[] = {
        {.name = "an image archive", .bytes = TwoPointArchive(), .code = 0},
        {.name = "no archive", .bytes = std::string(4096, 'x'), .code = 0x70020},
        {.name = "empty", .bytes = std::string(), .code = 0x70020},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<ri_file> file = std::make_unique<file_test::memory_file>(c.bytes);
        std::unique_ptr<DaProcessor::BackupImageReader> reader;
        const Common::Error error = DaProcessor::OpenImageReader(file, &reader);
        EXPECT_EQ(error.Code(), c.code);
        // Taken either way: the caller's slot is empty and deletes nothing.
        EXPECT_EQ(file, nullptr);
        EXPECT_EQ(reader != nullptr, c.code == 0);
        if (reader != nullptr) {
            ASSERT_NE(resizer::kit::ImageReaderOf(reader.get()), nullptr);
            EXPECT_EQ(resizer::kit::ImageReaderOf(reader.get())->GetImagesCount(), 4u);
        }
    }
}

// The operations' builder: a new archive, then a point appended through an
// output opened for appending, based on the first point's image.
TEST_F(ImageArchiveSeams, TheBuilderFactoryCreatesAndAppends) {
    auto bytes = std::make_shared<std::string>();
    resizer_test::MemoryDisk disk(96);
    for (std::size_t i = 0; i < disk.bytes.size(); ++i) {
        disk.bytes[i] = static_cast<char>(i * 13 + i / 512);
    }
    resizer::PartitionParameters partition;
    partition.disk = &disk;
    partition.sector_size = 512;
    partition.sector_count = 96;
    partition.image_sectors = 96;
    for (const bool append : {false, true}) {
        SCOPED_TRACE(append ? "append" : "create");
        DaProcessor::ArchiveOutput output;
        auto* file = new file_test::memory_file(file_test::memory_file::shared_bytes{bytes});
        if (append) {
            file->SeekEnd(0);
            output.appended.reset(file);
        } else {
            output.created.reset(file);
        }
        std::unique_ptr<DaProcessor::BackupImageBuilder> seam;
        ASSERT_EQ(DaProcessor::OpenImageBuilder(output, append, &seam).Code(), 0u);
        EXPECT_TRUE(output.Empty());
        ::BackupImageBuilder* builder = resizer::kit::ImageBuilderOf(seam.get());
        ASSERT_NE(builder, nullptr);
        builder->PrepareBackupPartition(partition, {});
        ASSERT_EQ(builder->PrepareIncrementalBackup().Code(), 0u);
        disk.bytes[append ? 5000 : 0] ^= 1;
        ASSERT_EQ(builder->BackupPartition(partition, {}, nullptr, false).Code(), 0u);
        ASSERT_EQ(builder->Close().Code(), 0u);
    }
    std::unique_ptr<::BackupImageReader> reader;
    ASSERT_EQ(::BackupImageReader::Create(std::make_unique<file_test::memory_file>(*bytes), &reader)
                  .Code(),
              0u);
    ASSERT_EQ(reader->GetImagesCount(), 4u);
    resizer::PartitionParameters stored;
    resizer::ExtraPartitionParameters extra;
    ASSERT_EQ(reader->GetImageParameters(3, stored, extra).Code(), 0u);
    EXPECT_EQ(extra.previous_index, 1u);
    EXPECT_EQ(reader->CheckArchive(nullptr, nullptr).Code(), 0u);
    // A file that holds no image archive: the appender refuses it, and the
    // file is gone with the failure.
    DaProcessor::ArchiveOutput output;
    output.appended = std::make_unique<file_test::memory_file>(std::string(4096, 'x'));
    std::unique_ptr<DaProcessor::BackupImageBuilder> seam;
    EXPECT_EQ(DaProcessor::OpenImageBuilder(output, true, &seam).Code(), 0x70020u);
    EXPECT_EQ(seam, nullptr);
    EXPECT_TRUE(output.Empty());
}

TEST_F(ImageArchiveSeams, ALocationOpensAnImageArchiveAndItsPointsBecomeAComputer) {
    test::TempDir scratch{"seams"};
    const std::string store = scratch / "store";
    ASSERT_EQ(::mkdir(store.c_str(), 0755), 0);
    {
        const std::string bytes = TwoPointArchive();
        DaProcessor::ArchiveOutput output = backup_test::NewArchive(store, "private.qva");
        ASSERT_NE(output.created, nullptr);
        unsigned written = 0;
        output.created->Write(bytes.data(), static_cast<unsigned>(bytes.size()), written);
        output.created->Flush();
        ASSERT_TRUE(output.created->Good());
    }
    Processor::AutoRef<backup_test::AskedArchive> owner{new backup_test::AskedArchive};
    DaProcessor::ArchiveFile location(owner, std::make_unique<posix_dir>(store),
                                      Processor::String(u"private.qva"));
    test::EventCapture capture;
    Common::Error error;
    ASSERT_TRUE(location.CreateReader(DaProcessor::PitGuid(), error)) << error.Code();
    for (const test::SeenEvent& event : capture.Events()) {
        EXPECT_FALSE(event.module == DaProcessor::Messages::kSourceCreate.module &&
                     event.code == DaProcessor::Messages::kSourceCreate.code);
    }
    std::unique_ptr<DaProcessor::BackupImageReader> caught(location.CatchReader());
    ASSERT_NE(resizer::kit::ImageReaderOf(caught.get()), nullptr);
    location.Close();

    // The archive computer: points 0 and 2 of the list, walked in order.
    Set(DAP_OPEN_ARCHIVE, static_cast<da_value>(reinterpret_cast<std::uintptr_t>(caught.release())));
    ASSERT_EQ(Error(), 0u);
    EXPECT_NE(Get(DAP_COMPUTER), diskkit::kLocalComputerId);
    Set(DAP_ARCHIVE_PIT_CUR, 0xFFFFFFFF);
    std::vector<da_value> walked;
    for (;;) {
        Set(DAP_ARCHIVE_PIT_NEXT, 0);
        const da_value point = Get(DAP_ARCHIVE_PIT_CUR);
        if (point == 0xFFFFFFFF) {
            break;
        }
        walked.push_back(point);
    }
    EXPECT_EQ(walked, (std::vector<da_value>{0, 2}));
    Set(DAP_ARCHIVE_PIT_CUR, 2);
    EXPECT_EQ(Get(DAP_ARCHIVE_PIT_TIME), 1700003600u);
    EXPECT_EQ(Get(DAP_ARCHIVE_PIT_TYPE), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Get(DAP_ARCHIVE_PIT_DESC))),
              test_support::Bocu1(u"second"));
    Set(DAP_ARCHIVE_PIT_CUR, 0);
    EXPECT_EQ(Get(DAP_ARCHIVE_PIT_TIME), 1700000000u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Get(DAP_ARCHIVE_PIT_DESC))),
              test_support::Bocu1(u"first"));
}

}  // namespace
