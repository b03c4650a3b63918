#include "resizer/kit/image_backup.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "da_api/da_property.h"
#include "da_api/image_backup.h"
#include "platform/diskkit/kit_events.h"
#include "processor/backup/image_seams.h"
#include "resizer/backup/image_builder.h"
#include "resizer/kit/archive_seams.h"
#include "resizer/kit/image_source.h"
#include "resizer/kit/kit_hooks.h"
#include "resizer/library/reserror.h"

namespace resizer::kit {

namespace {

// What the calling thread's backup has settled so far: the holder made
// current last (its path; empty for none), the marked sources in the order
// they were marked, the builder handed over early, the last outcome.
struct ImageBackupState {
    std::string current;
    std::vector<std::string> marked;
    da_value kept = 0;
    Common::Error last;
};
thread_local ImageBackupState t_imageBackup;

// A block device or image file as one partition: the whole device.
class ImageSourceHolder final : public virtual DaProcessor::Partition,
                                public virtual Processor::Compare {
    PROCESSOR_IMPLEMENTS(DaProcessor::Partition, Processor::Compare)

  public:
    explicit ImageSourceHolder(std::string path) : path_(std::move(path)) {}

    // Current for the next backup mark on this thread.
    bool MakeCurrent() override {
        t_imageBackup.current = path_;
        return true;
    }
    // Not an object of the kit's model.
    std::uint32_t GetId() const override { return 0; }
    bool GetDisplayName(Processor::String& out) const override {
        out.append(Processor::String::fromUTF8(path_));
        return true;
    }
    char GetLetter() const override { return 0; }
    bool Equal(Processor::Interface* other) const override {
        const auto* same = dynamic_cast<const ImageSourceHolder*>(other);
        return same != nullptr && same->path_ == path_;
    }

  private:
    const std::string path_;
};

void DiscardImageBackup() {
    t_imageBackup.marked.clear();
    t_imageBackup.kept = 0;
}

bool MarkImageSource(bool, da_value value) {
    ImageBackupState& state = t_imageBackup;
    if (state.current.empty()) {
        return false;
    }
    const std::string path = std::move(state.current);
    state.current.clear();
    std::vector<std::string>& marked = state.marked;
    const auto found = std::find(marked.begin(), marked.end(), path);
    if (value == 1 && found == marked.end()) {
        marked.push_back(path);
    } else if (value != 1 && found != marked.end()) {
        marked.erase(found);
    }
    return true;
}

void KeepImageBuilder(da_value builder) {
    t_imageBackup.kept = builder;
}

// The imaging on this thread: the writer's cancel flag, mirrored into the
// flag the builder polls at each progress report.
struct ImagingRun {
    DaProcessor::CancelFlag* flag = nullptr;
    volatile bool cancel = false;
};
thread_local ImagingRun* t_imaging = nullptr;

void ImagingProgress(unsigned done, unsigned total) {
    ImagingRun* run = t_imaging;
    if (run == nullptr) {
        return;
    }
    if (run->flag->IsRaised()) {
        run->cancel = true;
    }
    diskkit::RaiseResizerProgress(done, total);
}

// Every source opened and described before the first byte is imaged, so a
// source that cannot be imaged leaves the builder's archive without a point.
Common::Error ImageSources(::BackupImageBuilder& builder, const std::vector<std::string>& paths,
                           ImagingRun& run) {
    if (paths.empty()) {
        return Error(ERR_UnknownError);  // nothing marked: no point to write
    }
    std::vector<std::unique_ptr<FileDisk>> disks;
    std::vector<PartitionParameters> partitions(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        std::unique_ptr<FileDisk> disk;
        if (Common::Error error = OpenImageSource(paths[i].c_str(), disk); error.Code() != 0) {
            return error;
        }
        if (Common::Error error = DescribeWholeDevice(*disk, partitions[i]); error.Code() != 0) {
            return error;
        }
        disks.push_back(std::move(disk));
    }
    for (const PartitionParameters& partition : partitions) {
        builder.PrepareBackupPartition(partition, {});
    }
    if (Common::Error error = builder.PrepareIncrementalBackup(); error.Code() != 0) {
        return error;
    }
    for (PartitionParameters& partition : partitions) {
        if (run.flag->IsRaised()) {
            return Error(ERR_Canceled);
        }
        partition.cancel = &run.cancel;
        if (Common::Error error = builder.BackupPartition(partition, {}, &ImagingProgress, true);
            error.Code() != 0) {
            return error;
        }
    }
    return builder.Close();
}

std::uint32_t CommitImageBackup(da_value value, DaProcessor::CancelFlag& cancel) {
    ImageBackupState& state = t_imageBackup;
    // Ours from here, whatever happens; released without Close, an appender
    // puts the archive back as it was.
    std::unique_ptr<DaProcessor::BackupImageBuilder> seam(
        reinterpret_cast<DaProcessor::BackupImageBuilder*>(static_cast<std::uintptr_t>(value)));
    const std::vector<std::string> marked = std::move(state.marked);
    state.marked.clear();
    state.kept = 0;
    ::BackupImageBuilder* builder = ImageBuilderOf(seam.get());
    if (builder == nullptr) {
        state.last = Error(ERR_UnknownError);
        return state.last.Code();
    }
    ImagingRun run;
    run.flag = &cancel;
    run.cancel = cancel.IsRaised();
    ImagingRun* const outer = t_imaging;
    t_imaging = &run;
    state.last = ImageSources(*builder, marked, run);
    t_imaging = outer;
    seam.reset();
    return state.last.Code();
}

Processor::ResultRef<DaProcessor::Holder> ResolveImageSource(const Processor::String& id) {
    return CreateHolderBySTRID(id);
}

}  // namespace

Processor::ResultRef<DaProcessor::Holder> CreateHolderBySTRID(const Processor::String& id) {
    std::string path;
    id.toUTF8String(path);
    struct stat status {};
    if (path.empty() || ::stat(path.c_str(), &status) != 0 ||
        !(S_ISBLK(status.st_mode) || S_ISREG(status.st_mode))) {
        return nullptr;
    }
    // One holder per file, however it is named.
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) {
        path = resolved;
    }
    return Processor::ResultRef<DaProcessor::Holder>(new ImageSourceHolder(std::move(path)));
}

Common::Error LastImageBackupError() {
    return t_imageBackup.last;
}

void RegisterImageBackup() {
    RegisterDiskKit();
    DaProcessor::SetHolderResolver(&ResolveImageSource);
    DaProcessor::ImageBackupHooks hooks;
    hooks.discard = &DiscardImageBackup;
    hooks.mark = &MarkImageSource;
    hooks.prelock = &KeepImageBuilder;
    hooks.commit = &CommitImageBackup;
    DaProcessor::SetImageBackupHooks(hooks);
}

}  // namespace resizer::kit
