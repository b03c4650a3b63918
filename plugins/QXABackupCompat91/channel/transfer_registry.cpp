/*
 * Tracks running transfers by ticket, so that a stopping process can wait for their end. A ticket
 * comes in through Enter and goes out through Leave; Adopt pairs it with its thread so that a
 * later call can join that thread. Shutdown first bars new entries and closes the channels, then
 * waits for the condition Leave signals, then joins. Closing and joining may block, so both work
 * on copies taken under the lock, after it is released.
 */
#include "plugins/QXABackupCompat91/channel/transfer_registry.h"

#include <vector>

namespace QXA::Jqr91 {

TransferRegistry& TransferRegistry::Process() {
    static TransferRegistry registry;
    return registry;
}

bool TransferRegistry::Enter(const QXL::QXLChannelEndSP& channel, std::uint64_t& ticket) {
    std::lock_guard<std::mutex> hold(lock_);
    // CloseAll sets this flag and copies the channels under the same lock, so a transfer is either
    // refused here or has its channel closed there.
    if (closed_)
        return false;
    ticket = next_ticket_++;
    running_.emplace(ticket, channel);
    if (observer_)
        observer_(static_cast<int>(running_.size()));
    return true;
}

void TransferRegistry::Leave(std::uint64_t ticket) {
    std::lock_guard<std::mutex> hold(lock_);
    running_.erase(ticket);
    if (observer_)
        observer_(static_cast<int>(running_.size()));
    if (running_.empty())
        idle_.notify_all();
}

void TransferRegistry::Adopt(pthread_t thread, std::uint64_t ticket) {
    std::vector<pthread_t> ended;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // A ticket no longer in running_ has been through Leave. With 1 and 2 adopted and only 2
        // running, adopting 3 joins 1 and keeps 2 and 3.
        std::erase_if(adopted_, [&](const std::pair<std::uint64_t, pthread_t>& entry) {
            if (running_.count(entry.first) != 0)
                return false;
            ended.push_back(entry.second);
            return true;
        });
        adopted_.emplace_back(ticket, thread);
    }
    // Each of these has left: only its return is still under way.
    for (pthread_t done : ended)
        pthread_join(done, nullptr);
}

void TransferRegistry::JoinAdopted() {
    std::vector<std::pair<std::uint64_t, pthread_t>> adopted;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Entries leave the list under the lock, so two calls at once cannot join the same thread
        // twice.
        std::erase_if(adopted_, [&](const std::pair<std::uint64_t, pthread_t>& entry) {
            if (running_.count(entry.first) != 0)
                return false;
            adopted.push_back(entry);
            return true;
        });
    }
    for (const auto& entry : adopted)
        pthread_join(entry.second, nullptr);
}

int TransferRegistry::Live() const {
    std::lock_guard<std::mutex> hold(lock_);
    return static_cast<int>(running_.size());
}

void TransferRegistry::Shutdown() {
    CloseAll();
    {
        std::unique_lock<std::mutex> hold(lock_);
        // The condition is tested before sleeping, so an empty registry passes at once.
        idle_.wait(hold, [this] { return running_.empty(); });
    }
    JoinAdopted();
}

bool TransferRegistry::Shutdown(std::chrono::milliseconds bound) {
    CloseAll();
    bool idle = false;
    {
        std::unique_lock<std::mutex> hold(lock_);
        idle = idle_.wait_for(hold, bound, [this] { return running_.empty(); });
    }
    // Those that left are joined either way; one still running is not.
    JoinAdopted();
    return idle;
}

void TransferRegistry::CloseAll() {
    std::vector<QXL::QXLChannelEndSP> channels;
    {
        std::lock_guard<std::mutex> hold(lock_);
        closed_ = true;
        for (const auto& transfer : running_)
            channels.push_back(transfer.second);
    }
    // Closing wakes a thread that waits for the peer; one that is executing a
    // request sees the closed channel when it sends the reply.
    for (const auto& channel : channels) {
        if (channel != nullptr)
            channel->close();
    }
}

void TransferRegistry::Reopen() {
    std::lock_guard<std::mutex> hold(lock_);
    // Transfers left over from a bounded Shutdown stay registered and still count.
    closed_ = false;
}

void TransferRegistry::SetObserver(std::function<void(int live)> observer) {
    std::lock_guard<std::mutex> hold(lock_);
    observer_ = std::move(observer);
}

void shutdownTransfers() {
    TransferRegistry::Process().Shutdown();
}

}  // namespace QXA::Jqr91
