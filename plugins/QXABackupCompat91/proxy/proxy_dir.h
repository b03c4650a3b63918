// The archive's directory on the container node: a directory that holds no
// files of its own and turns each operation an archive needs into a request
// of the node file channel, which the backup node carries out in the backup
// folders of the request (docs/node-file-channel.md, "The proxy directory").
//
// What it offers: OpenI (an "open", searched in the transfer's folders in
// order), Create and, through its unbuffered view (NCDR), CreateNoCache (a
// "create" in the transfer's own folder), Rename, GetSectorSize (0, or no
// answer, becomes 512) and DMNT. Answered here without a request: OpenDir,
// OpenDirOfFile and OpenRIODir give a new proxy directory on the same
// channel (names are not looked at: the backup node has one folder per
// transfer), Remove reports success (a failed backup's leftovers are the
// backup node's to roll back), DriveType is 132 (a remote drive), the path
// separator is "/". Everything else, and every control request but NCDR and
// DMNT, is refused with 0x4000E and sends nothing.
//
// File names travel as 8-bit text (proxy/proxy_names.h): a name holding a
// unit of 128 or above is refused with 0x40014 before anything is sent. An
// open or create whose reply carries neither a handle nor an error fails
// with 0x4000D ("reply without handle"): a file without a handle is no file.
//
// Every directory made from this one, and every file opened through them,
// shares its channel and the lock that keeps each exchange whole
// (proxy/proxy_link.h); the channel goes with its last holder. Objects that
// OpenI, Create, CreateNoCache, OpenDir and OpenDirOfFile return belong to
// the caller; the NCDR answer is this directory itself.
//
// The error follows the file layer's rules, with one difference the channel
// asks for: no operation looks at the error before it runs, and each one
// either sets it (success included) or leaves it, as its comment says.
#pragma once

#include "file/dir.h"
#include "platform/agent/channel_end.h"
#include "plugins/QXABackupCompat91/proxy/proxy_link.h"

namespace QXA::Jqr91 {

class QXAProxyRIOFile;

class QXAProxyDir : public rio_dir, public nocache_dir {
  public:
    // A proxy directory on the request's channel; sends nothing.
    explicit QXAProxyDir(QXL::QXLChannelEndSP channel);
    // Sends nothing; the backup node's files stay as they are.
    ~QXAProxyDir() override;

    // i_dir
    ri_file* OpenI(const file_char_t* name, bool share) override;
    ri_file* OpenI(iterator* item, bool share) override;
    ri_file* OpenI(const file_identifier* item, bool share) override;
    // Success; a new proxy directory on the same channel.
    rio_dir* OpenDir(const file_char_t* name) override;
    rio_dir* OpenDir(iterator* item) override;
    rio_dir* OpenDir(const file_identifier* item) override;
    // A new proxy directory; the path is left where it was (it is the file's
    // whole name inside that directory) and so is the error.
    rio_dir* OpenDirOfFile(const file_char_t*& path) override;
    iterator* GetIterator() override;
    iterator* GetIterator(const file_char_t* name) override;
    iterator* GetIterator(const file_identifier* item) override;
    iterator* GetSelfIterator() override;
    const file_char_t* FullPath() override;
    dir_compare CompareDir(i_dir* other) override;
    int CompareIDs(const file_identifier* a, const file_identifier* b) override;
    // Success; FILE_TYPE_REMOTE (132).
    file_type DriveType() override;
    void GetDriveSize(file_off_t& total, file_off_t& free, file_off_t& available) override;
    void GetVolumeLabel(file_char_t* buffer, unsigned capacity) override;
    // "/" alone; the error is left as it was.
    bool IsPathSeparator(const file_char_t c) const override;
    file_char_t PathSeparator() const override;
    bool IsNativePath() const override;
    // NCDR: this directory's unbuffered view, success; DMNT: to the backup
    // node's folder; any other tag: 0x4000E and a level-3 line.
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
    // A "create" (share and access are not used); the error is left as it
    // was on success.
    rio_file* Create(const file_char_t* name, bool share,
                     const file_access_internals* access) override;

    // o_dir
    // Success; nothing is sent and the file stays.
    void Remove(const file_char_t* name) override;
    // The backup node's answer becomes the error, whatever it is.
    void Rename(const file_char_t* from, const file_char_t* to) override;
    void CreateDir(const file_char_t* name, const file_access_internals* access) override;
    void RemoveDir(const file_char_t* name) override;
    void SetAccessRights(const file_char_t* name, const file_access_internals* access) override;

    // nocache_dir
    // As Create, and success on success.
    rio_file* CreateNoCache(const file_char_t* name) override;
    // The backup node's sector size; 512 when it gives none or no reply
    // comes (the error says which).
    unsigned GetSectorSize() override;

  private:
    explicit QXAProxyDir(QXAProxyLinkSP link);

    // The open or create of a new file: null with the error set on failure.
    rio_file* Remote(const file_char_t* name, bool create, bool flag);
    void Unsupported();

    QXAProxyLinkSP link_;
};

}  // namespace QXA::Jqr91
