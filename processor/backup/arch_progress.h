// The one adapter through which the archive layer's activities (backup,
// restore, copy, verify, clone) report to an operation: progress goes into
// the operation's progress commit, errors become questions to the user
// through the commit's messenger, and the busy targets of a restore are
// collected for renaming later.
//
// An activity calls it on its own thread only; the adapter takes no lock.
// Without a commit, or without a messenger, nobody can be asked: every error
// stops the activity after it is raised as an error event.
#pragma once

#include <list>
#include <memory>
#include <string>

#include "archive/points/callbacks.h"
#include "common/error.h"
#include "processor/backup/archive_types.h"
#include "processor/gc/autoref.h"
#include "processor/process/progress.h"
#include "processor/utils/string.h"

namespace DaProcessor {

// The answers to an error question, as the archive layer reads them.
enum ErrorReply : unsigned {
    REPLY_STOP = 0,
    REPLY_RETRY = 1,
    REPLY_SKIP = 2,
};

class ArchProgress : public ::Archive::BackupCallback, public ::Archive::RestoreCallback {
  public:
    // commit and renames may be null; renames is borrowed.
    ArchProgress(Processor::ProgressCommit* commit, SchedRenameList* renames);

    void SetFileName(const std::u16string& name) override;
    // A whole percent, published per mille.
    void SetProgress(unsigned percent) override;

    unsigned OnError(const i_dir::dir_and_ident& item, const Common::Error& error) override;
    bool OnScheduleRename(rio_dir* dir, const std::u16string& from,
                          const std::u16string& to) override;
    std::unique_ptr<rio_dir> OnResolveRestorer(const std::string& archiverId, unsigned major,
                                               unsigned minor, Common::Error* error) override;
    unsigned OnError(o_dir* dir, const std::u16string& name, const Common::Error& error) override;

    // The one place that asks: caption, the error, advice (empty: the error's
    // own message), whether Retry is offered, and where an Ignore All answer
    // is recorded (null: not offered).
    unsigned ReportError(const Processor::String& caption, const Common::Error& error,
                         const Processor::String& advice, bool canRetry, bool* skipAll);

  private:
    Processor::AutoRef<Processor::ProgressCommit> commit_;
    SchedRenameList* renames_;
    bool skipAllSecurity_ = false;
};

// The advice shown with a backup error when processes hold the item open:
// the one locker by name, or the lockers quoted and joined by ", "; empty
// when there are none.
Processor::String FormatLockerAdvice(const std::list<std::u16string>& lockers);

// A new adapter, handed out as its restore side; the caller owns it.
std::unique_ptr<::Archive::RestoreCallback> CreateRestoreCallback(Processor::ProgressCommit* commit,
                                                                SchedRenameList* renames);

// Texts of the questions.
namespace ProgressTexts {
inline constexpr char16_t kDialogTitle[] = u"Error on Backup Operation";
inline constexpr char16_t kFailedToBackupFile[] = u"Failed to backup file or folder '{0}'.";
inline constexpr char16_t kFileLocked[] =
    u"This file or folder is locked by the following process:<endl/><vpad/>{0}<vpad/>Please "
    u"stop the process and click <bold>Retry</bold> to take another attempt to backup.";
inline constexpr char16_t kFileMultiLocked[] =
    u"This file or folder is locked by the following processes: {0}. Please stop the processes "
    u"and click <bold>Retry</bold> to take another attempt to backup.";
inline constexpr char16_t kFailedToCloneArchive[] =
    u"Failed to clone backup. Either the backup is corrupted or unable to write data.";
inline constexpr char16_t kFailedToRestoreFile[] = u"Failed to restore file or folder '{0}'.";
inline constexpr char16_t kCannotWriteSecurityInfo[] = u"Failed to modify permissions";
inline constexpr char16_t kCannotWriteSecurityInfoDesc[] =
    u"You are restricted from modifying permissions for created (restored) file or folder "
    u"\"{0}\".\nClick <bold>Ignore</bold> to create (restore) the file or folder with default "
    u"permissions. Click <bold>Ignore All</bold> to do it for all such the files (folders) "
    u"without further confirmations. Click <bold>Cancel</bold> to stop the restoration process.";
}  // namespace ProgressTexts

}  // namespace DaProcessor
