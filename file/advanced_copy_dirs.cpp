// AdvancedCopyDirs: a whole tree copied item by item with AdvancedCopyFile.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "file/advanced_copy.h"
#include "file/copy_commits.h"
#include "file/dir_iterator.h"
#include "file/drive_name.h"
#include "file/identifier.h"
#include "file/ioctl_requests.h"
#include "file/safe_name.h"
#include "file/temp_restore.h"

namespace {

constexpr unsigned kVolumeLabelUnits = 128;

file_error ErrorOr(file_object& object, unsigned otherwise) {
    file_error error = object.GetError();
    return error.Code() != 0 ? error : file_error(LINE_TAG, otherwise);
}

// code, with the object's error as its cause.
file_error Caused(unsigned code, file_object& cause_of) {
    file_error error(LINE_TAG, code);
    if (file_error cause = cause_of.GetError(); cause.Code() != 0) {
        error.AddSuberror(cause);
    }
    return error;
}

// The directory's own entry: its type (-1 when not known) and name.
struct own_entry {
    int type = -1;
    std::u16string name;
};

own_entry OwnEntry(i_dir& dir) {
    own_entry own;
    std::unique_ptr<i_dir::iterator> self(dir.GetSelfIterator());
    if (self != nullptr && self->Good()) {
        own.type = self->FileType();
        const file_char_t* name = self->FileName();
        own.name = name != nullptr ? name : u"";
    }
    dir.DiscardError();
    return own;
}

// A parent of the directory, or null when it has none (or a bad one).
template <class Dir>
std::unique_ptr<Dir> ParentOf(Dir& dir) {
    std::unique_ptr<Dir> parent(dir.OpenDir(u".."));
    if (parent != nullptr && parent->Bad()) {
        parent.reset();
    }
    dir.DiscardError();
    return parent;
}

using source_ref = std::shared_ptr<i_dir>;
using target_ref = std::shared_ptr<rio_dir>;

class tree_copy {
  public:
    // commits: null to flush each file and move it at once; otherwise files
    // are restored without a flush and their moves and the folders'
    // attributes wait in the batch (file/copy_commits.h).
    tree_copy(bool via_temp, BackupSizeAccumulator* progress, copy_commits* commits) noexcept
        : via_temp_(via_temp), progress_(progress), commits_(commits) {}

    file_error Copy(source_ref source, target_ref target, bool top);
    // Whatever the batch still holds, committed.
    file_error Commit();
    bool RenamePending() const noexcept { return rename_pending_; }

  private:
    // The identity of a hard-linked item across the source tree.
    using link_key = std::tuple<std::uint32_t, std::uint32_t, file_off_t>;
    // The first target path of a hard-link group, and the commit after which
    // it has that name.
    struct first_link {
        std::u16string path;
        std::uint64_t final_after = 0;
    };

    file_error CopyEntry(const source_ref& source, const target_ref& target, i_dir::iterator& entry,
                         file_type type, const std::u16string& name);
    file_error CopyDrive(i_dir& source, rio_dir& target, i_dir::iterator& entry, file_type type,
                         const std::u16string& name);
    file_error CopyFolder(const source_ref& source, const target_ref& target,
                          i_dir::iterator& entry, const std::u16string& name);
    file_error CopyNonFolder(const source_ref& source, const target_ref& target,
                             i_dir::iterator& entry, file_type type, const std::u16string& name);
    // The folder's items into the folder called name in target.
    file_error CopyContent(i_dir& source, rio_dir& target, i_dir::iterator& entry,
                           const std::u16string& name);
    // The entry itself, as one item, with its type and (for a non-folder)
    // its size as listed. Each look at a listed entry may cost a call, so the
    // callers look once.
    file_error CopyItem(const source_ref& source, const target_ref& target, i_dir::iterator& entry,
                        const std::u16string& name, file_type type, file_off_t size);
    // A non-folder restored without a flush, waiting in the batch.
    file_error CopyItemDeferred(i_dir& source, const target_ref& target, const file_identifier& id,
                                const std::u16string& name, file_type type, file_off_t size,
                                BackupSizeAccumulator* item);
    // A folder to copy into: made owner-only, or an existing real folder.
    static file_error PrepareFolder(rio_dir& target, const std::u16string& name);
    // A finished file that was not copied through the pipe (a hard link).
    void CountFinished(file_off_t size);
    // Commits when the batch holds enough.
    file_error CommitIfFull();

    const bool via_temp_;
    BackupSizeAccumulator* const progress_;
    copy_commits* const commits_;
    std::uint64_t commit_count_ = 0;
    bool rename_pending_ = false;
    // The first target path of each hard-link group met so far.
    std::map<link_key, first_link> linked_;
};

// A directory the caller owns, held like the ones the copy opens.
template <class Dir>
std::shared_ptr<Dir> Borrowed(Dir* dir) {
    return std::shared_ptr<Dir>(std::shared_ptr<Dir>(), dir);
}

file_error tree_copy::Copy(source_ref source, target_ref target, bool top) {
    std::unique_ptr<i_dir::iterator> listing(source->GetIterator());
    const source_ref listed_by = source;
    bool copying_self = false;
    std::u16string target_name;
    if (top) {
        // The source itself too, when it can be reached from above: its own
        // attributes then land on the target.
        source_ref source_parent = ParentOf(*source);
        target_ref target_parent;
        if (source_parent != nullptr) {
            target_parent = ParentOf(*target);
        }
        if (source_parent != nullptr && target_parent != nullptr) {
            const own_entry own = OwnEntry(*target);
            if (IsSafeFileNameComponent(own.name.c_str())) {
                target_name = own.name;
                listing.reset(source->GetSelfIterator());
                source = std::move(source_parent);
                target = std::move(target_parent);
                copying_self = true;
            }
        }
    }
    if (listing == nullptr) {
        return ErrorOr(*listed_by, FILE_OPEN_ERROR);
    }

    while (listing->Good()) {
        if (CancelRequested(progress_)) {
            return file_error(LINE_TAG, FILE_CANCELED);
        }
        const file_type type = listing->FileType();
        const file_char_t* listed = listing->FileName();
        if (!listing->Good() || listed == nullptr) {
            break;  // the listing failed; reported below
        }
        const std::u16string entry_name = listed;
        if (progress_ != nullptr) {
            const file_char_t* folder = source->FullPath();
            progress_->SetFileName(
                (std::u16string(folder != nullptr ? folder : u"") + entry_name).c_str());
        }
        if (!copying_self) {
            // A name from the other tree enters this one: it must name exactly
            // one item here.
            if (!IsSafeFileNameComponent(entry_name.c_str())) {
                return file_error(LINE_TAG, FILE_CREATE_ERROR);
            }
            target_name = entry_name;
        }
        if (file_error error = CopyEntry(source, target, *listing, type, target_name);
            error.Code() != 0) {
            return error;
        }
        if (copying_self) {
            return file_error();
        }
        listing->Next();
    }
    // A listing that breaks off is a failure: the copy would be incomplete.
    return listing->Empty() ? file_error() : listing->GetError();
}

file_error tree_copy::CopyEntry(const source_ref& source, const target_ref& target,
                                i_dir::iterator& entry, file_type type,
                                const std::u16string& name) {
    if (type > FILE_TYPE_DIRECTORY) {
        return CopyDrive(*source, *target, entry, type, name);
    }
    if (type == FILE_TYPE_DIRECTORY) {
        return CopyFolder(source, target, entry, name);
    }
    return CopyNonFolder(source, target, entry, type, name);
}

file_error tree_copy::CopyDrive(i_dir& source, rio_dir& target, i_dir::iterator& entry,
                                file_type type, const std::u16string& name) {
    std::u16string folder = name;
    const own_entry own = OwnEntry(target);
    if (own.type == FILE_TYPE_DIRECTORY) {
        // The drive becomes a folder of the ordinary folder it is copied into.
        file_char_t label[kVolumeLabelUnits] = {};
        if (std::unique_ptr<i_dir> drive(source.OpenDir(&entry)); drive != nullptr) {
            drive->GetVolumeLabel(label, kVolumeLabelUnits);
            label[kVolumeLabelUnits - 1] = 0;
            drive->DiscardError();
        }
        source.DiscardError();
        const std::unique_ptr<file_char_t[]> made(
            CreateNameForDrive(&target, name.c_str(), entry.DisplayName(), label));
        folder = made.get();
        if (!IsSafeFileNameComponent(folder.c_str())) {
            return file_error(LINE_TAG, FILE_CREATE_ERROR);
        }
        target.CreateDir(folder.c_str(), nullptr);
        if (file_error error = target.GetError();
            error.Code() != 0 && error.Code() != FILE_ALREADY_EXIST) {
            return error;
        }
    } else if (own.type == type && type == FILE_TYPE_FIXED) {
        folder = own.name;
    }
    return CopyContent(source, target, entry, folder);
}

file_error tree_copy::CopyFolder(const source_ref& source, const target_ref& target,
                                 i_dir::iterator& entry, const std::u16string& name) {
    // A folder whose counterpart in the target is a special root (a drive)
    // only gets its items.
    bool copy_item = true;
    if (std::unique_ptr<rio_dir> counterpart(target->OpenDir(name.c_str()));
        counterpart != nullptr) {
        copy_item = OwnEntry(*counterpart).type <= FILE_TYPE_DIRECTORY;
    }
    target->DiscardError();
    if (copy_item) {
        if (file_error error = PrepareFolder(*target, name); error.Code() != 0) {
            return error;
        }
    }
    if (file_error error = CopyContent(*source, *target, entry, name); error.Code() != 0) {
        return error;
    }
    // Owner, mode and times last: the items made inside would change the
    // times, and a read-only mode would keep them out.
    return copy_item ? CopyItem(source, target, entry, name, FILE_TYPE_DIRECTORY, 0) : file_error();
}

file_error tree_copy::CopyNonFolder(const source_ref& source, const target_ref& target,
                                    i_dir::iterator& entry, file_type type,
                                    const std::u16string& name) {
    const file_off_t size = entry.Size();
    std::optional<link_key> key;
    if (entry.HardLinkCount() > 1 && entry.InodeId() != 0) {
        get_system_path_ioctl volume;
        source->IOCTL(volume);
        if (source->GetError().Code() == 0) {
            key = link_key{volume.device_major, volume.device_minor, entry.InodeId()};
        }
    }
    if (key.has_value()) {
        if (const auto first = linked_.find(*key); first != linked_.end()) {
            if (first->second.final_after > commit_count_) {
                // The first member still waits for its name.
                if (file_error error = Commit(); error.Code() != 0) {
                    return error;
                }
            }
            target->CreateHardLink(name.c_str(), first->second.path.c_str());
            if (target->GetError().Code() == 0) {
                CountFinished(size);
                return file_error();
            }
            // No link possible (an existing item, another volume): a copy.
        }
    }
    const std::uint64_t final_after = commits_ != nullptr ? commit_count_ + 1 : 0;
    if (file_error error = CopyItem(source, target, entry, name, type, size); error.Code() != 0) {
        return error;
    }
    if (key.has_value() && linked_.find(*key) == linked_.end()) {
        if (const file_char_t* folder = target->FullPath(); folder != nullptr) {
            linked_.emplace(*key, first_link{std::u16string(folder) + name, final_after});
        }
    }
    return CommitIfFull();
}

file_error tree_copy::CopyContent(i_dir& source, rio_dir& target, i_dir::iterator& entry,
                                  const std::u16string& name) {
    source_ref from(source.OpenDir(&entry));
    if (from == nullptr) {
        return Caused(FILE_OPEN_ERROR, source);
    }
    target_ref to(target.OpenDir(name.c_str()));
    if (to == nullptr) {
        return Caused(FILE_OPEN_ERROR, target);
    }
    return Copy(std::move(from), std::move(to), false);
}

file_error tree_copy::CopyItem(const source_ref& source, const target_ref& target,
                               i_dir::iterator& entry, const std::u16string& name, file_type type,
                               file_off_t size) {
    const bool file = type != FILE_TYPE_DIRECTORY;
    std::unique_ptr<file_identifier> id(entry.GetIdentifier());
    if (id == nullptr) {
        return ErrorOr(entry, FILE_OPEN_ERROR);
    }
    if (commits_ != nullptr && !file) {
        // The folder's attributes once its items have their final names.
        commits_->AddFolder(source, std::move(id), target, name);
        return CommitIfFull();
    }
    std::optional<BackupSizeAccumulator> item;
    if (progress_ != nullptr) {
        item.emplace(progress_);
        if (file) {
            item->SetLimit(size);
        }
    }
    BackupSizeAccumulator* item_progress = item.has_value() ? &*item : nullptr;
    file_error error;
    if (commits_ != nullptr) {
        error = CopyItemDeferred(*source, target, *id, name, type, size, item_progress);
    } else {
        bool pending = false;
        error = AdvancedCopyFile(source.get(), id.get(), target.get(), name.c_str(),
                                 via_temp_ && file, pending, item_progress, 0);
        if (pending) {
            rename_pending_ = true;
        }
    }
    if (error.Code() == 0 && file && item.has_value()) {
        item->SetFinish();
        progress_->IncTotal(item->GetLimit());
    }
    return error;
}

file_error tree_copy::CopyItemDeferred(i_dir& source, const target_ref& target,
                                       const file_identifier& id, const std::u16string& name,
                                       file_type type, file_off_t size,
                                       BackupSizeAccumulator* item) {
    std::u16string temp;
    if (via_temp_) {
        file_char_t fresh[13];
        FreshTempName(target.get(), fresh);
        temp = fresh;
    }
    advanced_copy_options options;
    options.durability = file_durability::caller_syncs;
    options.listed_type = type;
    options.listed_size = size;
    bool pending = false;
    const file_error error =
        AdvancedCopyFile(&source, &id, target.get(), temp.empty() ? name.c_str() : temp.c_str(),
                         false, pending, item, 0, options);
    if (error.Code() == 0) {
        commits_->AddFile(target, std::move(temp), name);
    }
    return error;
}

file_error tree_copy::PrepareFolder(rio_dir& target, const std::u16string& name) {
    file_access_internals owner_only;
    owner_only.unix_mode = 0700;
    target.CreateDir(name.c_str(), &owner_only);
    file_error error = target.GetError();
    if (error.Code() != FILE_ALREADY_EXIST) {
        return error;
    }
    // Only a real folder may receive the items (not a link to one elsewhere).
    std::unique_ptr<i_dir::iterator> existing(target.GetIterator(name.c_str()));
    const bool folder =
        existing != nullptr && existing->Good() && existing->FileType() == FILE_TYPE_DIRECTORY;
    target.DiscardError();
    return folder ? file_error() : error;
}

file_error tree_copy::Commit() {
    if (commits_ == nullptr || commits_->Empty()) {
        return file_error();
    }
    ++commit_count_;
    bool pending = false;
    file_error error = commits_->Commit(pending);
    if (pending) {
        rename_pending_ = true;
    }
    return error;
}

file_error tree_copy::CommitIfFull() {
    return commits_ != nullptr && commits_->Full() ? Commit() : file_error();
}

void tree_copy::CountFinished(file_off_t size) {
    if (progress_ == nullptr) {
        return;
    }
    BackupSizeAccumulator item(progress_);
    item.SetLimit(size);
    item.SetFinish();
    progress_->IncTotal(size);
}

}  // namespace

file_error AdvancedCopyDirs(i_dir* source, rio_dir* target, bool via_temp, bool& rename_pending,
                            advanced_copy_callback* callback) {
    return AdvancedCopyDirs(source, target, via_temp, rename_pending, callback,
                            file_durability::caller_syncs);
}

file_error AdvancedCopyDirs(i_dir* source, rio_dir* target, bool via_temp, bool& rename_pending,
                            advanced_copy_callback* callback, file_durability durability) {
    if (source == nullptr || target == nullptr) {
        return file_error(LINE_TAG, FILE_OPEN_ERROR);
    }
    std::optional<BackupSizeAccumulator> progress;
    if (callback != nullptr) {
        progress.emplace(callback);
    }
    // One sync per run needs a target that can sync its volume; any other is
    // flushed file by file.
    std::optional<copy_commits> commits;
    if (durability == file_durability::caller_syncs) {
        sync_volume_ioctl query;
        query.query = 1;
        target->IOCTL(query);
        if (target->GetError().Code() == 0) {
            commits.emplace();
        }
    }
    tree_copy copy(via_temp, progress.has_value() ? &*progress : nullptr,
                   commits.has_value() ? &*commits : nullptr);
    file_error error = copy.Copy(Borrowed(source), Borrowed(target), true);
    // What was copied before a failure is completed as if it had been
    // committed item by item.
    if (file_error committed = copy.Commit(); error.Code() == 0) {
        error = committed;
    }
    if (copy.RenamePending()) {
        rename_pending = true;
    }
    return error;
}
