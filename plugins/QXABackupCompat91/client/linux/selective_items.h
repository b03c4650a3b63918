// The item operations of a selective restore: one item of a backup (an
// iterator of the archive point's contents) recreated inside a container,
// with its data, owner, mode and time. Regular files, directories with their
// entries, symbolic and hard links, device nodes, FIFOs and sockets, and the
// container file system's own items: magic links and files (created with
// the platform's `create_mfile`), links into the node's template cache
// (restored as regular files from the template copy in the archive),
// copy-on-written magic links (the data at the copy-on-write path in the
// archive) and magic directories with their index "._qxlnk_." (or a
// copy-on-write directory made with `create_cowdir`).
//
// Why everything goes through descriptors: the container may be running
// while its files are restored, and what the archive says (names, link
// targets, index entries) is outside input. So no host path is ever built
// by text and handed to the system. Each item's folder is opened beneath
// the container root (client/linux/in_root_fs.h: a link on the way is
// followed as the container would follow it, ".." stops at the root), and
// the item is made relative to that descriptor without following a link
// at its own name: an existing non-folder there is removed (never its
// target), the new item is created exclusively, and owner, mode and times
// go through the new item's own descriptor or the no-follow calls. A name
// that someone takes between the removal and the creation fails the item;
// it is never written through. An entry name from the archive that is not
// one path component fails the item. A template file named by a magic
// directory's index is looked up beneath the node's template directory
// only; a target that leaves it fails as "Unable to get magic file '%s'
// info".
//
// Results follow the agent's conventions: 0 restored; -1 failed (the
// calling thread's last-error text says why); -3 cancelled ("Request was
// cancelled"; no attributes are set then); -11 an item type that cannot be
// restored (type 6, or a folder kind other than 128), nothing created;
// 2503 created, but its data, owner, mode or times failed, or a hard link
// failed; another non-zero value is the code of `create_mfile`. Nothing
// created is removed again when a later step fails; a failure inside a
// directory ends that directory at once.
//
// One object per request (or per call of the walk), used on the request's
// thread. The hard-link map is the caller's and outlives the object: two
// names of one inode restored by two calls still end as one inode.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "file/dir.h"
#include "file/dir_iterator.h"

namespace QXA::Jqr91 {

class InRootTree;

// The archive's inode id of a hard-linked file -> the container path
// (canonical, absolute) of the first name restored with it.
using SelectiveHardLinkMap = std::map<std::uint64_t, std::string>;

// What the selective restore's prototype holds and the item operations use.
struct SelectiveItemSetup {
    // The contents root of the opened point in time (the lister's
    // getRootDir(true)); borrowed, alive while the object is used. Every
    // archive read (copy-on-write data, template copies) goes through it.
    ri_dir* archiveRoot = nullptr;
    // The bind-mounted container root on the host, ending in "/". Items are
    // made beneath it only.
    std::string veRoot;
    // The node's template directory on the host (index entries' owner, mode
    // and times come from the file a target names beneath it).
    std::string templateDir;
    // The template path the backup recorded (tag 1226): where the template
    // cache's copies lie in the archive.
    std::string backedUpTemplatePath;
    // The container root the backup recorded (tag 1549, ending in "/root"):
    // the copy-on-write path of a magic link is computed from it.
    std::string backupRoot;
    // Shared by every requested path and call of one request; required.
    SelectiveHardLinkMap* hardLinks = nullptr;
    // The request's cancel check, asked after each block written and before
    // each directory entry; empty: never cancelled.
    std::function<bool()> cancelled;
    // The name in front of every log line ("[%s] ...").
    std::string logTag = "QXASelectiveItemRestorer";
};

class SelectiveItemRestorer {
public:
    // Item results beside 0 and -1.
    static constexpr int kCancelled = -3;
    static constexpr int kUnknownType = -11;
    static constexpr int kAttributesFailed = 407;
    static constexpr int kItemFailed = 2503;
    // The size of each copy step (and of the one read of a magic file).
    static constexpr std::size_t kBlockSize = 4096;
    // A file at least this large is read out of the archive on a thread of
    // its own while its blocks are written (client/linux/item_read_ahead.h).
    static constexpr std::uint64_t kReadAheadFrom = std::uint64_t{1} << 20;

    explicit SelectiveItemRestorer(SelectiveItemSetup setup);
    ~SelectiveItemRestorer();
    SelectiveItemRestorer(const SelectiveItemRestorer&) = delete;
    SelectiveItemRestorer& operator=(const SelectiveItemRestorer&) = delete;

    // Recreates the item `it` stands on at `path` inside the container (an
    // absolute or relative container path; ".." never leaves the root), by
    // its type and mode; a directory with all its entries.
    [[nodiscard]] int restorePath(i_dir::iterator* it, const std::string& path);

    // Makes the directory at `path` ready for its entries (`it` stands on
    // the directory's own item). For a magic directory its index is
    // restored: every entry, or only `name` when given (a name the index
    // lacks: -1, "File '%s' was not found in backup"). With a name and a
    // directory that is not magic: -1, "Path '%s' was not found in backup".
    [[nodiscard]] int prepareDirectory(i_dir::iterator* it, const std::string& path, const char* name);

private:
    int restoreRegular(i_dir::iterator* it, const std::string& path, mode_t mode, uid_t uid, gid_t gid);
    int restoreDirectory(i_dir::iterator* it, const std::string& path);
    int restoreDirIndex(i_dir::iterator* indexIt, i_dir::iterator* dirIt, const std::string& path,
                        const char* name);
    // One index record without an archive item: a magic link with the
    // owner, mode and times of the template file its target names.
    int restoreIndexLink(const std::string& path, const std::string& target);
    int restoreLink(i_dir::iterator* it, const std::string& path);
    int restoreMagic3(i_dir::iterator* it, const std::string& path);
    int createMagicFile(const std::string& path, const char* target, mode_t mode, uid_t uid, gid_t gid);
    // 1 restore the item in full, 0 linked (or the same name again), -1.
    int restoreHardLink(i_dir::iterator* it, const std::string& path);
    // restoreHardLink for an item that says it is hard-linked: 1 go on, 0
    // done, 2503 the link failed.
    int applyHardLinkRule(i_dir::iterator* it, const std::string& path);
    // The item's data from the archive; empty, with `failure` (one %s, the
    // path) as the last error, when it cannot be opened.
    std::unique_ptr<ri_file> openItemData(i_dir::iterator* it, const std::string& path, const char* failure);
    int restoreSpecial(i_dir::iterator* it, const std::string& path);
    // The folder at path with every missing folder above it (0700).
    int makeDirectory(const std::string& path);
    int setMagicPermissions(int folder, const std::string& name, const std::string& path, uid_t uid, gid_t gid,
                            unsigned mode);
    int setMagicTimes(i_dir::iterator* it, const std::string& path);

    // The container root as a descriptor, opened at the first use.
    int tree(InRootTree** out);
    bool cancelled() const;
    // The host path of a container path, for log lines only.
    std::string hostText(const std::string& path) const;

    SelectiveItemSetup m_setup;
    std::unique_ptr<InRootTree> m_tree;
    // The node's template folder, opened at the first index link.
    std::unique_ptr<InRootTree> m_templates;
};

}  // namespace QXA::Jqr91
