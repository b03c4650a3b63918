// The transfer threads of the process, counted.
//
// Each transfer thread of the backup node serves one channel until the
// container node ends it; the operator that started it does not wait for it
// (QXAFileBackupReceiver::waitFinish hands it over here). So that the
// process can still stop cleanly, and the plug-in be unloaded, every transfer
// is registered here with its channel while its thread runs: Shutdown closes
// every registered channel, which ends each thread's loop, waits until the
// count is 0, and joins the threads handed over, so none is left inside the
// plug-in's code. The registry is
// process-wide state, so all of it is under its lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include <pthread.h>

#include "platform/agent/channel_end.h"

namespace QXA::Jqr91 {

class TransferRegistry {
  public:
    static TransferRegistry& Process();

    // Registers a transfer whose thread is about to start; false (nothing
    // registered) while the registry is shut down.
    bool Enter(const QXL::QXLChannelEndSP& channel, std::uint64_t& ticket);
    // The transfer's thread has finished all of its work.
    void Leave(std::uint64_t ticket);
    // A transfer thread whose starter does not wait for it (waitFinish, a
    // receiver that goes): the registry joins it once it has left, at a later
    // Adopt or at Shutdown, so that it has wholly ended, its last
    // instructions after Leave included, before the code it runs may be
    // unloaded. Never waits for a thread that is still registered.
    void Adopt(pthread_t thread, std::uint64_t ticket);

    int Live() const;
    // Closes the channel of every running transfer, refuses new ones, and
    // waits until every transfer thread has left; then joins the adopted
    // threads.
    void Shutdown();
    // The same, waiting at most bound: false when transfers are still live
    // then (they stay registered and refused ones stay refused).
    bool Shutdown(std::chrono::milliseconds bound);
    // Takes new transfers again (a plug-in started once more).
    void Reopen();

    // Hears each change of the count, under the registry's lock (it must not
    // call the registry); an empty function removes it.
    void SetObserver(std::function<void(int live)> observer);

  private:
    TransferRegistry() = default;
    // Refuses new transfers and closes the channel of each running one.
    void CloseAll();
    // Joins the adopted threads that have left.
    void JoinAdopted();

    mutable std::mutex lock_;
    std::condition_variable idle_;
    std::map<std::uint64_t, QXL::QXLChannelEndSP> running_;
    std::uint64_t next_ticket_ = 1;
    bool closed_ = false;
    std::function<void(int)> observer_;
    std::vector<std::pair<std::uint64_t, pthread_t>> adopted_;
};

// TransferRegistry::Process().Shutdown(): what the plug-in's end calls.
void shutdownTransfers();

}  // namespace QXA::Jqr91
