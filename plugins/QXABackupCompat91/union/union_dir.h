// Several local folders seen as one read-only directory: the folders of a
// backup and of the backups it builds on, read as one archive directory.
//
// Opening a file by name asks the member folders in order and takes the
// first that holds it; when none does, the last member's error is handed
// over (and so reset in that member). That is all the union offers besides a
// few fixed answers: OpenDir, OpenDirOfFile and OpenRIODir give a copy that
// shares the members, DriveType is 131 (a local fixed drive), the path
// separator is "/". Every other operation, and every control request, is
// refused with 0x4000E, and no member is asked.
//
// The members are filled once, by openDirs, and never change; copies share
// them (a member goes with the last union holding it). Paths are local
// paths in the file-name encoding of this machine (file/unix/
// file_name_encoding.h), so any path, ASCII or not, names the folder it
// spells. A union is used by one thread at a time.
#pragma once

#include <memory>
#include <vector>

#include "file/dir.h"
#include "platform/agent/agent_types.h"

namespace QXA::Jqr91 {

class QXAUnionDir : public rio_dir {
  public:
    // An empty union; openDirs fills it.
    QXAUnionDir() = default;
    // Copies the error and shares the members.
    QXAUnionDir(const QXAUnionDir& other) = default;
    QXAUnionDir& operator=(const QXAUnionDir&) = delete;
    ~QXAUnionDir() override = default;

    // Opens each path as a local folder and adds it, in order. 0 when every
    // one was opened; -1 at the first that was not, which is logged (level 2)
    // and becomes the agent's last-error text; the paths after it are not
    // tried.
    int openDirs(const QXL::QXLStringList& paths);
    // The member folders, in order.
    const std::vector<std::shared_ptr<rio_dir>>& members() const noexcept { return members_; }

    // i_dir
    // The first member's file; success. None: null, the last member's error.
    ri_file* OpenI(const file_char_t* name, bool share) override;
    ri_file* OpenI(iterator* item, bool share) override;
    ri_file* OpenI(const file_identifier* item, bool share) override;
    // Success; a copy of this union (the name is not looked at).
    rio_dir* OpenDir(const file_char_t* name) override;
    rio_dir* OpenDir(iterator* item) override;
    rio_dir* OpenDir(const file_identifier* item) override;
    // As OpenDir; the path is left where it was.
    rio_dir* OpenDirOfFile(const file_char_t*& path) override;
    iterator* GetIterator() override;
    iterator* GetIterator(const file_char_t* name) override;
    iterator* GetIterator(const file_identifier* item) override;
    iterator* GetSelfIterator() override;
    const file_char_t* FullPath() override;
    dir_compare CompareDir(i_dir* other) override;
    int CompareIDs(const file_identifier* a, const file_identifier* b) override;
    // Success; FILE_TYPE_FIXED (131), as the local folders report.
    file_type DriveType() override;
    void GetDriveSize(file_off_t& total, file_off_t& free, file_off_t& available) override;
    void GetVolumeLabel(file_char_t* buffer, unsigned capacity) override;
    bool IsPathSeparator(const file_char_t c) const override;
    file_char_t PathSeparator() const override;
    bool IsNativePath() const override;
    void IOCTL(ioctl_argument& request) override;
    void EnableNotification(notification* listener) override;
    void ResumeNotification() override;
    const void* GetShellIDLIST(const file_identifier* item, bool flag) override;
    dir_and_ident ResolveShellIDLIST(const void* list) override;
    const void* GetShellObject() override;

    // rio_dir
    ro_file* OpenO(const file_char_t* name, bool share) override;
    ro_file* OpenO(iterator* item, bool share) override;
    ro_file* OpenO(const file_identifier* item, bool share) override;
    rio_file* OpenIO(const file_char_t* name, bool share) override;
    rio_file* OpenIO(iterator* item, bool share) override;
    rio_file* OpenIO(const file_identifier* item, bool share) override;
    rio_file* Create(const file_char_t* name, bool share,
                     const file_access_internals* access) override;

    // o_dir
    void Remove(const file_char_t* name) override;
    void Rename(const file_char_t* from, const file_char_t* to) override;
    void RenameNoReplace(const file_char_t* from, const file_char_t* to) override;
    void CreateDir(const file_char_t* name, const file_access_internals* access) override;
    void RemoveDir(const file_char_t* name) override;
    void SetAccessRights(const file_char_t* name, const file_access_internals* access) override;

  private:
    void Unsupported();
    // A copy sharing the members, with success; null when memory runs out.
    QXAUnionDir* Copy();

    std::vector<std::shared_ptr<rio_dir>> members_;
};

}  // namespace QXA::Jqr91
