/*
 * Checks that a critical section can be entered repeatedly by the thread holding it and is free
 * for others after as many leaves, including leaves made by unwinding. A second thread does the
 * probing, since the holder itself would get in either way.
 */
#include "processor/process/critical_section.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "tests/support/test_worker.h"

namespace {

using QvaTest::kSafetyMs;
using QvaTest::Worker;

// True when another thread can take the section now; it is left again.
bool FreeForOthers(Processor::CriticalSection& section) {
    std::atomic<bool> entered{false};
    Worker other([&] {
        Processor::CriticalSection::Section hold(&section);
        entered = true;
    });
    return other.WaitDone(kSafetyMs) && entered;
}

TEST(CriticalSectionTest, NestedEntriesOnOneThreadAreFreeAfterAsManyLeaves) {
    Processor::AutoDelete<Processor::CriticalSection> section(Processor::CreateCriticalSection());
    section->Enter();
    section->Enter();
    section->Leave();

    std::atomic<bool> entered{false};
    Worker other([&] {
        section->Enter();
        entered = true;
        section->Leave();
    });
    // Without this wait, entered could be false just because the worker had not started yet. One
    // of two entries is still held here.
    other.WaitUntilBlocked();
    EXPECT_FALSE(entered);
    section->Leave();
    EXPECT_TRUE(other.WaitDone(kSafetyMs));
    EXPECT_TRUE(entered);
}

TEST(CriticalSectionTest, ScopesLeaveWhenEndedByAnException) {
    Processor::CriticalSection section;
    // Unwinding ends inner and then outer, which gives back both entries before the exception is
    // caught.
    EXPECT_THROW(
        {
            Processor::CriticalSection::Section outer(&section);
            Processor::CriticalSection::Section inner(&section);
            throw std::runtime_error("leave anyway");
        },
        std::runtime_error);
    EXPECT_TRUE(FreeForOthers(section));

    struct Guarded : Processor::ProtectedObject {
        int value = 0;
    } guarded;
    // The scope and Lock make two entries, Unlock takes one back, and the scope's destructor must
    // return the last one during unwinding.
    EXPECT_THROW(
        {
            Processor::ProtectedObject::Section hold(&guarded);
            guarded.Lock();  // nested
            guarded.Unlock();
            throw std::runtime_error("leave anyway");
        },
        std::runtime_error);
    std::atomic<bool> locked{false};
    Worker other([&] {
        Processor::ProtectedObject::Section hold(&guarded);
        locked = true;
    });
    EXPECT_TRUE(other.WaitDone(kSafetyMs));
    EXPECT_TRUE(locked);
}

}  // namespace
