// The mark a backup leaves while it holds a stopped container mounted for
// its snapshot, so that a mount whose node was killed can be undone later.
//
// The mount itself is the platform's ("qxctl mount"): it outlives the
// process that asked for it, and afterwards the container merely looks
// mounted, so the next backup would take it as mounted by someone else and
// leave it so. The mark is a file below the platform's lock folder
// ("N.snapmount") under an flock its maker holds from before the mount until
// after the unmount; the kernel drops the flock with its holder, killed or
// not. A mark nobody holds therefore names a mount whose maker is gone:
// UndoStale unmounts the container (only while it is still mounted and not
// running, so a container started since is left alone) and removes the mark.
// A mark whose unmount fails stays for the next try.
//
// Any thread may use these; a mark object belongs to one thread.
#pragma once

#include <string>
#include <vector>

namespace ContainerPlatform {

std::string SnapshotMountMarkPath(unsigned veid);

class SnapshotMountMark {
  public:
    SnapshotMountMark() = default;
    // Removes the mark when it is still held (see Release).
    ~SnapshotMountMark();
    SnapshotMountMark(const SnapshotMountMark&) = delete;
    SnapshotMountMark& operator=(const SnapshotMountMark&) = delete;

    // Makes and holds the mark of container veid, before mounting it. 0, or
    // an errno (EBUSY: a live holder has it).
    [[nodiscard]] int Take(unsigned veid);
    // After the unmount: removes the mark, then lets it go. keep: lets it go
    // and leaves the file (the unmount failed: a later undo retries it).
    void Release(bool keep = false);
    bool held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
    std::string path_;
};

enum class StaleMount {
    kNone,       // no mark, or one a live holder has
    kUnmounted,  // a gone holder's mount undone, its mark removed
    kDropped,    // a gone holder's mark removed; the container was not mounted (or runs now)
    kFailed,     // the mark could not be read or the unmount failed (*error says why)
};

// Undoes container veid's mount when its mark's holder is gone.
StaleMount UndoStaleSnapshotMount(unsigned veid, std::string* error);

// The same for every mark of the lock folder (a container node's start).
// Calls report(veid, outcome, error) for each mark that was not kNone.
template <class Report>
void UndoStaleSnapshotMounts(Report report);
// The numbers of the marks present now.
std::vector<unsigned> SnapshotMountMarks();

template <class Report>
void UndoStaleSnapshotMounts(Report report) {
    for (const unsigned veid : SnapshotMountMarks()) {
        std::string error;
        const StaleMount outcome = UndoStaleSnapshotMount(veid, &error);
        if (outcome != StaleMount::kNone)
            report(veid, outcome, error);
    }
}

}  // namespace ContainerPlatform
