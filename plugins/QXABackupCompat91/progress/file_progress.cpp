/*
 * Carries progress, cancellation and questions between the engine and one agent request. States
 * come in through SetProgressState, which merges them into state_ and passes the result to
 * OnStateChanged; that method either spreads a cancel to the DA API and the operation or reports a
 * higher percentage to the request context. Questions go through ShowMessage to a private
 * messenger that answers without a user. createDravlinProgres builds the object and, when given an
 * operation, ties it to the request's cancellation.
 */
#include "plugins/QXABackupCompat91/progress/file_progress.h"

#include <string>
#include <utility>

#include "da_api/da_property.h"
#include "plugins/QXABackupCompat91/errors/utf8_text.h"
#include "plugins/QXABackupCompat91/errors/call_trace.h"

namespace QXA::Jqr91 {

namespace {

constexpr char kCreateProgressSignature[] =
    "Processor::Progress* QXA::Jqr91::createDravlinProgres(QXL::QXLRequestContextSP, const char*)";
constexpr char kProgressCtorSignature[] =
    "QXA::Jqr91::QXLDravlinFileProgress::QXLDravlinFileProgress(QXL::QXLRequestContextSP, const "
    "char*)";
constexpr char kProgressDtorSignature[] =
    "virtual QXA::Jqr91::QXLDravlinFileProgress::~QXLDravlinFileProgress()";
constexpr char kProgressQuerySignature[] =
    "virtual QueryResult QXA::Jqr91::QXLDravlinFileProgress::_QueryInterface(Processor::iface_id) "
    "const";
constexpr char kStateChangedSignature[] =
    "virtual void QXA::Jqr91::QXLDravlinFileProgress::OnStateChanged(const "
    "Processor::ProgressHandler::_tagProgressState&)";
constexpr char kGetStateSignature[] =
    "virtual bool QXA::Jqr91::QXLDravlinFileProgress::GetProgressState(Processor::ProgressHandler::"
    "_tagProgressState&)";
constexpr char kSetStateSignature[] =
    "virtual void QXA::Jqr91::QXLDravlinFileProgress::SetProgressState(const "
    "Processor::ProgressHandler::_tagProgressState&)";
constexpr char kGetMessengerSignature[] =
    "virtual Processor::AutoRef<Processor::Messenger> "
    "QXA::Jqr91::QXLDravlinFileProgress::GetMessenger() const";
constexpr char kProgressShowSignature[] =
    "virtual unsigned int QXA::Jqr91::QXLDravlinFileProgress::ShowMessage(const "
    "Processor::Messenger::ShowMessageParams&)";
constexpr char kMessengerShowSignature[] =
    "virtual unsigned int<unnamed>::MessengerImpl::ShowMessage(const "
    "Processor::Messenger::ShowMessageParams&)";

// The file layer's "file not found", the one question the adapter agrees to.
constexpr std::uint32_t kFileNotFoundCode = 0x40011;
constexpr std::uint32_t kIgnoreAnswer = 1024;
// The scale used when a state has no duration: a progress of 250 then means 25 percent.
constexpr std::uint32_t kDefaultTotal = 1000;
constexpr std::int32_t kProgressKind = 2;
constexpr int kQuestionLogLevel = 2;

// Answers the engine's questions for one run.
class MessengerImpl final : public virtual Processor::Messenger {
    PROCESSOR_IMPLEMENTS(Processor::Messenger)

  public:
    // Logs the question's short and full text as UTF-8 and returns kIgnoreAnswer for a missing
    // file. Any other code gets 0 and leaves no text in the log.
    unsigned ShowMessage(const ShowMessageParams& params) override {
        QXA_TRACE_CALL(kMessengerShowSignature);
        if (params.code != kFileNotFoundCode)
            return 0;
        const auto logger = QXA_LOGGER(kMessengerShowSignature);
        logger.put(kQuestionLogLevel, "%s", toUTF8(utf16FromEngine(params.short_text)).c_str());
        logger.put(kQuestionLogLevel, "%s", toUTF8(utf16FromEngine(params.text)).c_str());
        return kIgnoreAnswer;
    }
    // Answers are fixed in ShowMessage, so a preset answer has no effect, and nothing is buffered
    // that Flush would have to write.
    void SetAutoAnswer(unsigned) override {}
    void Flush() override {}
};

}  // namespace

// Gives the percentage rounded down, or -1 when there is none: 1 of 3 gives 33, 999 of 1000 gives
// 99, and a total of 0 gives -1. The result is not capped at 100, so 3 of 2 gives 150.
std::int32_t progressPercent(std::uint32_t progress, std::uint32_t total) {
    if (total == 0)
        return -1;
    // Single-precision operands, as the engine's own progress math has them;
    // the ratio is checked before it becomes an integer, since a progress far
    // beyond its total does not fit one.
    const double ratio = static_cast<double>(static_cast<float>(progress)) * 100.0 /
                         static_cast<double>(static_cast<float>(total));
    // The upper bound is 2^31, the first value an int32 cannot hold. A progress of 4294967295 with
    // a total of 1 is about 4.29e11 percent and returns -1. Written as a negated range, the test
    // would also turn away a NaN.
    if (!(ratio >= 0.0 && ratio < 2147483648.0))
        return -1;
    return static_cast<std::int32_t>(ratio);
}

// A null message leaves the info field as it was initialised. The messenger is made here and kept
// until the destructor resets it.
QXLDravlinFileProgress::QXLDravlinFileProgress(QXL::QXLRequestContextSP context,
                                               const char* message)
    : context_(std::move(context)), progress_(), state_(), messenger_(this) {
    QXA_TRACE_CALL(kProgressCtorSignature);
    messenger_.Reset(new MessengerImpl);
    progress_.kind = kProgressKind;
    if (message != nullptr)
        progress_.info = std::string(message);
}

QXLDravlinFileProgress::~QXLDravlinFileProgress() {
    QXA_TRACE_CALL(kProgressDtorSignature);
    messenger_.Reset(nullptr);
}

// Messenger is not among the interfaces listed here; callers get it through GetMessenger.
QueryResult QXLDravlinFileProgress::_QueryInterface(Processor::iface_id id) const {
    QXA_TRACE_CALL(kProgressQuerySignature);
    return Processor::QueryBases<Processor::ProgressCommit, Processor::Progress>(this, id);
}

const Processor::MetaClass* QXLDravlinFileProgress::GetInterfaceClass() const {
    return Processor::ProgressCommit::GetMetaClass();
}

// Cancellation is checked before the flags are looked at, so a state with only a text or label
// also brings a cancel through. Once the request is cancelled, no more progress is reported.
void QXLDravlinFileProgress::OnStateChanged(const State& state) {
    QXA_TRACE_CALL(kStateChangedSignature);
    if (context_ && context_->isCancelled()) {
        if (traceEnabled()) {
            QXA_LOGGER(kStateChangedSignature)
                .put(kTraceLevel, "[%s] Cancelled, setting DA_API cancelled state...",
                     "OnStateChanged");
        }
        // On an operation's thread this is that operation's flag alone.
        DaSetProperty(DAP_CANCEL_FLAG, 1);
        // The DA API flag is set again on each state after a cancel, but the operation is
        // cancelled once. If no operation can be reached, the mark stays false and the next state
        // tries again.
        if (!operation_cancelled_) {
            if (const Processor::AutoRef<Processor::Operation> operation =
                    operation_.GetResultRef()) {
                // Marked before the call, so a state change that Cancel itself sets off on this
                // object does not cancel a second time.
                operation_cancelled_ = true;
                operation->Cancel();
            }
        }
        return;
    }
    std::uint32_t total = kDefaultTotal;
    // A duration of 0 is taken as it is; progressPercent then returns -1 and nothing is reported.
    if ((state.flags & State::OPERATION_DURATION) != 0)
        total = state.operation_duration;
    // Without an operation progress the percentage is 0, never above the
    // last one reported.
    if ((state.flags & State::OPERATION_PROGRESS) == 0)
        return;
    const std::int32_t percent = progressPercent(state.operation_progress, total);
    // Only a rise is reported, so repeated or falling values and the -1 of progressPercent send
    // nothing. With 1000 as total, progress 250 and then 255 both give 25, and the second is
    // dropped.
    if (percent > progress_.percent && context_) {
        progress_.percent = percent;
        context_->reportProgress(progress_);
    }
}

// Returns a copy of what SetProgressState has gathered; a state given straight to OnStateChanged
// is not stored and does not show here.
bool QXLDravlinFileProgress::GetProgressState(State& state) {
    QXA_TRACE_CALL(kGetStateSignature);
    state = state_;
    return true;
}

void QXLDravlinFileProgress::SetProgressState(const State& state) {
    QXA_TRACE_CALL(kSetStateSignature);
    // One field per state, the first of these the state carries.
    if ((state.flags & State::OPERATION_PROGRESS) != 0) {
        state_.SetOperationProgress(state.operation_progress);
    } else if ((state.flags & State::OPERATION_DURATION) != 0) {
        state_.SetOperationDuration(state.operation_duration);
    } else if ((state.flags & State::OPERATION_TEXT) != 0) {
        state_.SetOperationText(state.operation_text);
    } else if ((state.flags & State::OPERATION_LABEL) != 0) {
        state_.SetOperationLabel(state.operation_label);
    } else {
        // A state with none of the four fields changes nothing and does not reach OnStateChanged,
        // so it does not check for a cancel either.
        return;
    }
    // The merged state is passed on, not the incoming one, so an earlier duration still scales a
    // progress that comes alone: duration 200, then progress 50, gives 25 percent, not 5.
    OnStateChanged(state_);
}

Processor::AutoRef<Processor::Messenger> QXLDravlinFileProgress::GetMessenger() const {
    QXA_TRACE_CALL(kGetMessengerSignature);
    return Processor::AutoRef<Processor::Messenger>(messenger_.GetResultRef());
}

std::uint32_t QXLDravlinFileProgress::ShowMessage(
    const Processor::Messenger::ShowMessageParams& params) {
    QXA_TRACE_CALL(kProgressShowSignature);
    const Processor::AutoRef<Processor::Messenger> messenger(messenger_.GetResultRef());
    // Without a messenger the answer is 0, the same as for a question the messenger does not agree
    // to.
    return messenger ? messenger->ShowMessage(params) : 0;
}

// Passes a null operation, so a cancel sets only the DA API flag. The other overload writes the
// trace line for both.
Processor::Progress* createDravlinProgres(QXL::QXLRequestContextSP context, const char* message) {
    return createDravlinProgres(std::move(context), message, nullptr);
}

Processor::Progress* createDravlinProgres(QXL::QXLRequestContextSP context, const char* message,
                                          Processor::Operation* operation) {
    QXA_TRACE_CALL(kCreateProgressSignature);
    // Tested before the context is moved away. Without a context there is nobody to report to, so
    // no object is made and the caller must be ready for null.
    if (!context)
        return nullptr;
    // The object is returned as a raw pointer and no reference to it is kept here, so its lifetime
    // is in the caller's hands.
    auto* const progress = new QXLDravlinFileProgress(std::move(context), message);
    if (operation != nullptr)
        progress->cancelWith(operation);
    return progress;
}

}  // namespace QXA::Jqr91
