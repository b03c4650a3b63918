// qva image create and append: block devices or image files imaged into a
// new image archive written through the volume layer, or as a new point
// appended to one, each source one partition under one new point, by the
// engine's Backup operation with the sources chosen by path as the disk
// kit's holders. An append bases each partition on its previous image, so
// only changed chunks are stored.
#include <unicode/ucnv.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/event_log.h"
#include "da_api/da_startup.h"
#include "processor/backup/backup.h"
#include "processor/backup/stream.h"
#include "processor/diskadm/progress_commit.h"
#include "processor/file/selection_item.h"
#include "resizer/kit/archive_seams.h"
#include "resizer/kit/image_backup.h"
#include "resizer/kit/image_source.h"
#include "resizer/kit/kit_hooks.h"
#include "resizer/library/reserror.h"
#include "tools/qva/archive_files.h"
#include "tools/qva/archive_lock.h"
#include "tools/qva/commands.h"
#include "tools/qva/image_location.h"
#include "tools/qva/opened_archive.h"

namespace qva {

namespace {

// Ctrl-C asks the imaging to stop at its next piece (0x70022): a watcher
// passes it on to the operation, which a signal handler may not call.
volatile std::sig_atomic_t g_imageBackupInterrupted = 0;
void ImageBackupInterrupt(int) {
    g_imageBackupInterrupted = 1;
}

// What create and append read before the archive is touched: every source
// opened and described (so a source that cannot be imaged leaves nothing
// behind; the commit opens them again), the password and the description.
struct imaging_inputs {
    Processor::String password;
    Processor::String description;
};

// 0, or the exit status of the failure it reported.
int ReadImagingInputs(const options& args, imaging_inputs& in) {
    for (const std::string& source : args.sources) {
        std::unique_ptr<resizer::kit::FileDisk> disk;
        if (Common::Error error = resizer::kit::OpenImageSource(source.c_str(), disk);
            error.Code() != 0) {
            return Fail(source, error);
        }
        resizer::PartitionParameters partition;
        if (Common::Error error = resizer::kit::DescribeWholeDevice(*disk, partition);
            error.Code() != 0) {
            return Fail(source, error);
        }
    }
    if (!args.password_file.empty()) {
        std::u16string wide;
        if (Common::Error error = ReadPassword(args.password_file, &wide); error.Code() != 0) {
            return Fail(args.password_file, error);
        }
        // The operation hands the image code each unit's low byte.
        in.password = Processor::String(std::u16string_view(wide));
        std::fill(wide.begin(), wide.end(), u'\0');
    }
    UErrorCode status = U_ZERO_ERROR;
    ucnv_convert("UTF-16LE", "UTF-8", nullptr, 0, args.description.data(),
                 static_cast<int32_t>(args.description.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
        std::fprintf(stderr, "qva: --description: not UTF-8 text\n");
        return kUsageError;
    }
    in.description = Processor::String::fromUTF8(args.description);
    return 0;
}

// The archive as the command names it, made or continued through the volume
// layer as the builder's direct callers did, as the operation's location.
class NamedImageTarget final : public NamedImageLocation {
  public:
    NamedImageTarget(DaProcessor::ImageArchive* owner, std::string path, std::int64_t split)
        : NamedImageLocation(owner, std::move(path)), split_(split) {}

    bool GetPath(Processor::String& path) const override {
        path = Processor::String::fromUTF8(Path());
        return true;
    }
    // Why the archive could not be made or opened; success otherwise.
    const Common::Error& WriteFailure() const { return failure_; }

  protected:
    DaProcessor::ArchiveOutput _CreateWriter(bool& append, std::int64_t,
                                             Common::Error& error) override {
        DaProcessor::ArchiveOutput output;
        archive_place place;
        if (error = PlaceOf(Path(), &place); error.Code() == 0) {
            if (append) {
                error = AppendArchiveFile(place, split_, &output.appended);
                if (error.Code() != 0) {
                    error = ExplainOpenFailure(Path(), error);
                }
            } else {
                error = CreateArchiveFile(place, split_, &output.created);
            }
        }
        failure_ = error;
        return output;
    }

  private:
    const std::int64_t split_;
    Common::Error failure_;
};

// The engine's Backup operation with the command's location.
class ImageBackup final : public DaProcessor::Backup {
  public:
    NamedImageTarget* UseArchive(const std::string& path, std::int64_t split) {
        auto target = std::make_unique<NamedImageTarget>(this, path, split);
        NamedImageTarget* kept = target.get();
        _SetStream(std::move(target), Processor::String::fromUTF8(path));
        return kept;
    }
};

// The percent of the source being imaged, on standard error when that is a
// terminal: the kit's progress reaches the operation's caller as the
// operation's progress out of its duration.
class ImagingPercent final : public Processor::ProgressCommitImpl {
  public:
    ImagingPercent() : terminal_(::isatty(STDERR_FILENO) != 0) {}
    ~ImagingPercent() override { Clear(); }
    ImagingPercent(const ImagingPercent&) = delete;
    ImagingPercent& operator=(const ImagingPercent&) = delete;

    void OnStateChanged(const State& state) override {
        if ((state.flags & State::OPERATION_DURATION) != 0) {
            total_ = state.operation_duration;
        }
        if (!terminal_ || total_ == 0 || (state.flags & State::OPERATION_PROGRESS) == 0) {
            return;
        }
        const int percent =
            static_cast<int>(std::uint64_t{state.operation_progress} * 100 / total_);
        if (percent != shown_) {
            shown_ = percent;
            std::fprintf(stderr, "\r%3d%%", percent);
        }
    }
    // Takes the percent off the line.
    void Clear() {
        if (shown_ >= 0) {
            std::fprintf(stderr, "\r    \r");
            shown_ = -1;
        }
    }

  private:
    const bool terminal_;
    std::uint32_t total_ = 0;
    int shown_ = -1;
};

// Passes Ctrl-C on to the operation until the run ends.
class InterruptWatch {
  public:
    explicit InterruptWatch(DaProcessor::Backup& backup)
        : thread_([this, &backup] {
              std::unique_lock<std::mutex> hold(lock_);
              while (!done_) {
                  if (g_imageBackupInterrupted != 0) {
                      g_imageBackupInterrupted = 0;
                      backup.Cancel();
                  }
                  ended_.wait_for(hold, std::chrono::milliseconds(50));
              }
          }) {
        struct sigaction action {};
        action.sa_handler = ImageBackupInterrupt;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, nullptr);
        ::sigaction(SIGTERM, &action, nullptr);
    }
    ~InterruptWatch() {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            done_ = true;
        }
        ended_.notify_all();
        thread_.join();
    }
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

  private:
    std::mutex lock_;
    std::condition_variable ended_;
    bool done_ = false;
    std::thread thread_;
};

// create (append false) and append: the sources, by path, imaged as one new
// point by the engine's Backup operation, whose commit the disk kit carries
// out; the exit status.
int ImageBackupRun(const options& args, bool append) {
    imaging_inputs in;
    if (const int status = ReadImagingInputs(args, in); status != 0) {
        return status;
    }
    archive_lock lock;
    if (const int status = LockArchive(args, args.archive, true, lock); status != 0) {
        return status;
    }
    // Without --split, new volumes are cut as the archive's first ones were.
    const std::int64_t split =
        args.split != 0 ? args.split : append ? SplitSizeOf(args.archive) : 0;
    // The engine's warnings and errors go to standard error as it writes
    // them; its summary of the run (information) is not for the keyboard.
    Common::SetTraceLevel(Common::EventWarning);
    const Processor::AutoRef<ImageBackup> backup(new ImageBackup);
    if (!backup->StartComputer()) {
        std::fprintf(stderr, "qva: the engine's disk layer does not start\n");
        return kFailed;
    }
    const NamedImageTarget* target = backup->UseArchive(args.archive, split);
    for (const std::string& source : args.sources) {
        backup->AddSourceByStrid(Processor::String::fromUTF8(source));
    }
    backup->SetIncrementType(!append ? DaProcessor::ImageArchive::INCREMENT_FULL
                             : args.differential ? DaProcessor::ImageArchive::INCREMENT_DIFFERENTIAL
                                                 : DaProcessor::ImageArchive::INCREMENT_INCREMENTAL);
    // Levels 0-3 are the operation's compressions none to maximum (ids 0,
    // 1, 5, 11).
    backup->SetCompression(static_cast<DaProcessor::Backup::Compression>(args.image_level));
    backup->SetDescription(in.description);
    if (!in.password.isEmpty()) {
        backup->SetPassword(in.password);
    }
    Processor::WipeString(in.password);
    std::int32_t result = 1;
    bool prepared = false;
    const Processor::AutoRef<ImagingPercent> percent(new ImagingPercent);
    {
        const InterruptWatch watch(*backup);
        prepared = backup->Prepare(static_cast<ImagingPercent*>(percent));
        if (prepared) {
            result = backup->Execute(static_cast<ImagingPercent*>(percent));
        }
        percent->Clear();
        // Without a successful commit the builder goes here: an appender
        // cuts the archive back to what it was.
        backup->Done();
    }
    if (result == 0) {
        return 0;
    }
    if (!prepared) {
        if (target->WriteFailure().Code() != 0) {
            return Fail(args.archive, target->WriteFailure());
        }
        std::fprintf(stderr, "qva: %s: the archive is as it was%s\n", args.archive.c_str(),
                     append && args.password_file.empty()
                         ? " (an archive with a password needs --password-file)"
                         : "");
        return kFailed;
    }
    const Common::Error error = resizer::kit::LastImageBackupError();
    return Fail(args.archive, error.Code() != 0 || result != 2
                                  ? error
                                  : Common::Error(resizer::Error(resizer::ERR_Canceled)));
}

}  // namespace

int RunImageCreate(const options& args) {
    resizer::kit::RegisterDiskKit();
    resizer::kit::RegisterImageArchiveSeams();
    const int status = ImageBackupRun(args, false);
    if (DaIsStarted()) {
        DaCleanup();
    }
    return status;
}

int RunImageAppend(const options& args) {
    resizer::kit::RegisterDiskKit();
    resizer::kit::RegisterImageArchiveSeams();
    const int status = ImageBackupRun(args, true);
    if (DaIsStarted()) {
        DaCleanup();
    }
    return status;
}

}  // namespace qva
