#include "archive/restore/tree_copy.h"

#include <utility>

#include "archive/format/errors.h"
#include "archive/format/title.h"
#include "archive/format/utility.h"
#include "archive/item_data/item_readers.h"
#include "archive/restore/restore_names.h"
#include "archive/restore/restore_params.h"
#include "archive/select/sel_dir.h"
#include "common/thread.h"
#include "file/advanced_copy.h"
#include "file/drive_name.h"
#include "file/file_error.h"
#include "file/identifier.h"
#include "file/ioctl_requests.h"
#include "file/safe_name.h"

namespace Archive {

namespace {

// Adds up the size of a tree on a thread of its own, through its own handle of
// the tree (one for another thread: the copy walks the tree meanwhile), and
// stores the sum once, at the end. Stopped and joined when it is destroyed.
class DirSizeCalculator {
  public:
    DirSizeCalculator(i_dir* dir, std::atomic<std::int64_t>& total)
        : total_(total), dir_(CloneForThread(dir)) {
        total_.store(0);
        if (dir_ == nullptr && dir != nullptr) {
            dir->DiscardError();  // the sum is only progress: the copy goes on without it
        }
        if (dir_ != nullptr) {
            thread_ = std::make_unique<Common::Thread>(&CalcSizeProc, this);
        }
    }
    ~DirSizeCalculator() {
        stop_.store(true);
        thread_.reset();  // waits for the thread
    }
    DirSizeCalculator(const DirSizeCalculator&) = delete;
    DirSizeCalculator& operator=(const DirSizeCalculator&) = delete;

  private:
    static unsigned CalcSizeProc(void* self) {
        auto* calculator = static_cast<DirSizeCalculator*>(self);
        const std::int64_t size = calculator->CalcDirSize(calculator->dir_.get(), 0);
        if (!calculator->stop_.load()) {
            calculator->total_.store(size);
        }
        return 0;
    }

    std::int64_t CalcDirSize(i_dir* dir, unsigned depth) {
        std::unique_ptr<i_dir::iterator> entry(dir->GetIterator());
        std::int64_t sum = 0;
        for (; entry != nullptr && entry->Good() && !stop_.load(); entry->Next()) {
            if (entry->FileType() < FILE_TYPE_DIRECTORY) {
                sum += entry->Size();
            } else if (depth < kMaxDepth) {
                std::unique_ptr<i_dir> sub(dir->OpenDir(entry.get()));
                if (sub != nullptr) {
                    sum += CalcDirSize(sub.get(), depth + 1);
                } else {
                    dir->DiscardError();
                }
            }
        }
        return sum;
    }

    // The copy itself goes no deeper than its target allows; the sum need
    // not either.
    static constexpr unsigned kMaxDepth = 4096;

    std::atomic<std::int64_t>& total_;
    std::unique_ptr<i_dir> dir_;
    std::atomic<bool> stop_{false};
    std::unique_ptr<Common::Thread> thread_;
};

// A work name for final that names nothing in target yet (error when the
// run's journal cannot note target, FILE_ALREADY_EXIST when every name drawn
// was taken).
Common::Error FreshTempName(RestoreContext& context, rio_dir* target, const std::u16string& final,
                            std::u16string& temp) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (Common::Error error = context.WorkName(target, final, &temp); error.Code() != 0) {
            return error;
        }
        std::unique_ptr<i_dir::iterator> there(target->GetIterator(temp.c_str()));
        target->DiscardError();
        if (there == nullptr) {
            return Common::Error();
        }
    }
    return MakeError(LINE_TAG, FILE_ALREADY_EXIST, final, Common::Error());
}

unsigned CopyFlags(unsigned flags) {
    return RestoreParams(nullptr, nullptr, flags).flags;
}

}  // namespace

Copier::Copier(i_dir* source, rio_dir* target, unsigned flags, RestoreCallback* callback)
    : source_(source), target_(target), flags_(flags), callback_(callback) {}

Copier::~Copier() = default;

bool Copier::Canceled() const {
    const RestoreContext* context = GetContext();
    return IsCanceled() || (context != nullptr && context->GetCanceled());
}

Error Copier::Execute() {
    DirSizeCalculator sizes(source_, total_);
    std::unique_ptr<rio_dir> handle(Clone(target_));
    if (handle == nullptr) {
        Common::Error error = target_->GetError();
        return error.Code() != 0 ? error : Common::Error(LINE_TAG, FILE_OUT_OF_MEMORY);
    }
    RestoreContext* context = InstallContext(std::make_unique<RestoreContext>(
        Header::Title::GetCurrentVersion(), std::move(handle), callback_, total_));

    // What copies into this target that were killed left goes first.
    static_cast<void>(context->RemoveLeftovers());
    Common::Error error;
    std::unique_ptr<i_dir::iterator> entry(source_->GetIterator());
    if (entry == nullptr) {
        error = source_->GetError();
    }
    for (; entry != nullptr && entry->Good() && !Canceled(); entry->Next()) {
        if (!CopyEntry(source_, entry.get(), target_, flags_, true, error)) {
            break;
        }
    }
    // A listing that breaks off would lose the entries after it.
    if (error.Code() == 0 && entry != nullptr && entry->Bad() && !entry->Empty()) {
        error = entry->GetError();
    }
    // A copy that failed or was cancelled is rolled back.
    if (Common::Error finished = context->Finish(Canceled(), std::move(error));
        finished.Code() != 0) {
        return finished;
    }
    return CopyLaterAttributes();
}

Common::Error Copier::CopyLaterAttributes() {
    RestoreContext* context = GetContext();
    for (LaterFolder& folder : later_) {
        advanced_copy_options options;
        options.listed_type = FILE_TYPE_DIRECTORY;
        for (;;) {
            bool pending = false;
            Common::Error error = AdvancedCopyFile(
                folder.source.get(), folder.id.get(), folder.target.get(), folder.name.c_str(),
                false, pending, context, CopyFlags(folder.flags), options);
            if (error.Code() == 0) {
                break;
            }
            const ErrorAnswer answer =
                ReadAnswer(context->ProcessError(folder.target.get(), folder.name, error));
            if (answer == ErrorAnswer::Stop) {
                return error;
            }
            if (answer == ErrorAnswer::Skip) {
                break;
            }
        }
    }
    later_.clear();
    return Common::Error();
}

Copier::Outcome Copier::Ask(rio_dir* target, const std::u16string& name, Common::Error& error) {
    switch (ReadAnswer(GetContext()->ProcessError(target, name, error))) {
        case ErrorAnswer::Stop:
            return Outcome::Stop;
        case ErrorAnswer::Skip:
            error = Common::Error();
            return Outcome::Dropped;
        case ErrorAnswer::Retry:
            break;
    }
    return Outcome::Copied;
}

bool Copier::CopyEntry(i_dir* dir, i_dir::iterator* entry, rio_dir* target, unsigned flags,
                       bool existed, Common::Error& error) {
    RestoreContext* context = GetContext();
    const file_char_t* listed = entry->FileName();
    std::u16string final = listed != nullptr ? listed : u"";
    const file_type type = entry->FileType();
    if (!IsSafeName(final)) {
        error = MakeError(LINE_TAG, FILE_CORRUPTED, final, Common::Error());
        return Ask(target, final, error) == Outcome::Dropped;
    }
    const bool drive = type > FILE_TYPE_DIRECTORY;
    if (drive) {
        // A volume root becomes a folder named after the drive, unless the
        // target is the root of all drives.
        std::unique_ptr<i_dir::iterator> self(target->GetSelfIterator());
        static_cast<void>(target->GetError());
        if (self != nullptr && self->FileType() != FILE_TYPE_MACHINE_ROOT) {
            std::unique_ptr<file_char_t[]> named(
                CreateNameForDrive(target, final.c_str(), entry->DisplayName(), nullptr));
            final = named != nullptr ? named.get() : final;
            if (!IsSafeName(final)) {
                error = MakeError(LINE_TAG, FILE_CORRUPTED, final, Common::Error());
                return Ask(target, final, error) == Outcome::Dropped;
            }
        }
    }
    const bool folder = type >= FILE_TYPE_DIRECTORY;
    for (;;) {
        if (Canceled()) {
            return error.Code() == 0;
        }
        // What stands under the name now, seen without following a link.
        std::unique_ptr<i_dir::iterator> existing(target->GetIterator(final.c_str()));
        static_cast<void>(target->GetError());
        const file_type there = existing != nullptr ? existing->FileType() : FILE_TYPE_REGULAR;
        if (existing != nullptr && there > FILE_TYPE_DIRECTORY) {
            // Nothing replaces a volume or a special folder.
            error = MakeError(LINE_TAG, FILE_ALREADY_EXIST, final, Common::Error());
            const Outcome answer = Ask(target, final, error);
            if (answer == Outcome::Copied) {
                continue;
            }
            return answer == Outcome::Dropped;
        }
        // Another kind of entry than the source's is kept or replaced as a
        // file is; a kept one keeps a folder's contents out.
        const bool otherKind =
            existing != nullptr && (there == FILE_TYPE_DIRECTORY) != (type == FILE_TYPE_DIRECTORY);
        // The overwrite mode keeps an existing entry.
        if (existing != nullptr && ((flags & RESTORE_NEVER_OVERWRITE) != 0 ||
                                    ((flags & RESTORE_KEEP_NOT_OLDER) != 0 &&
                                     existing->ModificationTime() > entry->ModificationTime()))) {
            context->Skip(entry->SizeOnDisk());
            return !folder || otherKind ||
                   CopyContents(dir, entry, target, flags, final, true, FolderAttributes::Keep,
                                error);
        }
        // A folder that is there already: its contents, then its attributes
        // after the commit.
        if (folder && existing != nullptr && !otherKind) {
            return CopyContents(dir, entry, target, flags, final, true, FolderAttributes::Later,
                                error);
        }
        // A later name of a hard-link group: a link to the file this run
        // made of the group's first name. When no link can be made (that
        // file is gone, the folder lies on another volume of the target),
        // this name brings the data itself and becomes the group's first.
        const std::uint64_t group = folder ? kNoLinkGroup : LinkGroup(dir, entry);
        if (group != kNoLinkGroup && inodes_.Has(group)) {
            const unsigned replaces =
                existing != nullptr && there == FILE_TYPE_DIRECTORY
                    ? unsigned{RestoreContext::kReplacesFolder}
                    : 0u;
            context->StartBlock(entry->SizeOnDisk());
            context->SetText(final);
            error = inodes_.Link(group, target, final, existed, *context,
                                 context->GetCurrentPos(), replaces);
            context->EndBlock();
            if (error.Code() == 0) {
                return true;
            }
            error = Common::Error();
        }
        // Into a folder that was there: under a work name, a folder too (its
        // contents then under their own names inside it).
        std::u16string work = final;
        unsigned kind = 0;
        if (existed) {
            if (folder) {
                kind = RestoreContext::kMadeFolder;
            } else if (existing != nullptr && there == FILE_TYPE_DIRECTORY) {
                kind = RestoreContext::kReplacesFolder;
            }
            if (Common::Error named = FreshTempName(*context, target, final, work);
                named.Code() != 0) {
                error = named;
                const Outcome answer = Ask(target, final, error);
                if (answer == Outcome::Copied) {
                    continue;
                }
                return answer == Outcome::Dropped;
            }
        }
        context->StartBlock(entry->SizeOnDisk());
        const std::int64_t position = context->GetCurrentPos();
        const Outcome outcome = CopyItem(dir, entry, target, flags, work, error);
        if (outcome == Outcome::Copied && error.Code() != 0) {
            continue;  // the callback asked for another try
        }
        if (outcome == Outcome::Stop || outcome == Outcome::Dropped) {
            context->EndBlock();
            return outcome == Outcome::Dropped;
        }
        // A work-named entry is renamed over the final name at the commit;
        // one under its own name lies in a folder made under a work name,
        // which a rollback removes whole. A hard-link group's first name is
        // recorded either way, for the context to say where it lies when a
        // later name links to it.
        if (work != final || group != kNoLinkGroup) {
            RestoreContext::RecordId record = 0;
            error = context->ScheduleRename(target, work, final, position,
                                            group != kNoLinkGroup ? &record : nullptr, kind);
            if (error.Code() == 0 && group != kNoLinkGroup) {
                inodes_.Record(group, target, record);
            }
        }
        context->EndBlock();
        if (error.Code() != 0) {
            return false;
        }
        return !folder ||
               CopyContents(dir, entry, target, flags, work, false, FolderAttributes::Now, error);
    }
}

Copier::Outcome Copier::CopyItem(i_dir* dir, i_dir::iterator* entry, rio_dir* target,
                                 unsigned flags, const std::u16string& name, Common::Error& error) {
    RestoreContext* context = GetContext();
    if (Canceled()) {
        error = Common::Error(LINE_TAG, FILE_CANCELED);
        return Outcome::Stop;
    }
    context->SetText(name);
    if (entry->FileType() > FILE_TYPE_DIRECTORY) {
        target->CreateDir(name.c_str(), nullptr);
        error = target->Bad() ? target->GetError() : Common::Error();
        if (error.Code() == FILE_ALREADY_EXIST) {
            error = Common::Error();
        }
        return error.Code() == 0 ? Outcome::Copied : Ask(target, name, error);
    }
    std::unique_ptr<file_identifier> id(entry->GetIdentifier());
    advanced_copy_options options;
    options.durability = context->Durability();
    options.listed_type = entry->FileType();
    options.listed_size = entry->Size();
    // A new name or a fresh temporary one: either way nothing should be there,
    // and whatever appeared since is never written into.
    options.exclusive = true;
    for (;;) {
        bool pending = false;
        error = AdvancedCopyFile(dir, id.get(), target, name.c_str(), false, pending, context,
                                 CopyFlags(flags), options);
        if (error.Code() == 0) {
            return Outcome::Copied;
        }
        if (error.Code() == FILE_CANCELED && Canceled()) {
            return Outcome::Stop;
        }
        if (Utility::IsDiskFullError(error) && !context->IsRenamingImmediately()) {
            if (Common::Error switched = context->EnableImmediateRenaming(); switched.Code() != 0) {
                error = switched;
                return Outcome::Stop;
            }
            continue;
        }
        const Outcome answer = Ask(target, name, error);
        if (answer != Outcome::Copied) {
            return answer;
        }
    }
}

std::uint64_t Copier::LinkGroup(i_dir* dir, i_dir::iterator* entry) {
    const file_off_t inode = entry->InodeId();
    if (entry->HardLinkCount() <= 1 || inode == 0) {
        return kNoLinkGroup;
    }
    SourceInode key{.volume = volume_, .inode = inode};
    get_system_path_ioctl device;
    dir->IOCTL(device);
    if (dir->GetError().Code() == 0) {
        key.device_major = device.device_major;
        key.device_minor = device.device_minor;
    }
    dir->DiscardError();
    const std::int64_t size = entry->Size();
    const std::int64_t time = entry->ModificationTime();
    const auto [found, added] =
        links_.try_emplace(key, LinkGroupInfo{.group = links_.size() + 1, .size = size,
                                              .time = time});
    // The names of one inode share its size and time: a name that differs is
    // another file under an inode number the source could not tell apart
    // (another volume of a source that gives no device), copied on its own.
    if (!added && (found->second.size != size || found->second.time != time)) {
        return kNoLinkGroup;
    }
    return found->second.group;
}

bool Copier::CopyContents(i_dir* dir, i_dir::iterator* entry, rio_dir* target, unsigned flags,
                          const std::u16string& name, bool existed, FolderAttributes attributes,
                          Common::Error& error) {
    // Inode numbers count per volume: a drive's contents are a volume of
    // their own for the hard-link groups.
    const std::uint32_t outer_volume = volume_;
    struct VolumeScope {
        std::uint32_t& current;
        std::uint32_t outer;
        ~VolumeScope() { current = outer; }
    } scope{volume_, outer_volume};
    if (entry->FileType() > FILE_TYPE_DIRECTORY) {
        volume_ = ++volumes_;
    }
    std::unique_ptr<i_dir> from(dir->OpenDir(entry));
    if (from == nullptr) {
        // A source folder that cannot be opened only loses its contents.
        dir->DiscardError();
        return error.Code() == 0;
    }
    // Descend only into a real folder: never through a link put in its place.
    std::unique_ptr<i_dir::iterator> there(target->GetIterator(name.c_str()));
    static_cast<void>(target->GetError());
    if (there == nullptr || there->FileType() != FILE_TYPE_DIRECTORY) {
        error = MakeError(LINE_TAG, FILE_ALREADY_EXIST, name, Common::Error());
        return Ask(target, name, error) == Outcome::Dropped;
    }
    std::unique_ptr<rio_dir> into(target->OpenDir(name.c_str()));
    if (into == nullptr || target->Bad()) {
        error = target->GetError();
        if (error.Code() == 0) {
            error = Common::Error(LINE_TAG, FILE_OPEN_ERROR);
        }
        return false;
    }
    std::unique_ptr<i_dir::iterator> child(from->GetIterator());
    if (child == nullptr) {
        static_cast<void>(from->GetError());
        return error.Code() == 0;
    }
    for (; child->Good() && !Canceled(); child->Next()) {
        if (!CopyEntry(from.get(), child.get(), into.get(), flags | RESTORE_TO_ORIGIN, existed,
                       error)) {
            return false;
        }
    }
    if (child->Bad() && !child->Empty()) {
        error = child->GetError();
        return false;
    }
    if (Canceled() || entry->FileType() != FILE_TYPE_DIRECTORY) {
        return error.Code() == 0;
    }
    std::unique_ptr<file_identifier> id(entry->GetIdentifier());
    if (attributes == FolderAttributes::Later) {
        LaterFolder folder;
        folder.source.reset(Clone(dir));
        folder.id = std::move(id);
        folder.target.reset(Clone(target));
        folder.name = name;
        folder.flags = flags;
        if (folder.source != nullptr && folder.target != nullptr) {
            later_.push_back(std::move(folder));
        }
    } else if (attributes == FolderAttributes::Now && (flags & RESTORE_NO_TIMES) == 0) {
        // Its times once its contents are written, which changed them.
        bool pending = false;
        advanced_copy_options options;
        options.durability = GetContext()->Durability();
        options.listed_type = FILE_TYPE_DIRECTORY;
        static_cast<void>(AdvancedCopyFile(dir, id.get(), target, name.c_str(), false, pending,
                                           GetContext(), CopyFlags(flags), options));
    }
    return error.Code() == 0;
}

std::unique_ptr<Operation> CopyDirs(i_dir* source, rio_dir* target, unsigned flags,
                                    RestoreCallback* callback) {
    return std::make_unique<Copier>(source, target, flags, callback);
}

}  // namespace Archive
