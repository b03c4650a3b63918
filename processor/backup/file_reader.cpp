// The file-archive reader: the points of an opened archive, and the restore,
// check and cloning activities run over it.
#include <utility>

#include "archive/browse/verifier.h"
#include "archive/open/essence.h"
#include "file/file_error.h"
#include "processor/backup/activity_slot.h"
#include "processor/backup/arch_progress.h"
#include "processor/backup/file_imager.h"
#include "processor/backup/file_pits.h"
#include "processor/backup/utils.h"

namespace DaProcessor {

namespace {

// The check of the whole archive as an activity of the slot.
class VerifyActivity final : public ::Archive::Operation {
  public:
    // Turns the verifier's position and size into a percentage: 50 of 200 reports 25, and a
    // position at or past the end reports 100. A size of 0 is skipped, which also avoids dividing
    // by it. The callback keeps the progress pointer, so that object must outlive the activity.
    VerifyActivity(ri_file& file, ::Archive::Progress* progress)
        : verifier_(file, [progress](std::int64_t position, std::int64_t size) {
              if (size > 0 && position >= 0) {
                  progress->SetProgress(
                      static_cast<unsigned>(position >= size ? 100 : position * 100 / size));
              }
          }) {}

    ::Archive::Error Execute() override { return verifier_.Execute(); }
    void Cancel() override { verifier_.Cancel(); }

  private:
    ::Archive::Verifier verifier_;
};

// Keeps one archive object open over the file for listing and restoring. Restores and checks run
// as activities in this object's slot; a clone runs in the target builder's slot, so the reader
// only remembers which builder to cancel.
class FileBackupReaderImpl final : public FileBackupReader {
  public:
    // Only stores the file. EnsureArchive must succeed before the reader is handed out, as
    // FileBackupReader::Create sees to, because Read uses archive_ without testing it.
    explicit FileBackupReaderImpl(std::unique_ptr<ri_file> file) : file_(std::move(file)) {}

    // Opens the archive once; success when it is open.
    Common::Error EnsureArchive() {
        Common::Locker<Mutex> hold(slot_.Lock());
        if (archive_ != nullptr) {
            return Common::Error();
        }
        Common::Error error;
        archive_ = ::Archive::Open(file_.get(), &error);
        // A null archive without a reason still has to count as a failure, or Create would hand
        // out a reader with nothing open.
        if (archive_ == nullptr && error.Code() == 0) {
            error = Common::Error(LINE_TAG, FILE_CORRUPTED);
        }
        return error;
    }

    bool SetPassword(const char* text, unsigned length) override {
        // Remembered whether or not it matches, because Clone opens a second archive object that
        // must be unlocked again.
        password_ = PasswordText(text, length);
        return archive_ != nullptr && archive_->SetPassword(password_);
    }

    Common::Error Read(rio_dir* destination, Processor::ProgressCommit* commit, i_dir* selection,
                       SchedRenameList* renames) override {
        if (destination == nullptr) {
            return Common::Error(LINE_TAG, FILE_RESTORE_ERROR);
        }
        ArchProgress progress(commit, renames);
        const unsigned count = GetPitCount();
        // current_ is an index from 0, and -1 means the newest, worked out on each call: with 5
        // points, -1 gives 4.
        const unsigned index = current_ < 0 ? count - 1 : static_cast<unsigned>(current_);
        return slot_.Run([&](Common::Error& error) {
            return archive_->Restore(index, destination, flags_, selection,
                                     static_cast<::Archive::RestoreCallback*>(&progress), error);
        });
    }

    Common::Error Clone(FileBackupBuilder* target, std::vector<unsigned> points,
                        Processor::ProgressCommit* commit) override {
        if (target == nullptr) {
            return Common::Error(LINE_TAG, FILE_BACKUP_ERROR);
        }
        // A clone edits the point headers it moves, after which they describe
        // the new archive: it works on an archive of its own over the same
        // file, so that this reader still reads its own points afterwards.
        Common::Error error;
        std::unique_ptr<::Archive::EssenceImpl> source = ::Archive::Open(file_.get(), &error);
        if (source == nullptr) {
            return error.Code() != 0 ? error : Common::Error(LINE_TAG, FILE_CORRUPTED);
        }
        // The second archive object has its own access state, so unlocking archive_ does not help
        // here. The remembered password is tried only when access is not already granted.
        if (!source->IsAccessGranted() && !source->SetPassword(password_)) {
            return Common::Error(LINE_TAG, FILE_ACCESS_DENIED);
        }
        {
            // The target is published under the lock that Cancel takes. The lock is let go before
            // the clone starts, as otherwise Cancel would wait until the whole run was over.
            Common::Locker<Mutex> hold(slot_.Lock());
            cloning_ = target;
        }
        error = target->Clone(source.get(), std::move(points), commit);
        // Once this is cleared under the lock, Cancel can no longer reach the target, and the
        // caller may destroy it after the return.
        Common::Locker<Mutex> hold(slot_.Lock());
        cloning_ = nullptr;
        return error;
    }

    // Reads the file through a verifier of its own, not through archive_. The progress object
    // lives on this stack frame, which lasts until Run returns.
    Common::Error Verify(Processor::ProgressCommit* commit) const override {
        ArchProgress progress(commit, nullptr);
        return slot_.Run([&](Common::Error&) -> std::unique_ptr<::Archive::Operation> {
            return std::make_unique<VerifyActivity>(*file_, static_cast<::Archive::BackupCallback*>(&progress));
        });
    }

    void Cancel() override {
        // Held over both steps, so that a finishing Clone cannot clear cloning_, and its caller
        // destroy the builder, between the test and the call.
        Common::Locker<Mutex> hold(slot_.Lock());
        slot_.Cancel();
        if (cloning_ != nullptr) {
            cloning_->Cancel();
        }
    }

    // The flag is the reverse of the argument: true clears kRestoreNoSecurity. As flags_ starts at
    // 0, security is processed unless this is called with false.
    void SetProcessSecurity(bool process) override { Flag(kRestoreNoSecurity, !process); }
    void SetIsOriginalLocation(bool original) override { Flag(kRestoreToOrigin, original); }
    void SetTouchRestored(bool touch) override { Flag(kRestoreTouch, touch); }
    void SetOverwriteMode(unsigned mode) override { flags_ = WithOverwriteMode(flags_, mode); }
    unsigned GetRestoreFlags() const override { return flags_; }

    // Turns a number from 1 into an index from 0: 3 becomes 2, and 0 becomes -1, the newest.
    void SetCurrentPit(unsigned number) override { current_ = static_cast<int>(number) - 1; }

    Processor::String GetDescription(unsigned number) override {
        const ::Archive::Pit* pit = Find(number);
        return pit != nullptr ? Processor::String(std::u16string_view(pit->GetDescription()))
                              : Processor::String();
    }
    std::unique_ptr<ri_dir> GetDir(unsigned number) override {
        if (Find(number) == nullptr) {
            return nullptr;
        }
        std::unique_ptr<ri_dir> dir;
        // Find has shown that the point exists, so the resolved number is at least 1 and the
        // subtraction cannot wrap. The reason for a failed open is dropped; the caller has only
        // the returned pointer to go by.
        archive_->OpenPointDir(Resolve(number) - 1, &dir).DiscardError();
        return dir;
    }
    std::unique_ptr<ri_dir> GetDir() override {
        // Undoes the shift of SetCurrentPit: -1 becomes 0, which GetDir(number) takes as the
        // newest.
        return GetDir(static_cast<unsigned>(current_ + 1));
    }
    unsigned GetPitCount() const override {
        unsigned count = 0;
        if (archive_ == nullptr || archive_->GetPitNumber(&count).Code() != 0) {
            return 0;
        }
        return count;
    }
    // In milliseconds, unlike the items of GetPitIterator, which answer seconds.
    std::int64_t GetPitTime(unsigned number) const override {
        const ::Archive::Pit* pit = Find(number);
        return pit != nullptr ? pit->GetTime() : 0;
    }
    PitGuid GetPitID(unsigned number) const override {
        const ::Archive::Pit* pit = Find(number);
        return pit != nullptr ? pit->GetID() : PitGuid();
    }
    int GetPitType(unsigned number) const override {
        const ::Archive::Pit* pit = Find(number);
        return pit != nullptr ? PitTypeOf(pit->GetIncrementType()) : -1;
    }
    std::unique_ptr<Processor::Browser::Iterator> GetPitIterator() const override {
        return CreateFileArchivePitIterator(archive_.get());
    }

    ::Archive::EssenceImpl* GetArchive() const override { return archive_.get(); }
    std::unique_ptr<ri_file> ReleaseStream() override {
        // The archive was opened over the raw file pointer, so it goes before the file is given
        // away. Afterwards the point queries answer as for an archive without points, but Read,
        // Clone and Verify must not be called.
        archive_.reset();
        return std::move(file_);
    }

  private:
    void Flag(unsigned bit, bool on) { flags_ = on ? flags_ | bit : flags_ & ~bit; }
    // With 5 points, 0 becomes 5. Other numbers pass unchanged, even beyond the count, which
    // leaves it to GetPit to refuse them.
    unsigned Resolve(unsigned number) const { return number == 0 ? GetPitCount() : number; }
    // The archive layer's point of that number; null when there is none.
    const ::Archive::Pit* Find(unsigned number) const {
        const unsigned resolved = Resolve(number);
        // A resolved 0 means no points or a locked archive; without this test, the subtraction
        // below would wrap to a huge index.
        if (archive_ == nullptr || resolved == 0) {
            return nullptr;
        }
        const ::Archive::Pit* pit = nullptr;
        if (archive_->GetPit(resolved - 1, pit).Code() != 0) {
            return nullptr;
        }
        return pit;
    }

    // Destroyed in reverse: the lock and any activity, the archive, the file.
    std::unique_ptr<ri_file> file_;
    std::unique_ptr<::Archive::EssenceImpl> archive_;
    // Mutable because Verify is const yet has to store and run an activity.
    mutable ActivitySlot slot_;
    // Not owned; read and written under the slot's lock.
    FileBackupBuilder* cloning_ = nullptr;  // the target of a running Clone
    std::u16string password_;
    int current_ = -1;
    unsigned flags_ = 0;
};

}  // namespace

unsigned FileBackupReader::FindPitIndex(const PitGuid& id) const {
    // Counts down so that the newest match wins: if points 2 and 4 share the identifier, the
    // answer is 4. It stops before 0, which would mean the newest point again.
    for (unsigned number = GetPitCount(); number > 0; --number) {
        if (GetPitID(number) == id) {
            return number;
        }
    }
    return 0;
}

unsigned FileBackupReader::FindPitId(long time) const {
    const unsigned count = GetPitCount();
    for (unsigned number = 1; number <= count; ++number) {
        // Cuts milliseconds to whole seconds: points made at 5200 and 5900 both match time 5, and
        // the lower number is returned.
        if (GetPitTime(number) / 1000 == time) {
            return number;
        }
    }
    return 0;
}

// On success file is left null and reader, which must not be null, receives the object. On failure
// reader is left untouched.
Common::Error FileBackupReader::Create(std::unique_ptr<ri_file>& file,
                                       std::unique_ptr<FileBackupReader>* reader) {
    if (file == nullptr) {
        return Common::Error(LINE_TAG, FILE_OPEN_ERROR);
    }
    auto made = std::make_unique<FileBackupReaderImpl>(std::move(file));
    const Common::Error error = made->EnsureArchive();
    if (error.Code() != 0) {
        // The file was moved into the new object, so it is taken back before that object is
        // destroyed with it.
        file = made->ReleaseStream();
        return error;
    }
    *reader = std::move(made);
    return Common::Error();
}

// For callers that need only a reader or null: the error goes to the log, and Create has already
// put the file back.
std::unique_ptr<FileBackupReader> CreateFileBackupReader(std::unique_ptr<ri_file>& file) {
    std::unique_ptr<FileBackupReader> reader;
    const Common::Error error = FileBackupReader::Create(file, &reader);
    if (error.Code() != 0) {
        LogError(error, Processor::String());
        return nullptr;
    }
    return reader;
}

}  // namespace DaProcessor
