#include "archive/restore/restorer.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/data_area/shared_source.h"
#include "archive/format/errors.h"
#include "archive/format/format.h"
#include "archive/format/utility.h"
#include "archive/item_data/file_desc.h"
#include "archive/item_data/item_readers.h"
#include "archive/points/item_path.h"
#include "archive/restore/chunk_read_ahead.h"
#include "archive/restore/restore_names.h"
#include "archive/restore/restore_params.h"
#include "archive/restore/restore_plan.h"
#include "file/dir_iterator.h"
#include "file/drive_name.h"
#include "file/file_error.h"
#include "file/restore_file.h"
#include "file/safe_name.h"

namespace Archive {

namespace {

using Header::Item;

// Marks each restorable item whose name an earlier restorable item of the
// same folder has: it could only go where the first went. One sort of views
// per folder instead of a set node and a name copy per item.
std::vector<bool> LaterNamesakes(const std::vector<std::unique_ptr<Item>>& items) {
    std::vector<std::pair<std::u16string_view, std::size_t>> names;
    names.reserve(items.size());
    for (std::size_t at = 0; at < items.size(); ++at) {
        if (IsRestorable(*items[at])) {
            names.emplace_back(items[at]->GetName(), at);
        }
    }
    std::sort(names.begin(), names.end());
    std::vector<bool> later(items.size(), false);
    for (std::size_t at = 1; at < names.size(); ++at) {
        if (names[at].first == names[at - 1].first) {
            later[names[at].second] = true;  // the pairs sort by index within a name
        }
    }
    return later;
}

bool IsArchiverItem(const Item& item) {
    return item.GetFileType() == ARCHIVER_FILE_TYPE || item.GetFileType() == ARCHIVABLE_FILE_TYPE;
}

// The item's size and its subtree's, as the whole-point total counts them.
std::int64_t SubtreeSize(const Item& item) {
    return Header::WrappingAdd(item.GetSizeOnDisk(), item.CalcItemsSizeOnDisk());
}

// Fresh temporary names tried for one item before the run gives up: each is
// created exclusively, so a taken one is only ever passed over.
constexpr int kTempNameAttempts = 8;

// A split file's parts must be what its reader joins: numbered from 1.
bool PartsAreNamed(const Item& item) {
    std::uint32_t number = 0;
    for (const auto& part : item.GetItems()) {
        if (part->GetName() != SplitPartName(++number)) {
            return false;
        }
    }
    return true;
}

// A big file's own reading of the archive, for a writer that reads and
// inflates its data on another thread: a handle of the archive's shared
// source with a block of its own, the item readers' own cache and factory
// over it (no whole streams from the walk's read-ahead, whose taker is the
// walk's thread), and the item's stream. Only the 3.0 data area goes so.
class OwnItemStream final : public RestoreWriters::JobSource {
  public:
    explicit OwnItemStream(SharedSource& shared)
        : view_(shared, SharedSource::Blocks::kOwn), access_(view_, true, nullptr) {}

    [[nodiscard]] Common::Error Open(const Item& item) {
        if (access_.Factory() == nullptr) {
            return Common::Error(LINE_TAG, FILE_OUT_OF_MEMORY);
        }
        return ItemStream::Open(*access_.Factory(), item, &stream_);
    }
    file_backup_reader& Stream() override { return *stream_->Stream(); }

  private:
    // In this order: each outlives what reads through it.
    SharedSource::View view_;
    ItemArchiveAccess access_;
    std::unique_ptr<ItemStream> stream_;
};

}  // namespace

Restorer::Restorer(const Version& version, const Header::Slot* slot, ri_file* archive,
                   rio_dir* target, unsigned flags, RestoreCallback* callback)
    : version_(version),
      root_(slot),
      shared_(archive),
      view_(shared_),
      archive_(&view_),
      target_(target),
      flags_(flags),
      callback_(callback) {
    total_.store(slot != nullptr ? slot->CalcItemsSizeOnDisk() : 0);
}

Restorer::Restorer(const Version& version, const Header::Slot* slot, ri_file* archive,
                   rio_dir* target, unsigned flags, i_dir* selection, bool caseInsensitive,
                   RestoreCallback* callback)
    : Restorer(version, slot, archive, target, flags, callback) {
    std::int64_t total = 0;
    filtered_ = CreateMergedContents(slot, selection, total, caseInsensitive);
    root_ = filtered_.get();
    total_.store(total);
}

Restorer::~Restorer() = default;

std::unique_ptr<Header::Slot> Restorer::CreateMergedContents(const Header::Slot* source,
                                                             i_dir* selection, std::int64_t& total,
                                                             bool caseInsensitive) {
    auto target = std::make_unique<Header::Slot>();
    total = 0;
    if (source != nullptr && selection != nullptr) {
        MergeContents(source, selection, target.get(), total, caseInsensitive);
    }
    return target;
}

void Restorer::MergeContents(const Header::Slot* source, i_dir* selection, Header::Slot* target,
                             std::int64_t& total, bool caseInsensitive) {
    std::unique_ptr<i_dir::iterator> entry(selection->GetIterator());
    if (entry == nullptr) {
        static_cast<void>(selection->GetError());
        return;
    }
    for (; entry->Good(); entry->Next()) {
        const file_char_t* name = entry->FileName();
        if (name == nullptr) {
            continue;
        }
        const Item* match = nullptr;
        for (const auto& item : source->GetItems()) {
            if (caseInsensitive ? Item::CICompareByNamePred(name)(item)
                                : Item::CompareByNamePred(name)(item)) {
                match = item.get();
                break;
            }
        }
        if (match == nullptr) {
            continue;
        }
        Item* copy = target->InsertItem(match->Clone(false));
        copy->SetInodeId(match->GetInodeId());
        if (MayBeSplit(*match)) {
            // A split file is read through all its parts.
            for (const auto& part : match->GetItems()) {
                copy->InsertItem(part->Clone(false));
            }
            total = Header::WrappingAdd(total, match->CalcItemsSizeOnDisk());
        } else {
            std::unique_ptr<i_dir> sub(selection->OpenDir(entry.get()));
            if (sub != nullptr && sub->Good()) {
                MergeContents(match, sub.get(), copy, total, caseInsensitive);
            } else {
                static_cast<void>(selection->GetError());
            }
        }
        const auto status = match->GetStatus();
        if (status == Item::UNCHANGED || status == Item::NEW || status == Item::CHANGED) {
            total = Header::WrappingAdd(total, match->GetSizeOnDisk());
        }
    }
    static_cast<void>(entry->GetError());
}

bool Restorer::Canceled() const {
    const RestoreContext* context = GetContext();
    return IsCanceled() || (context != nullptr && context->GetCanceled());
}

Error Restorer::Execute() {
    std::unique_ptr<rio_dir> handle(Clone(target_));
    if (handle == nullptr) {
        Common::Error error = target_->GetError();
        return error.Code() != 0 ? error : Common::Error(LINE_TAG, FILE_OUT_OF_MEMORY);
    }
    RestoreContext* context = InstallContext(
        std::make_unique<RestoreContext>(version_, std::move(handle), callback_, total_));
    factory_ = CreateReadersFactory(archive_, version_);
    if (factory_ != nullptr && root_ != nullptr && version_ >= kNewFormatVersion) {
        prefetcher_ = std::make_unique<StreamPrefetcher>(shared_, PlanRestoreStreams(*root_));
        factory_->SetSupply(prefetcher_.get());
    }
    // The run's own files and folders are flushed while it goes on; the
    // commit waits for them.
    context->FlushOwnWork();
    // The read-ahead ends with the walk and the folders' attributes after
    // it, however they end.
    struct StopHelpers {
        StreamPrefetcher* prefetcher;
        SharedSource* archive;
        void Now() {
            if (prefetcher != nullptr) {
                prefetcher->Stop();
                prefetcher = nullptr;
            }
            if (archive != nullptr) {
                archive->Stop();  // its block read-ahead: the archive's owner reads it next
                archive = nullptr;
            }
        }
        ~StopHelpers() { Now(); }
    } stopHelpers{prefetcher_.get(), &shared_};

    Common::Error error;
    if (factory_ == nullptr) {
        return Common::Error(LINE_TAG, FILE_OUT_OF_MEMORY);
    }
    // What runs into this target that were killed left goes first.
    static_cast<void>(context->RemoveLeftovers());
    static const Header::Slot kNothing;
    const auto& top = (root_ != nullptr ? root_ : &kNothing)->GetItems();
    const std::vector<bool> namesakes = LaterNamesakes(top);
    for (std::size_t at = 0; at < top.size(); ++at) {
        const auto& item = top[at];
        Step step;
        step.item = item.get();
        step.dir = target_;
        step.flags = flags_;
        step.existed = true;
        step.top = true;
        if (namesakes[at]) {
            error = MakeError(LINE_TAG, FILE_CORRUPTED, item->GetName(), Common::Error());
            if (Ask(target_, item->GetName(), error) == Outcome::Skipped) {
                PassOver(*item);
                continue;
            }
            break;
        }
        if (Canceled() || !RestoreItemAndSubItems(step, error)) {
            if (Canceled() && error.Code() == 0) {
                error = Common::Error(LINE_TAG, FILE_CANCELED);
            }
            break;
        }
    }
    if (error.Code() == 0 && !FinishWalk(error) && error.Code() == 0) {
        error = Common::Error(LINE_TAG, FILE_CANCELED);
    }
    stopHelpers.Now();
    if (writers_ != nullptr) {
        // Whatever they still write lies in folders the rollback removes.
        static_cast<void>(writers_->Drain());
    }
    // A run that failed or was cancelled is rolled back: the target is as it
    // was.
    if (Common::Error finished = context->Finish(Canceled(), std::move(error));
        finished.Code() != 0) {
        return finished;
    }
    return ApplyLaterAttributes();
}

Common::Error Restorer::ApplyLaterAttributes() {
    for (LaterFolder& folder : later_) {
        if (Common::Error error = RestoreFolderAttributes(folder); error.Code() != 0) {
            return error;
        }
    }
    later_.clear();
    return Common::Error();
}

Restorer::Outcome Restorer::Ask(rio_dir* dir, const std::u16string& name, Common::Error& error) {
    switch (ReadAnswer(GetContext()->ProcessError(dir, name, error))) {
        case ErrorAnswer::Stop:
            return Outcome::Stop;
        case ErrorAnswer::Skip:
            error = Common::Error();
            return Outcome::Skipped;
        case ErrorAnswer::Retry:
            break;
    }
    return Outcome::Done;
}

void Restorer::PassOver(const Item& item) {
    GetContext()->Skip(SubtreeSize(item));
}

bool Restorer::RestoreItemAndSubItems(const Step& step, Common::Error& error) {
    const Item& item = *step.item;
    RestoreContext* context = GetContext();
    if (!IsRestorable(item)) {
        PassOver(item);
        return true;
    }
    if (Canceled()) {
        error = Common::Error(LINE_TAG, FILE_CANCELED);
        return false;
    }
    std::u16string final = item.GetName();
    // The root of a backed-up tree ("/") lands in the target itself; any
    // other name must be one entry of its folder.
    const bool intoTarget = step.top && final == u"/" && item.IsFolder();
    if (intoTarget) {
        final.assign(1, u'.');  // not = u".": GCC 12 warns wrongly (-Wrestrict)
    } else if (!IsSafeName(final)) {
        error = MakeError(LINE_TAG, FILE_CORRUPTED, final, Common::Error());
        if (Ask(step.dir, final, error) == Outcome::Skipped) {
            PassOver(item);
            return true;
        }
        return false;
    }
    if (item.GetFileType() > FILE_TYPE_DIRECTORY && !IsArchiverItem(item) && !intoTarget) {
        // A volume root becomes a folder named after the drive, unless the
        // target is the root of all drives.
        std::unique_ptr<i_dir::iterator> self(step.dir->GetSelfIterator());
        static_cast<void>(step.dir->GetError());
        if (self != nullptr && self->FileType() != FILE_TYPE_MACHINE_ROOT) {
            std::unique_ptr<file_char_t[]> named(CreateNameForDrive(
                step.dir, final.c_str(), item.GetDisplayName().c_str(), nullptr));
            if (named != nullptr && IsSafeName(named.get())) {
                final = named.get();
            }
        }
    }
    if (item.GetFileType() == ARCHIVER_FILE_TYPE) {
        // An application archiver's items go through its own directory.
        Common::Error refused;
        std::unique_ptr<rio_dir> restorer =
            context->ResolveRestorer(item.GetArchiverId(), &refused);
        if (refused.Code() != 0) {
            error = refused;
            return false;
        }
        if (restorer != nullptr) {
            Step inner = step;
            inner.dir = restorer.get();
            inner.existed = true;
            for (const auto& child : item.GetItems()) {
                inner.item = child.get();
                inner.top = false;
                inner.flags = step.flags | RESTORE_TO_ORIGIN;
                if (!RestoreItemAndSubItems(inner, error)) {
                    return false;
                }
            }
            return true;
        }
    }
    for (;;) {
        // What stands under the name now, seen without following a link. A
        // folder this run made holds nothing of its own: its items are
        // created exclusively instead, which refuses anything put there
        // meanwhile.
        std::unique_ptr<i_dir::iterator> existing;
        if (intoTarget) {
            existing.reset(step.dir->GetSelfIterator());
        } else if (step.existed) {
            existing.reset(step.dir->GetIterator(final.c_str()));
        }
        static_cast<void>(step.dir->GetError());
        if (item.IsFolder()) {
            return RestoreFolder(step, final, existing.get(), error);
        }
        if (existing != nullptr && existing->FileType() > FILE_TYPE_DIRECTORY) {
            // Nothing replaces a volume or a special folder.
            error = MakeError(LINE_TAG, FILE_ALREADY_EXIST, final, Common::Error());
            const Outcome answer = Ask(step.dir, final, error);
            if (answer == Outcome::Done) {
                continue;
            }
            if (answer == Outcome::Skipped) {
                PassOver(item);
            }
            return answer == Outcome::Skipped;
        }
        if (existing != nullptr && ((step.flags & RESTORE_NEVER_OVERWRITE) != 0 ||
                                    ((step.flags & RESTORE_KEEP_NOT_OLDER) != 0 &&
                                     existing->ModificationTime() >= item.GetModificationTime()))) {
            PassOver(item);
            return true;
        }
        // A folder there is replaced as a file is: moved aside at the commit,
        // removed with its contents once every rename is done.
        const bool replacesFolder =
            existing != nullptr && existing->FileType() == FILE_TYPE_DIRECTORY;
        return RestoreLeaf(step, final, existing != nullptr, replacesFolder, error) !=
               Outcome::Stop;
    }
}

bool Restorer::RestoreFolder(const Step& step, const std::u16string& final,
                             i_dir::iterator* existing, Common::Error& error) {
    const Item& item = *step.item;
    RestoreContext* context = GetContext();
    if (existing != nullptr && existing->FileType() < FILE_TYPE_DIRECTORY && final != u".") {
        // Another kind of entry where the folder is to go (a file, a link, a
        // device): it is kept as a file would be, or replaced by a folder
        // made under a work name, never entered or followed.
        if ((step.flags & RESTORE_NEVER_OVERWRITE) != 0 ||
            ((step.flags & RESTORE_KEEP_NOT_OLDER) != 0 &&
             existing->ModificationTime() >= item.GetModificationTime())) {
            PassOver(item);
            return true;
        }
        return MakeFolder(step, final, error);
    }
    if (existing != nullptr) {
        // Only a real folder is entered: never a link, a file or a device
        // that stands where the folder is to go.
        if (existing->FileType() != FILE_TYPE_DIRECTORY) {
            error = MakeError(LINE_TAG, FILE_ALREADY_EXIST, final, Common::Error());
            for (;;) {
                const Outcome answer = Ask(step.dir, final, error);
                if (answer == Outcome::Skipped) {
                    PassOver(item);
                    return true;
                }
                if (answer == Outcome::Stop) {
                    return false;
                }
                std::unique_ptr<i_dir::iterator> again(step.dir->GetIterator(final.c_str()));
                static_cast<void>(step.dir->GetError());
                if (again == nullptr || again->FileType() == FILE_TYPE_DIRECTORY) {
                    return RestoreFolder(step, final, again.get(), error);
                }
                error = MakeError(LINE_TAG, FILE_ALREADY_EXIST, final, Common::Error());
            }
        }
        const bool kept = (step.flags & RESTORE_NEVER_OVERWRITE) != 0 ||
                          ((step.flags & RESTORE_KEEP_NOT_OLDER) != 0 &&
                           existing->ModificationTime() >= item.GetModificationTime());
        context->Skip(item.GetSizeOnDisk());
        // Its attributes only once the commit is done: a cancel leaves the
        // folder as it was. Its record is read now, before its items.
        LaterFolder later;
        if (!kept) {
            const std::u16string path = JoinedPath(walk_path_, item.GetName());
            context->BeginItem(path);
            context->FinishItem(path, 0);
            later.item = &item;
            later.dir.reset(Clone(step.dir));
            later.name = final;
            later.flags = step.flags;
            if (later.dir != nullptr) {
                HoldRecord(later);
            } else {
                static_cast<void>(step.dir->GetError());
            }
        }
        if (!RestoreChildren(step, final, true, error)) {
            return false;
        }
        if (later.dir != nullptr && !Canceled()) {
            later_.push_back(std::move(later));
        }
        return true;
    }
    return MakeFolder(step, final, error);
}

bool Restorer::MakeFolder(const Step& step, const std::u16string& final, Common::Error& error) {
    const Item& item = *step.item;
    RestoreContext* context = GetContext();
    // A new folder: made plain (writable for its contents), given its stored
    // attributes after its contents. Inside a folder that was there it is
    // made under a work name, recorded to take its name at the commit (and to
    // go, with its contents, in a rollback); its contents then go straight
    // under their own names, nothing of them visible under a final name
    // before the commit. Inside a folder this run made, under its own name.
    const bool work = step.existed;
    context->StartBlock(item.GetSizeOnDisk());
    const std::int64_t position = context->GetCurrentPos();
    context->SetText(final);
    const std::u16string path = JoinedPath(walk_path_, item.GetName());
    context->BeginItem(path);
    std::u16string name = final;
    for (int attempt = 1;; ++attempt) {
        error = work ? context->WorkName(step.dir, final, &name) : Common::Error();
        if (error.Code() == 0) {
            step.dir->CreateDir(name.c_str(), nullptr);
            error = step.dir->Bad() ? step.dir->GetError() : Common::Error();
        }
        if (error.Code() == 0) {
            break;
        }
        if (work && error.Code() == FILE_ALREADY_EXIST && attempt < kTempNameAttempts) {
            continue;  // someone took the work name meanwhile
        }
        const Outcome answer = Ask(step.dir, final, error);
        if (answer != Outcome::Done) {
            context->EndBlock();
            return answer == Outcome::Skipped;
        }
    }
    if (work) {
        error = context->ScheduleRename(step.dir, name, final, position, nullptr,
                                        RestoreContext::kMadeFolder);
    }
    context->EndBlock();
    if (error.Code() != 0) {
        return false;
    }
    context->FinishItem(path, 0);
    // Its stored attributes once its contents are written (which changed its
    // times, and which a read-only folder would have refused): when the walk
    // is over, since the writers may still be filling it. Its record is read
    // now, where the archive holds it: just before its items' data.
    LaterFolder made;
    made.item = &item;
    made.dir.reset(Clone(step.dir));
    made.name = name;
    made.flags = step.flags;
    if (made.dir == nullptr) {
        error = step.dir->GetError();
        if (error.Code() == 0) {
            error = Common::Error(LINE_TAG, FILE_OUT_OF_MEMORY);
        }
        return false;
    }
    HoldRecord(made);
    if (!RestoreChildren(step, name, false, error)) {
        return false;
    }
    if (Canceled()) {
        return true;
    }
    made_.push_back(std::move(made));
    return true;
}

bool Restorer::FinishWalk(Common::Error& error) {
    if (writers_ != nullptr) {
        for (auto& failed : writers_->Drain()) {
            if (Canceled()) {
                error = Common::Error(LINE_TAG, FILE_CANCELED);
                return false;
            }
            // The writer's attempt left nothing: the item is restored here as
            // any other, with the callback's answers. A big file's bytes count
            // as they are written here (its writer took back what it told).
            RestoreContext* context = GetContext();
            context->StartBlock(failed->streamed ? failed->item->GetSizeOnDisk() : 0);
            const Outcome outcome = RestoreStream(*failed->item, failed->dir.get(), failed->name,
                                                  failed->flags, Target::Free, error);
            context->EndBlock();
            if (outcome == Outcome::Stop) {
                return false;
            }
        }
    }
    if (Canceled()) {
        return true;
    }
    for (LaterFolder& folder : made_) {
        if (Common::Error attributes = RestoreFolderAttributes(folder); attributes.Code() != 0) {
            error = attributes;
            return false;
        }
        // Its entries are all there: they reach the medium before the commit
        // gives the folder (or the one it lies in) its final name.
        GetContext()->FlushFolder(folder.dir, folder.name);
    }
    made_.clear();
    return true;
}

bool Restorer::HandOver(const Item& item, rio_dir* dir, const std::u16string& name, unsigned flags,
                        Common::Error& error) {
    constexpr std::size_t kRecordsSlack = 64 * 1024;  // attribute records beside the data
    if (item.GetHardLinked() || item.IsSplitted() || item.IsFolder() || item.GetSizeOnDisk() < 0 ||
        Canceled()) {
        return false;
    }
    const auto size = static_cast<std::uint64_t>(item.GetSizeOnDisk());
    // A big file goes with a reader of its own, so that big files are
    // inflated and written side by side; files between the two bounds are
    // written here, their chunks read ahead.
    const bool big = size >= static_cast<std::uint64_t>(ChunkReadAhead::kMinItemBytes) &&
                     version_ >= kNewFormatVersion;
    if (size > RestoreWriters::kMaxItemBytes && !big) {
        return false;
    }
    RestoreContext* context = GetContext();
    auto job = std::make_unique<RestoreWriters::Job>();
    if (big) {
        auto source = std::make_unique<OwnItemStream>(shared_);
        if (source->Open(item).Code() != 0) {
            return false;  // asked about here, on the walk's thread
        }
        job->source = std::move(source);
        job->streamed = true;
    } else {
        std::unique_ptr<ItemStream> stream;
        if (ItemStream::Open(*factory_, item, &stream).Code() != 0) {
            return false;  // asked about here, on the walk's thread
        }
        if (writers_ != nullptr) {
            job->chunks = writers_->TakeSpare(static_cast<std::size_t>(size));
        }
        if (!RestoreWriters::ReadWhole(*stream->Stream(),
                                       RestoreWriters::kMaxItemBytes + kRecordsSlack, job->chunks,
                                       job->bytes, static_cast<std::size_t>(size))) {
            return false;
        }
    }
    job->dir.reset(Clone(dir));
    if (job->dir == nullptr) {
        dir->DiscardError();
        return false;
    }
    job->item = &item;
    job->flags = flags;
    job->name = name;
    job->params = RestoreParams(nullptr, nullptr, flags, context->Durability());
    job->params.flush = context->FlushSink();
    job->params.exclusive = true;
    if (writers_ == nullptr) {
        writers_ = std::make_unique<RestoreWriters>(
            [this] { return Canceled(); }, [this](std::int64_t bytes) { GetContext()->Skip(bytes); });
    }
    if (!writers_->Submit(job)) {
        return false;
    }
    // It lies inside a folder made under a work name: a rollback removes it
    // with that folder. A big file's bytes count as its writer writes them.
    if (big) {
        context->StartBlock(0);
    } else {
        context->SetProcessed(item.GetSizeOnDisk());
    }
    error = Common::Error();
    return true;
}

bool Restorer::RestoreChildren(const Step& step, const std::u16string& name, bool existed,
                               Common::Error& error) {
    const Item& item = *step.item;
    if (item.GetItems().empty()) {
        return true;
    }
    // Descend only into a real folder: never through a link put in its place.
    if (name != u".") {
        std::unique_ptr<i_dir::iterator> there(step.dir->GetIterator(name.c_str()));
        static_cast<void>(step.dir->GetError());
        if (there == nullptr || there->FileType() != FILE_TYPE_DIRECTORY) {
            error = MakeError(LINE_TAG, FILE_ALREADY_EXIST, name, Common::Error());
            return Ask(step.dir, name, error) == Outcome::Skipped;
        }
    }
    std::unique_ptr<rio_dir> into(step.dir->OpenDir(name.c_str()));
    if (into == nullptr || step.dir->Bad()) {
        error = step.dir->GetError();
        if (error.Code() == 0) {
            error = Common::Error(LINE_TAG, FILE_OPEN_ERROR);
        }
        return false;
    }
    const auto& children = item.GetItems();
    const std::vector<bool> namesakes = LaterNamesakes(children);
    // The items below are named from this folder's path, however the walk
    // leaves it.
    struct Descent {
        std::u16string& path;
        std::size_t outer;
        ~Descent() { path.resize(outer); }
    } descent{walk_path_, walk_path_.size()};
    walk_path_ = JoinedPath(walk_path_, item.GetName());
    for (std::size_t at = 0; at < children.size(); ++at) {
        const auto& child = children[at];
        if (Canceled()) {
            error = Common::Error(LINE_TAG, FILE_CANCELED);
            return false;
        }
        if (namesakes[at]) {
            // A second item of one name could only go where the first went.
            error = MakeError(LINE_TAG, FILE_CORRUPTED, child->GetName(), Common::Error());
            if (Ask(into.get(), child->GetName(), error) == Outcome::Skipped) {
                PassOver(*child);
                continue;
            }
            return false;
        }
        Step inner;
        inner.item = child.get();
        inner.dir = into.get();
        inner.flags = step.flags | RESTORE_TO_ORIGIN;
        inner.existed = existed;
        if (!RestoreItemAndSubItems(inner, error)) {
            return false;
        }
    }
    return true;
}

void Restorer::HoldRecord(LaterFolder& folder) {
    // A folder's record holds its attributes, a few hundred bytes; one that
    // is larger (many extended attributes) is read again when it is needed.
    constexpr std::size_t kMaxHeldRecord = 64 * 1024;
    // A tree of very many folders keeps at most this much; the others are
    // read again at the end.
    constexpr std::size_t kMaxHeldBytes = std::size_t{32} << 20;
    if (held_bytes_ > kMaxHeldBytes) {
        return;
    }
    std::unique_ptr<ItemStream> stream;
    // An unreadable record is read again, and asked about, by the restore
    // itself: here it only means the folder is not held.
    ItemStream::Open(*factory_, *folder.item, &stream).DiscardError();
    std::size_t bytes = 0;
    folder.held = stream != nullptr && RestoreWriters::ReadWhole(*stream->Stream(), kMaxHeldRecord,
                                                                 folder.record, bytes);
    if (!folder.held) {
        folder.record.clear();  // the damage is met, and asked about, when it is read again
        return;
    }
    held_bytes_ += bytes;
}

Common::Error Restorer::RestoreFolderAttributes(LaterFolder& folder) {
    Common::Error error;
    if (folder.held) {
        folder.held = false;
        if (Canceled()) {
            return Common::Error(LINE_TAG, FILE_CANCELED);
        }
        RestoreContext* context = GetContext();
        memory_backup_reader reader(std::move(folder.record));
        restore_file_params params =
            RestoreParams(&reader, context, folder.flags, context->Durability());
        params.flush = context->FlushSink();
        params.exclusive = false;
        error = RestoreFile(folder.dir.get(), folder.name.c_str(), params);
        if (error.Code() == 0) {
            return error;
        }
        if (error.Code() == FILE_CANCELED && Canceled()) {
            return error;
        }
        // Anything else is met again from the archive, where the callback is
        // asked about it.
    }
    const Outcome outcome = RestoreStream(*folder.item, folder.dir.get(), folder.name,
                                          folder.flags, Target::Existing, error);
    return outcome == Outcome::Stop ? error : Common::Error();
}

Restorer::Outcome Restorer::RestoreLeaf(const Step& step, const std::u16string& final, bool exists,
                                        bool replacesFolder, Common::Error& error) {
    const Item& item = *step.item;
    RestoreContext* context = GetContext();
    if (item.IsSplitted() && !PartsAreNamed(item)) {
        error = MakeError(LINE_TAG, FILE_CORRUPTED, final, Common::Error());
        const Outcome answer = Ask(step.dir, final, error);
        if (answer == Outcome::Skipped) {
            PassOver(item);
        }
        return answer == Outcome::Done ? Outcome::Stop : answer;
    }
    // Anything that could replace an entry goes under a fresh name first.
    const bool temporary = step.existed || exists;
    std::u16string work = final;
    context->StartBlock(SubtreeSize(item));
    const std::int64_t position = context->GetCurrentPos();
    context->SetText(final);
    const std::u16string path = JoinedPath(walk_path_, item.GetName());
    context->BeginItem(path);
    const std::uint64_t group = item.GetInodeId();
    Outcome outcome = Outcome::Done;
    if (item.GetHardLinked() && inodes_.Has(group)) {
        // A later member of a group: a link to the first member this run wrote.
        error = inodes_.Link(group, step.dir, final, temporary, *context, position,
                             replacesFolder ? unsigned{RestoreContext::kReplacesFolder} : 0u);
        if (error.Code() != FILE_NOT_FOUND) {
            if (error.Code() != 0) {
                outcome = Ask(step.dir, final, error);
                if (outcome == Outcome::Done) {
                    outcome = Outcome::Stop;  // nothing else would make the link now
                }
            }
            context->EndBlock();
            if (outcome == Outcome::Done) {
                context->FinishItem(path, 0);  // a link: no data of its own
            }
            return outcome;
        }
        // The first member is gone from its place: this member brings the
        // group's data itself, as when the first member was not restored.
        error = Common::Error();
    }
    if (!temporary && HandOver(item, step.dir, work, step.flags, error)) {
        context->EndBlock();
        if (error.Code() != 0) {
            return Outcome::Stop;
        }
        context->FinishItem(path, item.GetSizeOnDisk());
        return Outcome::Done;
    }
    for (int attempt = 1;; ++attempt) {
        if (temporary) {
            error = context->WorkName(step.dir, final, &work);
            if (error.Code() != 0) {
                outcome = Ask(step.dir, final, error);
                if (outcome == Outcome::Done) {
                    continue;
                }
                break;
            }
        }
        outcome = RestoreStream(item, step.dir, work, step.flags,
                                temporary ? Target::Temporary : Target::Free, error);
        if (outcome != Outcome::Taken) {
            break;
        }
        if (attempt == kTempNameAttempts) {
            outcome = Outcome::Stop;
            break;
        }
    }
    // An item under its own name lies in a folder made under a work name,
    // which a rollback removes whole; only a hard-link group's first member
    // is recorded there, for the context to say where it lies.
    if (outcome == Outcome::Done && (temporary || item.GetHardLinked())) {
        // The context knows where the item lies from now on, also once it
        // was renamed before the commit (immediate renaming).
        RestoreContext::RecordId record = 0;
        error = context->ScheduleRename(step.dir, work, final, position, &record,
                                        replacesFolder ? unsigned{RestoreContext::kReplacesFolder} : 0u);
        if (error.Code() != 0) {
            outcome = Outcome::Stop;
        } else if (item.GetHardLinked()) {
            inodes_.Record(group, step.dir, record);
        }
    }
    context->EndBlock();
    if (outcome == Outcome::Done) {
        context->FinishItem(path, item.GetSizeOnDisk());
    }
    return outcome;
}

Restorer::Outcome Restorer::RestoreStream(const Item& item, rio_dir* dir,
                                          const std::u16string& name, unsigned flags, Target target,
                                          Common::Error& error) {
    RestoreContext* context = GetContext();
    std::unique_ptr<ItemStream> stream;
    error = ItemStream::Open(*factory_, item, &stream);
    if (stream == nullptr) {
        // Unreadable data is this item's damage; the callback may skip it.
        if (error.Code() == 0) {
            error = Common::Error(LINE_TAG, FILE_CORRUPTED);
        }
        for (;;) {
            const Outcome answer = Ask(dir, item.GetName(), error);
            if (answer != Outcome::Done) {
                return answer;
            }
            error = ItemStream::Open(*factory_, item, &stream);
            if (stream != nullptr) {
                break;
            }
        }
    }
    for (;;) {
        if (Canceled()) {
            error = Common::Error(LINE_TAG, FILE_CANCELED);
            return Outcome::Stop;
        }
        restore_file_params params =
            RestoreParams(stream->Stream(), context, flags, context->Durability());
        params.flush = context->FlushSink();
        params.exclusive = target != Target::Existing;
        // A big file's chunks are taken out of the stream on a pool thread
        // while this one writes; the read-ahead is gone (and the stream this
        // thread's again) before a retry rewinds it.
        std::unique_ptr<ChunkReadAhead> ahead;
        if (item.GetSizeOnDisk() >= ChunkReadAhead::kMinItemBytes) {
            ahead = std::make_unique<ChunkReadAhead>(*stream->Stream());
            params.reader = ahead.get();
        }
        error = RestoreFile(dir, name.c_str(), params);
        ahead.reset();
        if (error.Code() == 0) {
            return Outcome::Done;
        }
        if (target == Target::Temporary && error.Code() == FILE_ALREADY_EXIST) {
            return Outcome::Taken;  // someone took the name meanwhile
        }
        if (error.Code() == FILE_CANCELED && Canceled()) {
            return Outcome::Stop;
        }
        if (Utility::IsDiskFullError(error) && !context->IsRenamingImmediately()) {
            if (Common::Error switched = context->EnableImmediateRenaming(); switched.Code() != 0) {
                error = switched;
                return Outcome::Stop;
            }
        } else {
            const Outcome answer = Ask(dir, stream->Desc().GetFileName(), error);
            if (answer != Outcome::Done) {
                return answer;
            }
        }
        if (Common::Error rewound = stream->Rewind(); rewound.Code() != 0) {
            error = rewound;
            return Outcome::Stop;
        }
    }
}

}  // namespace Archive
