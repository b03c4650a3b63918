// The working half of one file-level restore: a process resolves the archive
// paths to restore and to leave out, opens (or creates) the destination,
// restores, and afterwards deals with restored files that could not replace
// a busy target.
//
// Why a process of its own: the restore operation is also an image archive
// and an engine batch; what one run needs (its resolved entries, the filter
// the selection asks, the busy targets it collected) lives and dies with the
// run. The operation makes one process per run, initialises it, runs it once
// and destroys it when the run is done.
//
// Two processes share this base: one restores out of a file archive through
// its reader, which does the restoring; the other copies out of the mounted
// partitions of an image through the archive layer's copy activity.
//
// Busy targets. A target the restore could not replace stays as it is; the
// restored copy waits under its temporary name. The process asks the user
// (through the run's messenger) to restart the machine: accepted, the
// renames are handed to the disk kit for the next start (the machine itself
// is never restarted here: the request is logged and refused); declined,
// the temporary files are removed and the run counts as cancelled.
//
// Threads: DoRestore runs on the operation's thread; Cancel may come from any
// other thread at any time. The owner serialises creation, Cancel and
// destruction.
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <string>

#include "archive/points/callbacks.h"
#include "archive/restore/tree_copy.h"
#include "common/error.h"
#include "common/mutex.h"
#include "file/dir.h"
#include "processor/backup/archive_types.h"
#include "processor/diskadm/da_operation.h"
#include "processor/gc/autoref.h"
#include "processor/process/progress.h"
#include "processor/utils/string.h"

namespace DaProcessor {

class FileBackupReader;

namespace RestoreTexts {
// {0} the destination.
inline constexpr char16_t kFailedCreateDestination[] =
    u"Failed to create destination folder: \"{0}\"";
inline constexpr char16_t kNothingToRestore[] = u"There is nothing to restore.";
inline constexpr char16_t kFailedToRestore[] = u"Unknown error during restoration.";
}  // namespace RestoreTexts

class FileRestoreProcess : public ::Archive::FileFilterer {
  public:
    // Takes a counted reference to the operation that owns the process.
    explicit FileRestoreProcess(Operation* operation);
    ~FileRestoreProcess() override;

    // Resolves the excluded paths under the contents, and opens the
    // destination: empty restores to the original location ("/" of the
    // machine tree); otherwise the folder, created when it is missing.
    // user and password are handed to the machine tree with the destination
    // when either is given, and are not kept.
    [[nodiscard]] virtual Common::Error Init(const Processor::String& destination,
                                             const Processor::String& user,
                                             const Processor::String& password,
                                             const Paths& paths, const Paths& excludedPaths,
                                             std::list<Processor::String> masks);
    // Restores once; success, FILE_CANCELED, FILE_NOT_FOUND ("There is
    // nothing to restore.") or the failure of the restore.
    [[nodiscard]] virtual Common::Error DoRestore(Processor::ProgressCommit* commit) = 0;
    virtual void Cancel() = 0;
    // No process asks for a restart of its own.
    virtual bool NeedReboot() const { return needReboot_; }
    // The user accepted the restart for renames over busy targets.
    virtual bool Rebooting() const { return needReboot_ || rebooting_; }

    // The selection's filter: excluded entries and names that match a mask
    // are left out (a directory with its subtree).
    bool ResolveDir(unsigned partition, i_dir* dir, i_dir::iterator* self,
                    const std::u16string& fullPath, const std::u16string& name) const override;
    bool ResolveFile(unsigned partition, i_dir* dir, const file_identifier* item,
                     i_dir::iterator* iterator, const std::u16string& dirPath) const override;
    // True when name matches one of the masks (case-folded, '\' literal;
    // one mask text may hold several, split by ',' or '|').
    bool MatchMask(const Processor::String& name, const i_dir* dir) const;
    using ::Archive::FileFilterer::MatchMask;

    // What the run collected: (temporary file, busy target), full paths.
    const SchedRenameList& Renames() const { return renames_; }

  protected:
    // After a successful restore: the busy targets, as the header says.
    [[nodiscard]] Common::Error _ScheduleRename(Processor::ProgressCommit* commit);
    // The selection of paths_ under root filtered by this process; null with
    // FILE_NOT_FOUND ("There is nothing to restore.") through error when
    // nothing of it was found.
    std::unique_ptr<i_dir> SelectPaths(i_dir* root, Common::Error& error) const;
    bool WholePoint() const;
    // A selection climbs from its entries to the top of the tree they lie
    // in, so over the contents' tree its one top entry is their root; the
    // restore matches a selection's names against the contents' top level,
    // so it gets the root's own listing instead. Other selections stay.
    static std::unique_ptr<i_dir> UnwrapRoot(std::unique_ptr<i_dir> selection, i_dir* root);

    std::unique_ptr<rio_dir> dir_;   // destination root
    std::unique_ptr<i_dir> root_;    // root of the archive contents
    Paths paths_;
    Paths excludedPaths_;
    std::list<Processor::String> masks_;
    std::list<DirAndIdent> excluded_;  // a file as (its dir, its id), a dir opened alone
    SchedRenameList renames_;
    std::atomic<bool> cancelled_{false};

  private:
    Processor::AutoRef<Operation> operation_;
    bool needReboot_ = false;
    bool rebooting_ = false;
};

// Restores out of a file archive; the reader is borrowed (the archive stream
// keeps it) and its current point is the one restored.
class FileRestoreProcessFromFileArchive final : public FileRestoreProcess {
  public:
    FileRestoreProcessFromFileArchive(FileBackupReader* reader, Operation* operation);

    [[nodiscard]] Common::Error DoRestore(Processor::ProgressCommit* commit) override;
    void Cancel() override;

  private:
    FileBackupReader* reader_;
};

// Copies out of the mounted partitions of an image; owns the contents and
// consumes them in its one run.
class FileRestoreProcessFromImage final : public FileRestoreProcess {
  public:
    FileRestoreProcessFromImage(Operation* operation, std::unique_ptr<i_dir> contents);
    ~FileRestoreProcessFromImage() override;

    [[nodiscard]] Common::Error DoRestore(Processor::ProgressCommit* commit) override;
    void Cancel() override;

    // The restore flags (file_imager.h), as the file-archive reader keeps them.
    void SetProcessSecurity(bool process);
    void SetIsOriginalLocation(bool original);
    void SetTouchRestored(bool touch);
    // 2 always overwrites, 1 keeps a target not older than the item, 0 never
    // overwrites; any other mode changes nothing.
    void SetOverwriteMode(unsigned mode);
    unsigned GetRestoreFlags() const { return flags_; }

  private:
    void Flag(unsigned bit, bool on) { flags_ = on ? flags_ | bit : flags_ & ~bit; }

    Mutex mutex_;  // guards copyOperation_
    std::unique_ptr<::Archive::Operation> copyOperation_;
    unsigned flags_ = 0;
};

}  // namespace DaProcessor
