/*
 * Backs up either selected files or disks and partitions into one archive. Selecting a source also
 * sets the archive kind, and the two kinds of source displace each other; sources added by id wait
 * in a list until preparation or a source query resolves them. _Prepare settles the sources, logs
 * on to the target and opens the archive, then either begins the file process or configures the
 * image builder and announces it to the kit. _Commit works for images only. The kit is driven
 * through properties, so holders must be marked before the builder is handed over.
 */
#include "processor/backup/backup.h"

#include <utility>

#include "da_api/da_properties.h"
#include "da_api/da_property.h"
#include "processor/backup/backup_texts.h"
#include "processor/backup/image_seams.h"
#include "processor/backup/messages.h"
#include "processor/convert/converter.h"
#include "processor/convert/converter_icu.h"
#include "processor/diskadm/da_browser.h"
#include "processor/file/file_holder.h"
#include "processor/file/selection_item.h"
#include "processor/format/form_icu.h"
#include "processor/format/form_msi.h"

namespace DaProcessor {

namespace {

// Before a mask is added, a list longer than this is cut with "; ...".
constexpr int kMaskListShown = 14;

// An unset field leaves the caller's text untouched, so the answer must be checked before the text
// is used.
bool CopyIfSet(const Processor::String& field, Processor::String& out) {
    if (field.isEmpty())
        return false;
    out = field;
    return true;
}

}  // namespace

// ImageArchiveImpl is a virtual base, so it is this class that constructs it; the computer passed
// on by ArchiveOperationImpl does not reach it.
Backup::Backup(const ComputerIdentifier* computer)
    : ImageArchiveImpl(computer), ArchiveOperationImpl(computer) {}

// A file process still present here was not ended by Execute, so the file hook ends it before the
// sources are released.
Backup::~Backup() {
    if (process_ != nullptr)
        _DoneFileOperation();
    ClearSource();
}

// Translates the setting into the builder's level: 0, 1, 5 or 11 for the named cases, and 3 for
// every other stored value.
unsigned Backup::_GetCompression() const {
    switch (compression_) {
        case NONE:
            return 0;
        case NORMAL:
            return 1;
        case HIGH:
            return 5;
        case MAXIMUM:
            return 11;
    }
    return 3;
}

// A builder made for the old type cannot serve the new one, so a real change discards it. The
// comparison must come before the store, or no change would ever be seen; setting the same type
// again keeps the builder.
void Backup::SetIncrementType(IncrementType type) {
    if (type != GetStoredIncrementType() && _GetArchive() != nullptr)
        _GetArchive()->DestroyBuilder();
    StoreIncrementType(type);
}

bool Backup::GetDescription(Processor::String& text) const { return CopyIfSet(description_, text); }
bool Backup::GetBatchBefore(Processor::String& text) const { return CopyIfSet(batch_before_, text); }
bool Backup::GetBatchAfter(Processor::String& text) const { return CopyIfSet(batch_after_, text); }

// Keeps the sources in step with the kind: going to files drops the holders, going to images drops
// the file selection. As in SetIncrementType, only a change of kind discards the builder.
void Backup::_SetBackupIsFileArchive(bool file) {
    const ArchiveKind kind = file ? KIND_FILE : KIND_IMAGE;
    if (kind != GetArchiveKind() && _GetArchive() != nullptr)
        _GetArchive()->DestroyBuilder();
    SetArchiveKind(kind);
    if (file)
        holders_.clear();
    else
        source_files_ = nullptr;
}

// Null is refused only after the switch, so it still makes this a file backup, drops the holders
// and clears the earlier selection.
bool Backup::SelectSource(Processor::FileSelection* selection) {
    _SetBackupIsFileArchive(true);
    source_files_ = selection;
    return selection != nullptr;
}

// Unlike the file overload, null is refused before the switch and leaves the present selection
// alone. A holder that is already selected is not added again but still counts as success.
bool Backup::SelectSource(Holder* holder) {
    if (holder == nullptr)
        return false;
    _SetBackupIsFileArchive(false);
    if (!IsSelected(holder))
        holders_.emplace_back(holder);
    return true;
}

// Adds to the holders already selected rather than replacing them, passing over nulls and
// duplicates. Even an empty list switches to the image kind and answers true.
bool Backup::SelectSource(const std::list<Processor::AutoRef<Holder>>& holders) {
    _SetBackupIsFileArchive(false);
    for (const Processor::AutoRef<Holder>& holder : holders) {
        if (holder && !IsSelected(holder))
            holders_.push_back(holder);
    }
    return true;
}

bool Backup::SelectSource(unsigned short letter) {
    // This system's kit has no drive letters, so no holder has one.
    EmitMessage(Messages::kSourceLetter, Processor::Variant(Processor::String(static_cast<char16_t>(letter))));
    return false;
}

bool Backup::SelectSourceBySTRID(const Processor::String& id) {
    // The partition-image layer names its holders (image sources by path).
    const Processor::AutoRef<Holder> holder = CreateHolderBySTRID(id);
    if (!holder) {
        EmitMessage(Messages::kSourcePath, Processor::Variant(id));
        return false;
    }
    return SelectSource(static_cast<Holder*>(holder));
}

// Only notes the id, so an unknown one is not reported here but when PrepareSources resolves it. A
// repeated id is kept once.
bool Backup::AddSourceByStrid(const Processor::String& id) {
    for (const Processor::String& known : strids_) {
        if (known == id)
            return true;
    }
    strids_.push_back(id);
    return true;
}

bool Backup::SelectSource(BackupPlace*) { return false; }

// An id that fails is reported by SelectSourceBySTRID and does not stop the others. One that
// resolves goes through SelectSource and so makes this an image backup. Clearing the list makes a
// second call harmless, which matters because both GetSource and _PrepareNoBuilder call this.
void Backup::PrepareSources() {
    for (const Processor::String& id : strids_)
        (void)SelectSourceBySTRID(id);
    strids_.clear();
}

// Equality is decided by the new holder's own Compare interface, not by pointer. A holder without
// that interface is never found selected, so selecting it twice lists it twice.
bool Backup::IsSelected(Holder* holder) const {
    const Processor::AutoRef<Processor::Compare> compare =
        Processor::interface_cast<Processor::Compare>(static_cast<const Processor::Interface*>(holder));
    if (!compare)
        return false;
    for (const Processor::AutoRef<Holder>& selected : holders_) {
        if (compare->Equal(static_cast<Holder*>(selected)))
            return true;
    }
    return false;
}

// Pending ids are resolved first so that the answer includes them. Entries are appended, and
// whatever the caller left in the list also counts towards the answer.
bool Backup::GetSource(std::list<Processor::AutoRef<Processor::Interface>>& out) {
    PrepareSources();
    if (source_files_)
        out.emplace_back(static_cast<Processor::FileSelection*>(source_files_));
    for (const Processor::AutoRef<Holder>& holder : holders_)
        out.emplace_back(static_cast<Holder*>(holder));
    return !out.empty();
}

void Backup::ClearSource() {
    service_partition_ = false;
    strids_.clear();
    holders_.clear();
}

std::int32_t Backup::GetShortOperationName(Processor::String& text) const {
    text = Processor::String(BackupTexts::kShortName);
    return text.length();
}

// The part of preparation that needs no open archive, shared by _Prepare and GetSummaryText. It
// can run more than once for an operation, so the discard property is written before the holders
// are marked anew.
bool Backup::_PrepareNoBuilder() {
    // Must precede the kind test, because resolving a pending id can change the kind.
    PrepareSources();
    if (IsImageArchive()) {
        // The section lives to the end of this block, so it spans every MakeCurrent call and the
        // property writes that depend on it.
        const CurrentSection section;
        (void)DaSetProperty(DAP_BACKUP_DISCARD, 0);
        bool any = false;
        for (const Processor::AutoRef<Holder>& holder : holders_) {
            // The disk and partition marks carry no holder of their own; they apply to whichever
            // is current. A holder that cannot be made current is therefore skipped, and
            // preparation fails only if none could be marked.
            if (!holder->MakeCurrent())
                continue;
            const Processor::Interface* item = static_cast<Holder*>(holder);
            if (Processor::interface_cast<Disk>(item)) {
                (void)DaSetProperty(DAP_BACKUP_DISK, 1);
                any = true;
            } else if (Processor::interface_cast<Partition>(item)) {
                // This system's kit has no service partition.
                (void)DaSetProperty(DAP_BACKUP_PART, 1);
                any = true;
            }
        }
        (void)DaSetProperty(DAP_BACKUP_FAST_CHECK, 1);
        if (!any && !source_files_) {
            EmitMessage(Messages::kSourceNone);
            return false;
        }
    }
    ImageStream* stream = _GetArchive();
    if (stream == nullptr) {
        EmitMessage(Messages::kTargetNone);
        return false;
    }
    if (stream->IsHidden())
        stream->RemoveFromBackup();
    Processor::String user, password;
    (void)GetNetUsername(user);
    (void)GetNetPassword(password);
    const bool logged_on = stream->Logon(user, password);
    // Wiped before the answer is looked at, so the password is cleared on the failing path as
    // well.
    Processor::WipeString(password);
    if (!logged_on) {
        Processor::String path;
        (void)stream->GetPath(path);
        EmitMessage(Messages::kLogonIncorrect, Processor::Variant(path));
        return false;
    }
    return true;
}

// The order matters: sources fix the archive kind, the logon gives access to the target, and only
// then can the archive be opened and its builder configured. The first step that fails ends
// preparation.
bool Backup::_Prepare(Commit* commit) {
    if (!_PrepareNoBuilder())
        return false;
    if (Open() != OPEN_OK)
        return false;
    if (IsFileArchive()) {
        Processor::AutoRef<Processor::ProgressCommit> progress;
        // A null commit is allowed: the file process then begins with an empty progress reference.
        if (commit != nullptr)
            progress = Processor::interface_cast<Processor::ProgressCommit>(
                static_cast<const Processor::Interface*>(commit));
        if (!BeginFileBackupProcess(progress))
            return false;
    }
    // Image archives: the builder gets the point's settings and goes to the
    // kit, which images the marked holders with it at the commit.
    if (IsImageArchive() && _GetArchive() != nullptr) {
        // The builder is only looked up here; _Commit takes it with CatchBuilder. Its settings are
        // applied before the property names it to the kit.
        if (BackupImageBuilder* builder = _GetArchive()->GetBuilder()) {
            _SetDescription(builder);
            _SetParameters(builder);
            const CurrentSection section;
            (void)DaSetProperty(DAP_BACKUP_PRELOCK, reinterpret_cast<std::uintptr_t>(builder));
        }
    }
    Processor::String summary;
    if (_GetSummaryText(summary) && !summary.isEmpty())
        Processor::Message(Common::EventInformation, Messages::kBackupSummaryModule,
                           Messages::kBackupSummaryCode, nullptr, summary);
    return true;
}

// The first argument is 1 for a differential target and 2 for every other, full backups included.
void Backup::_SetParameters(BackupImageBuilder* builder) const {
    builder->SetBackupParameters(TargetIsDifferential() ? 1 : 2, fast_incremental_,
                                 _GetCompression());
}

// Stores the text as BOCU-1 bytes. If there is no such converter, the backup goes on without a
// description.
void Backup::_SetDescription(BackupImageBuilder* builder) const {
    if (description_.isEmpty())
        return;
    const std::unique_ptr<Processor::ConverterICU> bocu = Processor::CreateConverter("BOCU-1");
    if (bocu == nullptr)
        return;
    // At most four bytes per UTF-16 unit, and the terminator.
    std::string text(static_cast<std::size_t>(description_.length()) * 4 + 1, '\0');
    // For 10 units the buffer has 41 bytes and the converter is offered 40, so the terminator
    // always has room. A zero or negative length shrinks the text to empty instead of passing on
    // unfilled bytes.
    const int length = bocu->Convert(text.data(), text.size() - 1, description_);
    text.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    // The description is an extra: a builder that refuses it still images.
    builder->SetDescription(text.c_str()).DiscardError();
}

// File archives answer false here, because their work runs through the file hooks of Execute and
// not through the engine's commit.
bool Backup::_Commit(Commit*) {
    if (!IsImageArchive() || holders_.empty() || _GetArchive() == nullptr)
        return false;
    BackupImageBuilder* builder = _GetArchive()->CatchBuilder();
    if (builder == nullptr)
        return false;
    const CurrentSection section;
    (void)DaSetProperty(DAP_BACKUP_COMMIT, reinterpret_cast<std::uintptr_t>(builder));
    // The result of setting the property is dropped; success is read back from the error and
    // cancel properties instead, still inside the section. A cancelled run thus counts as a failed
    // commit even without an error.
    return DaGetProperty(DAP_ERROR) == 0 && DaGetProperty(DAP_CANCEL_FLAG) == 0;
}

// Both cancels happen under one hold of the lock, so a thread that takes the same lock sees
// neither of them or both.
void Backup::Cancel() {
    const Common::Locker<Common::Mutex> hold(Lock());
    OperationImpl::Cancel();
    CancelFileBackupProcess();
}

std::int32_t Backup::GetSummaryText(Processor::String& text) const {
    if (!IsFileArchive()) {
        // For images, asking for the text has side effects: pending ids are resolved, holders are
        // marked and the target is logged on to. The answer is ignored, so a summary is still
        // given when that fails.
        const_cast<Backup*>(this)->_PrepareNoBuilder();
        return OperationImpl::GetSummaryText(text);
    }
    Processor::String name;
    (void)_GetDisplayName(name, static_cast<Processor::FileSelection*>(source_files_));
    text = Processor::DoMessageFormat(Processor::String(BackupTexts::kBackupFiles),
                                      Processor::Variant(name));
    return text.length();
}

// Appends to the text instead of replacing it. A file selection answers true even when it is empty
// and adds nothing.
bool Backup::_GetDisplayName(Processor::String& out, Processor::Interface* item) const {
    if (item == nullptr)
        return false;
    const Processor::AutoRef<Processor::FileSelection> selection =
        Processor::interface_cast<Processor::FileSelection>(static_cast<const Processor::Interface*>(item));
    if (selection) {
        const std::unique_ptr<Processor::InterfaceIterator> items = selection->GetIncluded();
        if (items != nullptr && items->valid()) {
            const Processor::AutoRef<Processor::Interface> first = items->Current();
            const Processor::AutoRef<Processor::FileHolder> holder =
                Processor::interface_cast<Processor::FileHolder>(static_cast<const Processor::Interface*>(first));
            if (holder)
                out.append(holder->GetFullPath());
            // Only the first path is named; the dots say that more follow. A selection of /etc and
            // /home gives "/etc...", and /etc alone gives "/etc".
            items->next();
            if (items->valid())
                out.append(Processor::String(u"..."));
        }
        return true;
    }
    // Disks and partitions: the name the kit gives them (an image source's
    // path); the model's own objects have none.
    const Processor::AutoRef<Holder> holder =
        Processor::interface_cast<Holder>(static_cast<const Processor::Interface*>(item));
    return holder && holder->GetDisplayName(out);
}

// Builds the text that _Prepare posts once the backup is ready to run. Each list is gathered with
// a separator after every item, and the last separator is cut off afterwards.
bool Backup::_GetSummaryText(Processor::String& text) const {
    Processor::String sources;
    for (const Processor::AutoRef<Holder>& holder : holders_) {
        Processor::String name;
        if (_GetDisplayName(name, static_cast<Holder*>(holder))) {
            sources.append(name);
            sources.append(Processor::String(u", "));
        }
    }
    if (source_files_) {
        Processor::String name;
        (void)_GetDisplayName(name, static_cast<Processor::FileSelection*>(source_files_));
        sources.append(name);
        sources.append(Processor::String(u", "));
    }
    // Removes the final ", ": "a, b, " has 6 characters and becomes "a, b" with 4.
    if (!sources.isEmpty())
        sources.truncate(sources.length() - 2);

    Processor::String target;
    (void)_GetTargetDisplayName(target);
    // The password is fetched only to learn whether there is one, and is wiped at once; the
    // message gets just the flag.
    Processor::String password;
    const bool has_password = GetPassword(password);
    Processor::WipeString(password);

    Processor::String exclusions;
    const auto add_exclusion = [&exclusions](bool on, const char16_t* word) {
        if (!on)
            return;
        if (!exclusions.isEmpty())
            exclusions.append(Processor::String(u", "));
        exclusions.append(Processor::String(word));
    };
    add_exclusion(ExcludesHiddenFiles(), BackupTexts::kExcludeHidden);
    add_exclusion(ExcludesSystemFiles(), BackupTexts::kExcludeSystem);
    add_exclusion(ExcludesByMask(), BackupTexts::kExcludeMask);

    Processor::String masks;
    if (ExcludesByMask()) {
        bool cut = false;
        for (const Processor::String& mask : masks_) {
            // The length is tested before a mask is added, so the list may pass the limit by one
            // mask. With *.tmp, *.bak, *.log and *.old the length is 7, then 14, which is not over
            // 14, then 21; at the fourth mask the trailing separator goes and the result is
            // "*.tmp, *.bak, *.log; ...".
            if (masks.length() > kMaskListShown) {
                const int last = masks.lastIndexOf(Processor::String(u", "));
                if (last >= 0)
                    masks.truncate(last);
                masks.append(Processor::String(u"; ..."));
                cut = true;
                break;
            }
            masks.append(mask);
            masks.append(Processor::String(u", "));
        }
        // A cut list has already lost its separator. The length test covers an empty mask list,
        // where there is nothing to remove.
        if (!cut && masks.length() >= 2)
            masks.truncate(masks.length() - 2);
    }

    // 2 stands for a tape to be overwritten, 1 for silent media on a drive that is not fixed, and
    // 0 for the rest, hidden targets included. A tape that is not overwritten can still get 1.
    int media = 0;
    if (!IsArchiveOnHidden()) {
        if (IsArchiveOnTape() && overwrite_tape_)
            media = 2;
        else if (!IsArchiveOnFixedDrive() && silent_media_)
            media = 1;
    }
    const long long split = GetSplitSize();
    // The message text picks these by position, so the order must match its placeholders. Several
    // values come with a flag that tells whether they apply: the split size is formatted even when
    // it is kNoSplit, and the flag before it is then false.
    const Processor::Variant args[] = {
        Processor::Variant(sources),
        Processor::Variant(target),
        Processor::Variant(description_),
        Processor::Variant(has_password),
        Processor::Variant(static_cast<unsigned>(GetIncrementType())),
        Processor::Variant(allow_incremental_),
        Processor::Variant(static_cast<unsigned>(compression_)),
        Processor::Variant(!description_.isEmpty()),
        Processor::Variant(IsTargetOSFile()),
        Processor::Variant(split != kNoSplit),
        Processor::Variant(Processor::DoSizeFormat(static_cast<double>(split), Processor::SFU_AUTO)),
        Processor::Variant(ExcludesHiddenFiles() || ExcludesSystemFiles() || ExcludesByMask()),
        Processor::Variant(exclusions),
        Processor::Variant(ExcludesByMask()),
        Processor::Variant(masks),
        Processor::Variant(media),
    };
    text = Processor::DoMessageFormat(Processor::String(BackupTexts::kBackupStarted), args,
                                      static_cast<int>(std::size(args)));
    return text.length() != 0;
}

}  // namespace DaProcessor
