// The file-archive builders: the first point of a new archive, and a point
// appended to an existing one.
#include <utility>

#include "archive/backup/backuper.h"
#include "archive/clone/cloner.h"
#include "archive/open/creator.h"
#include "file/file_error.h"
#include "processor/backup/activity_slot.h"
#include "processor/backup/arch_progress.h"
#include "processor/backup/file_imager.h"

namespace DaProcessor {

namespace {

// What both builders share: the file, the creation parameters, the archive
// object, the running activity, the description and the backup flags.
// Destroyed in reverse order: the description, the activity with its lock,
// the archive object, the parameters, the file.
template <class ArchiveObject, class File>
class FileBackupBuilderImpl : public FileBackupBuilder {
  public:
    explicit FileBackupBuilderImpl(std::unique_ptr<File> file) : file_(std::move(file)) {
        create_.level = ConvertCompressionLevel(NORMAL);
    }

    bool SetPassword(const char* text, unsigned length) override {
        create_.password = PasswordText(text, length);
        return true;
    }
    void SetCompressionLevel(unsigned choice) override {
        create_.level = ConvertCompressionLevel(choice);
    }
    void SetDescription(const Processor::String& text) override {
        description_ = std::u16string(text.view());
        if (archive_ != nullptr) {
            archive_->SetDescription(description_);
        }
    }
    void SetProcessSecurity(bool process) override { Flag(kBackupNoSecurity, !process); }
    void SetIgnoreEncryption(bool ignore) override { Flag(kBackupIgnoreEncryption, ignore); }
    Common::Error Close() override {
        if (file_->Good()) {
            file_->Flush();
        }
        return file_->Bad() ? file_->GetError() : Common::Error();
    }
    void Cancel() override { slot_.Cancel(); }
    unsigned GetCompressionLevel() const override { return create_.level; }
    unsigned GetBackupFlags() const override { return flags_; }
    // Gives the file up without closing it.
    std::unique_ptr<File> ReleaseFile() {
        archive_.reset();
        return std::move(file_);
    }

  protected:
    // Runs the backup of plan's point from source.
    Common::Error RunBackup(::Archive::BackupPlan& plan, i_dir* source,
                            Processor::ProgressCommit* commit) {
        ArchProgress progress(commit, nullptr);
        return slot_.Run([&](Common::Error&) -> std::unique_ptr<::Archive::Operation> {
            return ::Archive::CreateBackuper(plan, source, flags_, static_cast<::Archive::BackupCallback*>(&progress));
        });
    }

    std::unique_ptr<File> file_;
    ::Archive::CreateStruct create_;
    std::unique_ptr<ArchiveObject> archive_;
    ActivitySlot slot_;
    std::u16string description_;
    unsigned flags_ = 0;

  private:
    void Flag(unsigned bit, bool on) { flags_ = on ? flags_ | bit : flags_ & ~bit; }
};

// The first, full point of a new archive.
class SimpleFileBackupBuilder final : public FileBackupBuilderImpl<::Archive::CreatorImpl, o_file> {
  public:
    using FileBackupBuilderImpl::FileBackupBuilderImpl;

    Common::Error Write(i_dir* source, Processor::ProgressCommit* commit) override {
        if (source == nullptr) {
            return Common::Error(LINE_TAG, FILE_BACKUP_ERROR);
        }
        Common::Error error;
        archive_ = ::Archive::Create(file_.get(), create_, &error);
        if (error.Code() == 0) {
            archive_->SetDescription(description_);
            ::Archive::BackupPlan plan = archive_->PrepareBackup();
            error = RunBackup(plan, source, commit);
        }
        archive_.reset();
        return error;
    }

    Common::Error Clone(::Archive::EssenceImpl* source, std::vector<unsigned> points,
                        Processor::ProgressCommit* commit) override {
        if (source == nullptr) {
            return Common::Error(LINE_TAG, FILE_BACKUP_ERROR);
        }
        ArchProgress progress(commit, nullptr);
        return slot_.Run([&](Common::Error&) {
            return ::Archive::GetCloneOperation(source->GetDepository(), source->GetInput(), *file_,
                                              create_, points, static_cast<::Archive::BackupCallback*>(&progress), 0);
        });
    }
};

// A point appended to an existing archive.
class FileBackupIncrementalBuilder final
    : public FileBackupBuilderImpl<::Archive::ArchiverImpl, rio_file> {
  public:
    FileBackupIncrementalBuilder(std::unique_ptr<rio_file> file, ::Archive::IncrementType type)
        : FileBackupBuilderImpl(std::move(file)), type_(type) {}

    // Opens the archive for appending when it is not open; the outcome.
    Common::Error EnsureArchive() {
        if (archive_ == nullptr) {
            archive_ = ::Archive::Append(file_.get(), create_, type_, &last_error_);
            if (archive_ != nullptr) {
                archive_->SetDescription(description_);
            } else if (last_error_.Code() == 0) {
                last_error_ = Common::Error(LINE_TAG, FILE_CORRUPTED);
            }
        }
        return last_error_;
    }

    bool SetPassword(const char* text, unsigned length) override {
        create_.password = PasswordText(text, length);
        return archive_ != nullptr && archive_->SetPassword(create_.password);
    }

    Common::Error Write(i_dir* source, Processor::ProgressCommit* commit) override {
        if (source == nullptr) {
            return Common::Error(LINE_TAG, FILE_BACKUP_ERROR);
        }
        // The archive was opened when the builder was made, before the caller
        // chose the compression and the password: open it again with them,
        // so that the new point's title records what was asked for.
        archive_.reset();
        last_error_ = Common::Error();
        if (last_error_ = EnsureArchive(); last_error_.Code() != 0) {
            return last_error_;
        }
        // A wrong password leaves the archive locked: PrepareBackup refuses.
        if (!create_.password.empty()) {
            archive_->SetPassword(create_.password);
        }
        ::Archive::BackupPlan plan;
        last_error_ = archive_->PrepareBackup(plan);
        if (last_error_.Code() == 0) {
            last_error_ = RunBackup(plan, source, commit);
        }
        return last_error_;
    }

    // Points are cloned into new archives only.
    Common::Error Clone(::Archive::EssenceImpl*, std::vector<unsigned>,
                        Processor::ProgressCommit*) override {
        return Common::Error(LINE_TAG, FILE_BACKUP_ERROR);
    }

  private:
    ::Archive::IncrementType type_;
    Common::Error last_error_;
};

}  // namespace

std::u16string PasswordText(const char* text, unsigned length) {
    std::u16string password;
    if (text != nullptr) {
        password.reserve(length);
        for (unsigned at = 0; at < length; ++at) {
            password.push_back(static_cast<unsigned char>(text[at]));
        }
    }
    return password;
}

unsigned FileBackupBuilder::ConvertCompressionLevel(unsigned choice) {
    switch (choice) {
        case NONE:
            return 0;
        case NORMAL:
            return 2;
        case HIGH:
            return 4;
        case MAXIMUM:
            return 10;
        default:
            return 2;
    }
}

std::unique_ptr<FileBackupBuilder> CreateFileBackupBuilder(ArchiveOutput& output, unsigned type,
                                                           Common::Error& error) {
    if (type == 0) {
        if (output.created == nullptr) {
            error = Common::Error(LINE_TAG, FILE_UNSUPPORTED);
            return nullptr;
        }
        return std::make_unique<SimpleFileBackupBuilder>(std::move(output.created));
    }
    if (output.appended == nullptr) {
        error = Common::Error(LINE_TAG, FILE_UNSUPPORTED);
        return nullptr;
    }
    auto builder = std::make_unique<FileBackupIncrementalBuilder>(
        std::move(output.appended), type == 2 ? ::Archive::DIFFERENTIAL : ::Archive::INCREMENTAL);
    error = builder->EnsureArchive();
    if (error.Code() != 0) {
        output.appended = builder->ReleaseFile();
        return nullptr;
    }
    return builder;
}

}  // namespace DaProcessor
