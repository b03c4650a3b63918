#include "archive/restore/restore_context.h"

#include <algorithm>

#include "archive/format/errors.h"
#include "archive/format/utility.h"
#include "archive/restore/restore_names.h"
#include "archive/restore/tree_removal.h"
#include "common/event_log.h"
#include "common/thread.h"
#include "file/dir_iterator.h"
#include "file/file_error.h"
#include "file/ioctl_requests.h"
#include "file/safe_name.h"

namespace Archive {

namespace {

Progress* SinkOf(RestoreCallback* callback) {
    return callback;
}

// Whether dir can sync its file system (asked without syncing anything).
bool CanSync(rio_dir* dir) {
    if (dir == nullptr) {
        return false;
    }
    sync_volume_ioctl query;
    query.query = 1;
    dir->IOCTL(query);
    return dir->GetError().Code() == 0;
}

// Whether dir can flush a folder's entries (asked without flushing).
bool CanFlushFolders(rio_dir* dir) {
    if (dir == nullptr) {
        return false;
    }
    sync_folder_ioctl query;
    query.query = 1;
    dir->IOCTL(query);
    return dir->GetError().Code() == 0;
}

// Removes the old items of a share of the records; several of these run at
// once when a commit replaced many items (each removal waits for the file
// system's journal, and the waits of several overlap). Records that share a
// folder object go to one worker.
struct AsideRemoval {
    std::vector<std::vector<RestoreContext::AsideJob>> groups;
    std::atomic<std::size_t> next{0};

    static unsigned Run(void* self) {
        auto* work = static_cast<AsideRemoval*>(self);
        for (;;) {
            const std::size_t at = work->next.fetch_add(1);
            if (at >= work->groups.size()) {
                return 0;
            }
            for (const RestoreContext::AsideJob& job : work->groups[at]) {
                job();
            }
        }
    }
};

// The renames hold whatever becomes of the old item, so its removal failing
// does not fail the run; but the old item stays in the target under its aside
// name, and the user is told where.
void ReportLeftAside(rio_dir& dir, const std::u16string& aside) {
    dir.DiscardError();
    std::u16string text = u"A replaced item could not be removed and stays as ";
    if (const file_char_t* folder = dir.FullPath(); folder != nullptr) {
        text += folder;
    }
    text += aside;
    Common::Event(Common::EventWarning, kErrorModule, EVENT_REPLACED_ITEM_LEFT, text.c_str());
}

}  // namespace

RestoreContext::RestoreContext(const Version& version, std::unique_ptr<rio_dir> dir,
                               RestoreCallback* callback, const std::atomic<std::int64_t>& total)
    : Slider(std::unique_ptr<i_dir>(static_cast<ri_dir*>(dir.get())), SinkOf(callback), total),
      version_(version),
      callback_(callback),
      dir_(dir.release()) {
    if (CanSync(dir_)) {
        durability_ = file_durability::caller_syncs;
    }
    journal_ = std::make_unique<RestoreJournal>(dir_);
}

RestoreContext::~RestoreContext() = default;

void RestoreContext::FlushOwnWork() {
    if (flusher_ == nullptr && CanFlushFolders(dir_)) {
        const bool can_sync = durability_ == file_durability::caller_syncs;
        durability_ = file_durability::caller_flushes;
        flusher_ = std::make_unique<RestoreFlusher>();
        if (can_sync) {
            // A handle of the flusher's own, asked before the walk writes.
            std::unique_ptr<file_object> volume(Clone(dir_));
            if (volume != nullptr) {
                flusher_->SyncVolumeAtWait(std::move(volume));
            } else {
                dir_->DiscardError();  // then each file is flushed on its own
            }
        }
    }
}

void RestoreContext::FlushFolder(std::shared_ptr<rio_dir> dir, std::u16string name) {
    if (flusher_ != nullptr) {
        flusher_->TakeFolder(std::move(dir), std::move(name));
    }
}

Common::Error RestoreContext::FlushWritten() {
    if (flusher_ != nullptr) {
        return flusher_->Wait();
    }
    return SyncTarget();
}

void RestoreContext::NoteRenamedInto(const std::shared_ptr<rio_dir>& dir) {
    if (flusher_ == nullptr || dir == nullptr) {
        return;
    }
    if (const file_char_t* path = dir->FullPath(); path != nullptr) {
        if (!renamed_paths_.insert(std::u16string(path)).second) {
            return;
        }
    }
    renamed_into_.push_back(dir);
}

Common::Error RestoreContext::FlushRenames() {
    if (flusher_ == nullptr) {
        return SyncTarget();
    }
    // On the flusher's threads, so that the folders' flushes overlap; each
    // handle is the flusher's until the wait is over.
    for (const std::shared_ptr<rio_dir>& dir : renamed_into_) {
        flusher_->TakeFolder(dir, std::u16string());
    }
    return flusher_->Wait();
}

std::size_t RestoreContext::RemoveLeftovers() {
    return Archive::RemoveLeftovers(dir_);
}

Common::Error RestoreContext::WorkName(rio_dir* dir, const std::u16string& final,
                                       std::u16string* work) {
    Common::Error error = journal_->NoteFolder(dir);
    if (Utility::IsDiskFullError(error) && !immediate_) {
        // The space of what the run replaces makes room for the note.
        if (Common::Error switched = EnableImmediateRenaming(); switched.Code() != 0) {
            return switched;
        }
        error = journal_->NoteFolder(dir);
    }
    if (error.Code() != 0) {
        return error;
    }
    *work = final;
    GenerateWorkName(work, journal_->Mark());
    return Common::Error();
}

std::shared_ptr<rio_dir> RestoreContext::Hold(rio_dir* dir) {
    // The same object may be a new directory at a freed one's address: the
    // held handle is reused only for the same folder.
    if (dir != last_dir_ || last_held_ == nullptr ||
        last_held_->CompareDir(dir) != DIR_COMPARE_SAME) {
        std::shared_ptr<rio_dir> held(Clone(dir));
        if (held == nullptr) {
            return nullptr;
        }
        last_dir_ = dir;
        last_held_ = std::move(held);
    }
    return last_held_;
}

Common::Error RestoreContext::ScheduleRename(rio_dir* dir, const std::u16string& from,
                                             const std::u16string& to, std::int64_t position,
                                             RecordId* id, unsigned kind) {
    const bool same = from == to;
    if (!IsSafeName(from) || (!same && !IsSafeName(to))) {
        return MakeError(LINE_TAG, FILE_CORRUPTED, to, Common::Error());
    }
    // Most records only name an item a rollback removes: one name is kept.
    TempFileRec record;
    record.from = from;
    if (!same) {
        record.to = to;
    }
    record.position = position;
    record.kind = kind;
    record.dir = Hold(dir);
    if (record.dir == nullptr) {
        Common::Error error = dir->GetError();
        return error.Code() != 0 ? error : Common::Error(LINE_TAG, FILE_OUT_OF_MEMORY);
    }
    if (immediate_ && (kind & kMadeFolder) == 0) {
        Common::Error error;
        if (!same) {
            error = FlushWritten();
            if (error.Code() == 0) {
                error = ProcessTempFileRec(record);
                if (record.renamed) {
                    NoteRenamedInto(record.dir);
                }
                std::vector<TempFileRec*> renamed{&record};
                Finish(renamed);
            }
        }
        if (id != nullptr) {
            record.dir.reset();  // carried out: neither a commit nor a rollback touches it
            *id = Keep(std::move(record));
        }
        return error;
    }
    _UpdateCapacityBy(kRenameUnits, false);
    if (id != nullptr) {
        *id = first_id_ + renames_.size();
    }
    renames_.push_back(std::move(record));
    return Common::Error();
}

RestoreContext::RecordId RestoreContext::Keep(TempFileRec record) {
    renames_.push_back(std::move(record));
    return first_id_ + renames_.size() - 1;
}

std::u16string RestoreContext::PlacedName(RecordId id) const {
    if (id < first_id_ || id - first_id_ >= renames_.size()) {
        return std::u16string();
    }
    const TempFileRec& record = renames_[static_cast<std::size_t>(id - first_id_)];
    return record.renamed ? record.placed : record.from;
}

Common::Error RestoreContext::EnableImmediateRenaming() {
    if (immediate_) {
        return Common::Error();
    }
    immediate_ = true;
    return DoCommit(false);
}

std::size_t RestoreContext::PendingRenames() const noexcept {
    std::size_t pending = 0;
    for (const TempFileRec& record : renames_) {
        pending += record.dir != nullptr ? 1 : 0;
    }
    return pending;
}

Common::Error RestoreContext::SyncTarget() {
    if (durability_ != file_durability::caller_syncs) {
        return Common::Error();
    }
    sync_volume_ioctl request;
    dir_->IOCTL(request);
    return dir_->Bad() ? dir_->GetError() : Common::Error();
}

bool RestoreContext::MoveAside(rio_dir* dir, const std::u16string& target, std::u16string& aside,
                               Common::Error& error) {
    // The aside name must not replace anything, even a name someone made
    // since it was drawn: a name that is taken is passed over for another.
    // A directory that cannot rename without replacing renames plainly (the
    // name is fresh and random) and reports its own failures.
    constexpr int kTries = 8;
    for (int tries = 0; tries < kTries; ++tries) {
        error = WorkName(dir, target, &aside);
        if (error.Code() == 0) {
            // The next run puts the old item back if this one stops before
            // the new item took the name.
            error = journal_->NoteAside(dir, aside, target);
        }
        if (error.Code() != 0) {
            break;
        }
        dir->RenameNoReplace(target.c_str(), aside.c_str());
        if (!dir->Bad()) {
            return true;
        }
        error = dir->GetError();
        if (error.Code() == FILE_ALREADY_EXIST) {
            continue;
        }
        dir->Rename(target.c_str(), aside.c_str());
        if (!dir->Bad()) {
            return true;
        }
        error = dir->GetError();
        break;
    }
    aside.clear();
    return false;
}

Common::Error RestoreContext::ProcessTempFileRec(TempFileRec& record) {
    if (record.to.empty()) {
        return Common::Error();
    }
    rio_dir* dir = record.dir.get();
    std::u16string target = record.to;
    for (;;) {
        Common::Error error;
        // What stands under the name now, seen without following a link.
        std::unique_ptr<i_dir::iterator> existing(dir->GetIterator(target.c_str()));
        dir->DiscardError();
        const bool there = existing != nullptr;
        const bool folder = there && existing->FileType() >= FILE_TYPE_DIRECTORY;
        existing.reset();
        bool moved = false;
        std::u16string aside;
        if (folder && (record.kind & kReplacesFolder) == 0) {
            // A folder the walk did not see there: never replaced.
            error = MakeError(LINE_TAG, FILE_ALREADY_EXIST, target, Common::Error());
        } else if (!there) {
            moved = true;  // nothing to move aside
        } else if (!no_exchange_) {
            // Both names in one step: the name is never empty, and the old
            // item waits under the work name.
            dir->RenameExchange(record.from.c_str(), target.c_str());
            if (dir->Good()) {
                record.placed = target;
                record.aside = record.from;
                record.aside_folder = folder;
                record.exchanged = true;
                record.renamed = true;
                return Common::Error();
            }
            error = dir->GetError();
            if (error.Code() == FILE_UNSUPPORTED) {
                no_exchange_ = true;
                error = Common::Error();
            }
        }
        if (error.Code() == 0 && !moved) {
            moved = MoveAside(dir, target, aside, error);
        }
        if (moved) {
            dir->Rename(record.from.c_str(), target.c_str());
            if (dir->Good()) {
                record.placed = target;
                record.aside = aside;
                record.aside_folder = folder;
                record.renamed = true;
                return Common::Error();
            }
            error = dir->GetError();
            if (!aside.empty()) {
                dir->Rename(aside.c_str(), target.c_str());
                dir->DiscardError();
            }
        }
        // Only a file system that refuses the name itself gets the name with
        // '_' for ':'; any other failure is reported as it is.
        if (IsNameRefusedError(error) && NormalizeUnixName(target)) {
            if (target == record.from) {
                record.placed = target;
                record.renamed = true;
                return Common::Error();
            }
            continue;
        }
        if (callback_ != nullptr && callback_->OnScheduleRename(dir, record.from, target)) {
            return Common::Error();
        }
        switch (ReadAnswer(ProcessError(nullptr, target, error))) {
            case ErrorAnswer::Stop:
                return error;
            case ErrorAnswer::Skip:
                return Common::Error();  // the item stays under its temporary name
            case ErrorAnswer::Retry:
                break;
        }
    }
}

void RestoreContext::RemoveAside(TempFileRec& record) {
    rio_dir* dir = record.dir.get();
    if (record.aside_folder) {
        if (RemoveTree(dir, record.aside).Code() != 0) {
            ReportLeftAside(*dir, record.aside);
        }
        return;
    }
    dir->SetDOSAttributes(record.aside.c_str(), 0);
    dir->DiscardError();
    dir->Remove(record.aside.c_str());
    if (dir->Bad()) {
        ReportLeftAside(*dir, record.aside);
    }
}

void RestoreContext::Finish(std::vector<TempFileRec*>& renamed) {
    RemoveAsides(renamed);
    for (TempFileRec* record : renamed) {
        record->dir.reset();
    }
    renamed.clear();
}

void RestoreContext::RemoveAsides(const std::vector<TempFileRec*>& renamed) {
    // Below this many the threads cost more than they save.
    constexpr std::size_t kSerialAsides = 32;
    constexpr unsigned kThreads = 8;
    AsideRemoval work;
    std::size_t asides = 0;
    std::vector<std::pair<rio_dir*, std::size_t>> group_of;  // few distinct folders in a row
    for (TempFileRec* record : renamed) {
        if (record->aside.empty()) {
            continue;
        }
        ++asides;
        rio_dir* dir = record->dir.get();
        auto found = std::find_if(group_of.rbegin(), group_of.rend(),
                                  [dir](const auto& entry) { return entry.first == dir; });
        std::size_t group = 0;
        if (found != group_of.rend()) {
            group = found->second;
        } else {
            group = work.groups.size();
            work.groups.emplace_back();
            group_of.emplace_back(dir, group);
        }
        work.groups[group].push_back([this, record] { RemoveAside(*record); });
    }
    if (asides == 0) {
        return;
    }
    std::vector<std::unique_ptr<Common::Thread>> threads;
    if (asides > kSerialAsides) {
        for (unsigned i = 1; i < kThreads && i < work.groups.size(); ++i) {
            auto thread = std::make_unique<Common::Thread>(&AsideRemoval::Run, &work);
            if (!thread->Started()) {
                break;
            }
            threads.push_back(std::move(thread));
        }
    }
    AsideRemoval::Run(&work);
    threads.clear();  // each joins its thread
}

void RestoreContext::Undo(std::vector<TempFileRec*>& renamed) {
    for (auto it = renamed.rbegin(); it != renamed.rend(); ++it) {
        TempFileRec& record = **it;
        rio_dir* dir = record.dir.get();
        if (record.exchanged) {
            dir->RenameExchange(record.from.c_str(), record.placed.c_str());
        } else {
            if (record.placed != record.from) {
                dir->Rename(record.placed.c_str(), record.from.c_str());
            }
            if (!record.aside.empty()) {
                dir->Rename(record.aside.c_str(), record.placed.c_str());
            }
        }
        dir->DiscardError();
        record.renamed = false;
        record.exchanged = false;
        record.aside.clear();
        _UpdateCapacityBy(kRenameUnits, false);
    }
    renamed.clear();
}

Common::Error RestoreContext::DoCommit(bool final) {
    // Nothing takes its final name before its data is on the medium.
    if (PendingRenames() != 0 || (final && flusher_ != nullptr)) {
        if (Common::Error flushed = FlushWritten(); flushed.Code() != 0) {
            return flushed;
        }
    }
    std::vector<TempFileRec*> renamed;
    for (auto it = renames_.rbegin(); it != renames_.rend(); ++it) {
        if (it->dir == nullptr || (!final && (it->kind & kMadeFolder) != 0)) {
            continue;
        }
        if (GetCanceled()) {
            Undo(renamed);
            return Common::Error();
        }
        Common::Error error = ProcessTempFileRec(*it);
        _UpdateCapacityBy(-kRenameUnits, true);
        if (error.Code() == FILE_CANCELED) {
            Undo(renamed);
            return Common::Error();
        }
        if (error.Code() != 0) {
            // Immediate renaming keeps what it did (the space is what it is
            // for); the end of a run puts back what it renamed, and the
            // rollback takes the rest.
            if (final) {
                Undo(renamed);
            } else {
                Finish(renamed);
            }
            return error;
        }
        if (it->renamed) {
            NoteRenamedInto(it->dir);
            renamed.push_back(&*it);
        } else {
            it->dir.reset();  // skipped or taken over by the callback
        }
    }
    if (GetCanceled()) {
        Undo(renamed);
        return Common::Error();
    }
    if (flusher_ != nullptr) {
        // The renames are durable before anything old goes: a flush that
        // fails puts back what was renamed, as any failure of the commit.
        if (Common::Error flushed = FlushRenames(); flushed.Code() != 0) {
            if (final) {
                Undo(renamed);
            } else {
                Finish(renamed);
            }
            return flushed;
        }
        Finish(renamed);
        return Common::Error();
    }
    // Old items, old folders with their contents, go only now that every
    // rename holds.
    Finish(renamed);
    // The renames themselves, and items written under their final names, are
    // durable when the commit returns.
    return SyncTarget();
}

Common::Error RestoreContext::Commit() {
    Common::Error error = DoCommit(true);
    if (error.Code() != 0 || GetCanceled()) {
        static_cast<void>(Rollback());
        return error.Code() != 0 ? error : Common::Error(LINE_TAG, FILE_CANCELED);
    }
    journal_->End();
    return error;
}

Common::Error RestoreContext::Finish(bool canceled, Common::Error error) {
    if (error.Code() != 0 || canceled) {
        // Failed or cancelled: the target goes back to what it was.
        if (Common::Error rolled = Rollback(); rolled.Code() != 0) {
            return rolled;
        }
        return error.Code() != 0 ? error : Common::Error(LINE_TAG, FILE_CANCELED);
    }
    return Commit();
}

Common::Error RestoreContext::Rollback() {
    if (flusher_ != nullptr) {
        // What is rolled back need not reach the medium.
        flusher_->Drop();
    }
    for (auto it = renames_.rbegin(); it != renames_.rend(); ++it) {
        SetCurrentPos(it->position);
        if (it->dir != nullptr) {
            rio_dir* dir = it->dir.get();
            if ((it->kind & kMadeFolder) != 0) {
                dir->DiscardError();
                static_cast<void>(RemoveTree(dir, it->from));
            } else {
                dir->SetDOSAttributes(it->from.c_str(), 0);
                dir->DiscardError();
                dir->Remove(it->from.c_str());
                if (dir->Bad()) {
                    dir->DiscardError();
                    dir->RemoveDir(it->from.c_str());
                    dir->DiscardError();
                }
            }
            it->dir.reset();
        }
        SetCurrentPos(it->position);
    }
    first_id_ += renames_.size();
    renames_.clear();
    last_dir_ = nullptr;
    last_held_.reset();
    journal_->End();
    return Common::Error();
}

unsigned RestoreContext::ProcessError(o_dir* dir, const std::u16string& name,
                                      const Common::Error& error) {
    if (callback_ == nullptr) {
        return kAnswerStop;
    }
    return callback_->OnError(dir, name, error);
}

backup_callback::Responce RestoreContext::OnError(ErrorState, const char16_t* name) {
    const std::u16string text = name != nullptr ? name : u"";
    const Common::Error error =
        MakeError(LINE_TAG, ERROR_SECURITY_NOT_RESTORED, text, Common::Error());
    switch (ReadAnswer(ProcessError(nullptr, text, error))) {
        case ErrorAnswer::Stop:
            return RESPONCE_STOP;
        case ErrorAnswer::Skip:
            return RESPONCE_SKIP;
        case ErrorAnswer::Retry:
            break;
    }
    return RESPONCE_RETRY;
}

std::unique_ptr<rio_dir> RestoreContext::ResolveRestorer(const std::string& archiverId,
                                                         Common::Error* error) {
    if (callback_ == nullptr) {
        return nullptr;
    }
    return callback_->OnResolveRestorer(archiverId, version_.GetMajor(), version_.GetMinor(),
                                        error);
}

}  // namespace Archive
