// AdvancedCopyDirs: a whole tree copied item by item with AdvancedCopyFile.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "file/advanced_copy.h"
#include "file/dir_iterator.h"
#include "file/drive_name.h"
#include "file/identifier.h"
#include "file/ioctl_requests.h"
#include "file/safe_name.h"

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
    (void)dir.GetError();
    return own;
}

// A parent of the directory, or null when it has none (or a bad one).
template <class Dir>
std::unique_ptr<Dir> ParentOf(Dir& dir) {
    std::unique_ptr<Dir> parent(dir.OpenDir(u".."));
    if (parent != nullptr && parent->Bad()) {
        parent.reset();
    }
    (void)dir.GetError();
    return parent;
}

class tree_copy {
  public:
    tree_copy(bool via_temp, BackupSizeAccumulator* progress) noexcept
        : via_temp_(via_temp), progress_(progress) {}

    file_error Copy(i_dir* source, rio_dir* target, bool top);
    bool RenamePending() const noexcept { return rename_pending_; }

  private:
    // The identity of a hard-linked item across the source tree.
    using link_key = std::tuple<std::uint32_t, std::uint32_t, file_off_t>;

    file_error CopyEntry(i_dir& source, rio_dir& target, i_dir::iterator& entry, file_type type,
                         const std::u16string& name);
    file_error CopyDrive(i_dir& source, rio_dir& target, i_dir::iterator& entry, file_type type,
                         const std::u16string& name);
    file_error CopyFolder(i_dir& source, rio_dir& target, i_dir::iterator& entry,
                          const std::u16string& name);
    file_error CopyNonFolder(i_dir& source, rio_dir& target, i_dir::iterator& entry,
                             const std::u16string& name);
    // The folder's items into the folder called name in target.
    file_error CopyContent(i_dir& source, rio_dir& target, i_dir::iterator& entry,
                           const std::u16string& name);
    // The entry itself, as one item.
    file_error CopyItem(i_dir& source, rio_dir& target, i_dir::iterator& entry,
                        const std::u16string& name, bool file);
    // A folder to copy into: made owner-only, or an existing real folder.
    static file_error PrepareFolder(rio_dir& target, const std::u16string& name);
    // A finished file that was not copied through the pipe (a hard link).
    void CountFinished(file_off_t size);

    const bool via_temp_;
    BackupSizeAccumulator* const progress_;
    bool rename_pending_ = false;
    // The first target path of each hard-link group met so far.
    std::map<link_key, std::u16string> linked_;
};

file_error tree_copy::Copy(i_dir* source, rio_dir* target, bool top) {
    std::unique_ptr<i_dir::iterator> listing(source->GetIterator());
    i_dir* listed_by = source;
    std::unique_ptr<i_dir> source_parent;
    std::unique_ptr<rio_dir> target_parent;
    bool copying_self = false;
    std::u16string target_name;
    if (top) {
        // The source itself too, when it can be reached from above: its own
        // attributes then land on the target.
        source_parent = ParentOf(*source);
        if (source_parent != nullptr) {
            target_parent = ParentOf(*target);
        }
        if (source_parent != nullptr && target_parent != nullptr) {
            const own_entry own = OwnEntry(*target);
            if (IsSafeFileNameComponent(own.name.c_str())) {
                target_name = own.name;
                listing.reset(source->GetSelfIterator());
                source = source_parent.get();
                target = target_parent.get();
                copying_self = true;
            }
        }
    }
    if (listing == nullptr) {
        return ErrorOr(*listed_by, FILE_OPEN_ERROR);
    }

    while (listing->Good()) {
        if (progress_ != nullptr && progress_->GetCanceled()) {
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
        if (file_error error = CopyEntry(*source, *target, *listing, type, target_name);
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

file_error tree_copy::CopyEntry(i_dir& source, rio_dir& target, i_dir::iterator& entry,
                                file_type type, const std::u16string& name) {
    if (type > FILE_TYPE_DIRECTORY) {
        return CopyDrive(source, target, entry, type, name);
    }
    if (type == FILE_TYPE_DIRECTORY) {
        return CopyFolder(source, target, entry, name);
    }
    return CopyNonFolder(source, target, entry, name);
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
            (void)drive->GetError();
        }
        (void)source.GetError();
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

file_error tree_copy::CopyFolder(i_dir& source, rio_dir& target, i_dir::iterator& entry,
                                 const std::u16string& name) {
    // A folder whose counterpart in the target is a special root (a drive)
    // only gets its items.
    bool copy_item = true;
    if (std::unique_ptr<rio_dir> counterpart(target.OpenDir(name.c_str()));
        counterpart != nullptr) {
        copy_item = OwnEntry(*counterpart).type <= FILE_TYPE_DIRECTORY;
    }
    (void)target.GetError();
    if (copy_item) {
        if (file_error error = PrepareFolder(target, name); error.Code() != 0) {
            return error;
        }
    }
    if (file_error error = CopyContent(source, target, entry, name); error.Code() != 0) {
        return error;
    }
    // Owner, mode and times last: the items made inside would change the
    // times, and a read-only mode would keep them out.
    return copy_item ? CopyItem(source, target, entry, name, false) : file_error();
}

file_error tree_copy::CopyNonFolder(i_dir& source, rio_dir& target, i_dir::iterator& entry,
                                    const std::u16string& name) {
    std::optional<link_key> key;
    if (entry.HardLinkCount() > 1 && entry.InodeId() != 0) {
        get_system_path_ioctl volume;
        source.IOCTL(volume);
        if (source.GetError().Code() == 0) {
            key = link_key{volume.device_major, volume.device_minor, entry.InodeId()};
        }
    }
    if (key.has_value()) {
        if (const auto first = linked_.find(*key); first != linked_.end()) {
            target.CreateHardLink(name.c_str(), first->second.c_str());
            if (target.GetError().Code() == 0) {
                CountFinished(entry.Size());
                return file_error();
            }
            // No link possible (an existing item, another volume): a copy.
        }
    }
    if (file_error error = CopyItem(source, target, entry, name, true); error.Code() != 0) {
        return error;
    }
    if (key.has_value() && linked_.find(*key) == linked_.end()) {
        if (const file_char_t* folder = target.FullPath(); folder != nullptr) {
            linked_.emplace(*key, std::u16string(folder) + name);
        }
    }
    return file_error();
}

file_error tree_copy::CopyContent(i_dir& source, rio_dir& target, i_dir::iterator& entry,
                                  const std::u16string& name) {
    std::unique_ptr<i_dir> from(source.OpenDir(&entry));
    if (from == nullptr) {
        return Caused(FILE_OPEN_ERROR, source);
    }
    std::unique_ptr<rio_dir> to(target.OpenDir(name.c_str()));
    if (to == nullptr) {
        return Caused(FILE_OPEN_ERROR, target);
    }
    return Copy(from.get(), to.get(), false);
}

file_error tree_copy::CopyItem(i_dir& source, rio_dir& target, i_dir::iterator& entry,
                               const std::u16string& name, bool file) {
    std::unique_ptr<file_identifier> id(entry.GetIdentifier());
    if (id == nullptr) {
        return ErrorOr(entry, FILE_OPEN_ERROR);
    }
    std::optional<BackupSizeAccumulator> item;
    if (progress_ != nullptr) {
        item.emplace(progress_);
        if (file) {
            item->SetLimit(entry.Size());
        }
    }
    bool pending = false;
    const file_error error =
        AdvancedCopyFile(&source, id.get(), &target, name.c_str(), via_temp_ && file, pending,
                         item.has_value() ? &*item : nullptr, 0);
    if (pending) {
        rename_pending_ = true;
    }
    if (error.Code() == 0 && file && item.has_value()) {
        item->SetFinish();
        progress_->IncTotal(item->GetLimit());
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
    (void)target.GetError();
    return folder ? file_error() : error;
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
    if (source == nullptr || target == nullptr) {
        return file_error(LINE_TAG, FILE_OPEN_ERROR);
    }
    std::optional<BackupSizeAccumulator> progress;
    if (callback != nullptr) {
        progress.emplace(callback);
    }
    tree_copy copy(via_temp, progress.has_value() ? &*progress : nullptr);
    const file_error error = copy.Copy(source, target, true);
    if (copy.RenamePending()) {
        rename_pending = true;
    }
    return error;
}
