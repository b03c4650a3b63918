// The working half of one file backup: the source selection turned into the
// tree the archive builder reads, the filter that tree consults, the
// snapshots it may be moved onto, and the one call that writes the point.
//
// The tree asks the filter about every folder and file as the builder walks
// it, so the masks and flags set after Init apply to the whole run. What the
// filter leaves out: hidden and system items (when asked), items whose name
// or path matches a mask, the excluded items of the selection, and the swap
// and hibernation files of other systems.
//
// Exclusions hold whether or not a volume has a snapshot: an excluded item
// is recorded where the tree will meet it, on the snapshot when its volume
// has one, else on the live directory with the volume the tree gives to
// what it backs up from the live volume.
//
// Used on the thread of the operation that owns it, except Cancel, which may
// come from any thread (the builder's own lock makes it safe). The operation
// creates, cancels and destroys it under its archive's lock.
#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include "archive/points/callbacks.h"
#include "common/error.h"
#include "file/dir.h"
#include "processor/backup/archive_types.h"
#include "processor/backup/file_imager.h"
#include "processor/backup/snapshot_creator.h"
#include "processor/file/file_selection.h"
#include "processor/process/progress.h"
#include "processor/utils/string.h"

namespace DaProcessor {

class FileBackupProcess final : public ::Archive::FileFilterer {
  public:
    // builder: the target archive's (not null, not owned). snapshotRoot:
    // resolve the selection under it and take no snapshots (not owned).
    // snapshotContainer: what the snapshot requests name as the frozen
    // container (0: none).
    FileBackupProcess(FileBackupBuilder* builder, i_dir* snapshotRoot, bool allowSnapshot,
                      std::uint32_t snapshotContainer = 0);
    ~FileBackupProcess() override;
    FileBackupProcess(const FileBackupProcess&) = delete;
    FileBackupProcess& operator=(const FileBackupProcess&) = delete;

    // Resolves the selection, builds the tree (on snapshots when allowed)
    // and places the excluded items. 0x40011 "There is nothing to backup."
    // when the selection names no file holder; 0x803F7 when a location
    // refuses the credentials an item carries.
    [[nodiscard]] Common::Error Init(Processor::FileSelection* selection,
                                     const Processor::String& name);
    // Appends: masks with a path separator after their first character
    // match paths, the others names.
    void SetMasks(const std::list<Processor::String>& masks);
    void SetExcludeHidden(bool exclude) { exclude_hidden_ = exclude; }
    void SetExcludeSystem(bool exclude) { exclude_system_ = exclude; }
    // Writes the point; the builder's error as it comes.
    [[nodiscard]] Common::Error Backup_(Processor::ProgressCommit* commit);
    void Cancel();

    bool ResolveDir(unsigned volume, i_dir* dir, i_dir::iterator* self,
                    const std::u16string& fullPath, const std::u16string& name) const override;
    bool ResolveFile(unsigned volume, i_dir* dir, const file_identifier* item,
                     i_dir::iterator* entry, const std::u16string& dirPath) const override;

    const std::list<Processor::String>& NameMasks() const { return name_masks_; }
    const std::list<Processor::String>& PathMasks() const { return path_masks_; }
    // The tree the builder reads; null before Init.
    i_dir* SelectedDir() const { return selected_dir_.get(); }
    const DirSnapshotCreatorImpl* Snapshooter() const { return snapshooter_.get(); }

  private:
    // One excluded item as the filter compares it: a folder itself, or the
    // folder holding a file with the file's identifier, and the volume
    // whose snapshot (0: none) the folder lies on. Owns both.
    struct excluded_entry {
        unsigned volume = 0;
        std::unique_ptr<i_dir> dir;
        std::unique_ptr<file_identifier> id;
    };

    [[nodiscard]] Common::Error ExtractFileIds(Processor::FileSelection* selection);
    bool ResolveFileNames(Processor::InterfaceIterator* items, std::list<DirAndIdent>& out,
                          Common::Error* error);
    void SnapshotExcluded();
    bool MatchMask(const std::u16string& text, const i_dir* dir) const;
    bool MatchCompositeMask(const std::u16string& text, const i_dir* dir) const;
    bool Attributes(i_dir::iterator* entry) const;

    i_dir* snapshot_root_;
    std::unique_ptr<rio_dir> machine_;  // the tree paths resolve in, without a root
    std::list<DirAndIdent> included_;
    std::list<DirAndIdent> excluded_;
    std::unique_ptr<DirSnapshotCreatorImpl> snapshooter_;
    std::unique_ptr<i_dir> selected_dir_;
    std::list<Processor::String> name_masks_;
    std::list<Processor::String> path_masks_;
    std::list<excluded_entry> excluded_entries_;
    FileBackupBuilder* builder_;
    bool exclude_hidden_ = false;
    bool exclude_system_ = false;
};

}  // namespace DaProcessor
