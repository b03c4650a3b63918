// An allocation of the writers' memory budgets that fails once: while a
// FailOneAllocation lives, the next budget block of at least the given size
// cannot be had (archive/data_area/budget_blocks.h); every other allocation,
// before and after, is served as usual.
#pragma once

#include <atomic>
#include <cstddef>
#include <new>

#include "archive/data_area/budget_blocks.h"

namespace archive_test {

class FailOneAllocation {
  public:
    explicit FailOneAllocation(std::size_t atLeast = 0) {
        minimum_.store(atLeast);
        armed_.store(true);
        failed_.store(false);
        Archive::SetBudgetAllocation(&Allocate);
    }
    ~FailOneAllocation() { Archive::SetBudgetAllocation(nullptr); }
    FailOneAllocation(const FailOneAllocation&) = delete;
    FailOneAllocation& operator=(const FailOneAllocation&) = delete;

    // Whether the failure has happened.
    bool Failed() const { return failed_.load(); }

  private:
    static void* Allocate(std::size_t bytes) {
        if (bytes >= minimum_.load() && armed_.exchange(false)) {
            failed_.store(true);
            return nullptr;
        }
        return ::operator new(bytes, std::nothrow);
    }

    static inline std::atomic<std::size_t> minimum_{0};
    static inline std::atomic<bool> armed_{false};
    static inline std::atomic<bool> failed_{false};
};

}  // namespace archive_test
