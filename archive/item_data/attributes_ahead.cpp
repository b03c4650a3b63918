/*
 * Reads planned attribute records on pool tasks while the walk collects them through Take. An
 * entry goes from queued to running to done to taken; when the walk reaches a queued one first, it
 * goes straight to taken and the walk reads the record itself. States change under mutex_ once
 * tasks are offered, while the reading happens outside it, so a long read does not hold up the
 * lock.
 */
#include "archive/item_data/attributes_ahead.h"

#include <utility>

#include "archive/item_data/item_readers.h"

namespace Archive {

AttributesAhead::AttributesAhead(ri_file& archive, bool newFormat, std::shared_ptr<SharedReading> shared)
    : archive_(archive), new_format_(newFormat), shared_(std::move(shared)), queue_(WorkPool::Shared(), kTasks) {}

AttributesAhead::~AttributesAhead() { Stop(); }

void AttributesAhead::Stop() {
    static_cast<void>(queue_.Withdraw());
    queue_.Drain();
}

void AttributesAhead::Plan(const std::vector<const Header::Item*>& items) {
    // Tasks hold references to their entries, so the old ones must be withdrawn and drained before
    // entries_ is cleared.
    Stop();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.clear();
        for (std::size_t i = 0; i < items.size() && i < kMaxItems; ++i) {
            entries_.push_back(std::make_unique<Entry>(*this, *items[i]));
        }
    }
    // Offered, never run on this thread: the walk reads what no task can.
    for (const auto& entry : entries_) {
        if (!queue_.Offer(entry.get())) {
            break;
        }
    }
}

std::unique_ptr<restore_file_attributes> AttributesAhead::Take(const Header::Item& item) {
    std::unique_lock<std::mutex> lock(mutex_);
    Entry* found = nullptr;
    for (const auto& entry : entries_) {
        // Matched by address, not by content, so a copy of a planned item gives null.
        if (&entry->item == &item && entry->state != State::kTaken) {
            found = entry.get();
            break;
        }
    }
    if (found == nullptr) {
        return nullptr;
    }
    if (found->state == State::kQueued) {
        found->state = State::kTaken;  // its task, when it runs, passes
        lock.unlock();
        return Extract(item);
    }
    done_.wait(lock, [&] { return found->state == State::kDone; });
    found->state = State::kTaken;
    return std::move(found->attributes);
}

void AttributesAhead::Read(Entry& entry) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Take may have claimed the entry first; reading it here would repeat the work.
        if (entry.state != State::kQueued) {
            return;
        }
        entry.state = State::kRunning;
    }
    std::unique_ptr<restore_file_attributes> attributes =
        ExtractFileAttributes(archive_, entry.item, new_format_, shared_, false);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        entry.attributes = std::move(attributes);
        entry.state = State::kDone;
    }
    done_.notify_all();
}

std::unique_ptr<restore_file_attributes> AttributesAhead::Extract(const Header::Item& item) {
    return ExtractFileAttributes(archive_, item, new_format_, shared_);
}

}  // namespace Archive
