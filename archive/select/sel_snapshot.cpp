// Moving a selection tree onto volume snapshots: each node's directory is
// replaced by the same directory inside the snapshot of its volume, so that
// the backup reads a frozen state. A node that cannot be moved stays on the
// live tree; the creator has told the user.
#include "archive/points/callbacks.h"
#include "archive/select/sel_node.h"

namespace Archive {

void SelectedDir::MakeSnapshot(const DirSnapshotCreator& creator, i_dir* snapshotDir,
                               unsigned partition) {
    if (!GetArchiverId().empty()) {
        return;  // an application archiver's subtree stays where it is
    }
    partition_ = partition;
    if (!full_path_.empty()) {
        unsigned volume = partition_;
        std::unique_ptr<i_dir> moved =
            creator.Snapshot(dir_.get(), snapshotDir, volume, name_.c_str(), true);
        partition_ = volume;
        if (moved != nullptr) {
            ForgetOrigin();
            dir_ = std::move(moved);
            (void)OriginalId();
        }
    }
    for (const ObjRef<SelNode>& child : children_) {
        if (partition_ != 0) {
            child->MakeSnapshot(creator, dir_.get(), partition_);
        } else {
            child->MakeSnapshot(creator, nullptr, 0);
        }
    }
}

void SelectedFile::MakeSnapshot(const DirSnapshotCreator& creator, i_dir* snapshotDir,
                                unsigned partition) {
    if (!GetArchiverId().empty()) {
        return;
    }
    StopBorrowing();  // the node may move to another directory
    partition_ = partition;
    const std::u16string name(FileName());
    std::unique_ptr<i_dir> target;
    if (snapshotDir != nullptr) {
        target.reset(Clone(snapshotDir));
    } else {
        unsigned volume = partition_;
        target = creator.Snapshot(GetDir(), volume, true);
        partition_ = volume;
    }
    if (target == nullptr || name.empty()) {
        return;
    }
    std::unique_ptr<i_dir::iterator> entry(target->GetIterator(name.c_str()));
    std::unique_ptr<file_identifier> id(entry != nullptr ? entry->GetIdentifier() : nullptr);
    if (id == nullptr) {
        return;  // not in the snapshot: the live entry stays
    }
    origin_.reset();
    id_.reset();
    dir_ = std::move(target);
    origin_ = std::move(entry);
    id_ = std::move(id);
}

}  // namespace Archive
