#include "storage_folders.h"

#include "file/dir_iterator.h"
#include "file/file_error.h"
#include "platform/agent/error_tables.h"
#include "plugins/QXABackupCompat91/channel/channel_folder.h"

namespace backup_node {

namespace {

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
    for (const std::string& base : header.bases) {
        std::unique_ptr<rio_dir> folder = OpenFolder(*container, base, refusal);
        if (folder == nullptr)
            return refusal;
        out.folders.push_back(std::move(folder));
    }
    if (!header.restore) {
        container->CreateDir(Widen(header.backup_id).c_str(), nullptr);
        const unsigned made = container->GetError().Code();
        if (made == FILE_ALREADY_EXIST)
            return {QXL::kErrorBackupExists, "the backup " + header.backup_id + " exists"};
        if (made != 0)
            return {QXL::kErrorStorage, "cannot make the folder " + header.backup_id};
        out.created = true;
        out.backup_name = Widen(header.backup_id);
    }
    std::unique_ptr<rio_dir> own = OpenFolder(*container, header.backup_id, refusal);
    out.container = std::move(container);
    if (own == nullptr)
        return refusal;
    out.folders.push_back(std::move(own));
    return {0, {}};
}

bool RollBack(StorageFolders& folders, std::string& why) {
    if (!folders.created || folders.container == nullptr)
        return true;
    folders.folders.clear();
    std::unique_ptr<rio_dir> backup(folders.container->OpenDir(folders.backup_name.c_str()));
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
        for (const std::u16string& name : files) {
            backup->Remove(name.c_str());
            backup->DiscardError();
        }
        backup->DiscardError();
    }
    folders.container->RemoveDir(folders.backup_name.c_str());
    const Common::Error removed = folders.container->GetError();
    if (removed.Code() != 0) {
        why = "the backup folder stays (error " + std::to_string(removed.Code()) + ")";
        return false;
    }
    return true;
}

}  // namespace backup_node
