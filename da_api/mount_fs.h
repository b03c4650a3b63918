// Mounting a partition's file system: the disk kit's MountAnyFileSystem,
// which opens the root directory of the file system on a partition of its
// model. The restore's deferred renames go through it at a commit, and the
// drive letters of a mounted disk (processor/diskadm/part_mounter.h) open
// their partitions through it.
//
// The stand-in's partitions are mounted file systems of this machine: their
// root is the directory at the partition's mount point, opened as it is
// (read-write; the kit would mount a snapshot or an image read-only).
//
// The partitions of an image-archive computer are stored partitions: the
// code that opened the archive registers how they mount (read-only, always).
//
// The test side can put a function of its own in place of the mounting and
// count the mounts.
#pragma once

#include <cstdint>

class rio_dir;

class MountFileSystemFunction {
  public:
    // A new root directory of the partition's file system (the caller owns
    // it), or null when the partition is unknown. `snapshot`: mount a
    // snapshot of a live volume instead of the volume itself (the stand-in
    // takes no snapshots and mounts the volume).
    rio_dir* Mount(std::uint32_t partition, bool snapshot) const;

    // The root of a read-only snapshot of the live volume (the caller owns
    // it; the snapshot lasts as long as that object), or null when the
    // volume is unknown or its snapshot fails. Each call is one snapshot,
    // and its outcome is raised as the kit's snapshot event on the calling
    // thread. The stand-in's snapshot is the volume's mount point, or the
    // folder a test named as its frozen copy (platform/diskkit/
    // snapshot_volumes.h); `readOnly` is what the engine always asks for.
    // `container`: the container whose files were frozen for it (0: none),
    // handed to the kit with the request.
    rio_dir* MountSnapshot(std::uint32_t partition, bool readOnly,
                           std::uint32_t container = 0) const;

    // How a partition of an image-archive computer mounts: the root of the
    // file system of image `image` of that computer's archive (the caller
    // owns it), or null. Without one, such partitions do not mount.
    using ImageMount = rio_dir* (*)(std::uint32_t computer, std::uint32_t image);
    static void SetImageMount(ImageMount mount);

    // Test side. The function that mounts instead (null: the stand-in's own).
    using Replacement = rio_dir* (*)(std::uint32_t partition, bool snapshot);
    static void Replace(Replacement replacement);
    // How often Mount was called, for the whole process.
    static std::uint64_t Count();
};

extern const MountFileSystemFunction MountAnyFileSystem;
