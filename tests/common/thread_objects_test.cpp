/*
 * Objects are stored under an id for the current thread, together with the function that deletes
 * them. Counted objects show when a deletion happens: on request, when the whole table is freed,
 * or when the thread ends. The last test checks the same per-thread rule on a raw Tls slot.
 */
#include "common/thread_objects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/tls.h"

namespace {

using Common::AddThreadObject;
using Common::DeleteThreadObject;
using Common::FindThreadObject;

// A per-thread object that counts its deletions.
struct Counted {
    // Atomic because deletions also run on threads that are ending.
    static inline std::atomic<int> deleted{0};
    int value;
};

void DeleteCounted(void* object) {
    delete static_cast<Counted*>(object);
    ++Counted::deleted;
}

// -1 stands for no object; the tests store only 1, 2 and 3.
int ValueOf(void* object) {
    return object == nullptr ? -1 : static_cast<Counted*>(object)->value;
}

// TearDown frees what a test left on the main thread, so the next one starts with an empty table.
// SetUp then clears the count, which those deletions have raised.
class ThreadObjectsTest : public testing::Test {
  protected:
    void SetUp() override { Counted::deleted = 0; }
    void TearDown() override { Common::FreeThreadObjects(); }
};

TEST_F(ThreadObjectsTest, IdsAreNewForEveryKind) {
    const unsigned first = Common::GetNextId();
    const unsigned second = Common::GetNextId();
    EXPECT_EQ(second, first + 1);
}

TEST_F(ThreadObjectsTest, EachThreadHasItsOwnTableAndItsObjectsGoWithIt) {
    const unsigned id = Common::GetNextId();
    AddThreadObject(id, new Counted{1}, DeleteCounted);

    std::thread([id] {
        EXPECT_EQ(FindThreadObject(id), nullptr);
        DeleteThreadObject(id);  // no table on this thread yet: nothing happens
        AddThreadObject(id, new Counted{2}, DeleteCounted);
        // A second id far from the first, so the table must cope with a wide gap between ids.
        AddThreadObject(id + 1000, new Counted{3}, DeleteCounted);
        EXPECT_EQ(ValueOf(FindThreadObject(id)), 2);
    }).join();

    // The join has returned, so the deletions at thread exit are complete. The main thread's
    // object with value 1 is untouched.
    EXPECT_EQ(Counted::deleted, 2);  // both of the ended thread's objects
    EXPECT_EQ(ValueOf(FindThreadObject(id)), 1);
    EXPECT_EQ(FindThreadObject(id + 1000), nullptr);
}

TEST_F(ThreadObjectsTest, DeleteRemovesOneObjectAndFreeRemovesAll) {
    const unsigned a = Common::GetNextId();
    const unsigned b = Common::GetNextId();
    AddThreadObject(a, new Counted{1}, DeleteCounted);
    AddThreadObject(b, new Counted{2}, DeleteCounted);

    DeleteThreadObject(a);
    EXPECT_EQ(Counted::deleted, 1);
    EXPECT_EQ(FindThreadObject(a), nullptr);
    // Deleting an id twice must not call the delete function again, so the count stays at 1.
    DeleteThreadObject(a);  // already gone
    EXPECT_EQ(Counted::deleted, 1);
    EXPECT_EQ(ValueOf(FindThreadObject(b)), 2);

    Common::FreeThreadObjects();
    EXPECT_EQ(Counted::deleted, 2);
    EXPECT_EQ(FindThreadObject(b), nullptr);

    AddThreadObject(a, new Counted{3}, DeleteCounted);  // a new, empty table
    EXPECT_EQ(ValueOf(FindThreadObject(a)), 3);
}

TEST(TlsTest, SlotsArePerThreadAndTheirDestructorRunsAtThreadExit) {
    // Static, because the lambda below has no captures and can reach only variables with static
    // lifetime.
    static std::atomic<void*> destroyed{nullptr};
    const unsigned key = Common::Tls::AllocPtr([](void* value) { destroyed = value; });
    int mine = 0;
    int theirs = 0;
    Common::Tls::SetPtr(key, &mine);
    std::thread([&] {
        EXPECT_EQ(Common::Tls::GetPtr(key), nullptr);
        Common::Tls::SetPtr(key, &theirs);
        EXPECT_EQ(Common::Tls::GetPtr(key), &theirs);
    }).join();
    // The destructor got the ended thread's pointer and not that of the main thread, which is
    // still running.
    EXPECT_EQ(destroyed, &theirs);
    EXPECT_EQ(Common::Tls::GetPtr(key), &mine);
    // Clears this thread's pointer to the local variable before the slot is given up.
    Common::Tls::SetPtr(key, nullptr);
    Common::Tls::FreePtr(key);
}

}  // namespace
