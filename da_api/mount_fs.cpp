#include "da_api/mount_fs.h"

#include <atomic>
#include <new>

#include "file/unix/posix_dir.h"
#include "platform/diskkit/kit_model.h"

namespace {

std::atomic<MountFileSystemFunction::Replacement> g_replacement{nullptr};
std::atomic<std::uint64_t> g_count{0};

}  // namespace

const MountFileSystemFunction MountAnyFileSystem;

rio_dir* MountFileSystemFunction::Mount(std::uint32_t partition, bool snapshot) const {
    g_count.fetch_add(1, std::memory_order_relaxed);
    if (const Replacement replacement = g_replacement.load(std::memory_order_acquire))
        return replacement(partition, snapshot);
    const auto info = diskkit::Model().GetPartition(partition);
    if (!info.has_value() || info->mount_point.empty())
        return nullptr;
    return new (std::nothrow) posix_dir(info->mount_point);
}

void MountFileSystemFunction::Replace(Replacement replacement) {
    g_replacement.store(replacement, std::memory_order_release);
}

std::uint64_t MountFileSystemFunction::Count() {
    return g_count.load(std::memory_order_relaxed);
}
