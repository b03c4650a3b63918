/*
 * Provides an operator whose commands exercise one request each, and keeps the single factory
 * through which it is registered. The constructor gives the base class a table from command name
 * to handler; a handler reads its input by numeric tag from the request's parameter record and
 * ends the request itself, with a code or an error. The factory is a global under a mutex, so
 * registering and unregistering may be repeated and may come from different threads.
 */
#include "probe_operator.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/agent/error_tables.h"
#include "platform/agent/last_error.h"
#include "platform/agent/security.h"
#include "plugins/QXABackupCompat91/agent/QXLFunctionalityAgent/operator_factory_template.h"

namespace node_control {

namespace {

constexpr int kTagText = 1;
constexpr int kTagWaitMs = 2;
constexpr int kMaxWaitMs = 60000;
constexpr int kTagRight = 3;

class ProbeOperator : public QXL::QXLOperatorFunctionalPrototype {
  public:
    ProbeOperator() {
        // The entry with the empty name and null handler closes the table, so new commands go
        // above it. Being static, the table is built once and outlives the constructor.
        static const QXL::scalarPair<const char*, QXLOpMethodInfo> commands[] = {
            {"echo", {static_cast<Handler>(&ProbeOperator::echo), 0, nullptr}},
            {"wait", {static_cast<Handler>(&ProbeOperator::wait), 0, nullptr}},
            {"fail", {static_cast<Handler>(&ProbeOperator::fail), 0, nullptr}},
            {"right", {static_cast<Handler>(&ProbeOperator::right), 0, nullptr}},
            {"", {nullptr, 0, nullptr}},
        };
        fillCommands(commands);
    }

  private:
    static void SetTextFromParams(QXL::QXLRequestLocal& request) {
        std::string text;
        // getValue answers 0 when it found the tag; otherwise the last-error text is left as it
        // was. The text goes through "%s" so that a percent sign in it is not read as a format.
        if (request.params().getIterator().getValue(text, kTagText) == 0)
            QXL::setErrorMessage("%s", text.c_str());
    }

    void echo(QXL::QXLRequestLocal& request) {
        SetTextFromParams(request);
        QXL::QXLMessageTree answer = request.message();
        // The lambda holds answer by reference and moves from it, so it has to run before echo
        // returns, and only once.
        request.endCommandWithAnswer({0, ""}, [&answer](QXL::QXLMessageTree& out) {
            out = std::move(answer);
            return 0;
        });
    }

    void wait(QXL::QXLRequestLocal& request) {
        QXL::QXLRequestContextPrototype& context = request.getContextLocal();
        context.freportProgress("waiting");
        SetTextFromParams(request);
        int wait_ms = kMaxWaitMs;
        // A value out of range is replaced by the maximum, not by the nearest limit: -1 and 70000
        // both wait 60000 ms, as does a missing tag, while 0 does not wait.
        if (request.params().getIterator().getValue(wait_ms, kTagWaitMs) != 0 || wait_ms < 0 ||
            wait_ms > kMaxWaitMs)
            wait_ms = kMaxWaitMs;
        std::mutex lock;
        std::condition_variable woken;
        bool cancelled = false;
        // The flag is set under the lock and tested by the wait's predicate, so a cancel that
        // arrives between this call and the wait is not lost, and a spurious wake-up does not end
        // the wait.
        const int listener = context.addCancelListener([&] {
            std::lock_guard<std::mutex> hold(lock);
            cancelled = true;
            woken.notify_all();
        });
        {
            std::unique_lock<std::mutex> hold(lock);
            woken.wait_for(hold, std::chrono::milliseconds(wait_ms), [&] { return cancelled; });
        }
        // The listener refers to locals of this call and has to be gone before they are. The lock,
        // which the listener takes too, was released by the block above.
        context.removeCancelListener(listener);
        // The context decides, not the local flag, so a cancel noted by the time the wait runs out
        // is still answered as cancelled.
        if (context.isCancelled()) {
            addError(request, QXL::kErrorCancelled);
            return;
        }
        request.endCommand({0, ""});
    }

    void right(QXL::QXLRequestLocal& request) {
        int right = 0;
        if (request.params().getIterator().getValue(right, kTagRight) != 0) {
            addError(request, QXL::kErrorParamRequired);
            return;
        }
        if (QXL::Security::cannot(right)) {
            addError(request, QXL::kErrorRightRefused);
            return;
        }
        request.endCommand({0, ""});
    }

    void fail(QXL::QXLRequestLocal& request) {
        QXL::setErrorMessage("%s", "probe failed");
        request.endCommand({-1, ""});
    }
};

std::mutex probe_lock;
QXL::intrusive_ptr<QXL::QXLOpFactory> probe_factory;

}  // namespace

void registerProbeOperator() {
    std::lock_guard<std::mutex> hold(probe_lock);
    // A second registration keeps the factory that is already there.
    if (!probe_factory)
        probe_factory = QXL::newOperatorFactory<ProbeOperator, 10, 20, 4, true>("agent_probe", "", 0);
}

void unregisterProbeOperator() {
    std::lock_guard<std::mutex> hold(probe_lock);
    // This drops the reference held here; the factory object lives on while another intrusive_ptr
    // holds it.
    probe_factory.reset();
}

}  // namespace node_control
