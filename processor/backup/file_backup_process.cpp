/*
 * Turns a selection of files and folders into a filtered tree and has a builder write it as one
 * backup point. Init resolves the selection to directory and identifier pairs, lays the tree over
 * the included ones and then records the excluded ones where the tree will meet them, on a
 * snapshot or live. Masks and attribute switches are set after Init and before Backup_, which
 * gives the tree to the builder. ResolveDir and ResolveFile answer the tree's questions: true
 * keeps an entry, false leaves it out.
 */
#include "processor/backup/file_backup_process.h"

#include <string>
#include <utility>

#include "archive/select/sel_dir.h"
#include "file/dir_iterator.h"
#include "file/file_error.h"
#include "file/file_types.h"
#include "file/ioctl_requests.h"
#include "file/machine_tree/unixtree.h"
#include "file/unix/os_files.h"
#include "processor/backup/messages.h"
#include "processor/file/file_holder.h"
#include "processor/file/file_match.h"
#include "processor/file/selection_item.h"
#include "processor/format/form_msi.h"
#include "resizer/names/page_file.h"

namespace DaProcessor {

namespace {

constexpr unsigned kAttributeHidden = 0x2;
constexpr unsigned kAttributeSystem = 0x4;
// 0x10 ignores case, 0x02 takes the backslash literally.
constexpr unsigned kMaskFlags = 0x12;
constexpr const char16_t* kNothingToBackup = u"There is nothing to backup.";

// The listing types of a volume's root folder.
bool IsVolumeRootType(file_type type) {
    return type >= 129 && type <= 137;
}

// Folders and the other container types, as a listing entry tells them.
bool IsContainerEntry(file_type type) {
    // The range takes in the volume root types 129 to 137 too, so an excluded volume root counts
    // as a folder.
    return type >= 7 && type <= 151;
}

}  // namespace

FileBackupProcess::FileBackupProcess(FileBackupBuilder* builder, i_dir* snapshotRoot,
                                     bool allowSnapshot, std::uint32_t snapshotContainer)
    : snapshot_root_(snapshotRoot), builder_(builder) {
    // A null snapshooter_ means that everything is read live, either under the given root or
    // because snapshots are not allowed.
    if (snapshotRoot == nullptr && allowSnapshot)
        snapshooter_ = std::make_unique<DirSnapshotCreatorImpl>(snapshotContainer);
}

FileBackupProcess::~FileBackupProcess() {
    // The tree first: it may lie on the snapshots, which end with the creator.
    selected_dir_.reset();
    // The recorded exclusions can hold directories on the snapshots as well, so they also go
    // before the creator.
    excluded_entries_.clear();
    snapshooter_.reset();
}

// Must succeed before Backup_: when resolving fails, no tree is made and selected_dir_ stays null.
Common::Error FileBackupProcess::Init(Processor::FileSelection* selection,
                                      const Processor::String&) {
    Common::Error error = ExtractFileIds(selection);
    if (error.Code() != 0)
        return error;
    ::Archive::DAIList items;
    for (const DirAndIdent& pair : included_)
        items.push_back(pair.Borrow());
    // Comes before SnapshotExcluded, which asks the creator which volumes have a snapshot and so
    // depends on those taken for the included items.
    selected_dir_ = ::Archive::CreateSelectedDir(items, *this, snapshooter_.get(), nullptr);
    // Without a snapshot an excluded folder is still recorded as the folder
    // itself: the tree asks about folders by their own directory, so a
    // (parent, name) pair would never match one and the folder would be
    // backed up.
    SnapshotExcluded();
    return Common::Error();
}

Common::Error FileBackupProcess::ExtractFileIds(Processor::FileSelection* selection) {
    Common::Error error;
    bool resolved = false;
    const std::unique_ptr<Processor::InterfaceIterator> included =
        selection != nullptr ? selection->GetIncluded() : nullptr;
    // False without an error means that no item was a file item. Items that have gone count as
    // resolved, so they alone do not raise the "nothing to backup" error.
    if (included != nullptr)
        resolved = ResolveFileNames(included.get(), included_, &error);
    if (included != nullptr && resolved) {
        if (const std::unique_ptr<Processor::InterfaceIterator> excluded = selection->GetExcluded()) {
            // A failure among the excluded items only ends their resolution.
            Common::Error ignored;
            (void)ResolveFileNames(excluded.get(), excluded_, &ignored);
            ignored.DiscardError();
        }
    } else if (error.Code() == 0) {
        error = Common::Error(LINE_TAG, FILE_NOT_FOUND, kNothingToBackup);
    }
    // May carry a refused logon even when resolved is true: if the first item resolves and the
    // second one's logon is refused, ResolveFileNames returns true with the error set, and Init
    // still stops on it.
    return error;
}

// Appends a pair to out for each item it finds and returns true once an item has been dealt with,
// even if that item had gone. The caller must check error as well as the result, because a refused
// logon ends the loop early.
bool FileBackupProcess::ResolveFileNames(Processor::InterfaceIterator* items,
                                         std::list<DirAndIdent>& out, Common::Error* error) {
    bool answer = false;
    for (; items->valid(); items->next()) {
        const Processor::AutoRef<Processor::Interface> item = items->Current();
        const Processor::AutoRef<Processor::FileHolder> holder =
            Processor::interface_cast<Processor::FileHolder>(
                static_cast<const Processor::Interface*>(item));
        if (!holder)
            continue;
        Processor::String path;
        try {
            path = holder->GetFullPath();
        } catch (const Common::Error& gone) {
            // The holder throws for an item that has gone since it was
            // selected: passed over like a path that no longer resolves.
            gone.DiscardError();
            answer = true;
            continue;
        }
        i_dir* root = snapshot_root_;
        if (root == nullptr) {
            // The machine tree is made on first use and kept, so included and excluded items are
            // looked up in the same one.
            if (machine_ == nullptr)
                machine_.reset(GUIFiles());
            root = machine_.get();
        }
        DirAndIdent pair;
        if (root == nullptr || !::Archive::FindInDirectory(root, path.c_str(), &pair.dir, &pair.ident)) {
            answer = true;  // gone since it was selected: the rest goes on
            continue;
        }
        // Taken before the pair is moved from; the list owns the directory from then on.
        i_dir* holding = pair.dir.get();
        out.push_back(std::move(pair));

        Processor::String user, password;
        const Processor::AutoRef<Processor::Credential> credential =
            Processor::interface_cast<Processor::Credential>(
                static_cast<const Processor::Interface*>(item));
        if (credential) {
            credential->GetUserName(user);
            credential->GetPassword(password);
        }
        set_password_ioctl logon;
        // The request only points into user and password, so both strings must stay intact until
        // IOCTL returns; the password is wiped right after it. An empty string is passed as null.
        logon.user = user.isEmpty() ? nullptr : user.c_str();
        logon.password = password.isEmpty() ? nullptr : password.c_str();
        holding->IOCTL(logon);
        Processor::WipeString(password);
        if (holding->Bad()) {
            const Common::Error refused = holding->GetError();
            const Processor::String text = Processor::DoMessageFormat(
                Processor::String(Messages::kFailedToLogonToLocation.pattern),
                Processor::Variant(path), Processor::Variant(user), Processor::Variant(refused));
            // With a user name given, a refused logon ends the whole resolution. Without one it is
            // at most reported, and the item stays in the list and is still tried.
            if (!user.isEmpty()) {
                *error = Common::Error(LINE_TAG,
                                       Common::CreateMessageCode(Messages::kLogonToLocationErrorModule,
                                                                 Messages::kLogonToLocationErrorCode),
                                       text.c_str());
                error->AddSuberror(refused);
                return answer;
            }
            // A folder that takes no credentials needs none: nothing to say.
            if (refused.Code() != FILE_UNSUPPORTED)
                EmitMessage(Messages::kFailedToLogonToLocation, Processor::Variant(path),
                            Processor::Variant(user), Processor::Variant(refused));
        }
        answer = true;
    }
    return answer;
}

// Records each exclusion in the form the filters compare: a folder as its own directory with a
// null id, a file as its holding directory plus its id. An exclusion that can no longer be opened
// or found is dropped and its error discarded.
void FileBackupProcess::SnapshotExcluded() {
    for (const DirAndIdent& pair : excluded_) {
        bool folder = pair.ident == nullptr;
        std::u16string file_name;
        if (!folder) {
            std::unique_ptr<i_dir::iterator> entry(pair.dir->GetIterator(pair.ident.get()));
            if (entry == nullptr) {
                pair.dir->DiscardError();
                continue;
            }
            folder = IsContainerEntry(entry->FileType());
            if (!folder && entry->FileName() != nullptr)
                file_name = entry->FileName();
        }
        // The folder itself for a folder, the holding folder for a file.
        std::unique_ptr<i_dir> live;
        if (folder) {
            // Opened or cloned so that the entry has a directory of its own to keep, while the
            // pair in excluded_ keeps the original.
            live.reset(pair.ident != nullptr ? pair.dir->OpenDir(pair.ident.get())
                                             : Clone(pair.dir.get()));
        } else {
            live.reset(Clone(pair.dir.get()));
        }
        if (live == nullptr) {
            pair.dir->DiscardError();
            continue;
        }

        unsigned volume = 0;
        std::unique_ptr<i_dir> placed;
        // Without a creator the volume stays 0, and the filters match the entry only when asked
        // about volume 0.
        if (snapshot_root_ != nullptr || snapshooter_ == nullptr) {
            placed = std::move(live);
        } else {
            volume = GetPartition(live.get());
            // A volume without a snapshot (none of the included items lies
            // on it, or its snapshot failed): the tree backs its items up
            // live, under that volume's id, so the entry goes there too.
            if (volume == 0 || snapshooter_->Snapshotted(volume))
                placed = snapshooter_->Snapshot(live.get(), volume, false);
            if (placed == nullptr) {
                placed = std::move(live);
            }
        }
        excluded_entry entry;
        entry.volume = volume;
        entry.dir = std::move(placed);
        if (!folder) {
            // The file is looked up again by name, because its identifier came from the live
            // directory and the entry may now lie on a snapshot.
            std::unique_ptr<i_dir::iterator> found(entry.dir->GetIterator(file_name.c_str()));
            if (found == nullptr) {
                entry.dir->DiscardError();
                continue;
            }
            entry.id.reset(found->GetIdentifier());
            if (entry.id == nullptr)
                continue;
        }
        excluded_entries_.push_back(std::move(entry));
    }
}

void FileBackupProcess::SetMasks(const std::list<Processor::String>& masks) {
    rio_dir* local = OSFiles();  // the process-wide tree: not ours to delete
    for (const Processor::String& mask : masks) {
        bool path = false;
        for (int at = mask.length() - 1; at > 0; --at) {
            const char16_t unit = mask[at];
            if (local != nullptr ? local->IsPathSeparator(unit) : unit == u'/') {
                path = true;
                break;
            }
        }
        (path ? path_masks_ : name_masks_).push_back(mask);
    }
}

// Blocks until the builder has written the tree. The caller closes the builder after a success.
Common::Error FileBackupProcess::Backup_(Processor::ProgressCommit* commit) {
    return builder_->Write(selected_dir_.get(), commit);
}

// Runs on the cancelling thread while Backup_ may be inside Write, so it touches nothing but the
// builder pointer, which is set once in the constructor.
void FileBackupProcess::Cancel() { builder_->Cancel(); }

bool FileBackupProcess::MatchMask(const std::u16string& text, const i_dir* dir) const {
    const Processor::String name{std::u16string_view(text)};
    for (const Processor::String& mask : name_masks_) {
        if (Processor::FileMatch(name, mask, kMaskFlags, dir))
            return true;
    }
    return false;
}

bool FileBackupProcess::MatchCompositeMask(const std::u16string& text, const i_dir* dir) const {
    const Processor::String path{std::u16string_view(text)};
    for (const Processor::String& mask : path_masks_) {
        if (Processor::FileMatch(path, mask, kMaskFlags, dir))
            return true;
    }
    return false;
}

// False when the entry's attributes leave it out; unknown attributes never do.
bool FileBackupProcess::Attributes(i_dir::iterator* entry) const {
    // A null entry counts as unknown attributes and is kept. With only hidden files excluded,
    // attributes 0x6 give 0x6 & 0x2 = 0x2 and the entry is left out, while 0x4 gives 0 and it
    // stays.
    const unsigned attributes = entry != nullptr ? entry->DOSAttributes() : kFileValueNotKnown;
    if (attributes == kFileValueNotKnown)
        return true;
    if (exclude_system_ && (attributes & kAttributeSystem) != 0)
        return false;
    return !(exclude_hidden_ && (attributes & kAttributeHidden) != 0);
}

bool FileBackupProcess::ResolveDir(unsigned volume, i_dir* dir, i_dir::iterator* self,
                                   const std::u16string& fullPath,
                                   const std::u16string& name) const {
    for (const excluded_entry& entry : excluded_entries_) {
        // Only entries with a null id are folders. The volume is compared first, so directories of
        // different volumes are not compared with each other.
        if (entry.volume == volume && entry.id == nullptr &&
            entry.dir->CompareDir(dir) == DIR_COMPARE_SAME)
            return false;
    }
    if (!Attributes(self))
        return false;
    if (MatchMask(name, dir))
        return false;
    // The full path is built by the caller and matched as it stands, unlike in ResolveFile, which
    // joins it itself.
    return path_masks_.empty() || !MatchCompositeMask(fullPath, dir);
}

bool FileBackupProcess::ResolveFile(unsigned volume, i_dir* dir, const file_identifier* item,
                                    i_dir::iterator* entry, const std::u16string& dirPath) const {
    for (const excluded_entry& excluded : excluded_entries_) {
        // The directory must match before the ids are compared, since an id is only looked up
        // within its own folder.
        if (excluded.volume == volume && excluded.id != nullptr &&
            excluded.dir->CompareDir(dir) == DIR_COMPARE_SAME &&
            dir->CompareIDs(excluded.id.get(), item) == 0)
            return false;
    }
    // A file without a listing entry is left out, whereas ResolveDir lets a folder without one
    // pass the attribute check.
    if (entry == nullptr)
        return false;
    if (!Attributes(entry))
        return false;
    const file_char_t* raw = entry->FileName();
    const std::u16string name = raw != nullptr ? std::u16string(raw) : std::u16string();
    if (MatchMask(name, dir))
        return false;
    // Joined without a separator, so dirPath must end with one: "/home/data/" and "a.log" give
    // "/home/data/a.log".
    if (!path_masks_.empty() && MatchCompositeMask(dirPath + name, dir))
        return false;
    const std::unique_ptr<i_dir::iterator> self(dir->GetSelfIterator());
    // Without the folder's own entry its type is unknown, so the page file check is skipped and
    // the file is kept.
    if (self == nullptr) {
        dir->DiscardError();
        return true;
    }
    // Applies whatever masks and switches are set. The check is told whether the holding folder is
    // a volume root, so the name alone need not decide.
    return !IsPageFile(name.c_str(), IsVolumeRootType(self->FileType()));
}

}  // namespace DaProcessor
