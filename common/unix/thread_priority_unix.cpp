// Priority classes of threads, mapped onto each thread's scheduling policy.
#include <pthread.h>
#include <sched.h>

#include "common/thread.h"

namespace Common {

namespace {

// Only the two ends of the policy's range read as Low and High; everything strictly between them
// is Normal. With a range of 1 to 99, 1 gives Low, 99 High and 50 Normal. The low end is tested
// first, so a range of one single value reads as Low.
Thread::Priority ReadPriority(pthread_t thread) {
    int policy = 0;
    sched_param parameters{};
    if (pthread_getschedparam(thread, &policy, &parameters) != 0) {
        return Thread::Normal;
    }
    const int minimum = sched_get_priority_min(policy);
    const int maximum = sched_get_priority_max(policy);
    if (parameters.sched_priority <= minimum) {
        return Thread::Low;
    }
    if (parameters.sched_priority >= maximum) {
        return Thread::High;
    }
    return Thread::Normal;
}

void WritePriority(pthread_t thread, Thread::Priority priority) {
    int policy = 0;
    sched_param parameters{};
    if (pthread_getschedparam(thread, &policy, &parameters) != 0) {
        return;
    }
    // The range belongs to the thread's own policy, which is kept; only the priority within it
    // changes.
    const int minimum = sched_get_priority_min(policy);
    const int maximum = sched_get_priority_max(policy);
    switch (priority) {
        case Thread::Low:
            parameters.sched_priority = minimum;
            break;
        case Thread::Normal:
            // With a range of 1 to 99 this is 50, which ReadPriority gives back as Normal.
            parameters.sched_priority = (minimum + maximum) / 2;
            break;
        case Thread::High:
            parameters.sched_priority = maximum;
            break;
        default:
            break;  // the current priority, set again
    }
    pthread_setschedparam(thread, policy, &parameters);
}

}  // namespace

Thread::Priority Thread::GetPriority() const {
    // The handle may be used only after a successful start and before the join. Detach sets
    // joined_ as well, so a detached thread also answers Normal.
    if (!started_ || joined_) {
        return Normal;
    }
    return ReadPriority(handle_);
}

void Thread::SetPriority(Priority priority) {
    if (!started_ || joined_) {
        return;
    }
    WritePriority(handle_, priority);
}

Thread::Priority GetCurrentThreadPriority() {
    return ReadPriority(pthread_self());
}

void SetCurrentThreadPriority(Thread::Priority priority) {
    WritePriority(pthread_self(), priority);
}

}  // namespace Common
