/*
 * Opens the folders a request needs below the storage root and keeps a new backup recognisable as
 * unfinished until it is committed. OpenStorageFolders makes the folder and puts a mark file in
 * it; Commit removes the mark, while RollBack removes the folder with its files. If the process
 * ends before either ran, the mark remains, and RecoverUnfinished finds such folders by it. Folder
 * objects hold on to an error, so it is read or discarded before the object's next result is
 * relied on.
 */
#include "storage_folders.h"

#include "file/dir_iterator.h"
#include "file/file_error.h"
#include "file/unix/file_name_encoding.h"
#include "platform/agent/error_tables.h"
#include "plugins/QXABackupCompat91/channel/channel_folder.h"

namespace backup_node {

// The bytes c2 b7 are the UTF-8 form of U+00B7, the middle dot. Changing the name would hide
// folders marked under the old one from RecoverUnfinished.
const char kUnfinishedMark[] = "\xc2\xb7unfinished";

namespace {

// Converted once, at the first call; the language makes this initialisation of a local static
// thread-safe, which matters as requests may run side by side.
const std::u16string& Mark() {
    static const std::u16string mark = [] {
        std::unique_ptr<char16_t[]> name = FileNameFromNative(kUnfinishedMark);
        return std::u16string(name != nullptr ? name.get() : u"");
    }();
    return mark;
}

// Used for report lines, not for opening anything, so a question mark can stand for a name that
// does not convert.
std::string Native(const std::u16string& name) {
    std::unique_ptr<char[]> native = FileNameToNative(name.c_str());
    return native != nullptr ? std::string(native.get()) : std::string("?");
}

// The names of the folders in dir.
std::vector<std::u16string> FolderNames(rio_dir& dir) {
    std::vector<std::u16string> names;
    std::unique_ptr<i_dir::iterator> entry(dir.GetIterator());
    for (; entry != nullptr && entry->Good(); entry->Next()) {
        if (entry->FileType() == FILE_TYPE_DIRECTORY && entry->FileName() != nullptr)
            names.emplace_back(entry->FileName());
    }
    // Errors are dropped here, so a listing that breaks off gives the names read so far and a
    // folder that cannot be listed gives none.
    if (entry != nullptr)
        entry->DiscardError();
    dir.DiscardError();
    return names;
}

// Removes the files of container/name and the folder itself.
Common::Error RemoveBackup(rio_dir& container, const std::u16string& name) {
    std::unique_ptr<rio_dir> backup(container.OpenDir(name.c_str()));
    if (backup != nullptr) {
        // Names first, then removal: the listing is not disturbed.
        std::vector<std::u16string> files;
        std::unique_ptr<i_dir::iterator> entry(backup->GetIterator());
        for (; entry != nullptr && entry->Good(); entry->Next()) {
            // The channel makes files only; anything else here stays.
            if (entry->FileType() < FILE_TYPE_DIRECTORY && entry->FileName() != nullptr)
                files.emplace_back(entry->FileName());
        }
        if (entry != nullptr)
            entry->DiscardError();
        entry.reset();
        for (const std::u16string& file : files) {
            // A file that cannot be removed does not stop the others; the result of removing the
            // folder itself is what the caller gets.
            backup->Remove(file.c_str());
            backup->DiscardError();
        }
        backup->DiscardError();
    }
    // Clears what a failed OpenDir may have left, so that GetError below speaks of RemoveDir
    // alone.
    container.DiscardError();
    container.RemoveDir(name.c_str());
    return container.GetError();
}

bool HasMark(rio_dir& container, const std::u16string& name) {
    std::unique_ptr<rio_dir> backup(container.OpenDir(name.c_str()));
    // A folder that cannot be opened counts as unmarked, so RecoverUnfinished leaves it alone.
    if (backup == nullptr) {
        container.DiscardError();
        return false;
    }
    std::unique_ptr<i_dir::iterator> mark(backup->GetIterator(Mark().c_str()));
    const bool found = mark != nullptr && mark->Good() && mark->FileType() == FILE_TYPE_REGULAR;
    mark.reset();
    backup->DiscardError();
    return found;
}

// Turns each byte into one UTF-16 unit of the same value, which is exact for ASCII names. Going
// through unsigned char avoids sign extension: byte c2 becomes 00c2, not ffc2.
std::u16string Widen(const std::string& name) {
    std::u16string out;
    for (const unsigned char c : name)
        out += static_cast<char16_t>(c);
    return out;
}

// The folder name inside parent, held and checked; null with the refusal.
std::unique_ptr<rio_dir> OpenFolder(rio_dir& parent, const std::string& name,
                                    QXL::QXLRequestErrorData& refusal) {
    std::unique_ptr<rio_dir> folder(parent.OpenDir(Widen(name).c_str()));
    if (folder == nullptr) {
        parent.DiscardError();
        refusal = {QXL::kErrorStorage, "cannot open the folder " + name};
        return nullptr;
    }
    // Listing opens the folder now: a missing one, a link or a file in its
    // place fails here.
    std::unique_ptr<i_dir::iterator> listing(folder->GetIterator());
    // Empty is accepted beside Good because a folder without entries, such as a backup just made,
    // has no first entry to show.
    if (listing != nullptr && (listing->Good() || listing->Empty())) {
        listing.reset();
        folder->DiscardError();
        return folder;
    }
    const unsigned code = listing != nullptr ? listing->GetError().Code() : folder->GetError().Code();
    refusal = code == FILE_NOT_FOUND
                  ? QXL::QXLRequestErrorData{QXL::kErrorBackupNotFound, "no folder " + name}
                  : QXL::QXLRequestErrorData{QXL::kErrorNameRefused,
                                             name + " is not a plain folder of the storage"};
    return nullptr;
}

}  // namespace

// Fills out.folders with the bases in header order and the request's own folder last: bases a and
// b with backup c give a, b, c. A refusal can leave out partly filled with created already set, so
// the caller must still run RollBack.
QXL::QXLRequestErrorData OpenStorageFolders(const std::string& root,
                                            const QXL::RequestHeader& header,
                                            StorageFolders& out) {
    QXA::Jqr91::ChannelFolder storage(root);
    QXL::QXLRequestErrorData refusal;
    if (!header.restore) {
        storage.CreateDir(Widen(header.container).c_str(), nullptr);
        storage.DiscardError();  // it may exist; opening it tells
    }
    std::unique_ptr<rio_dir> container = OpenFolder(storage, header.container, refusal);
    if (container == nullptr)
        return refusal;
    // The bases are opened before the backup's folder is made, so a missing base leaves no new
    // backup behind.
    for (const std::string& base : header.bases) {
        std::unique_ptr<rio_dir> folder = OpenFolder(*container, base, refusal);
        if (folder == nullptr)
            return refusal;
        out.folders.push_back(std::move(folder));
    }
    if (!header.restore) {
        container->CreateDir(Widen(header.backup_id).c_str(), nullptr);
        const unsigned made = container->GetError().Code();
        // created is still false on this return, which keeps RollBack from deleting the backup
        // that was there before.
        if (made == FILE_ALREADY_EXIST)
            return {QXL::kErrorBackupExists, "the backup " + header.backup_id + " exists"};
        if (made != 0)
            return {QXL::kErrorStorage, "cannot make the folder " + header.backup_id};
        out.created = true;
        out.backup_name = Widen(header.backup_id);
    }
    std::unique_ptr<rio_dir> own = OpenFolder(*container, header.backup_id, refusal);
    // Handed over before own is checked: RollBack needs container as well as created to remove the
    // folder just made.
    out.container = std::move(container);
    if (own == nullptr)
        return refusal;
    // The mark is written before the transfer can store any data, so an interrupted transfer
    // leaves a folder that can be recognised.
    if (out.created) {
        std::unique_ptr<rio_file> mark(own->Create(Mark().c_str(), false, nullptr));
        if (mark == nullptr || own->Bad()) {
            own->DiscardError();
            return {QXL::kErrorStorage, "cannot mark the backup " + header.backup_id};
        }
    }
    out.folders.push_back(std::move(own));
    return {0, {}};
}

bool RollBack(StorageFolders& folders, std::string& why) {
    if (!folders.created || folders.container == nullptr)
        return true;
    // Releases the folders still held after a refusal before the directory goes; once a transfer
    // has taken them, this only resets the moved-from list.
    folders.folders.clear();
    const Common::Error removed = RemoveBackup(*folders.container, folders.backup_name);
    if (removed.Code() != 0) {
        why = "the backup folder stays (error " + std::to_string(removed.Code()) + ")";
        return false;
    }
    return true;
}

bool Commit(StorageFolders& folders, std::string& why) {
    // A restore made nothing and has no mark, so it counts as committed.
    if (!folders.created || folders.container == nullptr)
        return true;
    std::unique_ptr<rio_dir> backup(folders.container->OpenDir(folders.backup_name.c_str()));
    if (backup == nullptr) {
        folders.container->DiscardError();
        why = "the backup folder cannot be opened";
        return false;
    }
    // This removal is what makes the backup a finished one, since RecoverUnfinished passes over
    // unmarked folders. If it fails, the request fails and ServeRequest rolls the backup back.
    backup->Remove(Mark().c_str());
    const Common::Error removed = backup->GetError();
    if (removed.Code() != 0) {
        why = "the mark stays (error " + std::to_string(removed.Code()) + ")";
        return false;
    }
    return true;
}

// Must not run while backups are being received into root: their folders carry the mark too and
// would be removed.
void RecoverUnfinished(const std::string& root, std::vector<std::string>& lines) {
    QXA::Jqr91::ChannelFolder storage(root);
    for (const std::u16string& container_name : FolderNames(storage)) {
        std::unique_ptr<rio_dir> container(storage.OpenDir(container_name.c_str()));
        if (container == nullptr) {
            storage.DiscardError();
            continue;
        }
        // FolderNames returns a finished list, so removing backups inside the loop does not
        // disturb a listing.
        for (const std::u16string& backup : FolderNames(*container)) {
            if (!HasMark(*container, backup))
                continue;
            const std::string name = Native(container_name) + "/" + Native(backup);
            const Common::Error removed = RemoveBackup(*container, backup);
            lines.push_back(removed.Code() == 0
                                ? name + " rolled back"
                                : name + " stays (error " + std::to_string(removed.Code()) + ")");
        }
    }
}

}  // namespace backup_node
