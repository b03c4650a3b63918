/*
 * Finds, for a live folder, the matching folder inside a snapshot of its volume. The volume id
 * comes from the engine; the snapshot root is mounted on first need and kept in a map by that id.
 * One Snapshot overload works out the folder's path below the top of its volume and looks it up
 * under the snapshot root. The other serves a walk down the tree, opening a child by name in its
 * parent's snapshot or starting at a new root when the volume changes. Callers receive directory
 * objects of their own, while the map keeps the roots.
 */
#include "processor/backup/snapshot_creator.h"

#include <string>

#include "archive/select/sel_dir.h"
#include "da_api/da_properties.h"
#include "da_api/da_property.h"
#include "da_api/mount_fs.h"
#include "processor/backup/messages.h"
#include "processor/diskadm/da_browser.h"

namespace DaProcessor {

namespace {

// Deep enough for any real tree; guards against a tree whose ".." loops.
constexpr int kMaxAncestors = 4096;

// A directory without a path gives an empty string, because building a string from null would be
// undefined.
std::u16string PathOf(i_dir* dir) {
    const file_char_t* path = dir->FullPath();
    return path != nullptr ? std::u16string(path) : std::u16string();
}

void WarnNoVolume(const std::u16string& path) {
    EmitMessage(Messages::kFailedToDeterminePartition, Processor::Variant(Processor::String(path)));
}

void WarnNoSnapshot(unsigned volume, const std::u16string& path) {
    EmitMessage(Messages::kFailedToMountPartition, Processor::Variant(volume),
                Processor::Variant(Processor::String(path)));
}

// The full path of the topmost ancestor of dir (dir included) on volume.
std::u16string PartitionRootPath(i_dir* dir, unsigned volume) {
    // The walk needs an object it can replace at each step, so it starts from a clone and leaves
    // the caller's dir alone.
    std::unique_ptr<i_dir> current(Clone(dir));
    if (current == nullptr) {
        dir->DiscardError();
        return PathOf(dir);
    }
    for (int depth = 0; depth < kMaxAncestors; ++depth) {
        std::unique_ptr<i_dir> parent(current->OpenDir(u".."));
        if (parent == nullptr) {
            current->DiscardError();
            break;
        }
        // The walk ends where the parent lies on another volume, as at a mounted folder, or where
        // ".." leads back to the same path, as at a root.
        if (GetPartition(parent.get()) != volume || PathOf(parent.get()) == PathOf(current.get()))
            break;
        current = std::move(parent);
    }
    return PathOf(current.get());
}

}  // namespace

// A null dir gives 0, the same answer as a directory on no volume, so callers test one value.
unsigned GetPartition(i_dir* dir) {
    if (dir == nullptr)
        return 0;
    // One section: nobody else's selection comes between find_dir and id,
    // and the caller's selections are given back.
    const CurrentSection section;
    (void)DaSetProperty(DAP_FIND_DIR, DirValue(dir));
    return static_cast<unsigned>(DaGetProperty(DAP_ID));
}

DirSnapshotCreatorImpl::~DirSnapshotCreatorImpl() = default;

// The result is borrowed from roots_ and must not be deleted. path serves the warning only.
i_dir* DirSnapshotCreatorImpl::Root(unsigned volume, const char16_t* path, bool report) const {
    const auto found = roots_.find(volume);
    if (found != roots_.end())
        return found->second.get();
    // A failed mount leaves no entry in the map, so the next folder on this volume tries again,
    // and warns again if report is set.
    std::unique_ptr<i_dir> root(MountAnyFileSystem.MountSnapshot(volume, true, container_));
    if (root == nullptr) {
        if (report)
            WarnNoSnapshot(volume, path);
        return nullptr;
    }
    return (roots_[volume] = std::move(root)).get();
}

// volume is an output here: it is set even when the snapshot fails, and is 0 when no volume was
// found.
std::unique_ptr<i_dir> DirSnapshotCreatorImpl::Snapshot(i_dir* dir, unsigned& volume,
                                                        bool report) const {
    const std::u16string path = PathOf(dir);
    volume = GetPartition(dir);
    if (volume == 0) {
        if (report)
            WarnNoVolume(path);
        return nullptr;
    }
    i_dir* root = Root(volume, path.c_str(), report);
    if (root == nullptr)
        return nullptr;
    const std::u16string top = PartitionRootPath(dir, volume);
    std::u16string relative = path.size() > top.size() ? path.substr(top.size()) : u"";
    while (!relative.empty() && root->IsPathSeparator(relative.front()))
        relative.erase(0, 1);
    // dir is the top of its volume. A clone is returned because the root itself must stay in the
    // map.
    if (relative.empty())
        return std::unique_ptr<i_dir>(Clone(root));
    std::unique_ptr<i_dir> holder;
    std::unique_ptr<file_identifier> id;
    if (!::Archive::FindInDirectory(root, relative.c_str(), &holder, &id)) {
        if (report)
            WarnNoSnapshot(volume, path);
        return nullptr;
    }
    // Without an id the lookup ended at a directory, which is holder itself; with one, the entry
    // still has to be opened inside holder.
    if (id == nullptr)
        return holder;
    std::unique_ptr<i_dir> opened(holder->OpenDir(id.get()));
    if (opened == nullptr) {
        holder->DiscardError();
        if (report)
            WarnNoSnapshot(volume, path);
    }
    return opened;
}

// volume goes in as the parent's volume and comes out as this folder's, ready to be passed on for
// its children. It becomes 0 when no volume is found.
std::unique_ptr<i_dir> DirSnapshotCreatorImpl::Snapshot(i_dir* dir, i_dir* parentSnapshot,
                                                        unsigned& volume, const char16_t* name,
                                                        bool report) const {
    const std::u16string path = PathOf(dir);
    const unsigned own = GetPartition(dir);
    if (own == 0) {
        if (report)
            WarnNoVolume(path);
        volume = 0;
        return nullptr;
    }
    // On the same volume the parent's snapshot is the only way in: when the parent has none, or
    // the name does not open, the result is null with no search from the root.
    if (own == volume) {
        std::unique_ptr<i_dir> opened;
        if (parentSnapshot != nullptr && name != nullptr) {
            opened.reset(parentSnapshot->OpenDir(name));
            if (opened == nullptr)
                parentSnapshot->DiscardError();
        }
        if (opened == nullptr && report)
            WarnNoSnapshot(own, path);
        return opened;
    }
    // The walk has crossed onto another volume, so dir is taken to be that volume's top and its
    // snapshot root stands for it.
    volume = own;
    i_dir* root = Root(own, path.c_str(), report);
    if (root == nullptr)
        return nullptr;
    return std::unique_ptr<i_dir>(Clone(root));
}

}  // namespace DaProcessor
