/*
 * Turns lists of archived paths into directory objects and combines them into one selected
 * directory, next to helpers for starting the engine computer, logging errors and asking for a
 * reboot. In a selection, the include paths are resolved first and the exclude paths second; both
 * lists own their directories and lend them to the archive code for a single call. For a reboot,
 * InstallRebootQuestion registers AskForReboot, which shows RebootQuestion and passes an accepted
 * request on to RestartComputer. The check callback is the shared state here, and it is touched
 * only under the property lock.
 */
#include "processor/backup/utils.h"

#include <utility>

#include "archive/select/sel_dir.h"
#include "common/line_tag.h"
#include "da_api/da_callbacks.h"
#include "da_api/da_property.h"
#include "da_api/engine_restart.h"
#include "processor/backup/messages.h"
#include "processor/diskadm/reboot_request.h"
#include "processor/format/form_msi.h"
#include "processor/format/message.h"

namespace DaProcessor {

namespace {

// Puts the saved check callback back however StartComputer ends.
class CheckCallBackSilence {
  public:
    // The initializer reads the old callback before the body clears the slot; the other way round,
    // null would be saved and later put back.
    CheckCallBackSilence() : saved_(DaGetCheckCallBack()) { DaSetCheckCallBack(nullptr); }
    ~CheckCallBackSilence() { DaSetCheckCallBack(saved_); }
    CheckCallBackSilence(const CheckCallBackSilence&) = delete;
    CheckCallBackSilence& operator=(const CheckCallBackSilence&) = delete;

  private:
    DaCheckCallBackFn saved_;
};

// An empty list and {""} both mean the whole directory. {"", "a"} does not: its paths are resolved
// one by one.
bool IsWholeDirectory(const Paths& include) {
    return include.empty() || (include.size() == 1 && include.front().empty());
}

::Archive::DAIList Borrow(const std::list<DirAndIdent>& owned) {
    ::Archive::DAIList pairs;
    for (const DirAndIdent& entry : owned)
        pairs.push_back(entry.Borrow());
    return pairs;
}

}  // namespace

bool StartComputerSilently(Operation* operation) {
    // The slot is one for the process. Saving, clearing and putting it back
    // under the engine-wide lock keeps another request from saving our null
    // and later restoring it over the callback we put back.
    PropertyLock lock;
    // Declared after the lock and so destroyed before it: the callback is back in place while the
    // lock is still held. Swapping the two declarations would break that.
    CheckCallBackSilence silence;
    return operation->StartComputer();
}

// With a null root every path counts as missing and raises its own event. Duplicate paths are not
// merged; each adds an entry.
void ResolvePaths(i_dir* root, const Paths& paths, std::list<DirAndIdent>& out,
                  const Processor::String& notFoundText) {
    for (const Processor::String& path : paths) {
        // A new entry for each path, so nothing left by a failed search or a moved-out entry
        // reaches the next one.
        DirAndIdent entry;
        bool found = false;
        if (root != nullptr) {
            if (path.empty()) {
                // A failed clone is reported like a missing path, with an empty path in the
                // message.
                entry.dir.reset(Clone(root));
                found = entry.dir != nullptr;
            } else {
                found = ::Archive::FindInDirectory(root, path.c_str(), &entry.dir, &entry.ident);
            }
        }
        if (!found) {
            Processor::Message(Common::EventError, Messages::kArchivedFileNotFound.module,
                               Messages::kArchivedFileNotFound.code, nullptr, notFoundText, path);
            continue;
        }
        out.push_back(std::move(entry));
    }
}

std::unique_ptr<i_dir> CreateSelectedDir(i_dir* dir, const Paths& include, const Paths& exclude) {
    if (dir == nullptr)
        return nullptr;
    const bool whole = IsWholeDirectory(include);
    if (whole && exclude.empty())
        return std::unique_ptr<i_dir>(Clone(dir));

    const Processor::String notFound(Messages::kArchivedFileNotFound.pattern);
    std::list<DirAndIdent> included;
    if (whole) {
        // The whole directory with something excluded: the clone is the only include entry. If
        // cloning fails, the list stays empty and the result is null, without the event that
        // ResolvePaths would raise.
        DirAndIdent self;
        self.dir.reset(Clone(dir));
        if (self.dir != nullptr)
            included.push_back(std::move(self));
    } else {
        ResolvePaths(dir, include, included, notFound);
    }
    std::list<DirAndIdent> excluded;
    // Resolved before the check for an empty include list, so missing exclude paths are reported
    // even when the result is null. A missing exclude path does not stop the selection.
    ResolvePaths(dir, exclude, excluded, notFound);
    if (included.empty())
        return nullptr;
    // Both lists live until this call has returned, which keeps the borrowed entries usable while
    // it runs.
    return ::Archive::CreateSelectedDir(Borrow(included), Borrow(excluded), nullptr);
}

void LogError(const Common::Error& error, const Processor::String& text) {
    const unsigned code = error.Code();
    // The upper bits are the module and the low 16 the number: 0x00040011 gives module 4, number
    // 0x11.
    const unsigned module = code >> 16;
    const unsigned number = code & 0xFFFF;
    // A trial formatting of the error alone; an empty result shows that it has no message of its
    // own.
    const Processor::String own =
        Processor::DoMessageFormat(Processor::String(u"{0,error,message}"), error);
    if (own.empty()) {
        Processor::Message(Common::EventError, module, number, nullptr,
                           Processor::String(u"{0}\n{1}"), text, error);
    } else {
        Processor::Message(Common::EventError, module, number, nullptr, Processor::String(u"{0}"),
                           error);
    }
}

Processor::ShowMessageParams RebootQuestion() {
    Processor::ShowMessageParams question;
    question.code =
        Common::CreateMessageCode(Messages::kRebootQuestionModule, Messages::kRebootQuestionCode);
    question.short_text = Processor::String(u"A reboot is required for completing this operation.");
    question.text = Processor::String(
        u"A reboot is required for completing this operation; the operation will be cancelled "
        u"if you choose not to reboot now.\n");
    question.flags = Processor::ShowMessageParams::BUTTON_REBOOT |
                     Processor::ShowMessageParams::BUTTON_CANCEL | 0x13;
    question.title = Processor::String(u"Operation Complete");
    return question;
}

// The handler is not told that the machine goes down, since it never does.
bool AskForReboot(Processor::Messenger* messenger, Processor::RebootHandler* /*handler*/) {
    // Any answer but the Reboot button counts as a refusal. The null test must come first, as it
    // guards the call.
    if (messenger != nullptr &&
        messenger->ShowMessage(RebootQuestion()) != Processor::ShowMessageParams::BUTTON_REBOOT)
        return false;
    // Accepted, or nobody to ask: the request is logged and refused.
    return RestartComputer();
}

void InstallRebootQuestion() {
    SetRebootRequest(&AskForReboot);
}

}  // namespace DaProcessor
