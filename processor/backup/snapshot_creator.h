// Moves a backup's selection tree onto read-only snapshots of the volumes
// that hold it, one snapshot per volume however many sources lie on it.
//
// The tree asks while it is built (archive/points/callbacks.h): for each
// selected folder as it walks down, and for a file selected at the top with
// its folder. A folder on its parent's volume is found by name in the
// parent's snapshot; a folder on another volume starts at that volume's
// snapshot root. Whatever cannot be placed stays on the live volume, with a
// warning when the tree asks for one: a snapshot never fails the backup.
//
// A snapshot lasts as long as its root directory object, which the creator
// keeps: destroying the creator ends the snapshots. Which volume holds a
// directory is asked of the engine's process-wide property interface, each
// time as one short section under the engine-wide lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "archive/points/callbacks.h"
#include "file/dir.h"

namespace DaProcessor {

// The engine's id of the volume that holds dir; 0 when none.
unsigned GetPartition(i_dir* dir);

class DirSnapshotCreatorImpl final : public ::Archive::DirSnapshotCreator {
  public:
    // container: the container whose files were frozen for these snapshots
    // (0: none); each snapshot request carries it to the kit.
    explicit DirSnapshotCreatorImpl(std::uint32_t container = 0) : container_(container) {}
    ~DirSnapshotCreatorImpl() override;

    std::unique_ptr<i_dir> Snapshot(i_dir* dir, unsigned& volume, bool report) const override;
    std::unique_ptr<i_dir> Snapshot(i_dir* dir, i_dir* parentSnapshot, unsigned& volume,
                                    const char16_t* name, bool report) const override;
    // A snapshot of the volume exists.
    bool Snapshotted(unsigned volume) const { return roots_.count(volume) != 0; }

  private:
    // The volume's snapshot root, made on first use; null when it fails.
    i_dir* Root(unsigned volume, const char16_t* path, bool report) const;

    std::uint32_t container_;
    mutable std::map<unsigned, std::unique_ptr<i_dir>> roots_;
};

}  // namespace DaProcessor
