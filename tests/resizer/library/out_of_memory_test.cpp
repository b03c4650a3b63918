// Exhausted memory inside the image code becomes ERR_NotEnoughMemory at the
// guarded entry point, without the code ever touching the process's
// out-of-memory handler (which other requests of the agent share).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "resizer/library/reserror.h"
#include "resizer/library/store_builder.h"
#include "resizer/library/store_reader.h"

namespace {

// Allocations of at least this many bytes fail while it is not 0.
std::atomic<std::size_t> g_failFrom{0};
std::atomic<int> g_handlerCalls{0};

void* Allocate(std::size_t size) noexcept {
    const std::size_t failFrom = g_failFrom.load();
    if (failFrom != 0 && size >= failFrom) {
        return nullptr;
    }
    return std::malloc(size == 0 ? 1 : size);
}

void CountingHandler() {
    ++g_handlerCalls;
    throw std::bad_alloc();
}

class FailLargeAllocations {
  public:
    explicit FailLargeAllocations(std::size_t from) { g_failFrom = from; }
    ~FailLargeAllocations() { g_failFrom = 0; }
};

}  // namespace

// The replacements below pair malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// The program's allocation functions: a failure throws without calling any
// handler, so the test sees what the image code itself does about it.
void* operator new(std::size_t size) {
    void* block = Allocate(size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}

namespace {

TEST(OutOfMemory, GuardedCodeReportsItAndLeavesTheHandlerAlone) {
    std::set_new_handler(CountingHandler);
    std::vector<std::new_handler> seenInside;

    // The store's own buffer (a null result it turns into the error itself).
    const Common::Error builder = resizer::Guard([&] {
        std::vector<unsigned char> value(3000, 0x5A);
        resizer::StoreBuilder store;
        FailLargeAllocations failing(2000);
        seenInside.push_back(std::get_new_handler());
        store.Add(1, value.data(), static_cast<unsigned>(value.size()));
    });
    EXPECT_EQ(builder.Code(), 0x70002u);

    // An allocation that throws std::bad_alloc inside the image code: the
    // store reader's record table.
    std::vector<unsigned char> store;
    for (unsigned tag = 0; tag < 2000; ++tag) {
        store.insert(store.end(), {static_cast<unsigned char>(tag), static_cast<unsigned char>(tag >> 8), 0});
    }
    const Common::Error reader = resizer::Guard([&] {
        FailLargeAllocations failing(4000);
        seenInside.push_back(std::get_new_handler());
        resizer::StoreReader read(store.data(), static_cast<unsigned>(store.size()));
    });
    EXPECT_EQ(reader.Code(), 0x70002u);

    for (std::new_handler handler : seenInside) {
        EXPECT_EQ(handler, &CountingHandler);
    }
    EXPECT_EQ(std::get_new_handler(), &CountingHandler);
    EXPECT_EQ(g_handlerCalls.load(), 0);
    std::set_new_handler(nullptr);

    // With nothing failing the same work succeeds.
    EXPECT_EQ(resizer::Guard([&] {
                  resizer::StoreReader read(store.data(), static_cast<unsigned>(store.size()));
              }).Code(),
              0u);
}

}  // namespace
