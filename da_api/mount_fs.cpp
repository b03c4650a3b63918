/*
 * Opens the root directory of a partition found in the kit's model. Mount tries an installed
 * replacement first, then the registered image mount for a stored partition, and last the
 * directory at the mount point. MountSnapshot consults neither the replacement nor the counter,
 * and ties the snapshot's life to the root it returns. The two function pointers and the counter
 * are process-wide atomics, so setting them needs no lock.
 */
#include "da_api/mount_fs.h"

#include <atomic>
#include <new>
#include <optional>
#include <string>

#include "file/unix/posix_dir.h"
#include "platform/diskkit/kit_model.h"
#include "platform/diskkit/snapshot_volumes.h"

namespace {

std::atomic<MountFileSystemFunction::Replacement> g_replacement{nullptr};
std::atomic<std::uint64_t> g_count{0};
std::atomic<MountFileSystemFunction::ImageMount> g_image_mount{nullptr};

// The root of one snapshot: the snapshot ends with it.
class SnapshotRoot final : public posix_dir {
  public:
    SnapshotRoot(const std::string& path, std::uint32_t volume)
        : posix_dir(path), volume_(volume) {}
    ~SnapshotRoot() override { diskkit::EndSnapshot(volume_); }

  private:
    std::uint32_t volume_;
};

}  // namespace

const MountFileSystemFunction MountAnyFileSystem;

rio_dir* MountFileSystemFunction::Mount(std::uint32_t partition, bool snapshot) const {
    // Counted before any lookup, so replaced and failed mounts count too.
    g_count.fetch_add(1, std::memory_order_relaxed);
    // The acquire load pairs with the release store in Replace: what the installing thread wrote
    // beforehand is visible to the replacement.
    if (const Replacement replacement = g_replacement.load(std::memory_order_acquire))
        return replacement(partition, snapshot);
    const auto info = diskkit::Model().GetPartition(partition);
    if (!info.has_value())
        return nullptr;
    // A stored partition never falls through to its mount point; with no image mount registered it
    // answers null.
    if (info->image != diskkit::kNoPoint) {
        const ImageMount mount = g_image_mount.load(std::memory_order_acquire);
        return mount != nullptr ? mount(info->computer, info->image) : nullptr;
    }
    if (info->mount_point.empty())
        return nullptr;
    return new (std::nothrow) posix_dir(info->mount_point);
}

rio_dir* MountFileSystemFunction::MountSnapshot(std::uint32_t partition, bool,
                                                std::uint32_t container) const {
    const auto info = diskkit::Model().GetPartition(partition);
    const std::optional<std::string> root = diskkit::TakeSnapshot(
        partition, info.has_value() ? info->mount_point : std::string(), container);
    if (!root.has_value())
        return nullptr;
    auto* dir = new (std::nothrow) SnapshotRoot(*root, partition);
    // No root object exists whose destructor would end the snapshot, so it is ended here.
    if (dir == nullptr)
        diskkit::EndSnapshot(partition);
    return dir;
}

void MountFileSystemFunction::SetImageMount(ImageMount mount) {
    g_image_mount.store(mount, std::memory_order_release);
}

void MountFileSystemFunction::Replace(Replacement replacement) {
    g_replacement.store(replacement, std::memory_order_release);
}

std::uint64_t MountFileSystemFunction::Count() {
    return g_count.load(std::memory_order_relaxed);
}
