// What both restore processes share: initialising (excluded entries, the
// destination), the selection's filter, and the busy targets after the run.
#include "processor/backup/restore_file.h"

#include <utility>

#include "common/line_tag.h"
#include "da_api/da_files.h"
#include "da_api/da_properties.h"
#include "da_api/da_property.h"
#include "da_api/engine_restart.h"
#include "file/file_error.h"
#include "file/file_types.h"
#include "file/ioctl_requests.h"
#include "file/machine_tree/unixtree.h"
#include "file/unix/os_files.h"
#include "processor/backup/messages.h"
#include "processor/backup/utils.h"
#include "processor/diskadm/autopart.h"
#include "processor/file/directory_helpers.h"
#include "processor/file/file_match.h"
#include "processor/format/form_msi.h"

namespace DaProcessor {

namespace {

// Masks compare without regard to case and take '\' literally.
constexpr unsigned kRestoreMaskFlags = 0x12;

::Archive::DAIList BorrowEntries(const std::list<DirAndIdent>& owned) {
    ::Archive::DAIList pairs;
    // The pairs refer to what owned holds, so the list must outlive their use; SelectPaths keeps
    // its resolved list alive across the call that takes them.
    for (const DirAndIdent& entry : owned)
        pairs.push_back(entry.Borrow());
    return pairs;
}

// The excluded entry as the filter compares it: a directory opened alone, a
// file as (its directory, its identifier).
Common::Error OpenExcludedDirectory(DirAndIdent& entry) {
    if (entry.ident == nullptr)
        return Common::Error();  // the contents' root, or already a directory
    std::unique_ptr<i_dir::iterator> it(entry.dir->GetIterator(entry.ident.get()));
    if (it == nullptr || it->Bad()) {
        // Found a moment ago and gone now: restoring without the exclusion
        // would bring back what the user left out.
        Common::Error error = entry.dir->GetError();
        return error.Code() != 0 ? error : Common::Error(LINE_TAG, FILE_NOT_FOUND);
    }
    // File types sort below FILE_TYPE_DIRECTORY. A file keeps its (directory, identifier) form,
    // which is the form ResolveFile looks for.
    if (static_cast<unsigned>(it->FileType()) < FILE_TYPE_DIRECTORY)
        return Common::Error();
    std::unique_ptr<i_dir> opened(entry.dir->OpenDir(it.get()));
    if (opened == nullptr) {
        Common::Error error = entry.dir->GetError();
        return error.Code() != 0 ? error : Common::Error(LINE_TAG, FILE_OPEN_ERROR);
    }
    // The identifier belonged to the parent directory and means nothing in the opened one.
    // Clearing it also marks the entry as a directory, which is how ResolveDir tells it from a
    // file.
    entry.dir = std::move(opened);
    entry.ident.reset();
    return Common::Error();
}

// A missing path equals nothing, not even another missing path, so UnwrapRoot leaves the selection
// alone when either path is unknown.
bool SamePath(const file_char_t* a, const file_char_t* b) {
    return a != nullptr && b != nullptr && std::u16string_view(a) == std::u16string_view(b);
}

}  // namespace

// Gives back the opened first entry only when its path is the point root's and no second entry
// follows; in all other cases the selection comes back as it was. Failures on the way are
// discarded, since the selection itself can still be used.
std::unique_ptr<i_dir> FileRestoreProcess::UnwrapRoot(std::unique_ptr<i_dir> selection,
                                                      i_dir* pointRoot) {
    std::unique_ptr<i_dir::iterator> first(selection->GetIterator());
    if (first == nullptr || first->Bad()) {
        selection->DiscardError();
        return selection;
    }
    std::unique_ptr<i_dir> opened(selection->OpenDir(first.get()));
    if (opened == nullptr) {
        selection->DiscardError();
        return selection;
    }
    if (!SamePath(opened->FullPath(), pointRoot->FullPath()))
        return selection;
    // Stepping past the only entry is what makes the iterator bad, so here Bad() means there was
    // no second one. That expected error is then discarded.
    first->Next();
    const bool alone = first->Bad();
    first->DiscardError();
    return alone ? std::move(opened) : std::move(selection);
}


FileRestoreProcess::FileRestoreProcess(Operation* operation) : operation_(operation) {}

FileRestoreProcess::~FileRestoreProcess() = default;

// root_ must be set before this is called, because the excluded paths are resolved under it. The
// excluded entries come first, so a failure there ends the call before any destination folder is
// created.
Common::Error FileRestoreProcess::Init(const Processor::String& destination,
                                       const Processor::String& user,
                                       const Processor::String& password, const Paths& paths,
                                       const Paths& excludedPaths,
                                       std::list<Processor::String> masks) {
    paths_ = paths;
    excludedPaths_ = excludedPaths;
    masks_ = std::move(masks);

    excluded_.clear();
    ResolvePaths(root_.get(), excludedPaths_, excluded_,
                 Processor::String(Messages::kArchivedFileNotFound.pattern));
    for (DirAndIdent& entry : excluded_) {
        if (Common::Error error = OpenExcludedDirectory(entry); error.Code() != 0)
            return error;
    }

    const std::unique_ptr<rio_dir> tree(GUIFiles());
    // For the original location the user and password are not used at all.
    if (destination.empty()) {
        dir_.reset(tree->OpenDir(u"/"));
    } else {
        // The logon has to reach the tree before the folder is opened. An empty half is passed as
        // null: with a user and no password, logon.password is null.
        if (!user.empty() || !password.empty()) {
            set_password_ioctl logon;
            logon.user = user.empty() ? nullptr : user.c_str();
            logon.password = password.empty() ? nullptr : password.c_str();
            logon.item = destination.c_str();
            tree->IOCTL(logon);
            // A local destination takes no credentials; whether the folder
            // opens is what counts.
            tree->DiscardError();
        }
        dir_.reset(tree->OpenDir(destination.c_str()));
        std::unique_ptr<i_dir::iterator> self;
        if (dir_ != nullptr)
            self.reset(dir_->GetSelfIterator());
        // A folder that opens but yields no iterator for itself is treated as missing, just like
        // one that does not open.
        if (dir_ == nullptr || self == nullptr) {
            dir_.reset();
            // Clears the failed open, which would otherwise still be there for the GetError() at
            // the end and fail a destination that was then created properly.
            tree->DiscardError();
            if (!Processor::CreateDirectory(tree.get(), destination, nullptr)) {
                return Common::Error(
                    LINE_TAG,
                    Common::CreateMessageCode(Messages::kFailedCreateDestinationModule,
                                              Messages::kFailedCreateDestinationCode),
                    Processor::DoMessageFormat(
                        Processor::String(RestoreTexts::kFailedCreateDestination), destination)
                        .c_str());
            }
            dir_.reset(tree->OpenDir(destination.c_str()));
        }
    }
    // Covers both branches: an error left in the tree is returned, and a null dir_ without an
    // error still fails, so success always means that dir_ is set.
    Common::Error error = tree->GetError();
    if (error.Code() == 0 && dir_ == nullptr)
        error = Common::Error(LINE_TAG, FILE_OPEN_ERROR);
    return error;
}

// Returning false leaves the directory out with all that lies below it. Only entries without an
// identifier are compared, since those stand for directories. Masks see the directory's own name
// and not its full path, so they apply at any depth.
bool FileRestoreProcess::ResolveDir(unsigned /*partition*/, i_dir* dir, i_dir::iterator* /*self*/,
                                    const std::u16string& /*fullPath*/,
                                    const std::u16string& name) const {
    for (const DirAndIdent& entry : excluded_) {
        if (entry.ident == nullptr && entry.dir->CompareDir(dir) == DIR_COMPARE_SAME)
            return false;
    }
    return !MatchMask(Processor::String(std::u16string_view(name)), dir);
}

bool FileRestoreProcess::ResolveFile(unsigned /*partition*/, i_dir* dir,
                                     const file_identifier* item, i_dir::iterator* iterator,
                                     const std::u16string& /*dirPath*/) const {
    // The directory is compared before the identifiers, because an identifier only tells files
    // apart within its own directory.
    for (const DirAndIdent& entry : excluded_) {
        if (entry.ident != nullptr && entry.dir->CompareDir(dir) == DIR_COMPARE_SAME &&
            dir->CompareIDs(entry.ident.get(), item) == 0)
            return false;
    }
    // Without an iterator there is no name to hold against the masks, so the file is kept unless
    // it was excluded by its identifier.
    return iterator == nullptr || !MatchMask(Processor::String(iterator->FileName()), dir);
}

bool FileRestoreProcess::MatchMask(const Processor::String& name, const i_dir* dir) const {
    for (const Processor::String& mask : masks_) {
        if (Processor::FileMatch(name, mask, kRestoreMaskFlags, dir))
            return true;
    }
    return false;
}

bool FileRestoreProcess::WholePoint() const {
    // A single empty path stands for the contents' root. With a mask or an excluded path beside
    // it, it no longer counts as the whole point, since the filter then has something to leave
    // out.
    return paths_.empty() ||
           (paths_.size() == 1 && paths_.front().empty() && excludedPaths_.empty() &&
            masks_.empty());
}

std::unique_ptr<i_dir> FileRestoreProcess::SelectPaths(i_dir* root, Common::Error& error) const {
    std::list<DirAndIdent> resolved;
    ResolvePaths(root, paths_, resolved,
                 Processor::String(Messages::kArchivedFileNotFound.pattern));
    std::unique_ptr<i_dir> selection;
    // This process is passed as the filter, so ResolveDir and ResolveFile decide with excluded_
    // and masks_, which Init must have filled. One resolved path is enough to go on: if two of
    // three are not found, the third is still selected.
    if (!resolved.empty())
        selection = ::Archive::CreateSelectedDir(BorrowEntries(resolved), *this, nullptr, nullptr);
    // error is written only here, so on success the caller's value stays as it was.
    if (selection == nullptr)
        error = Common::Error(LINE_TAG, FILE_NOT_FOUND, RestoreTexts::kNothingToRestore);
    return selection;
}

Common::Error FileRestoreProcess::_ScheduleRename(Processor::ProgressCommit* commit) {
    if (renames_.empty())
        return Common::Error();

    // Stays false without a commit or a messenger, when the computer does not start, or on any
    // other answer. All of these end in the removal below, just as a refusal does.
    bool accepted = false;
    if (commit != nullptr && StartComputerSilently(operation_)) {
        const Processor::AutoRef<Processor::Messenger> messenger = commit->GetMessenger();
        if (messenger)
            accepted = messenger->ShowMessage(RebootQuestion()) ==
                       Processor::ShowMessageParams::BUTTON_REBOOT;
    }

    if (accepted) {
        {
            // One sequence for the kit: another request's property writes
            // must not fall between the frame and the renames.
            PropertyLock lock;
            DaSetProperty(DAP_LOCK_FORCE_REBOOT, 1);
            DaSetProperty(DAP_TMP, 0);
            // The casts only change the pointer type: the kit takes UTF-16 text as unsigned short,
            // which is as wide as char16_t here.
            for (const auto& [temporary, target] : renames_) {
                // A pair the kit cannot take stays under its temporary name;
                // the others still go.
                static_cast<void>(DaAddFileRename(
                    reinterpret_cast<const unsigned short*>(temporary.c_str()),
                    reinterpret_cast<const unsigned short*>(target.c_str())));
            }
            DaSetProperty(DAP_FILE_START, 0);
            DaSetProperty(DAP_TMP, 1);
        }
        // Runs after the property lock is released, once the whole sequence has been written.
        if (const Processor::AutoRef<Autopart> autopart = Processor::interface_cast<Autopart>(commit))
            autopart->Run();
        // This flag, not the outcome of RestartComputer(), is what Rebooting() reports, so the run
        // counts as waiting for a restart although none is made.
        rebooting_ = true;
        // The agent's host carries other containers: the restart is logged
        // and refused, never made.
        static_cast<void>(RestartComputer());
        return Common::Error();
    }

    // Starts as cancelled and stays so when every temporary file is removed. A failed removal
    // becomes the new result with the earlier one inside it: if both of two files fail, the second
    // error comes back holding the first, which holds FILE_CANCELED. The outer code is then no
    // longer FILE_CANCELED, so the caller sees a failure.
    Common::Error result(LINE_TAG, FILE_CANCELED);
    rio_dir* local = OSFiles();
    for (const auto& [temporary, target] : renames_) {
        // Only the restored copy is removed; the busy target is left as it was.
        local->Remove(temporary.c_str());
        if (local->Bad()) {
            Common::Error failure = local->GetError();
            failure.AddSuberror(result);
            result = failure;
        }
    }
    return result;
}

}  // namespace DaProcessor
