// The largest single allocation made anywhere in the process while a watch is
// alive, for tests that a count read from outside sizes no allocation. Only
// builds with AddressSanitizer can tell (its allocator calls a hook on every
// allocation); elsewhere Supported() is false and such a test skips. One
// watch at a time.
#pragma once

#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void*, std::size_t),
    void (*free_hook)(const volatile void*));
#endif

namespace test {

class AllocationWatch {
  public:
    static bool Supported() {
#if defined(__SANITIZE_ADDRESS__)
        return true;
#else
        return false;
#endif
    }

    AllocationWatch() {
#if defined(__SANITIZE_ADDRESS__)
        // The runtime keeps a few hook pairs and none can be taken back: one
        // pair for the process, armed while a watch lives.
        static const int installed = __sanitizer_install_malloc_and_free_hooks(
            [](const volatile void*, std::size_t size) {
                if (Armed().load(std::memory_order_relaxed)) {
                    std::size_t seen = Largest_().load(std::memory_order_relaxed);
                    while (size > seen && !Largest_().compare_exchange_weak(seen, size)) {
                    }
                }
            },
            [](const volatile void*) {});
        static_cast<void>(installed);
#endif
        Largest_().store(0);
        Armed().store(true);
    }
    ~AllocationWatch() { Armed().store(false); }
    AllocationWatch(const AllocationWatch&) = delete;
    AllocationWatch& operator=(const AllocationWatch&) = delete;

    // Bytes of the largest allocation since the watch began.
    std::size_t Largest() const { return Largest_().load(); }

  private:
    static std::atomic<bool>& Armed() {
        static std::atomic<bool> armed{false};
        return armed;
    }
    static std::atomic<std::size_t>& Largest_() {
        static std::atomic<std::size_t> largest{0};
        return largest;
    }
};

}  // namespace test
