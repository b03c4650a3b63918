// The archive lister: read access to what a backup holds, for the selective
// restore of the container-node operators.
//
// A lister is opened once, on one point in time of a file archive (usually
// "private.qva" in a proxy directory over the node file channel), on the
// single partition of a partition-image archive, or on a snapshot of the
// local volume that holds a folder. Its root is then walked like a POSIX
// directory API (opendir, readdir, stat, reading files) and entries or whole
// subtrees are copied out with their type, owner, permissions and times.
//
// Why the paths and the copy-out are strict: everything the lister hands
// out comes from an archive or a snapshot, i.e. from outside. So
//  - a lister path resolves inside the opened root: "/" is the root, ".."
//    stops there, and no link is ever followed as a directory;
//  - every entry name must be one path component before it reaches the
//    local file system, and every item is created relative to a descriptor
//    of its opened parent folder, never following a link (an existing
//    non-folder in the way is removed first, metadata goes through the new
//    item's descriptor or with the no-follow calls);
//  - a hard link is made only to a file this lister created itself, still
//    the same file;
//  - getFileContents reads what is there, up to a bound, whatever size the
//    archive claims.
//
// Results and texts follow the agent's conventions: 0 or an agent code, the
// reason as the calling thread's last-error text (platform/agent/
// last_error.h) and a log line. One thread at a time uses a lister, its
// handles and its files; they must all be released before the lister.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "file/dir.h"
#include "file/dir_iterator.h"
#include "platform/agent/agent_types.h"

namespace QXA::Jqr91 {

using rio_dirSP = std::shared_ptr<rio_dir>;
class UniqueFd;

class QXABackupLister {
  public:
    // An open directory of the lister: owned by whoever receives it.
    struct OpenDirHandle {
        OpenDirHandle();
        ~OpenDirHandle();
        OpenDirHandle(const OpenDirHandle&) = delete;
        OpenDirHandle& operator=(const OpenDirHandle&) = delete;
        // Replaces the current entry (the old one is deleted).
        void setEntry(i_dir::iterator* next);

        ri_dir* dir = nullptr;              // owned
        i_dir::iterator* entry = nullptr;   // owned; null before the first readdir
    };

    // The largest entry getFileContents takes into memory.
    static constexpr std::size_t kMaxContentsBytes = 64u << 20;

    QXABackupLister();
    ~QXABackupLister();
    QXABackupLister(const QXABackupLister&) = delete;
    QXABackupLister& operator=(const QXABackupLister&) = delete;

    // ---- Opening (one of these, once) ----
    // Point index (1 the oldest; 0 or negative the newest) of the archive
    // at path inside dir (null: the local file system). 0 or -1.
    int openFileArchive(const std::string& path, rio_dir* dir, int index);
    // The partition of image index (negative: the last) of a
    // partition-image archive. 0 or -1.
    int openPartitionBackup(const std::string& path, rio_dir* dir, int index);
    // A snapshot of the local volume that holds the folder path. 0 or -1.
    int openSnapshot(const std::string& path);
    // One read-only directory over local folders, or empty.
    static rio_dirSP openDirStack(const QXL::QXLStringList& paths);
    // false: the root; true: the contents of a file archive. Null when empty;
    // the lister keeps it.
    ri_dir* getRootDir(bool contents);

    // ---- Browsing ----
    OpenDirHandle* opendir(const std::string& path);
    int readdir(OpenDirHandle* handle);
    int closedir(OpenDirHandle* handle);
    int stat(OpenDirHandle* handle, QXL::stat_t& st);
    int stat(const std::string& path, QXL::stat_t& st);
    OpenDirHandle* seekPath(const std::string& path);
    ri_file* openFile(OpenDirHandle* handle);
    ri_file* openFile(std::string path);
    unsigned int readFile(ri_file* file, void* buffer, unsigned int size);
    int seekFile(ri_file* file, QXL::qxloffset_t offset);
    void closeFile(ri_file* file);
    std::shared_ptr<char> getEA(OpenDirHandle* handle, unsigned int& size);
    int getFileContents(OpenDirHandle* handle, std::vector<char>& buffer);
    int getLinkTarget(OpenDirHandle* handle, std::string& target);
    char* getname(OpenDirHandle* handle);
    int convertFileType(int type) const;

    // ---- Copying out ----
    int copyFile(OpenDirHandle* handle, const std::string& destination);
    int copyDirectoryItem(OpenDirHandle* handle, const std::string& destination);
    int copyDirectory(OpenDirHandle* handle, const std::string& destination);
    int applyFileMetadata(OpenDirHandle* handle, const std::string& destination);

  private:
    struct Data;
    // The first copy of a multiply-linked archive inode: where it went and
    // which file it is (the link target must still be that file).
    struct LinkedCopy {
        std::string path;
        dev_t device = 0;
        ino_t inode = 0;
    };
    struct Place;  // an opened parent folder and one name in it

    // Copy-out below an opened parent folder (copy/*.cpp).
    int copyFileAt(OpenDirHandle* handle, const Place& place, UniqueFd& written);
    int linkToFirstCopy(const LinkedCopy& first, const Place& place);
    int copyItemAt(OpenDirHandle* handle, const Place& place);
    int copyContentsInto(OpenDirHandle* handle, int folder, const std::string& path);
    int applyMetadataAt(i_dir::iterator* entry, const Place& place, int fd);

    std::unique_ptr<Data> data;
    std::vector<char> name_buffer;
    std::map<std::uint64_t, LinkedCopy> hard_links;
};

}  // namespace QXA::Jqr91
