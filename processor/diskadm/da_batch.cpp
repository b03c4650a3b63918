// The saved batch of the disk kit's queued operations that every operation
// carries, and the texts of the errors of loading one.
#include "common/event_log.h"
#include "da_api/kit_control.h"
#include "da_api/kit_texts.h"
#include "processor/diskadm/da_operation.h"
#include "processor/format/message.h"

namespace DaProcessor {

namespace {

constexpr unsigned kBatchModule = 10;
constexpr unsigned kCodeBatchNotLoaded = 1;

constexpr char16_t TEXT_ERROR_UNABLE_TO_PREPARE_DA_BATCH[] =
    u"Unable to prepare operations. Error code: {0} \"{1}\" {2, choice, 0< with extended code: "
    u"{3} \"{4}\"}";

// Indexed by the load code minus one: code 1 gives the first text, code 6 the one about a missing
// disk and code 11 the last. A text inserted in the middle would shift the meaning of the codes
// after it.
constexpr const char16_t* kLoadErrorTexts[] = {
    u"Internal error: no computer",
    u"Internal error: multiple computers",
    u"Internal error: script is inconsistent",
    u"Internal error: NULL file pointer",
    u"Internal error: incorrect version",
    u"Disk is not found, please check that all the hard disks are attached to your computer",
    u"Partition is not found",
    u"Internal error: unexpected end of file",
    u"File system error is found",
    u"Internal error: script is corrupted",
    u"Internal error: no lock",
};

}  // namespace

std::int32_t GetDaLoadOpsErrorText(Processor::String& text, unsigned code) {
    // Code 0 is success and has no text, nor has a code above 11; `text` is left unchanged for
    // both.
    if (code == 0 || code > std::size(kLoadErrorTexts))
        return 0;
    text = Processor::String(kLoadErrorTexts[code - 1]);
    return text.length();
}

bool DaNativeBatchImpl::SelectBatchFromDaAPI() {
    batch_.clear();
    return DaSaveOps(batch_, false) == 0;
}

void DaNativeBatchImpl::SelectDaBatch(const std::string& batch) {
    batch_ = batch;
}

bool DaNativeBatchImpl::GetDaBatch(std::string& batch) const {
    // A stored batch wins over what the kit has queued now. With none stored, the queue is saved
    // into the caller's string only; `batch_` stays empty, so the next call saves the queue
    // afresh.
    if (!batch_.empty()) {
        batch = batch_;
        return true;
    }
    batch.clear();
    return DaSaveOps(batch, false) == 0;
}

bool DaNativeBatchImpl::_Prepare(Commit*) {
    // Having no stored batch counts as prepared, and DaLoadOps is not called.
    if (batch_.empty())
        return true;
    Common::Error error;
    const unsigned code = DaLoadOps(batch_, error);
    if (code == 0)
        return true;
    Processor::String code_text;
    GetDaLoadOpsErrorText(code_text, code);
    Processor::String error_text;
    GetResizerErrorText(error_text, error);
    const bool has_error = error.Code() != 0;
    // The order follows the placeholders of the message: {0} and {1} are the load code and its
    // text, {2} is the flag the choice tests, {3} and {4} are the code and text of the extended
    // error.
    const Processor::Variant args[] = {
        Processor::Variant(code),       Processor::Variant(code_text),
        Processor::Variant(has_error),  Processor::Variant(error.Code()),
        Processor::Variant(error_text),
    };
    Processor::MessageEx(Common::EventError, kBatchModule, kCodeBatchNotLoaded, nullptr,
                         Processor::String(TEXT_ERROR_UNABLE_TO_PREPARE_DA_BATCH), args,
                         static_cast<int>(std::size(args)));
    return false;
}

bool DaNativeBatchImpl::_Commit() {
    (void)DaCommit();
    // The answer does not depend on the result of DaCommit, which is dropped.
    return true;
}

}  // namespace DaProcessor
