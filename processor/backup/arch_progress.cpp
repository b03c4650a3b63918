/*
 * Turns a running backup or restore's progress and errors into states, questions and replies.
 * SetFileName and SetProgress pass states to commit_, while both OnError forms build a caption and
 * optional advice and leave the decision to ReportError, which asks through the commit's messenger
 * and maps the button to skip, retry or stop. Without a messenger it logs and stops. A "skip all"
 * answer about security information is remembered in skipAllSecurity_ for later items, and renames
 * are collected in the caller's list.
 */
#include "processor/backup/arch_progress.h"

#include <utility>

#include "archive/select/sel_dir.h"
#include "common/line_tag.h"
#include "file/dir_iterator.h"
#include "file/unix/os_files.h"
#include "processor/format/form_msi.h"
#include "processor/format/message.h"

namespace DaProcessor {

namespace {

using QuestionFlags = Processor::ShowMessageParams;

constexpr unsigned kProgressCancelledCode = 0x4000F;
constexpr unsigned kProgressUnsupportedCode = 0x4000E;
constexpr unsigned kProgressSecurityNotWrittenCode = 0x170001;
constexpr unsigned kProgressCloneFailedCode = 0x17000C;

// Ignore and Cancel, with the engine-message bits, on every question.
constexpr std::uint32_t kErrorQuestionButtons =
    QuestionFlags::BUTTON_IGNORE | QuestionFlags::BUTTON_CANCEL | 0x11;

Processor::String FormatProgressText(const char16_t* pattern, const Processor::Variant& arg) {
    return Processor::DoMessageFormat(Processor::String(pattern), arg);
}

// No separator is added between the parts, so base must bring its own. A null base counts as empty
// and leaves the bare name.
Processor::String JoinRenamePath(const file_char_t* base, const std::u16string& name) {
    Processor::String path(base != nullptr ? base : u"");
    path.append(Processor::String(std::u16string_view(name)));
    return path;
}

// The processes that hold the item open, appended to lockers; true when
// there is one. Without a directory the item is looked up by its full name
// in the local tree. This platform has no way to ask which processes hold
// a file, so none are ever found.
bool FindItemLockers(i_dir::dir_and_ident item, const char16_t* name,
                     std::list<std::u16string>& lockers) {
    // These own what the lookup finds, and item then merely borrows from them, so they are
    // declared outside the branch to live until the function returns.
    std::unique_ptr<i_dir> dir;
    std::unique_ptr<file_identifier> ident;
    if (item.dir == nullptr) {
        if (name == nullptr)
            return false;
        if (!::Archive::FindInDirectory(OSFiles(), name, &dir, &ident))
            return false;
        item = {dir.get(), ident.get()};
    }
    return !lockers.empty();
}

}  // namespace

// An empty result matters to ReportError, which then shows the error's own text instead of advice.
Processor::String FormatLockerAdvice(const std::list<std::u16string>& lockers) {
    if (lockers.empty())
        return {};
    if (lockers.size() == 1)
        return FormatProgressText(ProgressTexts::kFileLocked,
                                  Processor::String(lockers.front().c_str()));
    std::u16string list;
    for (const std::u16string& name : lockers)
        list += u"\"" + name + u"\", ";
    // Each name adds a closing comma and space, so the last two characters are cut: "a", "b",
    // becomes "a", "b". The list has at least two names here, so the size cannot drop below zero.
    list.resize(list.size() - 2);
    return FormatProgressText(ProgressTexts::kFileMultiLocked, Processor::String(list.c_str()));
}

ArchProgress::ArchProgress(Processor::ProgressCommit* commit, SchedRenameList* renames)
    : commit_(commit), renames_(renames) {}

void ArchProgress::SetFileName(const std::u16string& name) {
    if (!commit_)
        return;
    Processor::ProgressHandler::_tagProgressState state;
    state.SetOperationLabel(Processor::String(std::u16string_view(name)));
    commit_->SetProgressState(state);
}

void ArchProgress::SetProgress(unsigned percent) {
    if (!commit_)
        return;
    Processor::ProgressHandler::_tagProgressState state;
    // Progress is given in thousandths to match the duration of 1000 below: 37 percent becomes 370
    // of 1000.
    state.SetOperationProgress(static_cast<std::uint32_t>(percent * 1000u / 100u));
    state.SetOperationDuration(1000);
    commit_->SetProgressState(state);
}

// Decides what happens after an error. Passing a non-null skipAll offers the ignore-all button,
// and canRetry offers retry; advice, when not empty, replaces the error's text in the question.
unsigned ArchProgress::ReportError(const Processor::String& caption, const Common::Error& error,
                                   const Processor::String& advice, bool canRetry, bool* skipAll) {
    // A cancelled operation stops at once, so the user who cancelled is not asked about it.
    if (error.Code() == kProgressCancelledCode)
        return REPLY_STOP;

    Processor::ShowMessageParams question;
    question.code = error.Code();
    question.text =
        advice.empty() ? Processor::DoMessageFormat(Processor::String(u"{0}"), error) : advice;

    Processor::AutoRef<Processor::Messenger> messenger;
    if (commit_)
        messenger = commit_->GetMessenger();
    if (!messenger) {
        // With nobody to ask, the error is logged and the work stops. The code is split into its
        // upper and lower 16 bits: 0x17000C is passed as 0x17 and 0xC.
        Processor::Message(Common::EventError, error.Code() >> 16, error.Code() & 0xFFFF, nullptr,
                           Processor::String(u"{0}\n{1}"), caption, question.text);
        return REPLY_STOP;
    }

    question.title = Processor::String(ProgressTexts::kDialogTitle);
    question.short_text = caption;
    question.flags = kErrorQuestionButtons;
    if (skipAll != nullptr)
        question.flags |= QuestionFlags::BUTTON_IGNORE_ALL;
    if (canRetry)
        question.flags |= QuestionFlags::BUTTON_RETRY;

    // A reply naming a button that was not offered is a messenger's fault;
    // it stops rather than guessing.
    const unsigned reply = messenger->ShowMessage(question);
    if (reply == QuestionFlags::BUTTON_IGNORE)
        return REPLY_SKIP;
    // The flag belongs to the caller and outlives this question, which is how later errors of the
    // same kind can be skipped without asking.
    if (reply == QuestionFlags::BUTTON_IGNORE_ALL && skipAll != nullptr) {
        *skipAll = true;
        return REPLY_SKIP;
    }
    if (reply == QuestionFlags::BUTTON_RETRY && canRetry)
        return REPLY_RETRY;
    // Cancel ends up here, together with any reply not accepted above.
    return REPLY_STOP;
}

unsigned ArchProgress::OnError(const i_dir::dir_and_ident& item, const Common::Error& error) {
    if (error.Code() == kProgressCloneFailedCode) {
        // The nested error tells why cloning failed, so it is shown in place of the outer one;
        // with no nested error the outer one is used.
        Common::Error cause = error.Suberror();
        if (cause.Code() == 0)
            cause = error;
        return ReportError(Processor::String(ProgressTexts::kFailedToCloneArchive), cause, {}, true,
                           nullptr);
    }

    std::u16string fullName;
    if (item.dir != nullptr) {
        const file_char_t* path = item.dir->FullPath();
        if (path != nullptr)
            fullName = path;
        // The entry's name is appended straight to the directory's path. If the entry cannot be
        // read, the question shows the directory path alone, and the lookup's error is discarded
        // so that it does not linger in the directory.
        std::unique_ptr<i_dir::iterator> entry(item.dir->GetIterator(item.ident));
        if (entry != nullptr && entry->Good() && entry->FileName() != nullptr)
            fullName += entry->FileName();
        else
            item.dir->DiscardError();
    }

    std::list<std::u16string> lockers;
    Processor::String advice;
    if (FindItemLockers(item, fullName.c_str(), lockers))
        advice = FormatLockerAdvice(lockers);
    return ReportError(FormatProgressText(ProgressTexts::kFailedToBackupFile,
                                          Processor::String(std::u16string_view(fullName))),
                       error, advice, true, nullptr);
}

unsigned ArchProgress::OnError(o_dir* /*dir*/, const std::u16string& name,
                               const Common::Error& error) {
    const Processor::String itemName{std::u16string_view(name)};
    // Retry is not offered for this code. Ignore skips this item alone, while ignore-all sets
    // skipAllSecurity_, so later items with the same code are skipped before a question is built.
    if (error.Code() == kProgressSecurityNotWrittenCode) {
        if (skipAllSecurity_)
            return REPLY_SKIP;
        return ReportError(
            Processor::String(ProgressTexts::kCannotWriteSecurityInfo), error,
            FormatProgressText(ProgressTexts::kCannotWriteSecurityInfoDesc, itemName), false,
            &skipAllSecurity_);
    }
    return ReportError(FormatProgressText(ProgressTexts::kFailedToRestoreFile, itemName), error, {},
                       true, nullptr);
}

// The rename is only recorded here, not carried out. For a directory "/a/", from "b.tmp" and to
// "b", the list gains the pair "/a/b.tmp" and "/a/b". False means that nothing was recorded.
bool ArchProgress::OnScheduleRename(rio_dir* dir, const std::u16string& from,
                                    const std::u16string& to) {
    if (renames_ == nullptr || dir == nullptr)
        return false;
    const file_char_t* base = dir->FullPath();
    // The directory's full path ends with its separator.
    renames_->emplace_back(JoinRenamePath(base, from), JoinRenamePath(base, to));
    return true;
}

// No restorer is ever supplied: the result is null whatever the archiver, and the reason is
// written only when the caller passed a place for it.
std::unique_ptr<rio_dir> ArchProgress::OnResolveRestorer(const std::string& /*archiverId*/,
                                                         unsigned /*major*/, unsigned /*minor*/,
                                                         Common::Error* error) {
    if (error != nullptr)
        *error = Common::Error(LINE_TAG, kProgressUnsupportedCode);
    return nullptr;
}

// OnScheduleRename writes into renames through this pointer, so the list must stay alive while the
// callback is in use; null makes it decline every rename.
std::unique_ptr<::Archive::RestoreCallback> CreateRestoreCallback(Processor::ProgressCommit* commit,
                                                                SchedRenameList* renames) {
    return std::make_unique<ArchProgress>(commit, renames);
}

}  // namespace DaProcessor
