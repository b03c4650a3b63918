// The long-running activities of the archive layer: a backup into a new point
// in time, a restore out of one, a copy of a plain tree, the archive check and
// the cloning of points in time.
//
// Why they share this shape: the operations layer runs each activity the same
// way. It calls Execute once, on its own worker thread, and may call Cancel at
// any time from any other thread (before, during or after Execute). Cancel
// only raises flags; Execute polls them between items and between data blocks
// and ends with FILE_CANCELED. Once raised, a cancel flag is never lowered.
//
// An activity keeps its progress and cancel state in a context (a Slider or a
// class derived from it, archive/points/slider.h), which is also the per-file
// callback of the file layer's streams. A context may be installed only once
// the activity knows its total (the backup makes it inside Execute): a Cancel
// that arrives before that is remembered by the activity and handed to the
// context when it is installed, so no cancel is ever lost.
#pragma once

#include <atomic>
#include <memory>

#include "archive/format/errors.h"

namespace Archive {

class Operation {
  public:
    Operation() = default;
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;
    virtual ~Operation();

    // Runs the activity; called once. Code 0 is success.
    virtual Error Execute() = 0;
    // May come from any thread at any time.
    virtual void Cancel() = 0;
};

class Activity : public Operation {
  public:
    void Cancel() override;
    bool IsCanceled() const noexcept { return canceled_.load(); }

  private:
    std::atomic<bool> canceled_{false};
};

// Context: Slider or a class derived from it.
template <class Context>
class ActivityImpl : public Activity {
  public:
    // context may be null; a subclass then installs one later.
    explicit ActivityImpl(std::unique_ptr<Context> context = nullptr)
        : context_(context.release()) {}
    ~ActivityImpl() override { delete context_.load(); }

    // Cancels the context when there is one, then the activity. The activity's
    // flag is raised first, so that a context installed at the same moment
    // either is seen here or sees the flag (InstallContext).
    void Cancel() override {
        Activity::Cancel();
        if (Context* context = context_.load()) {
            context->Cancel();
        }
    }

  protected:
    // The context, null while none is installed; used on Execute's thread.
    Context* GetContext() const noexcept { return context_.load(); }
    // Installs the context when none is installed yet (a second one is
    // dropped: Cancel may be using the first). A cancel already asked for
    // reaches the new context at once.
    Context* InstallContext(std::unique_ptr<Context> context) {
        Context* expected = nullptr;
        if (!context_.compare_exchange_strong(expected, context.get())) {
            return expected;
        }
        Context* installed = context.release();
        if (IsCanceled()) {
            installed->Cancel();
        }
        return installed;
    }

  private:
    std::atomic<Context*> context_;
};

}  // namespace Archive
