#include "tree_roundtrip.h"

#include <cerrno>
#include <tuple>

#include "file/backup_file.h"
#include "file/dir_iterator.h"
#include "file/identifier.h"
#include "file/ioctl_requests.h"
#include "file/restore_file.h"
#include "file/safe_name.h"
#include "file/unix/file_name_encoding.h"
#include "file/unix/os_files.h"
#include "file/unix/posix_error.h"
#include "tools/support/real_path.h"

namespace {

// Files up to this size go through memory, larger ones through the spool file.
constexpr std::uint64_t kInMemoryBytes = 256 * 1024;
constexpr std::uint64_t kAttributeRoom = 4096;

std::u16string ToName(const std::string& native) {
    const auto name = FileNameFromNative(native.c_str());
    return name != nullptr ? std::u16string(name.get()) : std::u16string();
}

std::string ToNative(const file_char_t* name) {
    const auto native = FileNameToNative(name);
    return native != nullptr ? std::string(native.get()) : std::string("?");
}

std::uint64_t Total(const memory_backup_chunks& chunks) {
    std::uint64_t total = 0;
    for (const auto& chunk : chunks) {
        total += chunk.bytes.size();
    }
    return total;
}

// The device of the volume that holds a directory: with the inode, the
// identity of an item across the hard links to it.
std::pair<std::uint64_t, std::uint64_t> DeviceOf(i_dir& dir) {
    get_system_path_ioctl request;
    dir.IOCTL(request);
    dir.DiscardError();
    return {request.device_major, request.device_minor};
}

file_error ErrorOf(file_object& object, unsigned otherwise) {
    file_error error = object.GetError();
    return error.Code() != 0 ? error : file_error(LINE_TAG, otherwise);
}

}  // namespace

bool tree_roundtrip::Run(const std::string& source_path, const std::string& target_path) {
    // Both paths are resolved once, here, links and all: the copy then works
    // on the folders they lead to now, and a target that is reached through a
    // link into the source is seen for what it is before anything is made.
    const std::string source = tools::RealPathOfExisting(source_path);
    if (source.empty()) {
        Fail(source_path, PosixFileError(LINE_TAG, FILE_OPEN_ERROR, errno));
        return false;
    }
    const std::string target = tools::RealPathOfTarget(target_path);
    if (target.empty()) {
        Fail(target_path, PosixFileError(LINE_TAG, FILE_CREATE_ERROR, errno));
        return false;
    }
    if (tools::RealPathInside(source, target)) {
        // The copy would walk into itself.
        Fail(target_path, file_error(LINE_TAG, FILE_CREATE_ERROR));
        return false;
    }
    rio_dir* local = OSFiles();
    std::unique_ptr<i_dir> source_dir(local->OpenDir(ToName(source).c_str()));
    if (source_dir == nullptr) {
        Fail(source_path, ErrorOf(*local, FILE_OPEN_ERROR));
        return false;
    }
    {
        std::unique_ptr<i_dir::iterator> self(source_dir->GetSelfIterator());
        if (self == nullptr || self->FileType() != FILE_TYPE_DIRECTORY) {
            Fail(source_path, self == nullptr ? ErrorOf(*source_dir, FILE_OPEN_ERROR)
                                              : file_error(LINE_TAG, FILE_OPEN_ERROR));
            return false;
        }
    }
    {
        std::unique_ptr<rio_dir> final_dir(local->OpenDir(ToName(target).c_str()));
        if (final_dir == nullptr) {
            Fail(target_path, ErrorOf(*local, FILE_OPEN_ERROR));
            return false;
        }
        std::unique_ptr<i_dir::iterator> existing(final_dir->GetSelfIterator());
        final_dir->DiscardError();
        if (existing != nullptr) {
            Fail(target_path, file_error(LINE_TAG, FILE_ALREADY_EXIST));
            return false;
        }
    }
    // The root's stream first, before its items are read.
    memory_backup_chunks root;
    if (file_error error = BackupToMemory(*source_dir, nullptr, root); error.Code() != 0) {
        Fail(source_path, error);
        return false;
    }

    // The tree is built under a temporary name beside the target, written to
    // the disk once (one sync of the volume, not a flush per file) and only
    // then renamed to the target: the target never names a tree whose data
    // is not on the disk yet.
    const std::string::size_type slash = target.find_last_of('/');
    file_char_t temp[13];
    GenerateTempName(temp);
    const std::string staging =
        (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + ToNative(temp);
    file_access_internals owner_only;
    owner_only.unix_mode = 0700;
    local->CreateDir(ToName(staging).c_str(), &owner_only);
    if (local->Bad()) {
        Fail(target_path, local->GetError());
        return false;
    }
    std::unique_ptr<rio_dir> target_dir(local->OpenDir(ToName(staging).c_str()));
    if (target_dir == nullptr) {
        Fail(staging, ErrorOf(*local, FILE_OPEN_ERROR));
        return false;
    }

    // The scratch file of file data: in the target, on its volume, and gone
    // from the tree as soon as it is open.
    file_char_t scratch[13];
    GenerateTempName(scratch);
    file_access_internals private_file;
    private_file.unix_mode = 0600;
    spool_file_.reset(target_dir->Create(scratch, false, &private_file));
    if (spool_file_ == nullptr) {
        Fail(staging, ErrorOf(*target_dir, FILE_CREATE_ERROR));
        return false;
    }
    target_dir->Remove(scratch);
    target_dir->DiscardError();
    spool_ = std::make_unique<spool_writer>(spool_file_.get());

    CopyItems(*source_dir, *target_dir, "");

    const std::uint64_t root_bytes = Total(root);
    counts_.stream_bytes += root_bytes;
    if (file_error error = RestoreFromMemory(*target_dir, u".", std::move(root));
        error.Code() != 0) {
        Fail(".", error);
    } else {
        ++counts_.folders;
        on_item_(".", FILE_TYPE_DIRECTORY, root_bytes, false);
    }
    spool_.reset();
    spool_file_.reset();

    sync_volume_ioctl sync;
    target_dir->IOCTL(sync);
    if (file_error error = target_dir->GetError(); error.Code() != 0) {
        // Not on the disk: the tree keeps its temporary name.
        Fail(staging, error);
        return false;
    }
    local->Rename(ToName(staging).c_str(), ToName(target).c_str());
    if (local->Bad()) {
        Fail(target_path, local->GetError());
        return false;
    }
    return counts_.failures == 0;
}

void tree_roundtrip::CopyItems(i_dir& source, rio_dir& target, const std::string& path) {
    const auto device = DeviceOf(source);
    std::unique_ptr<i_dir::iterator> item(source.GetIterator());
    if (item == nullptr) {
        Fail(path.empty() ? "." : path, ErrorOf(source, FILE_READ_ERROR));
        return;
    }
    for (; item->Good(); item->Next()) {
        const file_char_t* listed = item->FileName();
        if (listed == nullptr) {
            break;  // the listing itself failed; reported below
        }
        const std::u16string name = listed;
        const std::string item_path = (path.empty() ? "" : path + "/") + ToNative(name.c_str());
        // Names from the source enter the target: each must name one item there.
        if (!IsSafeFileNameComponent(name.c_str())) {
            Fail(item_path, file_error(LINE_TAG, FILE_CREATE_ERROR));
            continue;
        }
        if (item->FileType() == FILE_TYPE_DIRECTORY) {
            CopyFolder(source, *item, target, name.c_str(), item_path);
        } else {
            CopyNonFolder(source, *item, target, name.c_str(), item_path, device);
        }
        // An item that could not be examined (a folder that may be listed but
        // not entered) fails alone; the listing goes on with the next one.
        if (item->Bad()) {
            Fail(item_path, item->GetError());
        }
    }
    if (!item->Empty()) {
        Fail(path.empty() ? "." : path, item->GetError());
    }
}

void tree_roundtrip::CopyFolder(i_dir& source, i_dir::iterator& item, rio_dir& target,
                                const file_char_t* name, const std::string& path) {
    std::unique_ptr<file_identifier> id(item.GetIdentifier());
    if (id == nullptr) {
        // Without it BackupFile would take the folder that lists the item.
        Fail(path, ErrorOf(item, FILE_OPEN_ERROR));
        return;
    }
    memory_backup_chunks stream;
    if (file_error error = BackupToMemory(source, id.get(), stream); error.Code() != 0) {
        Fail(path, error);
        return;
    }
    file_access_internals owner_only;
    owner_only.unix_mode = 0700;
    target.CreateDir(name, &owner_only);
    if (target.Bad()) {
        Fail(path, target.GetError());
        return;
    }
    std::unique_ptr<i_dir> source_folder(source.OpenDir(id.get()));
    std::unique_ptr<rio_dir> target_folder(target.OpenDir(name));
    if (source_folder == nullptr || target_folder == nullptr) {
        Fail(path, source_folder == nullptr ? ErrorOf(source, FILE_OPEN_ERROR)
                                            : ErrorOf(target, FILE_OPEN_ERROR));
        return;
    }
    CopyItems(*source_folder, *target_folder, path);

    const std::uint64_t bytes = Total(stream);
    counts_.stream_bytes += bytes;
    if (file_error error = RestoreFromMemory(target, name, std::move(stream)); error.Code() != 0) {
        Fail(path, error);
        return;
    }
    ++counts_.folders;
    on_item_(path, FILE_TYPE_DIRECTORY, bytes, false);
}

void tree_roundtrip::CopyNonFolder(i_dir& source, i_dir::iterator& item, rio_dir& target,
                                   const file_char_t* name, const std::string& path,
                                   std::pair<std::uint64_t, std::uint64_t> device) {
    const file_type type = item.FileType();
    const std::uint64_t size = static_cast<std::uint64_t>(item.Size());
    std::tuple<std::uint64_t, std::uint64_t, std::uint64_t> key;
    const bool linked = item.HardLinkCount() > 1;
    if (linked) {
        key = {device.first, device.second, static_cast<std::uint64_t>(item.InodeId())};
        if (const auto first = linked_.find(key); first != linked_.end()) {
            target.CreateHardLink(name, first->second.c_str());
            if (target.Bad()) {
                Fail(path, target.GetError());
                return;
            }
            ++counts_.hard_links;
            on_item_(path, type, 0, true);
            return;
        }
    }

    std::unique_ptr<file_identifier> id(item.GetIdentifier());
    if (id == nullptr) {
        // Without it BackupFile would take the folder that lists the item.
        Fail(path, ErrorOf(item, FILE_OPEN_ERROR));
        return;
    }
    backup_file_params backup;
    restore_file_params restore;
    std::uint64_t bytes = 0;
    file_error error;
    bool spooled = type == FILE_TYPE_REGULAR && size > kInMemoryBytes;
    if (type == FILE_TYPE_REGULAR && !spooled) {
        memory_backup_writer writer(kInMemoryBytes + kAttributeRoom);
        backup.writer = &writer;
        error = BackupFile(&source, id.get(), backup);
        // One that grew past the bound while it was read goes through the spool.
        spooled = writer.Overflowed();
        if (!spooled && error.Code() == 0) {
            memory_backup_chunks stream = writer.TakeChunks();
            bytes = Total(stream);
            error = RestoreFromMemory(target, name, std::move(stream));
        }
    }
    if (spooled) {
        spool_->Reset();
        backup.writer = spool_.get();
        error = BackupFile(&source, id.get(), backup);
        if (error.Code() == 0 && spool_->Bad()) {
            error = spool_->GetError();
        }
        if (error.Code() == 0) {
            bytes = spool_->StreamBytes();
            spool_reader reader(spool_file_.get(), spool_->End());
            restore.reader = &reader;
            restore.durability = file_durability::caller_syncs;
            error = RestoreFile(&target, name, restore);
        }
    } else if (type != FILE_TYPE_REGULAR) {
        memory_backup_chunks stream;
        error = BackupToMemory(source, id.get(), stream);
        if (error.Code() == 0) {
            bytes = Total(stream);
            error = RestoreFromMemory(target, name, std::move(stream));
        }
    }
    if (error.Code() != 0) {
        Fail(path, error);
        return;
    }
    counts_.stream_bytes += bytes;
    switch (type) {
        case FILE_TYPE_REGULAR:
            ++counts_.files;
            counts_.data_bytes += size;
            break;
        case FILE_TYPE_SYMLINK:
            ++counts_.links;
            break;
        default:
            ++counts_.others;
    }
    if (linked) {
        const file_char_t* folder = target.FullPath();
        linked_[key] = std::u16string(folder != nullptr ? folder : u"") + name;
    }
    on_item_(path, type, bytes, false);
}

file_error tree_roundtrip::BackupToMemory(i_dir& source, const file_identifier* item,
                                          memory_backup_chunks& chunks) {
    memory_backup_writer writer;
    backup_file_params params;
    params.writer = &writer;
    file_error error = BackupFile(&source, item, params);
    chunks = writer.TakeChunks();
    return error;
}

file_error tree_roundtrip::RestoreFromMemory(rio_dir& target, const file_char_t* name,
                                             memory_backup_chunks chunks) {
    memory_backup_reader reader(std::move(chunks));
    restore_file_params params;
    params.reader = &reader;
    params.durability = file_durability::caller_syncs;
    return RestoreFile(&target, name, params);
}

void tree_roundtrip::Fail(const std::string& path, const file_error& error) {
    ++counts_.failures;
    on_failure_(path, error);
}
