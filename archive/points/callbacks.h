// What the operations layer hands to the archive layer's activities, and what
// the selection tree asks of its caller.
//
//   Progress            the text of the current item, the whole percent, the
//                       bytes done and every item begun and finished
//   BackupCallback      Progress plus the error question of a backup
//   RestoreCallback     Progress plus the restore's questions: errors, renames
//                       that must wait, and the directory of an archiver's items
//   FileFilterer        which entries of a listed directory a selection takes
//   DirSnapshotCreator  the same directory inside a volume snapshot
//
// Progress is a virtual base of both callbacks, so one object can implement
// the two over a single sink. The callbacks are called on the activity's
// thread; the filterer and the snapshot creator on the thread that builds or
// walks the selection.
//
// Error questions are answered with an unsigned value: kAnswerStop ends the
// activity with the error, kAnswerSkip passes the item over (in a backup with
// its subtree), anything else tries the item again. Without a callback every
// question is answered kAnswerStop. ReadAnswer is that rule, for every
// activity that asks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/error.h"
#include "file/dir.h"
#include "file/dir_iterator.h"

class file_identifier;

namespace Archive {

inline constexpr unsigned kAnswerStop = 0;
inline constexpr unsigned kAnswerSkip = 2;

// What an activity does with the answer to an error question.
enum class ErrorAnswer { Stop, Skip, Retry };
constexpr ErrorAnswer ReadAnswer(unsigned answer) noexcept {
    if (answer == kAnswerStop) {
        return ErrorAnswer::Stop;
    }
    return answer == kAnswerSkip ? ErrorAnswer::Skip : ErrorAnswer::Retry;
}

class Progress {
  public:
    Progress() = default;
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    virtual ~Progress();

    // The text to show as the current file or directory.
    virtual void SetFileName(const std::u16string& name) = 0;
    // A whole percent, 0 to 100.
    virtual void SetProgress(unsigned percent) = 0;
    // The bytes done of the total the percent is computed from; sent with
    // every step of the work, not only when the percent changes, so keep it
    // cheap. Default: nothing.
    virtual void SetPosition(std::int64_t done, std::int64_t total);
    // Every item, unthrottled, for a caller that lists or counts them (the
    // file name above is throttled): the item the activity starts on, and
    // the item it finished (stored by a backup, handed to the writers by a
    // restore) with the bytes of its data. path: the item's path in the
    // point, "/" between components, so that a name holding any other
    // character stays one component. Defaults: nothing.
    virtual void ItemBegun(const std::u16string& path);
    virtual void ItemDone(const std::u16string& path, std::int64_t bytes);
};

class BackupCallback : public virtual Progress {
  public:
    // item: the directory and the entry that failed. Default: kAnswerStop.
    virtual unsigned OnError(const i_dir::dir_and_ident& item, const Common::Error& error);
};

class RestoreCallback : public virtual Progress {
  public:
    // Default: kAnswerStop.
    virtual unsigned OnError(o_dir* dir, const std::u16string& name, const Common::Error& error);
    // True when the callback takes over a rename that cannot be done now (it
    // happens later, outside the engine).
    virtual bool OnScheduleRename(rio_dir* dir, const std::u16string& from,
                                  const std::u16string& to) = 0;
    // The directory through which the items of an application archiver with
    // that id and version are restored; null (with the reason in error, when
    // given) when there is none.
    virtual std::unique_ptr<rio_dir> OnResolveRestorer(const std::string& archiverId,
                                                       unsigned major, unsigned minor,
                                                       Common::Error* error) = 0;
};

class FileFilterer {
  public:
    FileFilterer() = default;
    FileFilterer(const FileFilterer&) = delete;
    FileFilterer& operator=(const FileFilterer&) = delete;
    virtual ~FileFilterer();

    // partition: the volume snapshot the entry is on, 0 for the live tree.
    // True when the directory (self: its own iterator, may be null) is taken.
    virtual bool ResolveDir(unsigned partition, i_dir* dir, i_dir::iterator* self,
                            const std::u16string& fullPath, const std::u16string& name) const = 0;
    // True when the file (in dir, its identifier and iterator; dirPath the
    // path of dir) is taken.
    virtual bool ResolveFile(unsigned partition, i_dir* dir, const file_identifier* item,
                             i_dir::iterator* iterator, const std::u16string& dirPath) const = 0;
    // True when name matches mask. Default: false.
    virtual bool MatchMask(i_dir* dir, const std::u16string& name,
                           const std::u16string& mask) const;
};

// Both operations give a new directory owned by the caller, or null when no
// snapshot was made. report: the creator tells the user of its own failures.
class DirSnapshotCreator {
  public:
    DirSnapshotCreator() = default;
    DirSnapshotCreator(const DirSnapshotCreator&) = delete;
    DirSnapshotCreator& operator=(const DirSnapshotCreator&) = delete;
    virtual ~DirSnapshotCreator();

    // The live directory inside the snapshot of its volume; partition becomes
    // that volume's number (0 when it cannot be found).
    virtual std::unique_ptr<i_dir> Snapshot(i_dir* dir, unsigned& partition, bool report) const = 0;
    // partition holds the parent's volume on entry. When dir lies on that
    // volume: the entry name inside parentSnapshot (may be null); otherwise
    // the top of the snapshot of dir's own volume, with partition set to it.
    virtual std::unique_ptr<i_dir> Snapshot(i_dir* dir, i_dir* parentSnapshot, unsigned& partition,
                                            const char16_t* name, bool report) const = 0;
};

}  // namespace Archive
