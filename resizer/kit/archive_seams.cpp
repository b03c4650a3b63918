#include "resizer/kit/archive_seams.h"

#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "da_api/computer_loaders.h"
#include "da_api/da_property.h"
#include "da_api/mount_fs.h"
#include "platform/diskkit/kit_events.h"
#include "platform/diskkit/kit_model.h"
#include "processor/backup/image_seams.h"
#include "resizer/backup/image_builder.h"
#include "resizer/backup/image_reader.h"
#include "resizer/kit/ext_tree.h"
#include "resizer/kit/image_backup.h"
#include "resizer/kit/read_only_view.h"
#include "resizer/library/reserror.h"

namespace resizer::kit {

namespace {

// The operations' reader: the image reader, with its password set through
// the interface every archive shares.
class SeamImageReader final : public DaProcessor::BackupImageReader {
  public:
    explicit SeamImageReader(std::unique_ptr<::BackupImageReader> inner) : inner_(std::move(inner)) {}
    bool SetPassword(const char* text, unsigned length) override {
        return inner_->SetPassword(text, length);
    }
    ::BackupImageReader& Inner() noexcept { return *inner_; }

  private:
    std::unique_ptr<::BackupImageReader> inner_;
};

Common::Error SeamOpenReader(std::unique_ptr<ri_file>& file,
                             std::unique_ptr<DaProcessor::BackupImageReader>* reader) {
    reader->reset();
    std::unique_ptr<::BackupImageReader> made;
    // Create consumes the file: the caller's slot is empty from here on.
    if (Common::Error error = ::BackupImageReader::Create(std::move(file), &made);
        error.Code() != 0) {
        return error;
    }
    try {
        *reader = std::make_unique<SeamImageReader>(std::move(made));
    } catch (const std::bad_alloc&) {
        return resizer::NotEnoughMemory();
    }
    return Common::Success;
}

// The operations' builder: the image builder of a new archive, or the
// appender of a new point to an existing one.
class SeamImageBuilder final : public DaProcessor::BackupImageBuilder {
  public:
    explicit SeamImageBuilder(::BackupImageBuilder* inner) : inner_(inner) {}
    bool SetPassword(const char* text, unsigned length) override {
        return inner_->SetPassword(text, length);
    }
    void SetBackupParameters(std::int32_t backupType, bool fastIncremental,
                             unsigned compression) override {
        ::BackupImageBuilder::Parameters parameters;
        inner_->GetParameters(parameters);
        parameters.backup_type = backupType;
        parameters.fast_incremental = fastIncremental;
        parameters.compression = static_cast<resizer::compression_algorithm>(compression);
        inner_->SetParameters(parameters);
    }
    Common::Error SetDescription(const char* text) override {
        return inner_->SetDescription(text);
    }
    ::BackupImageBuilder& Inner() noexcept { return *inner_; }

  private:
    std::unique_ptr<::BackupImageBuilder> inner_;
};

Common::Error SeamOpenBuilder(DaProcessor::ArchiveOutput& output, bool append,
                              std::unique_ptr<DaProcessor::BackupImageBuilder>* builder) {
    builder->reset();
    ::BackupImageBuilder* made = nullptr;
    // Create and Append consume the file whatever happens.
    const Common::Error error =
        append && output.appended != nullptr
            ? ::BackupImageBuilder::Append(output.appended.release(), made)
            : ::BackupImageBuilder::Create(output.created.release(), made);
    if (error.Code() != 0) {
        return error;
    }
    try {
        *builder = std::make_unique<SeamImageBuilder>(made);
    } catch (const std::bad_alloc&) {
        delete made;
        return resizer::NotEnoughMemory();
    }
    return Common::Success;
}

// A description as the model keeps it: its bytes with their terminator (a
// zero unit after FF FE and UTF-16LE, a zero byte otherwise); empty for none.
std::string SeamDescription(const char* stored) {
    if (stored == nullptr) {
        return std::string();
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(stored);
    if (bytes[0] == 0xFF && bytes[1] == 0xFE) {
        std::size_t end = 2;
        while (bytes[end] != 0 || bytes[end + 1] != 0) {
            end += 2;
        }
        return std::string(stored, end + 2);
    }
    return std::string(stored, std::strlen(stored) + 1);
}

// The readers of the open archive computers: a computer's partitions mount
// from its reader, which stays as long as the computer or any mount of it.
struct SeamReaders {
    std::mutex lock;
    std::map<std::uint32_t, std::shared_ptr<::BackupImageReader>> byComputer;
};

SeamReaders& OpenSeamReaders() {
    // Never destroyed: a property call may close a computer late in the exit.
    static SeamReaders* const readers = new SeamReaders;
    return *readers;
}

std::shared_ptr<::BackupImageReader> SeamReaderOf(std::uint32_t computer) {
    SeamReaders& readers = OpenSeamReaders();
    const std::lock_guard<std::mutex> hold(readers.lock);
    const auto found = readers.byComputer.find(computer);
    return found != readers.byComputer.end() ? found->second : nullptr;
}

void SeamComputerClosed(std::uint32_t computer) {
    std::shared_ptr<::BackupImageReader> released;
    SeamReaders& readers = OpenSeamReaders();
    const std::lock_guard<std::mutex> hold(readers.lock);
    if (const auto found = readers.byComputer.find(computer); found != readers.byComputer.end()) {
        released = std::move(found->second);
        readers.byComputer.erase(found);
    }
}

// The points of the list, each with the partitions listed after it up to the
// next point (a point's disks are not partitions and do not mount).
std::vector<diskkit::point_info> SeamPoints(::BackupImageReader& reader) {
    std::vector<diskkit::point_info> points;
    for (unsigned i = 0; i < reader.GetImagesCount(); ++i) {
        const unsigned type = reader.GetImageType(i);
        if (type == ::BackupImageReader::kPartition && !points.empty()) {
            points.back().partitions.push_back(i);
        }
        if (type != ::BackupImageReader::kPointInTime) {
            continue;
        }
        diskkit::point_info point;
        point.index = i;
        if (const unsigned char* id = reader.GetImageUniqueID(i)) {
            std::memcpy(point.uuid.data(), id, point.uuid.size());
        }
        point.description = SeamDescription(reader.GetImageDescription(i));
        point.time = reader.GetImageTime(i);
        point.type = reader.GetBackupType(i);
        points.push_back(std::move(point));
    }
    return points;
}

std::uint32_t SeamLoadArchive(da_value value) {
    std::unique_ptr<DaProcessor::BackupImageReader> taken(
        reinterpret_cast<DaProcessor::BackupImageReader*>(static_cast<std::uintptr_t>(value)));
    auto* ours = dynamic_cast<SeamImageReader*>(taken.get());
    if (ours == nullptr) {
        return 0;
    }
    try {
        // The reader stays with the computer; the aliasing pointer keeps the
        // seam object (its owner) and hands out the image reader inside.
        const std::shared_ptr<SeamImageReader> owner(static_cast<SeamImageReader*>(taken.release()));
        const std::shared_ptr<::BackupImageReader> reader(owner, &owner->Inner());
        std::vector<diskkit::point_info> points = SeamPoints(*reader);
        if (points.empty()) {
            return 0;
        }
        SeamReaders& readers = OpenSeamReaders();
        // Under the registry's lock, so no mount can ask for the computer
        // before its reader is there.
        const std::lock_guard<std::mutex> hold(readers.lock);
        const std::uint32_t computer = diskkit::Model().AddArchiveComputer(std::move(points));
        readers.byComputer[computer] = reader;
        return computer;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

// A stored partition's file system, read-only, kept with its device and
// reader for as long as anything made from it lives.
rio_dir* SeamMountImage(std::uint32_t computer, std::uint32_t image) {
    std::shared_ptr<::BackupImageReader> reader = SeamReaderOf(computer);
    if (reader == nullptr) {
        return nullptr;
    }
    struct Mounted {
        std::shared_ptr<::BackupImageReader> reader;
        std::unique_ptr<Fdisk::SimpleDisk> device;  // goes before its reader
    };
    try {
        auto mounted = std::make_shared<Mounted>();
        mounted->device = reader->GetVirtualPartition(image);
        if (mounted->device == nullptr) {
            return nullptr;
        }
        mounted->reader = std::move(reader);
        std::shared_ptr<Fdisk::SimpleDisk> device(mounted, mounted->device.get());
        // A copy of the whole partition makes a folder named after its image.
        std::unique_ptr<ri_dir> root;
        if (Common::Error error =
                MountExtFileSystem(std::move(device), "image-" + std::to_string(image), root);
            error.Code() != 0) {
            // The kit says only "nothing mounted"; its callers report that.
            error.DiscardError();
            return nullptr;
        }
        return ReadOnlyView(root.release());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// The check running on this thread: the writer's cancel flag, mirrored into
// the flag the check polls at each progress report, and the computer its
// progress is reported for.
struct SeamCheckRun {
    DaProcessor::CancelFlag* flag = nullptr;
    volatile bool cancel = false;
    std::uint32_t computer = 0;
};
thread_local SeamCheckRun* t_seamCheck = nullptr;

void SeamCheckProgress(unsigned done, unsigned total) {
    SeamCheckRun* run = t_seamCheck;
    if (run == nullptr) {
        return;
    }
    if (run->flag->IsRaised()) {
        run->cancel = true;
    }
    diskkit::RaiseCheck(run->computer, true, done, total);
}

// The property `archive_check_now` of an archive computer: the whole archive
// of its reader checked; the error code of the outcome. Computers this seam
// did not open have no reader here and pass.
std::uint32_t SeamCheckArchive(std::uint32_t computer, DaProcessor::CancelFlag& cancel) {
    const std::shared_ptr<::BackupImageReader> reader = SeamReaderOf(computer);
    if (reader == nullptr) {
        return 0;
    }
    SeamCheckRun run;
    run.flag = &cancel;
    run.cancel = cancel.IsRaised();
    run.computer = computer;
    SeamCheckRun* const outer = t_seamCheck;
    t_seamCheck = &run;
    const Common::Error error = reader->CheckArchive(&run.cancel, &SeamCheckProgress);
    t_seamCheck = outer;
    return error.Code();
}

}  // namespace

::BackupImageReader* ImageReaderOf(DaProcessor::BackupImageReader* seam) {
    auto* ours = dynamic_cast<SeamImageReader*>(seam);
    return ours != nullptr ? &ours->Inner() : nullptr;
}

::BackupImageBuilder* ImageBuilderOf(DaProcessor::BackupImageBuilder* seam) {
    auto* ours = dynamic_cast<SeamImageBuilder*>(seam);
    return ours != nullptr ? &ours->Inner() : nullptr;
}

void RegisterImageArchiveSeams() {
    DaProcessor::ImageArchiveFactories factories;
    factories.openReader = &SeamOpenReader;
    factories.openBuilder = &SeamOpenBuilder;
    DaProcessor::SetImageArchiveFactories(factories);
    DaProcessor::SetArchiveComputerLoader(&SeamLoadArchive);
    DaProcessor::SetArchiveChecker(&SeamCheckArchive);
    diskkit::Model().SetClosedListener(&SeamComputerClosed);
    MountFileSystemFunction::SetImageMount(&SeamMountImage);
    RegisterImageBackup();
}

void UnregisterImageArchiveSeams() {
    DaProcessor::SetImageArchiveFactories({});
    DaProcessor::SetArchiveComputerLoader(nullptr);
    DaProcessor::SetArchiveChecker(nullptr);
    diskkit::Model().SetClosedListener(nullptr);
    MountFileSystemFunction::SetImageMount(nullptr);
}

}  // namespace resizer::kit
