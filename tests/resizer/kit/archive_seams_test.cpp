// The image reader behind the archive operations' seams: a location whose
// file is no file archive opens it as an image archive on its second try,
// and the reader it caught opens as an archive computer whose points in time
// the point properties walk.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "da_api/computer_loaders.h"
#include "da_api/da_properties.h"
#include "da_api/mount_fs.h"
#include "file/dir_iterator.h"
#include "file/file_error.h"
#include "file/unix/posix_dir.h"
#include "processor/backup/archive_file.h"
#include "processor/backup/image_seams.h"
#include "processor/backup/messages.h"
#include "processor/backup/restore.h"
#include "processor/diskadm/da_browser.h"
#include "processor/diskadm/disk_objects.h"
#include "processor/diskadm/part_mounter.h"
#include "tests/support/ext_image.h"
#include "resizer/backup/image_builder.h"
#include "resizer/backup/image_format.h"
#include "resizer/backup/image_reader.h"
#include "resizer/library/reserror.h"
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

// The bytes of an ext4 file system holding `files` (path, contents; folders
// made on the way), made in dir.
std::string ExtImageOf(const test::TempDir& dir, const std::string& name,
                       const std::vector<std::pair<std::string, std::string>>& files) {
    const std::string folder = dir / name;
    for (const auto& [path, contents] : files) {
        std::filesystem::create_directories(std::filesystem::path(folder + "/" + path).parent_path());
        std::ofstream(folder + "/" + path, std::ios::binary) << contents;
    }
    const std::string image = dir / (name + ".img");
    test_ext::MakeExtImage(folder, image, "1M");
    std::ifstream in(image, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Point 0 holds a disk and the partition "old"; point 3 the partitions "new"
// and "data". Images: 0 point, 1 disk, 2 old, 3 point, 4 new, 5 data.
std::string MountableArchive(const test::TempDir& dir) {
    test_support::ImageForge forge;
    const auto partition = [&forge](std::string bytes) {
        test_support::ForgedPartition stored;
        stored.image = std::move(bytes);
        stored.params.type = resizer::FS_EXT3;
        forge.AddPartition(stored);
    };
    forge.AddPoint(1700000000, 0, test_support::Bocu1(u"first"), 0);
    test_support::ForgedDisk disk;
    disk.image = std::string(16 * 512, '\0');
    forge.AddDisk(disk);
    partition(ExtImageOf(dir, "old", {{"a.txt", "old a"}}));
    forge.AddPoint(1700003600, 0, test_support::Bocu1(u"second"), 2);
    partition(ExtImageOf(dir, "new", {{"a.txt", "new a"}, {"dir/b.txt", "new b"}, {"dir/c.txt", "c"}}));
    partition(ExtImageOf(dir, "data", {{"d.txt", "data d"}}));
    return forge.Finish();
}

// The names of a folder, sorted; "lost+found" left out.
std::set<std::u16string> NamesIn(i_dir* folder) {
    std::set<std::u16string> names;
    std::unique_ptr<i_dir::iterator> it(folder->GetIterator());
    for (; it != nullptr && !it->Bad(); it->Next()) {
        if (std::u16string(it->FileName()) != u"lost+found") {
            names.insert(it->FileName());
        }
    }
    return names;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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

// The reader's points are disks of the archive computer, each with the
// partitions stored after it; a point's holder mounts them read-only, and
// its partitions answer their image index.
TEST_F(ImageArchiveSeams, APointsPartitionsMountReadOnlyThroughItsHolder) {
    test::TempDir scratch{"seams_mount"};
    std::unique_ptr<ri_file> file =
        std::make_unique<file_test::memory_file>(MountableArchive(scratch));
    std::unique_ptr<DaProcessor::BackupImageReader> reader;
    ASSERT_EQ(DaProcessor::OpenImageReader(file, &reader).Code(), 0u);
    Set(DAP_OPEN_ARCHIVE, static_cast<da_value>(reinterpret_cast<std::uintptr_t>(reader.release())));
    ASSERT_EQ(Error(), 0u);
    const auto computer = static_cast<std::uint32_t>(Get(DAP_COMPUTER));

    const auto info = diskkit::Model().GetComputer(computer);
    ASSERT_TRUE(info.has_value());
    ASSERT_EQ(info->disks.size(), 2u);
    std::vector<da_value> indexes;
    for (const std::uint32_t disk : info->disks) {
        const std::vector<std::uint32_t> partitions = diskkit::Model().GetDisk(disk)->partitions;
        for (const std::uint32_t partition : partitions) {
            Set(DAP_ID, partition);
            indexes.push_back(Get(DAP_ARCHIVE_INDEX));
        }
    }
    EXPECT_EQ(indexes, (std::vector<da_value>{2, 4, 5}));

    std::unique_ptr<DaProcessor::Mounter> mounter;
    {
        const Processor::AutoRef<DaProcessor::Holder> point = DaProcessor::CreateArchive(computer, 3);
        ASSERT_TRUE(point);
        mounter = DaProcessor::MountPartitions(point);
    }
    ASSERT_NE(mounter, nullptr);
    ASSERT_NE(mounter->GetRoot(), nullptr);
    EXPECT_EQ(NamesIn(mounter->GetRoot()), (std::set<std::u16string>{u"C:", u"D:"}));
    std::unique_ptr<rio_dir> first(mounter->GetRoot()->OpenDir(u"C:"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(NamesIn(first.get()), (std::set<std::u16string>{u"a.txt", u"dir"}));
    std::unique_ptr<rio_dir> second(mounter->GetRoot()->OpenDir(u"D:"));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(NamesIn(second.get()), (std::set<std::u16string>{u"d.txt"}));

    // Nothing can be changed through the mount.
    std::unique_ptr<rio_file> written(first->Create(u"new.txt", false, nullptr));
    EXPECT_EQ(written, nullptr);
    EXPECT_EQ(first->GetError().Code(), FILE_READONLY);
    first->CreateDir(u"made", nullptr);
    EXPECT_EQ(first->GetError().Code(), FILE_READONLY);
    first->Remove(u"a.txt");
    EXPECT_EQ(first->GetError().Code(), FILE_READONLY);
    EXPECT_EQ(NamesIn(first.get()), (std::set<std::u16string>{u"a.txt", u"dir"}));

    // Closing the computer leaves what is mounted readable: the reader goes
    // with the last mount (ASan sees the order).
    Set(DAP_COMPUTER, computer);
    Set(DAP_CLOSE_COMPUTER, 0);
    EXPECT_FALSE(diskkit::Model().GetComputer(computer).has_value());
    std::unique_ptr<ri_file> data(first->OpenI(u"a.txt", true));
    ASSERT_NE(data, nullptr);
    char text[16] = {};
    unsigned got = 0;
    data->Read(text, sizeof text, got);
    EXPECT_EQ(std::string(text, got), "new a");
    mounter.reset();
    second.reset();
    EXPECT_EQ(NamesIn(first.get()), (std::set<std::u16string>{u"a.txt", u"dir"}));
}

// The engine's restore operation over an image archive: the chosen paths of
// the chosen point, from its mounted partitions, and nothing else; each
// partition's items under a folder named after its image. (The operation
// used to take the commit road for an image even with paths chosen, and
// failed without a word.)
TEST_F(ImageArchiveSeams, TheRestoreOperationRestoresChosenPathsOfAPoint) {
    test::TempDir scratch{"seams_restore"};
    const std::string store = scratch / "store";
    ASSERT_EQ(::mkdir(store.c_str(), 0755), 0);
    {
        const std::string bytes = MountableArchive(scratch);
        DaProcessor::ArchiveOutput output = backup_test::NewArchive(store, "private.qva");
        ASSERT_NE(output.created, nullptr);
        unsigned written = 0;
        output.created->Write(bytes.data(), static_cast<unsigned>(bytes.size()), written);
        output.created->Flush();
        ASSERT_TRUE(output.created->Good());
    }
    const struct {
        const char* name;
        std::vector<std::u16string> paths;
        std::set<std::string> restored;
    } cases[] = {
        {.name = "one file and one folder",
         .paths = {u"C:/a.txt", u"C:/dir"},
         .restored = {"image-4", "image-4/a.txt", "image-4/dir", "image-4/dir/b.txt",
                      "image-4/dir/c.txt"}},
        {.name = "a file of the second partition",
         .paths = {u"D:/d.txt"},
         .restored = {"image-5", "image-5/d.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string destination = scratch / (std::string("out-") + c.name[0] + c.name[2]);
        posix_dir folder(store);
        const Processor::AutoRef<DaProcessor::Restore> restore(new DaProcessor::Restore);
        ASSERT_TRUE(restore->SelectArchive(Processor::String(u"private.qva"), &folder));
        ASSERT_EQ(restore->OpenRead(), DaProcessor::ImageArchive::OPEN_OK);
        // The second point, by its identifier as the point properties give it.
        unsigned point = 0;
        const unsigned computer = restore->GetComputer(point);
        ASSERT_NE(computer, 0u);
        DaProcessor::PitGuid guid;
        {
            const DaProcessor::CurrentSection section;
            Set(DAP_COMPUTER, computer);
            Set(DAP_ARCHIVE_PIT_CUR, 3);
            std::memcpy(&guid, reinterpret_cast<const void*>(Get(DAP_ARCHIVE_PIT_UUID)), sizeof guid);
        }
        ASSERT_TRUE(restore->SelectPitUID(guid));
        DaProcessor::Paths paths;
        for (const std::u16string& path : c.paths) {
            paths.push_back(Processor::String(path));
        }
        restore->SelectArchiveFiles(paths, {});
        restore->SelectDestination(Processor::String(backup_test::Wide(destination)));
        std::int32_t result = 1;
        if (restore->Prepare(nullptr)) {
            result = restore->Execute(nullptr);
        }
        restore->Done();
        EXPECT_EQ(result, 0);
        std::set<std::string> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(destination)) {
            found.insert(entry.path().lexically_relative(destination).string());
        }
        EXPECT_EQ(found, c.restored);
        if (found.count("image-4/a.txt") != 0) {
            EXPECT_EQ(ReadAll(destination + "/image-4/a.txt"), "new a");
        }
    }
}

// An archive file whose next read, once armed, waits until the test lets it
// go: a check is then in the middle of its work.
class GatedFile final : public file_test::memory_file {
  public:
    using memory_file::memory_file;
    void Read(void* buffer, unsigned size, unsigned& got) override {
        if (armed.exchange(false)) {
            entered.set_value();
            released.get_future().wait();
        }
        memory_file::Read(buffer, size, got);
    }
    std::atomic<bool> armed{false};
    std::promise<void> entered;
    std::promise<void> released;
};

// Writing archive_check_now checks the whole archive: the outcome becomes
// the writer's error, the writer's cancel flag stops it, and the
// engine-wide lock is not held meanwhile: another request's property calls
// go on while the check waits in the middle of its reads.
TEST_F(ImageArchiveSeams, CheckNowGivesTheOutcomeAndLetsOtherRequestsGoOn) {
    test::TempDir scratch{"seams_check"};
    const std::string sound = MountableArchive(scratch);
    std::string damaged = sound;
    damaged[600] ^= 0x10;  // inside the first partition's chunks
    const struct {
        const char* name;
        const std::string* bytes;
        bool cancel;
        unsigned error;
    } cases[] = {
        {.name = "sound", .bytes = &sound, .cancel = false, .error = 0},
        {.name = "cancelled", .bytes = &sound, .cancel = true,
         .error = resizer::Error(resizer::ERR_Canceled).Code()},
        {.name = "damaged", .bytes = &damaged, .cancel = false,
         .error = resizer::Error(resizer::ERR_CorruptImage).Code()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto owned = std::make_unique<GatedFile>(*c.bytes);
        GatedFile* file = owned.get();
        std::unique_ptr<ri_file> given = std::move(owned);
        std::unique_ptr<DaProcessor::BackupImageReader> reader;
        ASSERT_EQ(DaProcessor::OpenImageReader(given, &reader).Code(), 0u);
        Set(DAP_OPEN_ARCHIVE,
            static_cast<da_value>(reinterpret_cast<std::uintptr_t>(reader.release())));
        const da_value computer = Get(DAP_COMPUTER);

        DaProcessor::CancelFlag flag;
        file->armed = true;
        std::future<da_value> checked = std::async(std::launch::async, [&] {
            const DaProcessor::CancelBinding bound(flag);
            const DaProcessor::PropertyLock sequence;
            Set(DAP_COMPUTER, computer);
            Set(DAP_ARCHIVE_CHECK_NOW, 0);
            return Error();
        });
        ASSERT_EQ(file->entered.get_future().wait_for(std::chrono::seconds(30)),
                  std::future_status::ready);
        // Another request, while the check waits in its read.
        std::future<da_value> other = std::async(std::launch::async, [] {
            Set(DAP_COMPUTER_LOCAL, 0);
            return Get(DAP_COMPUTER);
        });
        const bool went_on = other.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        if (c.cancel) {
            flag.Raise();
        }
        file->released.set_value();
        EXPECT_TRUE(went_on) << "the check held the engine-wide lock";
        EXPECT_EQ(other.get(), diskkit::kLocalComputerId);
        EXPECT_EQ(checked.get(), c.error);
        Set(DAP_COMPUTER, computer);
        Set(DAP_CLOSE_COMPUTER, 0);
    }
}

}  // namespace
