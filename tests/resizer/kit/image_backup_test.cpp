// The engine's Backup operation over image holders: sources chosen by path
// are marked by the backup properties and imaged at the kit's commit into a
// new point, a later run appends to it, and the commit gives up the
// engine-wide lock while it images.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "da_api/da_properties.h"
#include "file/unix/posix_dir.h"
#include "processor/backup/backup.h"
#include "processor/backup/image_seams.h"
#include "processor/backup/messages.h"
#include "processor/backup/pits_browser.h"
#include "processor/backup/restore.h"
#include "resizer/backup/image_reader.h"
#include "resizer/kit/archive_seams.h"
#include "resizer/kit/image_backup.h"
#include "resizer/library/reserror.h"
#include "tests/file/memory_file.h"
#include "tests/processor/backup/archive_files.h"
#include "tests/support/da_machine.h"
#include "tests/support/event_capture.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr unsigned kSourceSectors = 256;

// Sectors that do not repeat, so every chunk is its own. The sources differ
// in size: an append bases each partition on the image of the same size.
std::string SourceBytes(unsigned seed) {
    std::string bytes((kSourceSectors + 64 * (seed - 1)) * 512, '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (char& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The bytes of every volume in folder (an append writes new volume files).
std::size_t FolderBytes(const std::string& folder) {
    std::size_t total = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        total += static_cast<std::size_t>(entry.file_size());
    }
    return total;
}

std::string ReadImage(::BackupImageReader& reader, unsigned index) {
    auto device = reader.GetVirtualPartition(index);
    if (device == nullptr) {
        return "no device";
    }
    const std::uint64_t sectors = device->GetMaxAbsSector() + 1;
    std::string out(sectors * 512, '\0');
    EXPECT_EQ(device->IoOp(Fdisk::DISK_OP_READ, 0, out.data(), sectors).Code(), 0u);
    return out;
}

// The summary event (1008) of a run, as plain text.
std::u16string SummaryOf(test::EventCapture& capture) {
    for (const test::SeenEvent& event : capture.Events()) {
        if (event.code == DaProcessor::Messages::kBackupSummaryCode) {
            return event.text;
        }
    }
    return u"";
}

bool Contains(const std::u16string& text, const std::string& part) {
    return text.find(backup_test::Wide(part)) != std::u16string::npos;
}

class ImageBackupOperation : public test::DaMachine {
  protected:
    void SetUp() override {
        DaMachine::SetUp();
        resizer::kit::RegisterImageArchiveSeams();
        ASSERT_EQ(::mkdir(store_.c_str(), 0755), 0);
        WriteFile(first_, SourceBytes(1));
        WriteFile(second_, SourceBytes(2));
    }
    void TearDown() override {
        DaProcessor::SetImageArchiveFactories({});
        DaProcessor::SetArchiveComputerLoader(nullptr);
        DaMachine::TearDown();
    }

    // One run of the Backup operation over the sources, by path, into
    // "img.qva" of the store: its result (0 done, 1 failed, 2 cancelled).
    std::int32_t RunBackup(const std::vector<std::string>& sources,
                           DaProcessor::ImageArchive::IncrementType type,
                           const std::string& description, bool cancel = false) {
        posix_dir folder(store_);
        const Processor::AutoRef<DaProcessor::Backup> backup(new DaProcessor::Backup);
        EXPECT_TRUE(backup->SelectTarget(Processor::String(u"img.qva"), &folder));
        for (const std::string& source : sources) {
            EXPECT_TRUE(backup->AddSourceByStrid(backup_test::EngineText(source)));
        }
        backup->SetIncrementType(type);
        backup->SetCompression(DaProcessor::Backup::HIGH);
        backup->SetDescription(backup_test::EngineText(description));
        std::int32_t result = 1;
        if (backup->Prepare(nullptr)) {
            if (cancel) {
                backup->Cancel();
            }
            result = backup->Execute(nullptr);
        }
        backup->Done();
        return result;
    }

    std::unique_ptr<::BackupImageReader> Reader() {
        std::unique_ptr<::BackupImageReader> reader;
        EXPECT_EQ(::BackupImageReader::Create(backup_test::OpenArchive(store_, "img.qva"), &reader)
                      .Code(),
                  0u);
        return reader;
    }

    test::TempDir scratch_{"image_backup"};
    const std::string store_ = scratch_ / "store";
    const std::string first_ = scratch_ / "first.img";
    const std::string second_ = scratch_ / "second.img";
};

// A full point of two holders, then an incremental one after an edit: each
// stored partition reads back as its source did at that run, the second
// point stores only the changed chunk, the backup's summaries name the
// sources and the kind, the restore's calls the archive an image, and the
// point properties list both points.
TEST_F(ImageBackupOperation, WritesAPointOfItsHoldersAndAppendsTheNext) {
    {
        test::EventCapture capture;
        ASSERT_EQ(RunBackup({first_, second_}, DaProcessor::ImageArchive::INCREMENT_FULL, "one"),
                  0);
        const std::u16string summary = SummaryOf(capture);
        EXPECT_TRUE(Contains(summary, "Create Full Backup Archive"));
        EXPECT_TRUE(Contains(summary, first_ + ", " + second_));
    }
    const std::size_t full = FolderBytes(store_);
    const std::string before = ReadFile(first_);
    std::string edited = before;
    edited[kSourceSectors * 512 / 2] ^= 0x5A;
    WriteFile(first_, edited);
    {
        test::EventCapture capture;
        ASSERT_EQ(RunBackup({first_, second_}, DaProcessor::ImageArchive::INCREMENT_INCREMENTAL,
                            "two"),
                  0);
        EXPECT_TRUE(Contains(SummaryOf(capture), "Create Incremental Backup Archive"));
    }
    const std::size_t appended = FolderBytes(store_);
    ASSERT_GT(appended, full);
    // One changed chunk of two sources of 128 KiB each: far less than a
    // full point (the new list and maps come with it).
    EXPECT_LT(appended - full, full / 2);

    std::unique_ptr<::BackupImageReader> reader = Reader();
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(reader->GetImagesCount(), 6u);
    const unsigned kinds[] = {::BackupImageReader::kPointInTime, ::BackupImageReader::kPartition,
                              ::BackupImageReader::kPartition, ::BackupImageReader::kPointInTime,
                              ::BackupImageReader::kPartition, ::BackupImageReader::kPartition};
    for (unsigned i = 0; i < 6; ++i) {
        EXPECT_EQ(reader->GetImageType(i), kinds[i]) << i;
    }
    EXPECT_EQ(ReadImage(*reader, 1), before);
    EXPECT_EQ(ReadImage(*reader, 2), SourceBytes(2));
    EXPECT_EQ(ReadImage(*reader, 4), edited);
    EXPECT_EQ(ReadImage(*reader, 5), SourceBytes(2));
    resizer::PartitionParameters stored;
    resizer::ExtraPartitionParameters extra;
    ASSERT_EQ(reader->GetImageParameters(4, stored, extra).Code(), 0u);
    EXPECT_EQ(extra.previous_index, 1u);
    EXPECT_EQ(reader->CheckArchive(nullptr, nullptr).Code(), 0u);
    reader.reset();

    // The points as the operations list them, through the archive computer.
    posix_dir folder(store_);
    const Processor::AutoRef<DaProcessor::Restore> restore(new DaProcessor::Restore);
    ASSERT_TRUE(restore->SelectArchive(Processor::String(u"img.qva"), &folder));
    ASSERT_EQ(restore->OpenRead(), DaProcessor::ImageArchive::OPEN_OK);
    // The restore's summary of it: an image backup, restored as disks.
    Processor::String restoreSummary;
    ASSERT_TRUE(restore->_GetSummaryText(restoreSummary));
    EXPECT_TRUE(Contains(std::u16string(restoreSummary.view()), "Image"));
    EXPECT_TRUE(Contains(std::u16string(restoreSummary.view()), "Disks"));
    std::vector<std::u16string> descriptions;
    std::vector<DaProcessor::ArchivePit::Type> types;
    for (auto points = restore->GetPitsIterator(); points->valid(); points->next()) {
        Processor::String text;
        points->Pit()->GetDescription(text);
        descriptions.emplace_back(text.view());
        types.push_back(points->Pit()->GetType());
    }
    EXPECT_EQ(descriptions, (std::vector<std::u16string>{u"one", u"two"}));
    ASSERT_EQ(types.size(), 2u);
    EXPECT_EQ(types[1], DaProcessor::ArchivePit::TYPE_INCREMENTAL);
    restore->Close();
}

// An append that cannot image a source, or that is cancelled, leaves the
// archive byte for byte as it was; the thread's last error says why.
TEST_F(ImageBackupOperation, AFailedOrCancelledAppendLeavesTheArchiveAsItWas) {
    ASSERT_EQ(RunBackup({first_}, DaProcessor::ImageArchive::INCREMENT_FULL, "base"), 0);
    const std::string archive = ReadFile(store_ + "/img.qva");
    const std::size_t volumes = FolderBytes(store_);
    const struct {
        const char* name;
        bool removeSecond;
        bool cancel;
        std::int32_t result;
    } cases[] = {
        {.name = "a source gone before the commit", .removeSecond = true, .cancel = false,
         .result = 1},
        {.name = "cancelled", .removeSecond = false, .cancel = true, .result = 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(second_, SourceBytes(2));
        posix_dir folder(store_);
        const Processor::AutoRef<DaProcessor::Backup> backup(new DaProcessor::Backup);
        ASSERT_TRUE(backup->SelectTarget(Processor::String(u"img.qva"), &folder));
        ASSERT_TRUE(backup->SelectSourceBySTRID(backup_test::EngineText(first_)));
        ASSERT_TRUE(backup->SelectSourceBySTRID(backup_test::EngineText(second_)));
        backup->SetIncrementType(DaProcessor::ImageArchive::INCREMENT_INCREMENTAL);
        ASSERT_TRUE(backup->Prepare(nullptr));
        if (c.removeSecond) {
            ASSERT_EQ(::unlink(second_.c_str()), 0);
        }
        if (c.cancel) {
            backup->Cancel();
        }
        EXPECT_EQ(backup->Execute(nullptr), c.result);
        backup->Done();
        if (c.removeSecond) {
            EXPECT_NE(resizer::kit::LastImageBackupError().Code(), 0u);
        }
        EXPECT_EQ(ReadFile(store_ + "/img.qva"), archive);
        EXPECT_EQ(FolderBytes(store_), volumes);
    }
    // A path that names nothing to image is no holder (message 1004).
    test::EventCapture capture;
    const Processor::AutoRef<DaProcessor::Backup> backup(new DaProcessor::Backup);
    EXPECT_FALSE(backup->SelectSourceBySTRID(backup_test::EngineText(scratch_ / "missing")));
    EXPECT_FALSE(backup->SelectSourceBySTRID(backup_test::EngineText(scratch_.Path())));
    unsigned refused = 0;
    for (const test::SeenEvent& event : capture.Events()) {
        refused += event.code == 1004 ? 1 : 0;
    }
    EXPECT_EQ(refused, 2u);
}

// An archive file whose next write, once armed, waits until the test lets
// it go: the commit is then in the middle of its imaging.
class GatedOutput final : public file_test::memory_file {
  public:
    using memory_file::memory_file;
    using memory_file::Write;
    void Write(const void* data, unsigned size, unsigned& put) override {
        if (armed.exchange(false)) {
            entered.set_value();
            released.get_future().wait();
        }
        memory_file::Write(data, size, put);
    }
    std::atomic<bool> armed{false};
    std::promise<void> entered;
    std::promise<void> released;
};

// The commit images without the engine-wide lock: another request's
// property calls finish while the imaging waits in a write, and the commit
// still writes its point.
TEST_F(ImageBackupOperation, OtherRequestsGoOnWhileTheCommitImages) {
    auto bytes = std::make_shared<std::string>();
    auto* gated = new GatedOutput(file_test::memory_file::shared_bytes{bytes});
    DaProcessor::ArchiveOutput output;
    output.created.reset(gated);
    std::unique_ptr<DaProcessor::BackupImageBuilder> builder;
    ASSERT_EQ(DaProcessor::OpenImageBuilder(output, false, &builder).Code(), 0u);
    const Processor::AutoRef<DaProcessor::Holder> holder =
        resizer::kit::CreateHolderBySTRID(backup_test::EngineText(first_));
    ASSERT_TRUE(holder);

    gated->armed = true;
    std::future<da_value> committed = std::async(std::launch::async, [&] {
        const DaProcessor::PropertyLock sequence;
        Set(DAP_BACKUP_DISCARD, 0);
        EXPECT_TRUE(holder->MakeCurrent());
        Set(DAP_BACKUP_PART, 1);
        Set(DAP_BACKUP_COMMIT, reinterpret_cast<std::uintptr_t>(builder.release()));
        return Error();
    });
    ASSERT_EQ(gated->entered.get_future().wait_for(std::chrono::seconds(30)),
              std::future_status::ready);
    std::future<da_value> other = std::async(std::launch::async, [] {
        Set(DAP_COMPUTER_LOCAL, 0);
        return Get(DAP_COMPUTER);
    });
    const bool went_on = other.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    gated->released.set_value();
    EXPECT_TRUE(went_on) << "the commit held the engine-wide lock";
    EXPECT_EQ(other.get(), diskkit::kLocalComputerId);
    EXPECT_EQ(committed.get(), 0u);

    std::unique_ptr<::BackupImageReader> reader;
    ASSERT_EQ(::BackupImageReader::Create(std::make_unique<file_test::memory_file>(*bytes), &reader)
                  .Code(),
              0u);
    ASSERT_EQ(reader->GetImagesCount(), 2u);
    EXPECT_EQ(ReadImage(*reader, 1), SourceBytes(1));
}

}  // namespace
