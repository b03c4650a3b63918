// A messenger that answers with a set button and keeps the questions, and a
// progress commit that keeps the states it is given and hands out that
// messenger.
#pragma once

#include <vector>

#include "processor/process/messenger.h"
#include "processor/process/progress.h"
#include "tests/processor/process/stub_handlers.h"

namespace test {

class AnsweringMessenger final : public virtual Processor::Messenger {
    PROCESSOR_IMPLEMENTS(Processor::Messenger)

  public:
    explicit AnsweringMessenger(unsigned answer) : answer(answer) {}
    unsigned ShowMessage(const ShowMessageParams& params) override {
        questions.push_back(params);
        return answer;
    }
    void SetAutoAnswer(unsigned) override {}
    void Flush() override {}

    unsigned answer;
    std::vector<Processor::ShowMessageParams> questions;
};

class RecordingCommit final : public StubProgressCommit {
    PROCESSOR_IMPLEMENTS(Processor::ProgressCommit)

  public:
    explicit RecordingCommit(Processor::Messenger* messenger = nullptr) : messenger_(messenger) {}
    void SetProgressState(const State& state) override { states.push_back(state); }
    Processor::AutoRef<Processor::Messenger> GetMessenger() const override { return messenger_; }

    std::vector<State> states;

  private:
    Processor::AutoRef<Processor::Messenger> messenger_;
};

}  // namespace test
