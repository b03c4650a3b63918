// The attribute records of a walk's large files, read ahead of the walk.
//
// Why: a stored file's attribute records (owner, mode, times) follow its
// data in its stream, so reading them inflates the whole file. A walk that
// needs an item's owner and mode before it copies the item (a selective
// restore through the lister) would inflate each large file twice on its one
// thread: once for the attributes, once for the copy. Given the walk's large
// files in its order, tasks on the process's work pool
// (archive/data_area/work_pool.h, kTasks at a time) read their attributes
// while the walk copies what comes before them; the walk takes each when it
// comes to the item. An item no task has started yet is read by the walk
// itself (it never waits for a queued task), one a task reads right now is
// waited for.
//
// The records are what ExtractFileAttributes (archive/item_data/item_readers.h)
// gives, read through the depository's shared reading; the tasks read the
// archive through handles of their own, never the archive file itself.
//
// Plan and Take come from the walk's thread; the destructor and Plan take
// back the tasks not started and wait for the running ones.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "archive/data_area/shared_reading.h"
#include "archive/data_area/work_pool.h"
#include "archive/format/item_tree.h"
#include "file/file.h"
#include "file/stored_item.h"

namespace Archive {

class AttributesAhead {
  public:
    static constexpr unsigned kTasks = 2;
    // At most this many items of a plan are read ahead.
    static constexpr std::size_t kMaxItems = 256;

    // archive (not owned) outlives this; shared is the depository's sharing.
    AttributesAhead(ri_file& archive, bool newFormat, std::shared_ptr<SharedReading> shared);
    ~AttributesAhead();
    AttributesAhead(const AttributesAhead&) = delete;
    AttributesAhead& operator=(const AttributesAhead&) = delete;

    // Replaces the plan: the large files the walk reads next, in its order
    // (PlanLargeFiles, archive/restore/restore_plan.h); they outlive the plan.
    void Plan(const std::vector<const Header::Item*>& items);
    // item's attribute record when the plan holds it (read here when no task
    // has started it); null when it does not (the caller reads it itself).
    std::unique_ptr<restore_file_attributes> Take(const Header::Item& item);

  private:
    enum class State { kQueued, kRunning, kDone, kTaken };
    struct Entry final : WorkPool::Task {
        Entry(AttributesAhead& owner, const Header::Item& item) : owner(owner), item(item) {}
        void Run() override { owner.Read(*this); }
        AttributesAhead& owner;
        const Header::Item& item;
        State state = State::kQueued;  // under the owner's lock
        std::unique_ptr<restore_file_attributes> attributes;
    };
    void Read(Entry& entry);
    std::unique_ptr<restore_file_attributes> Extract(const Header::Item& item);
    // Takes back the queued tasks and waits for the running ones.
    void Stop();

    ri_file& archive_;
    const bool new_format_;
    std::shared_ptr<SharedReading> shared_;
    std::mutex mutex_;
    std::condition_variable done_;
    std::vector<std::unique_ptr<Entry>> entries_;
    WorkPool::Queue queue_;  // last: its tasks end before the entries go
};

}  // namespace Archive
