// Processor::Thread over the common layer's thread.
#pragma once

#include <memory>

#include "common/thread.h"
#include "processor/process/thread.h"

namespace Processor {

class ThreadUnx final : public Thread {
  public:
    explicit ThreadUnx(bool detached) : detached_(detached) {}

    bool Create(unsigned (*start)(void*), void* argument) override;
    void Wait() override;
    void Terminate(unsigned wait) override;
    ThreadId GetId() const override;
    void SetPriority(Priority priority) override;

  private:
    const bool detached_;
    bool created_ = false;
    // The running thread; null before Create and for a detached thread. Its
    // destructor waits for the thread unless called on the thread itself.
    std::unique_ptr<Common::Thread> thread_;
};

}  // namespace Processor
