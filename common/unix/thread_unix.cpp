#include <cxxabi.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <exception>

#include "common/assert.h"
#include "common/thread.h"
#include "common/thread_exception.h"
#include "common/unix/thread_state.h"
#include "common/unix/wait_support.h"

namespace Common {

namespace {

using Detail::PosixMutexGuard;
using Detail::ThreadState;

struct StartRecord {
    std::shared_ptr<ThreadState> state;
};

// Runs the start function on the new thread. Deliberately not noexcept: a
// cancellation unwinds through here. A forced unwind carries no exception
// object, so the reference caught below is bound to null by design; the
// sanitizer's null check is switched off for this one function.
__attribute__((no_sanitize("null"))) void* ThreadMain(void* rawRecord) {
    auto* record = static_cast<StartRecord*>(rawRecord);
    const std::shared_ptr<ThreadState> state = std::move(record->state);
    delete record;
    state->PublishId(GetCurrentThreadId());

    // Runs however the thread ends: return, exception, cancellation or exit.
    struct FinishOnExit {
        ThreadState& state;
        ~FinishOnExit() { state.MarkFinished(); }
    } finish{*state};

    unsigned result = 0;
    try {
        result = state->start(state->argument);
    } catch (abi::__forced_unwind&) {
        throw;  // cancellation or pthread_exit: must go on unwinding
    } catch (const std::exception& error) {
        ReportThreadException(error.what());
    } catch (...) {
        ReportThreadException(nullptr);
    }
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(result));
}

}  // namespace

std::int32_t GetCurrentThreadId() noexcept {
    return static_cast<std::int32_t>(gettid());
}

Thread::Thread(unsigned (*start)(void*), void* argument)
    // Not make_shared: its type tag is a unique symbol, which would keep a
    // library that starts threads from ever being unloaded.
    : state_(new ThreadState(start, argument)) {
    QVA_ASSERT(start != nullptr);
    auto* record = new StartRecord{state_};

    // The new thread inherits the creator's mask: block everything around the
    // creation so that it starts with every signal blocked.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const int result = pthread_create(&handle_, nullptr, ThreadMain, record);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    if (result != 0) {
        delete record;
        state_->MarkFinished();  // nothing will run; waits return at once
        return;
    }
    started_ = true;
}

Thread::~Thread() {
    if (!started_ || joined_) {
        return;
    }
    if (pthread_equal(pthread_self(), handle_)) {
        pthread_detach(handle_);
        return;
    }
    // A destructor must not be left by a cancellation: join with it held off.
    int cancelState = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
    pthread_join(handle_, nullptr);
    pthread_setcancelstate(cancelState, nullptr);
}

QVA_CANCELLABLE_WAIT void Thread::Wait() {
    if (!started_ || joined_) {
        return;
    }
    // Fails only on the thread itself (it cannot wait for its own end).
    if (pthread_join(handle_, nullptr) == 0) {
        joined_ = true;
    }
}

void Thread::Detach() {
    if (!started_ || joined_) {
        return;
    }
    pthread_detach(handle_);
    joined_ = true;  // nothing is left to join
    detached_ = true;
}

QVA_CANCELLABLE_WAIT bool Thread::Wait(unsigned ms) {
    const timespec deadline = Detail::MonotonicDeadline(ms);
    PosixMutexGuard guard(state_->mutex);
    while (!state_->finished) {
        if (pthread_cond_timedwait(&state_->condition, &state_->mutex, &deadline) == ETIMEDOUT) {
            break;
        }
    }
    return state_->finished;
}

void Thread::Terminate() {
    if (!started_ || detached_) {
        return;
    }
    if (!joined_ && pthread_equal(pthread_self(), handle_)) {
        state_->MarkFinished();
        pthread_exit(nullptr);
    }
    if (!joined_) {
        pthread_cancel(handle_);
        if (pthread_join(handle_, nullptr) == 0) {
            joined_ = true;
        }
    }
    state_->MarkFinished();
}

void Thread::Cancel() {
    if (started_ && !joined_) {
        pthread_cancel(handle_);
    }
}

QVA_CANCELLABLE_WAIT std::int32_t Thread::GetId() const {
    if (!started_) {
        return 0;
    }
    PosixMutexGuard guard(state_->mutex);
    while (state_->id == 0) {
        pthread_cond_wait(&state_->condition, &state_->mutex);
    }
    return state_->id;
}

}  // namespace Common
