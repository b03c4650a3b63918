// Listeners, handlers and a messenger that remember what they were told, for
// the tests of the progress commits.
#pragma once

#include <functional>
#include <vector>

#include "processor/diskadm/commit_impl.h"
#include "processor/process/messenger.h"

namespace test {

using State = Processor::ProgressHandler::_tagProgressState;

// A progress state that carries only a full progress value.
inline State FullProgress(std::uint32_t value) {
    State state;
    state.SetFullProgress(value);
    return state;
}

// A progress commit whose listener records each state it is told and the
// current state id at that moment; `hook` runs inside the listener.
class RecordingProgressCommit : public Processor::ProgressCommitImpl {
  public:
    void OnStateChanged(const State& state) override {
        told.push_back(state);
        ids.push_back(GetCurrentStateId());
        if (hook)
            hook(state);
    }

    std::vector<State> told;
    std::vector<std::uint32_t> ids;
    std::function<void(const State&)> hook;
};

// A progress handler that appends itself and what it was told to a shared log.
class LoggingHandler : public virtual Processor::ProgressHandler {
    PROCESSOR_IMPLEMENTS(Processor::ProgressHandler)

  public:
    struct Entry {
        const LoggingHandler* handler;
        bool canceled;
        std::uint32_t full_progress;
    };

    explicit LoggingHandler(std::vector<Entry>* log) : log_(log) {}

    void OnStateChanged(const State& state) override {
        log_->push_back({this, false, state.full_progress});
        if (hook)
            hook();
    }
    void OnCanceled() override { log_->push_back({this, true, 0}); }

    std::function<void()> hook;

  private:
    std::vector<Entry>* log_;
};

// A progress handler that keeps every state it is told.
class StateRecorder : public virtual Processor::ProgressHandler {
    PROCESSOR_IMPLEMENTS(Processor::ProgressHandler)

  public:
    void OnStateChanged(const State& state) override { states.push_back(state); }
    void OnCanceled() override { ++cancellations; }

    std::vector<State> states;
    int cancellations = 0;
};

// Answers every message with one button and keeps the messages.
class AnsweringMessenger : public virtual Processor::Messenger {
    PROCESSOR_IMPLEMENTS(Processor::Messenger)

  public:
    explicit AnsweringMessenger(unsigned answer) : answer_(answer) {}
    unsigned ShowMessage(const ShowMessageParams& params) override {
        asked.push_back(params);
        if (hook)
            hook();
        return answer_;
    }
    void SetAnswer(unsigned answer) { answer_ = answer; }
    void SetAutoAnswer(unsigned) override {}
    void Flush() override {}

    std::vector<ShowMessageParams> asked;
    std::function<void()> hook;

  private:
    unsigned answer_;
};

}  // namespace test
