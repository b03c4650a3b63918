// The progress, cancel state and pending renames of a running restore or copy
// (archive/restore/restore_names.h has the temporary names).
//
// Why renames wait: a restore must not destroy what is in the target before
// it knows that the new data arrived whole. Items that could replace
// something are written under temporary names, and ScheduleRename records
// each; Commit renames them all over their final names once the run
// succeeded, Rollback removes them again when it was cancelled. The commit
// moves each old item aside before its replacement takes the name and
// removes the old items only when every rename is done, so a cancel during
// the commit puts every old item back. An old item whose removal fails stays
// under its aside name ("name~XXXXXXXX") beside its replacement; the run goes
// on, and a warning event names it (EVENT_REPLACED_ITEM_LEFT,
// archive/format/errors.h). When the target runs out of space,
// EnableImmediateRenaming renames what is pending at once (freeing the space
// of the replaced items) and every later item right after its restore. From
// then on nothing waits for a rollback: what was renamed keeps its name, what
// it replaced is gone, and new items are no longer recorded, so a later
// cancel leaves everything written so far in place.
//
// Durability: restored files are not flushed one by one on the restoring
// thread. A restorer that calls FlushOwnWork (on a target that can flush a
// folder, the FSDR request) gets file_durability::caller_flushes: its
// per-file restores hand each written file to the context's flusher
// (FlushSink, archive/restore/restore_flusher.h), which flushes the run's own
// files in batches on threads of its own while the run goes on, and the
// folders the run made (FlushFolder) as their entries are complete. Commit
// waits for the flusher before its first rename, so nothing takes its final
// name before its data is on the medium, and flushes every folder it renamed
// into after its last rename, so the renames are durable when Commit
// returns; a flush that fails fails the commit, which is then rolled back.
// No sync of the whole volume waits for anybody else's data. Without
// FlushOwnWork (the tree copy), a target that can sync its file system (the
// SYFS request) is synced once before the first rename and once after the
// last. A target that can neither is flushed file by file. In immediate
// renaming each rename waits for what was written before it.
//
// A run that fails is put back like a cancelled one: Finish rolls back what
// is pending (a commit that fails halfway first undoes its renames), so the
// target is as it was but for what immediate renaming carried out already.
//
// Work names: WorkName draws a fresh temporary name with the run's mark and
// first notes its folder in the run's journal (archive/restore/restore_journal.h),
// so that a run that is killed leaves nothing the next run cannot find;
// RemoveLeftovers, at a run's start, removes what killed runs left. A folder
// the run makes inside a folder that was there is made under a work name
// (kMadeFolder) and takes its name at the final commit, its contents under
// their own names inside it: nothing the run writes appears under a final
// name before the commit.
//
// Kinds: an item replaces an entry of another kind as it replaces a file. The
// commit swaps the two names in one step where the file system can
// (RenameExchange), else moves the old entry aside first (noted in the
// journal); an old folder is replaced only by a record that says so
// (kReplacesFolder), and removed with its contents once every rename is done.
// A symbolic link under the final name is replaced, never followed.
//
// Names: every recorded name must be one component of its directory
// (IsSafeFileNameComponent); other names are refused (FILE_CORRUPTED) before
// anything is recorded or touched.
//
// The context is used on the activity's thread; Cancel (of the Slider) may
// come from any thread and is read between renames. The total it shows
// progress against may be written by another thread (the copier's size
// calculator).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "archive/format/version.h"
#include "archive/points/callbacks.h"
#include "archive/points/slider.h"
#include "archive/restore/restore_flusher.h"
#include "archive/restore/restore_journal.h"
#include "common/error.h"
#include "file/dir.h"
#include "file/file_backup.h"

namespace Archive {

class RestoreContext : public Slider {
  public:
    // Capacity units that each pending rename adds to the total.
    static constexpr std::int64_t kRenameUnits = 1024;

    // dir is the target directory (owned, also the progress texts'
    // directory); callback may be null (no progress, every error stops).
    RestoreContext(const Version& version, std::unique_ptr<rio_dir> dir, RestoreCallback* callback,
                   const std::atomic<std::int64_t>& total);
    ~RestoreContext() override;

    // Names one record of ScheduleRename, to ask later where its item lies.
    using RecordId = std::uint64_t;
    // What a record stands for beside a plain item (flags of ScheduleRename).
    enum RecordKind : unsigned {
        // A folder this run made under a work name, its contents under their
        // own names in it: renamed at the final commit only (immediate
        // renaming leaves it, its contents may still be written), and removed
        // with its contents by a rollback.
        kMadeFolder = 1,
        // The item replaces a folder that stands under its final name: the
        // old folder is moved aside at the commit and removed with its
        // contents once every rename is done. Without it a folder found under
        // the final name is never replaced (FILE_ALREADY_EXIST).
        kReplacesFolder = 2,
    };

    // Removes what runs into this target that were killed left (their
    // journals); the number of work names removed. Called once, before the
    // run makes anything.
    std::size_t RemoveLeftovers();
    // A fresh temporary name for final in dir, with the run's mark, into
    // work; dir is noted in the run's journal first. A journal that cannot be
    // written fails the name (after one more try when a full disk switches
    // the run to immediate renaming).
    [[nodiscard]] Common::Error WorkName(rio_dir* dir, const std::u16string& final,
                                         std::u16string* work);

    // Records that from in dir is to be renamed to to at the commit (from ==
    // to: only removed by a rollback); in immediate renaming, renames at once.
    // position: the progress position at the start of the item. id, when
    // given, receives the record's id for PlacedName (the record is then kept
    // also when it is carried out at once).
    [[nodiscard]] Common::Error ScheduleRename(rio_dir* dir, const std::u16string& from,
                                               const std::u16string& to, std::int64_t position,
                                               RecordId* id = nullptr, unsigned kind = 0);
    // The name under which the item of record id lies in its directory now:
    // its name as scheduled until its rename is done, then the name it took
    // (also when immediate renaming did it, or when it went back after a
    // cancel). Empty for a record that a rollback removed.
    std::u16string PlacedName(RecordId id) const;
    // Renames everything pending now, and every later record at once.
    [[nodiscard]] Common::Error EnableImmediateRenaming();
    bool IsRenamingImmediately() const noexcept { return immediate_; }

    // Renames every pending record, last scheduled first. A cancel meanwhile
    // puts back what was replaced and rolls back: FILE_CANCELED; a failure
    // does the same and answers the failure. The journal goes.
    [[nodiscard]] Common::Error Commit();
    // Removes every pending temporary item, last scheduled first (a made
    // folder with its contents); items already renamed stay. The journal goes.
    [[nodiscard]] Common::Error Rollback();
    // Ends a run that stopped with error (0: it went through). A cancelled
    // run without another error is rolled back and gives FILE_CANCELED; a
    // failed one is rolled back and gives its error; a finished one is
    // committed.
    [[nodiscard]] Common::Error Finish(bool canceled, Common::Error error);

    // The callback's answer for the failure of name in dir (kAnswerStop
    // without a callback): 0 stop, 2 skip, others retry.
    unsigned ProcessError(o_dir* dir, const std::u16string& name, const Common::Error& error);
    // The file layer's question (security not written): the callback decides.
    Responce OnError(ErrorState state, const char16_t* name) override;
    // The directory through which an application archiver's items are
    // restored; null without a callback.
    std::unique_ptr<rio_dir> ResolveRestorer(const std::string& archiverId, Common::Error* error);

    // The run's durability becomes its own files' and folders' flushes
    // (caller_flushes) when the target can flush a folder. Called before the
    // first item is written.
    void FlushOwnWork();
    // Where the per-file restores hand their written files (null unless the
    // durability is caller_flushes).
    file_flush_sink* FlushSink() const noexcept { return flusher_.get(); }
    // The folder name of dir (empty: dir itself), made by the run, its
    // entries complete: flushed before the commit's renames.
    void FlushFolder(std::shared_ptr<rio_dir> dir, std::u16string name);

    rio_dir* GetDir() const noexcept { return dir_; }
    // How the per-file restores of this run make their data durable.
    file_durability Durability() const noexcept { return durability_; }
    // Records not carried out yet (neither renamed nor rolled back).
    std::size_t PendingRenames() const noexcept;

    // The removal of one old item, for the threads that remove them.
    using AsideJob = std::function<void()>;

  private:
    struct TempFileRec {
        std::u16string from;
        std::u16string to;  // empty: to is from (the item is only removed by a rollback)
        std::shared_ptr<rio_dir> dir;  // null once carried out for good
        std::int64_t position = 0;
        std::u16string placed;  // the name it took (to, or to with '_' for ':')
        std::u16string aside;   // where the item it replaced waits meanwhile
        unsigned kind = 0;      // RecordKind flags
        bool renamed = false;
        bool exchanged = false;     // the names were swapped: aside is from
        bool aside_folder = false;  // what waits aside is a folder
    };

    // final: the end of the run, made folders too; otherwise what immediate
    // renaming carries out.
    Common::Error DoCommit(bool final);
    // Renames the record's item over its final name, the old item aside.
    Common::Error ProcessTempFileRec(TempFileRec& record);
    // Moves target aside under a work name (noted in the journal first);
    // false with error.
    bool MoveAside(rio_dir* dir, const std::u16string& target, std::u16string& aside,
                   Common::Error& error);
    // Removes what waits aside for a record whose rename holds.
    void RemoveAside(TempFileRec& record);
    // The renamed records' old items are removed: the renames hold for good.
    void Finish(std::vector<TempFileRec*>& renamed);
    // The renamed records go back to their temporary names, the old items to
    // their names.
    void Undo(std::vector<TempFileRec*>& renamed);
    // Before a rename: the data the run wrote (its own files and folders, or
    // the whole volume) is on the medium.
    Common::Error FlushWritten();
    // After the renames: the folders renamed into (or the whole volume) are.
    Common::Error FlushRenames();
    // Syncs the target's file system when the per-file restores left it to us.
    Common::Error SyncTarget();
    // Notes dir as one a rename went into, flushed by FlushRenames.
    void NoteRenamedInto(const std::shared_ptr<rio_dir>& dir);
    // Removes what waits aside for the records, on a few threads when many.
    void RemoveAsides(const std::vector<TempFileRec*>& renamed);
    // Our own handle of dir, shared by the records of one directory.
    std::shared_ptr<rio_dir> Hold(rio_dir* dir);
    // Keeps a record carried out at once, for PlacedName; its id.
    RecordId Keep(TempFileRec record);

    Version version_;
    RestoreCallback* callback_;
    rio_dir* dir_;  // owned by the Slider
    // A deque: one record per restored item, never moved as the list grows.
    std::deque<TempFileRec> renames_;
    // The id of renames_' first record: ids stay unique across a rollback,
    // which empties the list.
    RecordId first_id_ = 0;
    rio_dir* last_dir_ = nullptr;
    std::shared_ptr<rio_dir> last_held_;
    bool immediate_ = false;
    bool no_exchange_ = false;  // the target's file system cannot swap names
    file_durability durability_ = file_durability::flush_each_file;
    std::unique_ptr<RestoreJournal> journal_;
    std::unique_ptr<RestoreFlusher> flusher_;  // with caller_flushes
    // Folders a rename went into, each once (by its path).
    std::vector<std::shared_ptr<rio_dir>> renamed_into_;
    std::set<std::u16string> renamed_paths_;
};

}  // namespace Archive
