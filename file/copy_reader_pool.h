// The reader threads of the advanced copy. Each copy runs its backup side on a
// thread of its own while the caller restores; the threads are kept and reused
// instead of being started for every item, so copying a tree of many small
// files costs a handful of threads, not one per file.
//
// A copy leases an idle thread, or a new one when none is idle, and gives it
// back when its item is done; a few idle threads are kept (the rest end), so
// the number of threads is bounded by the number of copies running at once.
// Threads start with every signal blocked (Common::Thread). The idle ones are
// stopped and joined when the library's static objects are destroyed (at exit
// or unload), so none of them runs on once the library is gone.
#pragma once

#include <cstdint>

class copy_reader;

class copy_reader_lease {
  public:
    // Leases a thread; Valid() is false when none could be started.
    copy_reader_lease();
    // Waits for the job and gives the thread back.
    ~copy_reader_lease();
    copy_reader_lease(const copy_reader_lease&) = delete;
    copy_reader_lease& operator=(const copy_reader_lease&) = delete;

    bool Valid() const noexcept { return reader_ != nullptr; }
    // Starts job(argument) on the thread; one job at a time.
    void Run(void (*job)(void*), void* argument);
    // Waits until the job has returned.
    void Wait();

  private:
    copy_reader* reader_;
    bool running_ = false;
};

// How many idle threads are kept (4 by default); 0 ends every thread after its
// job, as if each copy started its own.
void SetIdleCopyReaderLimit(unsigned limit);
// Reader threads started so far in the process.
std::uint64_t CopyReaderThreadsStarted();
