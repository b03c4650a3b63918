// The disk kit stand-in's volume snapshots, and the test table that makes
// folders volumes of their own.
//
// The real kit freezes a volume and hands out the root of a read-only copy
// that lasts as long as that root directory object. This machine's kit takes
// no real snapshots: a snapshot's root is the volume's mount point (live, not
// frozen) unless a test names a folder that stands for the frozen copy. What
// the stand-in does keep exactly is the bookkeeping an operation relies on:
// which volume a folder lies on, whether its snapshot succeeds (a failure
// switch per volume), one outcome per snapshot (raised to the engine as the
// kit's snapshot event on the thread that asked), and how many snapshots of a
// volume were taken and are still alive.
//
// Test volumes: a folder given to AddTestVolume becomes a volume of the local
// computer with an id of its own (from kFirstTestVolume), whatever device
// it lies on, so that two trees in one scratch folder can be two volumes.
// Folder paths are compared by their bytes (ASCII paths in the tests).
//
// Thread-safe: every call takes the table's own lock. The table lives until
// ReleaseSnapshotVolumes, which its user calls once when it is done with the
// kit for good (the engine, when its library unloads).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace diskkit {

inline constexpr std::uint32_t kFirstTestVolume = 0x10000;

// Makes folder (an absolute path, no trailing '/') a volume; answers its id.
std::uint32_t AddTestVolume(const std::string& folder);
// Forgets the volume with its switch, copy and counters.
void RemoveTestVolume(std::uint32_t volume);
// The test volume whose folder holds path (the deepest one); 0 when none.
std::uint32_t TestVolumeOfPath(std::string_view path);
// The folder of a test volume.
std::optional<std::string> TestVolumeFolder(std::uint32_t volume);

// Every snapshot of the volume fails while set (test volumes and the
// machine's own alike).
void SetSnapshotFailure(std::uint32_t volume, bool fail);
// The folder a snapshot of the volume opens instead of its mount point
// (empty: the mount point).
void SetFrozenCopy(std::uint32_t volume, const std::string& folder);

// What a snapshot of the volume opens: null when it fails, else the
// folder. Counts the snapshot and raises its outcome (RaiseSnapshot).
// container: the number of the container whose files were frozen for this
// snapshot (0: none). It comes with each request rather than from the
// process's environment, since several backups of one process take
// snapshots at once; the kit keeps the numbers it was asked with.
std::optional<std::string> TakeSnapshot(std::uint32_t volume, const std::string& mount_point,
                                        std::uint32_t container = 0);
// The container numbers of the volume's snapshot requests so far, in order.
std::vector<std::uint32_t> SnapshotContainers(std::uint32_t volume);
// Called when a snapshot's root directory goes.
void EndSnapshot(std::uint32_t volume);
// Snapshots of the volume taken so far, and those still alive.
std::uint32_t SnapshotsTaken(std::uint32_t volume);
std::uint32_t SnapshotsAlive(std::uint32_t volume);

// Frees the table: its volumes, switches, copies and counters. Only when no
// other thread uses it; a later call starts from an empty table.
void ReleaseSnapshotVolumes();

}  // namespace diskkit
