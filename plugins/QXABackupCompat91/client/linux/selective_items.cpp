/*
 * Writes items of a container backup back below a container root: files, folders, links, special
 * files and the container file system's magic files. restorePath picks a method by type and mode
 * bits, and restoreDirectory calls it again for each child. Magic items end either in
 * createMagicFile, as a link into the templates, or in restoreRegular, as a file with its own
 * data. Writes go through the root opened by tree(), which gives a folder descriptor and one name
 * to work on. Owner, mode and times are set after the content, and the hard link map in the setup
 * connects items that share an inode.
 */
#include "plugins/QXABackupCompat91/client/linux/selective_items.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

#include "file/file_error.h"
#include "file/safe_name.h"
#include "file/unix/link_safe.h"
#include "platform/agent/fs_utils.h"
#include "platform/agent/last_error.h"
#include "platform/container/fs/container_fs.h"
#include "plugins/QXABackupCompat91/client/linux/in_root_fs.h"
#include "plugins/QXABackupCompat91/client/linux/item_read_ahead.h"
#include "plugins/QXABackupCompat91/client/linux/ve_fs_cow.h"
#include "plugins/QXABackupCompat91/client/linux/ve_fs_index.h"
#include "plugins/QXABackupCompat91/client/linux/ve_fs_index_format.h"
#include "plugins/QXABackupCompat91/errors/bridge_log.h"
#include "plugins/QXABackupCompat91/errors/dravlin_error_message.h"
#include "plugins/QXABackupCompat91/errors/utf8_text.h"

namespace QXA::Jqr91 {

namespace {

constexpr char kSelectiveItemsSignature[] = "QXA::Jqr91::SelectiveItemRestorer";
// The container file system's marks in an item's mode.
constexpr unsigned kSelStickyBit = 0x200;
// In octal the sticky bit is 01000 and this one 04000. The sticky bit marks a magic regular file,
// or a magic link that has its own copied data; this bit marks a magic directory.
constexpr unsigned kSelSetUidBit = 0x800;
// Keeps the permission bits and the three special bits and drops the file type: 0100644 becomes
// 0644.
constexpr unsigned kSelPermissionBits = 07777;
// A link target that the container file system resolves itself.
constexpr char kSelMagicPrefix[] = "////";
// A link into the node's template cache.
constexpr char kSelVcPrefix[] = "////vc";
// Created and removed at once by prepareDirectory; it holds no data.
constexpr char kSelForceCowName[] = "._force_cow_";

#define SEL_LOG(level, ...) QXA_LOGGER(kSelectiveItemsSignature).put(level, __VA_ARGS__)

// A text shorter than the prefix does not match: "//" does not start with "////".
bool SelStartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// A container path in one form: absolute, canonical, ".." stopped at "/".
std::string SelCanonical(const std::string& path) { return QXL::canonizePath("/" + path); }

// path + "/" + name for a path that may be "/".
std::string SelChild(const std::string& path, const std::string& name) {
    // Without the special case a child of the root would become "//name".
    return path == "/" ? "/" + name : path + "/" + name;
}

// A name from outside (an archive entry, an index record) that names exactly
// one item of its folder.
bool SelSafeName(const std::string& name) {
    // A zero byte is refused because the system calls take the name as a C string and would act on
    // the part before it.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::string SelEntryName(i_dir::iterator* it) { return toUTF8(utf16FromPointer(it->FileName())); }

// A link target as 8-bit text. Taken as UTF-8, like the names: a target
// with characters beyond Latin-1 keeps its bytes (one byte per unit would
// make another link).
std::string SelLinkTarget(i_dir::iterator* it) { return toUTF8(utf16FromPointer(it->SymbolicLinkTarget())); }

// Where an archive path led.
enum class SelLookUp { Found, NoFolder, NoItem };

// The item at `path` below an archive root, one component at a time (names
// never reach the archive tree as paths): an iterator on it in *item, its
// folder kept in *folder.
SelLookUp SelArchiveLookUp(ri_dir* root, const std::string& path, std::unique_ptr<ri_dir>* folder,
                           std::unique_ptr<i_dir::iterator>* item) {
    // Empty components are skipped, so "/a//b/" gives "a" and "b". When no slash is left, end
    // becomes the size, and at then passes it and ends the loop.
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string::npos)
            end = path.size();
        if (end > at)
            parts.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    // A path without components, such as "/", is reported as NoFolder because there is no last
    // name to look for.
    if (root == nullptr || parts.empty())
        return SelLookUp::NoFolder;
    // The root is borrowed; each folder below it is owned.
    ri_dir* current = root;
    // Opens every component but the last. The next folder is opened before it replaces the one in
    // *folder, so current still points at a living folder during OpenDir.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (!SelSafeName(parts[i]))
            return SelLookUp::NoFolder;
        const std::u16string name = fromUTF8(parts[i]);
        std::unique_ptr<ri_dir> next(current->OpenDir(name.c_str()));
        if (!next) {
            current->DiscardError();
            return SelLookUp::NoFolder;
        }
        *folder = std::move(next);
        current = folder->get();
    }
    // The last component is reported apart from the folders, which lets callers give different
    // error texts. For a path of one component *folder stays empty, since the iterator then comes
    // from the borrowed root.
    if (!SelSafeName(parts.back()))
        return SelLookUp::NoItem;
    const std::u16string name = fromUTF8(parts.back());
    std::unique_ptr<i_dir::iterator> found(current->GetIterator(name.c_str()));
    if (!found || !found->Good()) {
        current->DiscardError();
        return SelLookUp::NoItem;
    }
    *item = std::move(found);
    return SelLookUp::Found;
}

// The attribute setters: on an item's own descriptor where the restore holds
// one (files it wrote, folders, special files), else on a name inside an
// opened folder without following a link (links, magic files).
int SelChmodFd(int fd, mode_t mode) {
    if (::fchmod(fd, mode) == 0)
        return 0;
    // Only EBADF leads to the second way. Any other error is the real result, and errno is left
    // for the caller's log line.
    if (errno != EBADF)
        return -1;
    // An O_PATH descriptor (a device node or a FIFO is not opened for data):
    // the descriptor's own link reaches that very item.
    return ::chmod(InRootTree::PathOf(fd).c_str(), mode);
}

int SelTimesFd(int fd, const timespec times[2]) {
    if (::futimens(fd, times) == 0)
        return 0;
    if (errno != EBADF)
        return -1;
    // Flags 0 let the call follow the descriptor's link to the item; without following, the link
    // itself would be meant.
    return ::utimensat(AT_FDCWD, InRootTree::PathOf(fd).c_str(), times, 0);
}

// Owner, then mode: 0, or 407 after the log line.
int SelSetPermissionsFd(const std::string& tag, const std::string& shown, int fd, uid_t uid, gid_t gid, unsigned mode) {
    // The owner comes first because Linux may clear the set-user-ID and set-group-ID bits on a
    // change of owner; the mode set afterwards puts them back. The empty name with AT_EMPTY_PATH
    // also works on O_PATH descriptors, which fchown refuses.
    if (::fchownat(fd, "", uid, gid, AT_EMPTY_PATH) != 0) {
        SEL_LOG(1, "[%s] chown on %s failed %d", tag.c_str(), shown.c_str(), errno);
        return SelectiveItemRestorer::kAttributesFailed;
    }
    if (SelChmodFd(fd, static_cast<mode_t>(mode & kSelPermissionBits)) != 0) {
        SEL_LOG(1, "[%s] chmod on %s failed %d", tag.c_str(), shown.c_str(), errno);
        return SelectiveItemRestorer::kAttributesFailed;
    }
    return 0;
}

// The counterpart for items reached by folder and name. Owner comes before mode here too, and
// neither call may follow a link, or the target would be changed in place of the link.
int SelSetPermissionsAt(const std::string& tag, const std::string& shown, int folder, const std::string& name,
                        uid_t uid, gid_t gid, unsigned mode) {
    if (::fchownat(folder, name.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW) != 0) {
        SEL_LOG(1, "[%s] chown on %s failed %d", tag.c_str(), shown.c_str(), errno);
        return SelectiveItemRestorer::kAttributesFailed;
    }
    if (LinkSafeCalls::Process().SetMode(folder, name.c_str(), mode & kSelPermissionBits) != 0) {
        SEL_LOG(1, "[%s] chmod on %s failed %d", tag.c_str(), shown.c_str(), errno);
        return SelectiveItemRestorer::kAttributesFailed;
    }
    return 0;
}

// The item's modification time in whole seconds and now as the access time;
// false (nothing to set) when either is not above 0.
bool SelItemTimes(i_dir::iterator* it, std::int64_t* access_s, std::int64_t* modification_s) {
    *modification_s = static_cast<std::int64_t>(it->ModificationTime()) / 1000;
    *access_s = static_cast<std::int64_t>(std::time(nullptr));
    // Archive times are in milliseconds, so 1500 gives 1 second, while 999 gives 0 and counts as
    // no time at all.
    return *modification_s > 0 && *access_s > 0;
}

int SelSetTimesFd(const std::string& tag, const std::string& shown, int fd, i_dir::iterator* it) {
    std::int64_t access_s = 0, modification_s = 0;
    // An item without a usable time is a success and keeps the time it got when it was written.
    if (!SelItemTimes(it, &access_s, &modification_s))
        return 0;
    const timespec times[2] = {{static_cast<time_t>(access_s), 0}, {static_cast<time_t>(modification_s), 0}};
    if (SelTimesFd(fd, times) != 0) {
        SEL_LOG(3, "[%s] Failed to update utimes on %s: %d", tag.c_str(), shown.c_str(), errno);
        return SelectiveItemRestorer::kAttributesFailed;
    }
    return 0;
}

int SelSetTimesAt(const std::string& tag, const std::string& shown, int folder, const std::string& name,
                  i_dir::iterator* it) {
    std::int64_t access_s = 0, modification_s = 0;
    if (!SelItemTimes(it, &access_s, &modification_s))
        return 0;
    // This call takes milliseconds, so the whole seconds are scaled back up; 1500 in the archive
    // arrives as 1000.
    if (LinkSafeCalls::Process().SetTimes(folder, name.c_str(), access_s * 1000, modification_s * 1000) != 0) {
        SEL_LOG(3, "[%s] Failed to update utimes on %s: %d", tag.c_str(), shown.c_str(), errno);
        return SelectiveItemRestorer::kAttributesFailed;
    }
    return 0;
}

// Removes what stands at name (never a link's target; a folder stays and
// makes the creation that follows fail).
int SelRemoveAt(int folder, const std::string& name) {
    // Returns the errno value itself, so callers can keep it in the same variable as the results
    // of openParent. A name that does not exist is no error.
    if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT)
        return errno;
    return 0;
}

}  // namespace

SelectiveItemRestorer::SelectiveItemRestorer(SelectiveItemSetup setup) : m_setup(std::move(setup)) {}

SelectiveItemRestorer::~SelectiveItemRestorer() = default;

// Without a callback in the setup the restore cannot be cancelled.
bool SelectiveItemRestorer::cancelled() const { return m_setup.cancelled && m_setup.cancelled(); }

// Opens the container root on first use and keeps it for the items that follow. *out is borrowed
// from m_tree and must not be deleted or kept longer than this object.
int SelectiveItemRestorer::tree(InRootTree** out) {
    if (!m_tree) {
        // No container root (a restore whose start failed) or the host's
        // own root is nowhere to write.
        const std::string canonical = QXL::canonizePath(m_setup.veRoot);
        // The canonical form is compared as well, so a root written as "/x/.." is refused like
        // "/". A relative or empty root gives EINVAL before anything is opened.
        const int error = m_setup.veRoot.empty() || m_setup.veRoot.front() != '/' || canonical == "/"
                              ? EINVAL
                              : InRootTree::open(m_setup.veRoot, &m_tree);
        if (error != 0) {
            QXL::setErrorMessage("Unable to open container root %s: %s", m_setup.veRoot.c_str(), std::strerror(error));
            SEL_LOG(1, "[%s] %s", m_setup.logTag.c_str(), QXL::getErrorMessage());
            return -1;
        }
    }
    *out = m_tree.get();
    return 0;
}

// Text for logs and messages; the file operations go through the opened root instead. Root "/r/"
// with path "a/../b" gives "/r/b".
std::string SelectiveItemRestorer::hostText(const std::string& path) const {
    std::string root = m_setup.veRoot;
    while (!root.empty() && root.back() == '/')
        root.pop_back();
    return root + SelCanonical(path);
}

// The order of the tests matters. Links go first, because a link with the sticky bit is handled
// inside restoreLink, and the sticky test must come before the plain file case, or a magic file's
// target text would be restored as its content. The set-user-ID mark of a directory is judged
// later, by the directory methods.
int SelectiveItemRestorer::restorePath(i_dir::iterator* it, const std::string& raw) {
    const char* tag = m_setup.logTag.c_str();
    SEL_LOG(4, "Calling [%s]", "restorePath");
    const std::string path = SelCanonical(raw);
    const file_type type = it->FileType();
    const unsigned mode = it->UnixPermissions();
    if (type == FILE_TYPE_SYMLINK) {
        SEL_LOG(4, "[%s] Restoring symlink", tag);
        return restoreLink(it, path);
    }
    if (type == FILE_TYPE_REGULAR && (mode & kSelStickyBit) != 0) {
        SEL_LOG(4, "[%s] Restoring magic file", tag);
        return restoreMagic3(it, path);
    }
    if (type == FILE_TYPE_DIRECTORY) {
        SEL_LOG(4, "[%s] Restoring directory", tag);
        return restoreDirectory(it, path);
    }
    if (type != FILE_TYPE_REGULAR)
        return restoreSpecial(it, path);
    SEL_LOG(4, "[%s] Restoring regular file", tag);
    // Mode and owner are passed apart from the iterator because other callers combine the data of
    // one archive item with the attributes of another.
    return restoreRegular(it, path, static_cast<mode_t>(mode), static_cast<uid_t>(it->OwnerID()),
                          static_cast<gid_t>(it->GroupID()));
}

// Returns 1 when the caller must write the item's data itself, 0 when the name is already taken
// care of, and -1 when linking failed.
int SelectiveItemRestorer::restoreHardLink(i_dir::iterator* it, const std::string& path) {
    const char* tag = m_setup.logTag.c_str();
    SEL_LOG(4, "Calling [%s]", "restoreHardLink");
    // Inode 0 cannot tell items apart. Using it as a key would link unrelated files together, so
    // such an item is written as a separate file.
    const std::uint64_t id = static_cast<std::uint64_t>(it->InodeId());
    if (id == 0) {
        SEL_LOG(1, "[%s] Dravlin returned InodeID == 0 for file %s", tag, hostText(path).c_str());
        return 1;
    }
    if (m_setup.hardLinks == nullptr)
        return 1;
    // The first path seen for an inode is stored and its data written; later ones are linked to
    // it. With inode 42 at "/a" and then "/b", "/a" returns 1 and "/b" becomes a link to "/a".
    const auto [at, added] = m_setup.hardLinks->emplace(id, path);
    if (added)
        return 1;
    const std::string first = at->second;
    // The same path met again is already in place. Going on would remove the very name the link is
    // to be made from.
    if (first == path)
        return 0;
    InRootTree* root = nullptr;
    if (tree(&root) != 0)
        return -1;
    UniqueFd folder, first_folder;
    std::string name, first_name;
    // Missing folders are created for the new name but not for the first one, which must already
    // exist to be linked.
    int error = root->openParent(path, true, 0755, folder, name);
    if (error == 0) {
        // A failed removal is only logged here, since linkat does not replace an existing name and
        // then reports the failure itself.
        if (const int removed = SelRemoveAt(folder.get(), name); removed != 0)
            SEL_LOG(3, "[%s] Failed to remove hard link destination %s : %d", tag, hostText(path).c_str(), removed);
        error = root->openParent(first, false, 0, first_folder, first_name);
    }
    // Flags 0: a link standing at the first name is linked, never followed.
    if (error == 0 && ::linkat(first_folder.get(), first_name.c_str(), folder.get(), name.c_str(), 0) != 0)
        error = errno;
    if (error != 0) {
        QXL::setErrorMessage("Failed to create hard link %s", hostText(path).c_str());
        SEL_LOG(3, "[%s] Failed to create hard link from %s to %s : %d", tag, hostText(first).c_str(),
                hostText(path).c_str(), error);
        return -1;
    }
    return 0;
}

// Callers go on writing on exactly 1 and return any other value as the item's result. A link count
// that is not known is treated like a single name, so such a file is restored as a separate copy.
int SelectiveItemRestorer::applyHardLinkRule(i_dir::iterator* it, const std::string& path) {
    if (it->HardLinkCount() <= 1 || it->HardLinkCount() == kFileValueNotKnown)
        return 1;
    const int linked = restoreHardLink(it, path);
    if (linked < 0)
        return kItemFailed;
    return linked;
}

// failure is a format text with one "%s", filled with path. A missing archive root ends in the
// same message as an item that does not open, and the caller owns the returned file.
std::unique_ptr<ri_file> SelectiveItemRestorer::openItemData(i_dir::iterator* it, const std::string& path,
                                                             const char* failure) {
    std::unique_ptr<ri_file> data(m_setup.archiveRoot != nullptr ? m_setup.archiveRoot->OpenI(it, true) : nullptr);
    if (!data) {
        if (m_setup.archiveRoot != nullptr)
            m_setup.archiveRoot->DiscardError();
        QXL::setErrorMessage(failure, path.c_str());
        SEL_LOG(1, "[%s] %s", m_setup.logTag.c_str(), QXL::getErrorMessage());
    }
    return data;
}

// The data, size and times come from it, while path, mode and owner come from the caller. For
// copied magic files and cached templates, it is an item from another place in the archive than
// path.
int SelectiveItemRestorer::restoreRegular(i_dir::iterator* it, const std::string& path, mode_t mode, uid_t uid,
                                          gid_t gid) {
    const char* tag = m_setup.logTag.c_str();
    SEL_LOG(4, "Calling [%s]", "restoreRegular");
    if (const int linked = applyHardLinkRule(it, path); linked != 1)
        return linked;

    // Opened before the container is touched, so an item that cannot be read from the archive
    // leaves the existing file where it is.
    std::unique_ptr<ri_file> data = openItemData(it, path, "Unable to get file from archive: %s");
    if (!data)
        return -1;

    InRootTree* root = nullptr;
    if (tree(&root) != 0)
        return -1;
    UniqueFd folder, file;
    std::string name;
    // Missing parent folders are made with 0755, which lets a single file be restored without its
    // directory.
    int error = root->openParent(path, true, 0755, folder, name);
    if (error == 0)
        error = SelRemoveAt(folder.get(), name);
    // The file starts with mode 0600, so other users cannot open it while it is incomplete; the
    // wanted owner and mode follow after the copy.
    if (error == 0) {
        // Exclusive and never through a link: a name taken since the removal
        // fails the item instead of being written into.
        const int fd = ::openat(folder.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            error = errno;
        else
            file = UniqueFd(fd);
    }
    if (error != 0) {
        SEL_LOG(1, "[%s] Failed to create file %s (%d) %s", tag, hostText(path).c_str(), error, std::strerror(error));
        QXL::setErrorMessage("Unable to create file: %s", path.c_str());
        return -1;
    }

    // The size recorded in the archive ends the copy loop, and the data is checked against it
    // afterwards.
    const std::uint64_t size = static_cast<std::uint64_t>(it->Size());
    std::uint64_t written = 0;
    std::vector<char> block(kBlockSize);
    // A large file is read out of the archive ahead of its writes.
    i_file* source = data.get();
    std::unique_ptr<ItemReadAhead> ahead;
    // The read-ahead object works on *data. It is declared after data and so destroyed before it,
    // an order that must be kept.
    if (size >= kReadAheadFrom) {
        ahead = std::make_unique<ItemReadAhead>(*data);
        source = ahead.get();
    }
    while (written < size) {
        unsigned got = 0;
        // A full block is asked for even when less is left, so data longer than its recorded size
        // shows: with size 10, a read of 12 bytes is written whole and makes written 12.
        source->Read(block.data(), static_cast<unsigned>(block.size()), got);
        if (got == 0) {
            // The end of the data (FILE_EOF, or a good file with nothing
            // more) ends the copy; the file stays as short as its data.
            if (source->Bad() && !source->Empty()) {
                const std::string text = "Failed to read file \"" + path + "\" contents from backup";
                setDravlinErrorMessage(text.c_str(), source->GetError());
                return kItemFailed;
            }
            source->DiscardError();
            break;
        }
        std::size_t put = 0;
        // write may take fewer bytes than given: of 100 bytes a first step of 60 leaves 40 for the
        // next round. An interrupted call is repeated, and a result of 0 is treated as EIO so that
        // the loop cannot spin.
        while (put < got) {
            const ssize_t step = ::write(file.get(), block.data() + put, got - put);
            if (step < 0 && errno == EINTR)
                continue;
            if (step <= 0) {
                const int failure = step < 0 ? errno : EIO;
                SEL_LOG(1, "[%s] Failed to write to file %s (%d) %s. Requested %u bytes, written %ld", tag,
                        hostText(path).c_str(), failure, std::strerror(failure), got, static_cast<long>(put));
                QXL::setErrorMessage("Unable to write to file: %s", path.c_str());
                return kItemFailed;
            }
            put += static_cast<std::size_t>(step);
        }
        written += got;
        // Checked after each block, so a long copy reacts within one block. The part written so
        // far stays in place with mode 0600.
        if (cancelled()) {
            SEL_LOG(3, "[%s] Request was cancelled", tag);
            QXL::setErrorMessage("Request was cancelled");
            return kCancelled;
        }
    }
    // Data beyond the recorded size fails the item, but its attributes are still set first. Data
    // shorter than the size is accepted.
    const bool too_long = written > size;
    const std::string shown = hostText(path);
    const int permissions = SelSetPermissionsFd(m_setup.logTag, shown, file.get(), uid, gid, mode);
    // Times come after the last write, since a write would move the modification time again. They
    // are tried even when the permissions failed.
    const int times = SelSetTimesFd(m_setup.logTag, shown, file.get(), it);
    return too_long || permissions != 0 || times != 0 ? kItemFailed : 0;
}

// Recreates device nodes, FIFOs and sockets, which have no data to copy. An unknown type returns
// before the container is touched.
int SelectiveItemRestorer::restoreSpecial(i_dir::iterator* it, const std::string& path) {
    const char* tag = m_setup.logTag.c_str();
    SEL_LOG(4, "Calling [%s]", "restoreSpecial");
    mode_t kind = 0;
    switch (it->FileType()) {
        case FILE_TYPE_CHAR_DEVICE: kind = S_IFCHR; break;
        case FILE_TYPE_BLOCK_DEVICE: kind = S_IFBLK; break;
        case FILE_TYPE_FIFO: kind = S_IFIFO; break;
        case FILE_TYPE_SOCKET: kind = S_IFSOCK; break;
        default:
            SEL_LOG(4, "[%s] Unknown file type %d", tag, static_cast<int>(it->FileType()));
            return kUnknownType;
    }
    if (const int linked = applyHardLinkRule(it, path); linked != 1)
        return linked;

    const unsigned major_number = it->DeviceMajor(), minor_number = it->DeviceMinor();
    InRootTree* root = nullptr;
    if (tree(&root) != 0)
        return -1;
    UniqueFd folder, node;
    std::string name;
    // Unlike restoreRegular, this does not create missing parent folders; their absence fails the
    // item.
    int error = root->openParent(path, false, 0, folder, name);
    if (error == 0)
        error = SelRemoveAt(folder.get(), name);
    // kind holds no permission bits, so the node starts with mode 0 until its attributes are set
    // below. The device numbers count for character and block devices only; the kernel ignores
    // them for a FIFO or a socket.
    if (error == 0 && ::mknodat(folder.get(), name.c_str(), kind, makedev(major_number, minor_number)) != 0)
        error = errno;
    if (error == 0) {
        // The node itself, not opened for data (a FIFO would wait, a device
        // would be opened); what stands there must be what was just made.
        const int fd = ::openat(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat st {};
        // The descriptor moves into node before the check, so it is closed on the failing path
        // too. If another kind of item now stands at the name, its type bits differ from kind and
        // the item fails with EEXIST.
        if (fd < 0)
            error = errno;
        else if (node = UniqueFd(fd); ::fstat(fd, &st) != 0 || (st.st_mode & S_IFMT) != kind)
            error = EEXIST;
    }
    if (error != 0) {
        QXL::setErrorMessage("Failed to create special file %s", path.c_str());
        SEL_LOG(1, "[%s] Failed to create special device %s (%u, %u): errno = %d", tag, hostText(path).c_str(),
                major_number, minor_number, error);
        return kItemFailed;
    }
    const std::string shown = hostText(path);
    // node is an O_PATH descriptor, so the mode and time setters reach it by their EBADF way.
    const int permissions = SelSetPermissionsFd(m_setup.logTag, shown, node.get(), static_cast<uid_t>(it->OwnerID()),
                                                static_cast<gid_t>(it->GroupID()), it->UnixPermissions());
    const int times = SelSetTimesFd(m_setup.logTag, shown, node.get(), it);
    return permissions != 0 || times != 0 ? kItemFailed : 0;
}

// There are three cases. A target without the "////" prefix becomes an ordinary symbolic link; a
// magic target with the sticky bit is restored as a file from the copied data in the backup; any
// other magic target goes to createMagicFile.
int SelectiveItemRestorer::restoreLink(i_dir::iterator* it, const std::string& path) {
    const char* tag = m_setup.logTag.c_str();
    SEL_LOG(4, "Calling [%s]", "restoreLink");
    const std::string target = SelLinkTarget(it);
    const unsigned mode = it->UnixPermissions();
    const uid_t uid = static_cast<uid_t>(it->OwnerID());
    const gid_t gid = static_cast<gid_t>(it->GroupID());
    InRootTree* root = nullptr;
    if (tree(&root) != 0)
        return -1;

    if (!SelStartsWith(target, kSelMagicPrefix)) {
        UniqueFd folder;
        std::string name;
        int error = root->openParent(path, false, 0, folder, name);
        if (error == 0)
            error = SelRemoveAt(folder.get(), name);
        // An empty target cannot make a link, so it fails with EINVAL without a system call. errno
        // is read only when symlinkat really ran.
        if (error == 0 && (target.empty() || ::symlinkat(target.c_str(), folder.get(), name.c_str()) != 0))
            error = target.empty() ? EINVAL : errno;
        if (error != 0) {
            QXL::setErrorMessage("Failed to restore symlink: %s -> %s", path.c_str(), target.c_str());
            SEL_LOG(1, "[%s] %s", tag, QXL::getErrorMessage());
            return -1;
        }
        const std::string shown = hostText(path);
        const int permissions = SelSetPermissionsAt(m_setup.logTag, shown, folder.get(), name, uid, gid, mode);
        const int times = SelSetTimesAt(m_setup.logTag, shown, folder.get(), name, it);
        return permissions != 0 || times != 0 ? kItemFailed : 0;
    }

    if ((mode & kSelStickyBit) != 0) {
        SEL_LOG(4, "[%s] Restoring COWed magic link", tag);
        std::string cow;
        // Turns the magic target into the place in the backup where the file's changed content is
        // stored; the last-error text logged below comes from this call.
        if (VeFs::Core::getCOWPath(m_setup.backupRoot, target, &cow) != 0) {
            SEL_LOG(1, "[%s] %s", tag, QXL::getErrorMessage());
            return -1;
        }
        cow = "/" + cow;
        SEL_LOG(4, "[%s] Found COWed data in %s", tag, cow.c_str());
        // The folder is declared before its iterator so that the iterator is destroyed first.
        std::unique_ptr<ri_dir> dir;
        std::unique_ptr<i_dir::iterator> data;
        if (const SelLookUp found = SelArchiveLookUp(m_setup.archiveRoot, cow, &dir, &data);
            found != SelLookUp::Found) {
            if (found == SelLookUp::NoFolder)
                QXL::setErrorMessage("Unable to open COW-directory");
            else
                QXL::setErrorMessage("Cowed file is not found for %s", path.c_str());
            SEL_LOG(1, "[%s] %s", tag, QXL::getErrorMessage());
            return -1;
        }
        // The content comes from the copied item, the mode and owner from the link. The sticky bit
        // is taken off because it only marked the link as copied and is no permission of the file.
        // The hard link rule inside looks at the copied item's inode and link count.
        const int result =
            restoreRegular(data.get(), path, static_cast<mode_t>(mode & ~kSelStickyBit), uid, gid);
        if (result != 0)
            return result;
        // restoreRegular stamped the file with the copied item's time. The file is opened again,
        // without reading data, to give it the link's own time.
        UniqueFd written;
        if (const int error = root->openItem(path, O_PATH | O_NOFOLLOW, false, written); error != 0) {
            SEL_LOG(3, "[%s] Failed to update utimes on %s: %d", tag, hostText(path).c_str(), error);
            return kAttributesFailed;
        }
        return SelSetTimesFd(m_setup.logTag, hostText(path), written.get(), it);
    }

    // createMagicFile does not set the link's own times, so they follow here. For a cached
    // template this replaces the template item's time set during the copy.
    const int result = createMagicFile(path, target.c_str(), static_cast<mode_t>(mode), uid, gid);
    if (result != 0)
        return result;
    return setMagicTimes(it, path);
}

// createMagicFile hands back no descriptor, so the parent folder is opened again and the times are
// set by name.
int SelectiveItemRestorer::setMagicTimes(i_dir::iterator* it, const std::string& path) {
    InRootTree* root = nullptr;
    if (tree(&root) != 0)
        return -1;
    UniqueFd folder;
    std::string name;
    if (const int error = root->openParent(path, false, 0, folder, name); error != 0) {
        SEL_LOG(3, "[%s] Failed to update utimes on %s: %d", m_setup.logTag.c_str(), hostText(path).c_str(), error);
        return kAttributesFailed;
    }
    return SelSetTimesAt(m_setup.logTag, hostText(path), folder.get(), name, it);
}

// Here the magic file is stored as a regular file whose content is the link target. Target, owner
// and mode are read from it, and the rest is left to createMagicFile.
int SelectiveItemRestorer::restoreMagic3(i_dir::iterator* it, const std::string& path) {
    const char* tag = m_setup.logTag.c_str();
    SEL_LOG(4, "Calling [%s]", "restoreMagic3");
    if (const int linked = applyHardLinkRule(it, path); linked != 1)
        return linked;
    std::unique_ptr<ri_file> data = openItemData(it, path, "Unable to get file from archive: %s");
    if (!data)
        return -1;
    std::vector<char> block(kBlockSize);
    unsigned got = 0;
    // A single read is made, so the target must arrive whole in the first block. Only the number
    // of bytes counts: an error after some data is dropped, and no data at all fails the item.
    data->Read(block.data(), static_cast<unsigned>(block.size()), got);
    data->DiscardError();
    if (got == 0) {
        QXL::setErrorMessage("Unable to get magic file '%s' info", path.c_str());
        return -1;
    }
    // The target ends at a zero byte, as the platform call reads it.
    const std::string target(block.data(), ::strnlen(block.data(), got));
    SEL_LOG(4, "[%s] Creating magic link %s -> %s", tag, hostText(path).c_str(), target.c_str());
    // The sticky bit was the archive's mark for a magic file and is not asked for here;
    // setMagicPermissions adds it back if the platform set it on the new file.
    const int result = createMagicFile(path, target.c_str(), static_cast<mode_t>(it->UnixPermissions() & ~kSelStickyBit),
                                       static_cast<uid_t>(it->OwnerID()), static_cast<gid_t>(it->GroupID()));
    if (result != 0)
        return result;
    return setMagicTimes(it, path);
}

// A target below "////vc" is resolved to the template copy in the backup and written as a regular
// file with its data. Any other target is handed to the container file system through
// create_mfile. Callers must set the times themselves.
int SelectiveItemRestorer::createMagicFile(const std::string& path, const char* target, mode_t mode, uid_t uid,
                                           gid_t gid) {
    const char* tag = m_setup.logTag.c_str();
    SEL_LOG(4, "Calling [%s]", "createMagicFile");
    // A null target is treated as empty text and so takes the create_mfile way.
    const std::string text = target != nullptr ? target : "";
    if (!SelStartsWith(text, kSelVcPrefix)) {
        InRootTree* root = nullptr;
        if (tree(&root) != 0)
            return -1;
        UniqueFd folder;
        std::string name;
        int code = root->openParent(path, false, 0, folder, name);
        if (code == 0)
            code = SelRemoveAt(folder.get(), name);
        if (code == 0) {
            // Reached through the folder's descriptor; the call itself never
            // follows a link at the name.
            errno = 0;
            code = create_mfile(InRootTree::PathAt(folder.get(), name).c_str(), text.c_str(), mode);
        }
        // code holds either a positive errno value from the steps before or the result of
        // create_mfile. A positive code is explained directly, a negative one through errno, which
        // is why errno was cleared before the call.
        if (code != 0) {
            QXL::setErrorMessage("Failed to create magic file %s. %s", hostText(path).c_str(),
                                 std::strerror(code > 0 ? code : errno));
            SEL_LOG(1, "[%s] create_mfile failed with code %d. %s", tag, code, QXL::getErrorMessage());
            return code;
        }
        return setMagicPermissions(folder.get(), name, path, uid, gid, mode);
    }

    SEL_LOG(4, "[%s] Creating Link to VE cache %s", tag, text.c_str());
    const std::string base = QXL::canonizePath("/" + m_setup.backedUpTemplatePath);
    // With "t" as template path, "////vc/x" gives "/t/vc/x", while "////vc/../../y" gives "/y" and
    // is refused. The test for a slash after the base also refuses "/t2/x", which merely begins
    // with the same characters as "/t".
    const std::string archive_path = QXL::canonizePath("/" + m_setup.backedUpTemplatePath + "/" + text);
    std::unique_ptr<ri_dir> dir;
    std::unique_ptr<i_dir::iterator> item;
    // A target whose ".." leads out of the template copies names no template.
    const bool inside = archive_path.size() > base.size() && archive_path.compare(0, base.size(), base) == 0 &&
                        (base == "/" || archive_path[base.size()] == '/');
    const SelLookUp found =
        inside ? SelArchiveLookUp(m_setup.archiveRoot, archive_path, &dir, &item) : SelLookUp::NoItem;
    if (found != SelLookUp::Found) {
        if (found == SelLookUp::NoFolder) {
            QXL::setErrorMessage("Unable to open private template directory");
            SEL_LOG(1, "[%s] %s %s", tag, QXL::getErrorMessage(), archive_path.c_str());
        } else {
            QXL::setErrorMessage("Private template file is not found for %s", hostText(path).c_str());
            SEL_LOG(1, "[%s] %s. Template path %s", tag, QXL::getErrorMessage(), archive_path.c_str());
        }
        return -1;
    }
    // An owner or group of 0 and a mode without permission bits count as not given and are taken
    // from the template item. restoreIndexLink relies on this: it passes 0, 0 and S_IFREG, so all
    // three values come from the template.
    const gid_t use_gid = gid != 0 ? gid : static_cast<gid_t>(item->GroupID());
    const uid_t use_uid = uid != 0 ? uid : static_cast<uid_t>(item->OwnerID());
    const mode_t use_mode = (mode & kSelPermissionBits) != 0 ? mode : static_cast<mode_t>(item->UnixPermissions());
    return restoreRegular(item.get(), path, use_mode, use_uid, use_gid);
}

int SelectiveItemRestorer::setMagicPermissions(int folder, const std::string& name, const std::string& path,
                                               uid_t uid, gid_t gid, unsigned mode) {
    // The platform marks what it made in the item's mode (the stand-in keeps
    // a magic file as a file with the sticky bit): that mark stays, the rest
    // of the mode is the one asked for.
    struct stat st {};
    // Only the sticky bit is carried over: with 0644 asked for and the bit found on the new file,
    // the result is 01644. If the item cannot be examined, the mode stays as asked.
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        mode |= st.st_mode & S_ISVTX;
    return SelSetPermissionsAt(m_setup.logTag, hostText(path), folder, name, uid, gid, mode);
}

// Works in three steps: prepareDirectory makes the folder ready, the children are restored, and
// the folder's own attributes are set. The first child that fails ends the walk with -1.
int SelectiveItemRestorer::restoreDirectory(i_dir::iterator* it, const std::string& path) {
    const char* tag = m_setup.logTag.c_str();
    SEL_LOG(4, "Calling [%s]", "restoreDirectory");
    if (prepareDirectory(it, path, nullptr) != 0) {
        SEL_LOG(1, "[%s] Prepare directory failed", tag);
        return -1;
    }
    // In a magic directory prepareDirectory has already dealt with the entries through the index,
    // so the loop below takes only the subfolders.
    const bool magic = (it->UnixPermissions() & kSelSetUidBit) != 0;
    std::unique_ptr<ri_dir> dir(m_setup.archiveRoot != nullptr ? m_setup.archiveRoot->OpenDir(it) : nullptr);
    std::unique_ptr<i_dir::iterator> entry(dir ? dir->GetIterator() : nullptr);
    if (m_setup.archiveRoot != nullptr && !dir)
        m_setup.archiveRoot->DiscardError();
    if (dir && !entry)
        dir->DiscardError();
    for (; entry && entry->Good(); entry->Next()) {
        if (magic && entry->FileType() != FILE_TYPE_DIRECTORY)
            continue;
        if (cancelled()) {
            SEL_LOG(3, "[%s] Request was cancelled", tag);
            QXL::setErrorMessage("Request was cancelled");
            return kCancelled;
        }
        const std::string name = SelEntryName(entry.get());
        // The index belongs to the container file system. prepareDirectory has used it already,
        // and it must not appear as an ordinary file in the container.
        if (name == VeFs::dirindex::kFileName) {
            SEL_LOG(4, "[%s] Skipping qxfs dirindex", tag);
            continue;
        }
        const std::string child = SelChild(path, name);
        // Both the archive's own form of the name and its converted text are checked, since the
        // converted text is what becomes part of a path.
        if (!IsSafeFileNameComponent(entry->FileName()) || !SelSafeName(name)) {
            QXL::setErrorMessage("Invalid name in backup directory %s", path.c_str());
            SEL_LOG(1, "[%s] %s", tag, QXL::getErrorMessage());
            return -1;
        }
        if (restorePath(entry.get(), child) != 0) {
            SEL_LOG(4, "[%s] Failed to restore path %s", tag, child.c_str());
            return -1;
        }
    }
    // A listing that broke off is no complete directory.
    if (entry && entry->Bad() && !entry->Empty()) {
        entry->DiscardError();
        QXL::setErrorMessage("Unable to open directory in backup %s", path.c_str());
        SEL_LOG(1, "[%s] Failed to enter directory in backup %s", tag, path.c_str());
        return -1;
    }

    InRootTree* root = nullptr;
    if (tree(&root) != 0)
        return -1;
    UniqueFd folder;
    // The attributes come last because creating the children changes the folder's modification
    // time, which would overwrite a time set earlier.
    if (const int error = root->openItem(path, O_RDONLY | O_DIRECTORY, true, folder); error != 0) {
        SEL_LOG(1, "[%s] chown on %s failed %d", tag, hostText(path).c_str(), error);
        return kItemFailed;
    }
    const std::string shown = hostText(path);
    const int permissions = SelSetPermissionsFd(m_setup.logTag, shown, folder.get(), static_cast<uid_t>(it->OwnerID()),
                                                static_cast<gid_t>(it->GroupID()), it->UnixPermissions());
    const int times = SelSetTimesFd(m_setup.logTag, shown, folder.get(), it);
    return permissions != 0 || times != 0 ? kItemFailed : 0;
}

// Succeeds when the directory already exists, so it can be called without a check before. A new
// folder gets 0700 and keeps it until a caller sets the final mode.
int SelectiveItemRestorer::makeDirectory(const std::string& path) {
    InRootTree* root = nullptr;
    if (tree(&root) != 0)
        return -1;
    UniqueFd folder;
    std::string name;
    int error = root->openParent(path, true, 0700, folder, name);
    if (error == EINVAL)
        error = 0;  // the container root itself
    else if (error == 0 && ::mkdirat(folder.get(), name.c_str(), 0700) != 0)
        error = errno;
    // An existing name is accepted only if it opens as a directory; otherwise the error from this
    // open replaces EEXIST and the call fails.
    if (error == EEXIST) {
        UniqueFd existing;
        error = root->openItem(path, O_PATH | O_DIRECTORY, true, existing);
    }
    if (error != 0) {
        QXL::setErrorMessage("Unable to create directory %s", path.c_str());
        SEL_LOG(1, "[%s] Unable to create directory %s", m_setup.logTag.c_str(), hostText(path).c_str());
        return -1;
    }
    return 0;
}

// With name null the whole directory is prepared, including the entries of a magic directory's
// index. With a name only that index entry is restored.
int SelectiveItemRestorer::prepareDirectory(i_dir::iterator* it, const std::string& raw, const char* name) {
    const char* tag = m_setup.logTag.c_str();
    SEL_LOG(4, "Calling [%s]", "prepareDirectory");
    const std::string path = SelCanonical(raw);
    const bool magic = (it->UnixPermissions() & kSelSetUidBit) != 0;
    // Only a magic directory has an index to search, so asking an ordinary one for a single name
    // is answered as not found.
    if (name != nullptr && !magic) {
        QXL::setErrorMessage("Path '%s' was not found in backup", name);
        SEL_LOG(2, "[%s] %s", tag, QXL::getErrorMessage());
        return -1;
    }
    InRootTree* root = nullptr;
    if (tree(&root) != 0)
        return -1;
    UniqueFd existing;
    // Stays true whenever the path cannot be opened or examined, whatever the reason; the creation
    // further down then reports the real problem.
    bool absent = true;
    if (root->openItem(path, O_PATH, true, existing) == 0) {
        struct stat st {};
        if (::fstat(existing.get(), &st) == 0) {
            absent = false;
            if (!S_ISDIR(st.st_mode)) {
                QXL::setErrorMessage("The path %s is not directory", path.c_str());
                return -1;
            }
        }
    }
    // An ordinary directory needs nothing more than to exist; its children and attributes are left
    // to restoreDirectory.
    if (!magic)
        return absent ? makeDirectory(path) : 0;
    if (!absent) {
        // Writing into a magic directory makes the container file system
        // give it its own copy before its index entries are put back.
        const std::string shown = hostText(SelChild(path, kSelForceCowName));
        // O_EXCL is left out, so a file of this name from an earlier run does not stop the step.
        const int fd = ::openat(existing.get(), kSelForceCowName, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            QXL::setErrorMessage("Unable to force COW");
            SEL_LOG(1, "[%s] %s on %s", tag, QXL::getErrorMessage(), shown.c_str());
            return -1;
        }
        ::close(fd);
        ::unlinkat(existing.get(), kSelForceCowName, 0);
    }

    std::unique_ptr<ri_dir> dir(m_setup.archiveRoot != nullptr ? m_setup.archiveRoot->OpenDir(it) : nullptr);
    if (!dir) {
        if (m_setup.archiveRoot != nullptr)
            m_setup.archiveRoot->DiscardError();
        QXL::setErrorMessage("Unable to open directory in backup %s", path.c_str());
        SEL_LOG(1, "[%s] Failed to enter directory in backup %s", tag, path.c_str());
        return -1;
    }
    const std::u16string index_name = fromUTF8(VeFs::dirindex::kFileName);
    std::unique_ptr<i_dir::iterator> index(dir->GetIterator(index_name.c_str()));
    // Without an index there is nothing to rebuild the magic entries from, so a plain directory is
    // made, or the existing one is kept.
    if (!index || !index->Good()) {
        dir->DiscardError();
        SEL_LOG(1, "[%s] Failed to locate dirindex file", tag);
        return makeDirectory(path);
    }
    const file_type index_type = index->FileType();
    // An index stored as a link describes the whole directory by one target, so create_cowdir
    // makes it in one call. That works only for a new directory; if one already exists, the next
    // type test returns 0 and leaves it as it is.
    if (index_type == FILE_TYPE_SYMLINK && absent) {
        SEL_LOG(4, "[%s] Restoring dirindex as symlink", tag);
        const std::string target = SelLinkTarget(index.get());
        if (target.empty()) {
            QXL::setErrorMessage("Unable to determine magic directory link target for %s", path.c_str());
            SEL_LOG(1, "[%s] %s", tag, QXL::getErrorMessage());
            return -1;
        }
        UniqueFd folder;
        std::string leaf;
        // Missing parents are made here with 0700, as in makeDirectory.
        int code = root->openParent(path, true, 0700, folder, leaf);
        if (code == 0)
            code = create_cowdir(InRootTree::PathAt(folder.get(), leaf).c_str(), target.c_str(), 0700);
        if (code != 0) {
            QXL::setErrorMessage("Unable to create directory %s", path.c_str());
            SEL_LOG(1, "[%s] %s", tag, QXL::getErrorMessage());
            return -1;
        }
        return 0;
    }
    if (index_type != FILE_TYPE_REGULAR)
        return 0;
    // A folder that cannot be made is logged there; its entries then fail
    // one by one with their own texts.
    if (absent && makeDirectory(path) != 0)
        SEL_LOG(4, "[%s] Restoring dirindex without its directory", tag);
    SEL_LOG(1, "[%s] Restoring dirindex into %s", tag, hostText(path).c_str());
    return restoreDirIndex(index.get(), it, path, name);
}

// Walks the index records and restores each entry from the archive if it is there, or else as a
// link to its template. With name set, the walk stops after that entry, and it is an error if no
// record has the name.
int SelectiveItemRestorer::restoreDirIndex(i_dir::iterator* indexIt, i_dir::iterator* dirIt, const std::string& path,
                                           const char* name) {
    const char* tag = m_setup.logTag.c_str();
    SEL_LOG(4, "Calling [%s]", "restoreDirIndex");
    std::unique_ptr<ri_file> data = openItemData(indexIt, path, "Unable to read magic directory index: %s");
    if (!data)
        return -1;
    const std::uint64_t claimed = static_cast<std::uint64_t>(indexIt->Size());
    if (claimed == 0) {
        SEL_LOG(4, "[%s] Empty dirindex", tag);
        return 0;
    }
    std::vector<std::uint8_t> bytes;
    // Adapts the archive file to the reader's contract: a positive count for data, 0 at the end,
    // and -1 only when nothing was read because of a real error.
    const auto read = [&data](void* buffer, std::size_t count) -> long {
        unsigned got = 0;
        data->Read(buffer, static_cast<unsigned>(count), got);
        if (got == 0 && data->Bad() && !data->Empty()) {
            data->DiscardError();
            return -1;
        }
        data->DiscardError();
        return static_cast<long>(got);
    };
    if (VeFs::readIndexBytes(claimed, read, path, &bytes) != 0) {
        SEL_LOG(1, "[%s] %s", tag, QXL::getErrorMessage());
        return -1;
    }

    // The reader gets a pointer into bytes, so bytes must stay alive and unchanged for as long as
    // records are read.
    VeFs::DirectoryIndex reader(bytes.data(), bytes.size());
    // Also serves as the mark for a name not yet restored: it is emptied once the entry succeeds,
    // and if it is still set after the loop the call fails.
    std::optional<std::string> filter;
    if (name != nullptr)
        filter = name;
    int result = 0;
    std::string entry_name, target;
    // -1 is the reader's end value, so each other type reaches the loop body, where skipped
    // records are passed over.
    for (int type; (type = reader.readNext(entry_name, target)) != -1;) {
        SEL_LOG(4, "[%s] Read DirIndex entry, type %d %s -> %s", tag, type, entry_name.c_str(), target.c_str());
        if (type == VeFs::dirindex::kTypeSkipped)
            continue;
        if (filter && entry_name != *filter)
            continue;
        if (!SelSafeName(entry_name)) {
            // A record whose name is no single name is broken: the walk ends
            // there, as at any broken record.
            QXL::setErrorMessage("Broken dirindex");
            SEL_LOG(2, "[%s] Broken dirindex: name %s", tag, entry_name.c_str());
            break;
        }
        const std::string child = SelChild(path, entry_name);
        // The directory is opened afresh for each record, and the look-up takes the exact entry
        // name. listing is declared before real and so outlives the iterator it gave out.
        std::unique_ptr<ri_dir> listing(m_setup.archiveRoot != nullptr ? m_setup.archiveRoot->OpenDir(dirIt) : nullptr);
        const std::u16string wide = fromUTF8(entry_name);
        std::unique_ptr<i_dir::iterator> real(listing ? listing->GetIterator(wide.c_str()) : nullptr);
        if (m_setup.archiveRoot != nullptr && !listing)
            m_setup.archiveRoot->DiscardError();
        if (listing && (!real || !real->Good())) {
            listing->DiscardError();
            real.reset();
        }
        // An entry present in the archive has its own content, which takes precedence over the
        // template link in the record. restorePath may return any item code, and a non-zero one
        // ends the walk.
        if (real) {
            result = restorePath(real.get(), child);
            if (result != 0)
                break;
            if (filter) {
                filter.reset();
                break;
            }
            continue;
        }
        // The archive holds nothing for this entry but the record, so its target is all there is
        // to restore.
        result = restoreIndexLink(child, target);
        if (result != 0)
            break;
        if (filter) {
            filter.reset();
            break;
        }
    }
    if (filter) {
        QXL::setErrorMessage("File '%s' was not found in backup", filter->c_str());
        SEL_LOG(1, "[%s] %s", tag, QXL::getErrorMessage());
        return -1;
    }
    return result;
}

// Creates the magic file first, then copies owner, mode and times from the node's template file,
// because an index record brings only a name and a target.
int SelectiveItemRestorer::restoreIndexLink(const std::string& path, const std::string& target) {
    const char* tag = m_setup.logTag.c_str();
    // The template file the target names, beneath the template folder only:
    // a target that leaves it names no template of this node.
    if (!m_templates) {
        // Opened once and kept in m_templates for later entries. Escape::Fail turns a target that
        // leads out of the folder into the EXDEV error tested below.
        const int error = InRootTree::open(m_setup.templateDir, &m_templates, InRootTree::Escape::Fail);
        if (error != 0)
            SEL_LOG(3, "[%s] Failed to stat file in template %s (%d) %s", tag, m_setup.templateDir.c_str(), error,
                    std::strerror(error));
    }
    struct stat st {};
    // Starting with ENOENT makes a template folder that could not be opened look like a missing
    // template file: the link is still created, only without the template's attributes.
    int stat_error = ENOENT;
    if (m_templates) {
        UniqueFd templ;
        stat_error = m_templates->openItem(target, O_PATH, false, templ);
        if (stat_error == 0 && ::fstat(templ.get(), &st) != 0)
            stat_error = errno;
    }
    // Tested before createMagicFile, so a target that leaves the template folder creates nothing
    // in the container.
    if (stat_error == EXDEV) {
        QXL::setErrorMessage("Unable to get magic file '%s' info", path.c_str());
        SEL_LOG(1, "[%s] %s: %s leaves the template directory", tag, QXL::getErrorMessage(), target.c_str());
        return -1;
    }

    // The zero owner and group and the mode without permission bits mean that none are known yet.
    // For a cached target createMagicFile then uses those of the template copy in the backup.
    const int created = createMagicFile(path, target.c_str(), S_IFREG, 0, 0);
    if (created != 0)
        return created;
    const std::string shown = hostText(path);
    // A template missing on this node is no failure: the entry stays as created and the call
    // returns 0.
    if (stat_error != 0) {
        SEL_LOG(3, "[%s] Failed to stat file in template %s (%d) %s", tag,
                (m_setup.templateDir + "/" + target).c_str(), stat_error, std::strerror(stat_error));
        return 0;
    }
    InRootTree* root = nullptr;
    if (tree(&root) != 0)
        return -1;
    UniqueFd folder;
    std::string leaf;
    if (const int error = root->openParent(path, false, 0, folder, leaf); error != 0) {
        SEL_LOG(1, "[%s] chown on %s failed %d", tag, shown.c_str(), error);
        return kAttributesFailed;
    }
    // Replaces the values from the creation with those of the node's template file, for magic
    // files and copied templates alike.
    if (const int set = setMagicPermissions(folder.get(), leaf, path, st.st_uid, st.st_gid, st.st_mode); set != 0)
        return set;
    // Both times are taken from the template with their nanoseconds, unlike archive items, which
    // get whole seconds and the current time as access time.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (const int error = lutime(InRootTree::PathAt(folder.get(), leaf).c_str(), times); error != 0) {
        QXL::setErrorMessage("Failed to set modification time on %s", leaf.c_str());
        SEL_LOG(3, "[%s] Failed to update utimes on %s: %d", tag, shown.c_str(), error);
        return -1;
    }
    return 0;
}

}  // namespace QXA::Jqr91

#undef SEL_LOG
