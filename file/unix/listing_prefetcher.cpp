/*
 * Reads folder listings on worker threads ahead of a tree walk and hands each record over at most
 * once. slots_ tells where a folder stands: Queue enters it, Loop marks it as being read and then
 * stores the record, and Take removes it. stack_ gives the order of work and may still name a
 * folder whose slot is gone; Loop drops such an entry. One mutex guards both along with the flags
 * and byte counts, but folders are read and descriptors closed outside it, so what was looked up
 * before is looked up again afterwards.
 */
#include "file/unix/listing_prefetcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "file/unix/posix_dir_handle.h"

namespace {

// One read of a folder's entries.
constexpr std::size_t kListingBuffer = 32 * 1024;

bool SameTime(const timespec& a, const timespec& b) noexcept {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The record was read from the folder as it is now.
bool StillCurrent(const ListingMemo::Folder& record, const struct stat& folder) noexcept {
    // Setting file times by hand can put the modification time back but moves the change time, so
    // both must match.
    return record.device == folder.st_dev && record.inode == folder.st_ino &&
           SameTime(record.modified, folder.st_mtim) && SameTime(record.changed, folder.st_ctim);
}

bool Dots(const char* name) noexcept {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

}  // namespace

// ---- held_folder

listing_prefetcher::held_folder::held_folder(int descriptor,
                                             std::atomic<std::size_t>& count) noexcept
    : descriptor_(descriptor), count_(count) {
    count_.fetch_add(1, std::memory_order_relaxed);
}

// Runs when the last owner lets go: the reader, or the last subfolder still waiting.
listing_prefetcher::held_folder::~held_folder() {
    ::close(descriptor_);
    count_.fetch_sub(1, std::memory_order_relaxed);
}

// ---- listing_prefetcher

std::shared_ptr<const listing_prefetcher::held_folder> listing_prefetcher::Hold(int descriptor) {
    // The descriptor belongs to this method from the call on. make_shared can fail only before
    // held_folder is built, since that constructor is noexcept, so closing here never closes
    // twice.
    try {
        return std::make_shared<const held_folder>(descriptor, held_);
    } catch (const std::bad_alloc&) {
        ::close(descriptor);
        return nullptr;
    }
}

listing_prefetcher::listing_prefetcher(std::shared_ptr<const ListingMemo> memo, unsigned workers)
    : memo_(std::move(memo)), budget_(memo_->Budget()) {
    try {
        // Reserved first, so push_back below cannot throw and lose a thread that already runs.
        threads_.reserve(workers);
        for (unsigned i = 0; i < workers; ++i) {
            auto thread = std::make_unique<Common::Thread>(&listing_prefetcher::Main, this);
            // Fewer workers will do; with none, Running is false and Take answers null.
            if (!thread->Started()) {
                break;
            }
            threads_.push_back(std::move(thread));
        }
    } catch (...) {
        Stop();  // the workers already started wait for work: end them
        throw;
    }
}

listing_prefetcher::~listing_prefetcher() {
    Stop();
}

bool listing_prefetcher::Running() const {
    std::lock_guard<std::mutex> lock(lock_);
    return !threads_.empty() && !stopping_ && !full_;
}

void listing_prefetcher::Stop() {
    // Declared before the locks, so both are destroyed after the unlock, and closing folders or
    // freeing rows holds no other thread up.
    std::vector<waiting> dropped;
    std::unordered_map<Key, slot, KeyHash> records;
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (stopping_) {
            return;
        }
        // Set under the lock: a worker between its test and its sleep would otherwise miss the
        // notice.
        stopping_ = true;
        dropped.swap(stack_);
    }
    wake_.notify_all();
    read_.notify_all();
    // Joined without the lock, which a worker needs to store its last result and leave.
    for (auto& thread : threads_) {
        thread->Wait();
    }
    // The workers are gone: what they read and nobody took goes now.
    std::lock_guard<std::mutex> lock(lock_);
    records.swap(slots_);
    waiting_bytes_ = 0;
}

void listing_prefetcher::Settle() {
    std::unique_lock<std::mutex> lock(lock_);
    // Once full_ is set the workers take nothing more from the stack, so folders left on it are
    // not waited for.
    read_.wait(lock, [this] {
        return stopping_ || threads_.empty() || (reading_ == 0 && (full_ || stack_.empty()));
    });
}

bool listing_prefetcher::Holds(dev_t device, ino_t inode) const {
    std::lock_guard<std::mutex> lock(lock_);
    const auto found = slots_.find(Key{device, inode});
    return found != slots_.end() && found->second.record != nullptr;
}

std::size_t listing_prefetcher::Room() const noexcept {
    // Compared before subtracting, since the unsigned difference would wrap: with a budget of 100,
    // 90 used leaves 10, and 120 used leaves 0.
    const std::size_t used = memo_used_ + waiting_bytes_;
    return used < budget_ ? budget_ - used : 0;
}

unsigned listing_prefetcher::Main(void* self) {
    static_cast<listing_prefetcher*>(self)->Loop();
    return 0;
}

void listing_prefetcher::Loop() {
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || (!full_ && !stack_.empty()); });
        if (stopping_) {
            return;
        }
        waiting work = std::move(stack_.back());
        stack_.pop_back();
        const auto found = slots_.find(work.key);
        if (found == slots_.end() || found->second.now != state::kQueued) {
            // Taken by the walk meanwhile, or queued twice.
            lock.unlock();
            // This may be the last owner of the parent folder, whose destructor closes a
            // descriptor.
            work.in.reset();
            lock.lock();
            // Settle may have been waiting for just this entry to leave the stack.
            read_.notify_all();
            continue;
        }
        found->second.now = state::kReading;
        ++reading_;
        const std::size_t room = Room();
        lock.unlock();

        std::shared_ptr<ListingMemo::Folder> record;
        std::vector<waiting> children;
        outcome result = outcome::kFailed;
        // Only a folder, named in its very parent, never through a link.
        const int descriptor =
            ::openat(work.in->Descriptor(), work.name.c_str(),
                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        // Let go before the reading, so that a parent with no other subfolder waiting is closed
        // early and held_ falls.
        work.in.reset();
        if (descriptor >= 0) {
            const auto folder = Hold(descriptor);
            struct stat status {};
            // Replaced since its parent was read: the walk reads it.
            if (folder != nullptr && ::fstat(descriptor, &status) == 0 &&
                status.st_dev == work.key.device && status.st_ino == work.key.inode) {
                result = Read(folder, status, room, record, children);
            }
        }

        lock.lock();
        --reading_;
        // Searched anew: while the lock was free, an insert may have rehashed the map and
        // invalidated the earlier iterator.
        const auto reading = slots_.find(work.key);
        // With room for 100 bytes, two workers may each read 60: the first to lock again stores
        // its record, the second finds 40 left.
        if (result == outcome::kRead && ListingMemo::BytesOf(*record) > Room()) {
            result = outcome::kTooBig;  // the other workers took the room meanwhile
        }
        if (result == outcome::kRead && reading != slots_.end()) {
            // Take subtracts BytesOf of the same record, so the record must not change size while
            // it waits.
            waiting_bytes_ += ListingMemo::BytesOf(*record);
            reading->second.now = state::kRead;
            reading->second.record = std::move(record);
            Queue(children);
        } else if (reading != slots_.end()) {
            slots_.erase(reading);
        }
        if (result == outcome::kTooBig) {
            full_ = true;
        }
        read_.notify_all();
        if (!children.empty() || record != nullptr) {
            // Descriptors and rows not kept go outside the lock.
            lock.unlock();
            children.clear();
            record.reset();
            lock.lock();
        }
    }
}

listing_prefetcher::outcome listing_prefetcher::Read(const std::shared_ptr<const held_folder>& in,
                                                     const struct stat& status, std::size_t room,
                                                     std::shared_ptr<ListingMemo::Folder>& record,
                                                     std::vector<waiting>& children) {
    try {
        return ReadRows(in, status, room, record, children);
    } catch (const std::bad_alloc&) {
        record.reset();
        children.clear();
        return outcome::kFailed;  // only a hint: the walk reads the folder
    }
}

listing_prefetcher::outcome listing_prefetcher::ReadRows(
    const std::shared_ptr<const held_folder>& in, const struct stat& status, std::size_t room,
    std::shared_ptr<ListingMemo::Folder>& record, std::vector<waiting>& children) {
    auto made = std::make_shared<ListingMemo::Folder>();
    // status was read before the entries, so when the folder changes during a worker's reading,
    // the record carries the older times and StillCurrent can turn it down later.
    made->device = status.st_dev;
    made->inode = status.st_ino;
    made->modified = status.st_mtim;
    made->changed = status.st_ctim;
    // Subfolders are queued only while few folders are held open for theirs.
    const bool queue = held_.load(std::memory_order_relaxed) <= kMaxHeld;
    const int folder = in->Descriptor();
    const auto buffer = std::make_unique<char[]>(kListingBuffer);
    for (;;) {
        const ssize_t length = ::getdents64(folder, buffer.get(), kListingBuffer);
        if (length < 0) {
            return outcome::kFailed;
        }
        if (length == 0) {
            break;
        }
        for (ssize_t at = 0; at < length;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer.get() + at);
            at += entry->d_reclen;
            if (Dots(entry->d_name)) {
                continue;
            }
            struct stat entry_status {};
            const bool known =
                ::fstatat(folder, entry->d_name, &entry_status, AT_SYMLINK_NOFOLLOW) == 0;
            ListingMemo::AddListedEntry(*made, entry->d_name, entry->d_type,
                                        known ? &entry_status : nullptr);
            // Tested after each entry, so a huge folder is given up at most one entry past the
            // limit.
            if (ListingMemo::BytesOf(*made) > room || made->names.size() > UINT32_MAX / 2) {
                return outcome::kTooBig;
            }
            if (queue && known && S_ISDIR(entry_status.st_mode)) {
                children.push_back(
                    waiting{in, entry->d_name, Key{entry_status.st_dev, entry_status.st_ino}});
            }
        }
    }
    // The record waits, and is kept for the second walk: without the spare
    // room its rows grew with.
    made->names.shrink_to_fit();
    made->starts.shrink_to_fit();
    made->types.shrink_to_fit();
    made->known.shrink_to_fit();
    made->statuses.shrink_to_fit();
    made->complete = true;
    made->whole = true;
    record = std::move(made);
    return outcome::kRead;
}

void listing_prefetcher::Queue(std::vector<waiting>& children) {
    // Pushed last first, so that the first subfolder is read first.
    bool queued = false;
    try {
        for (auto child = children.rbegin(); child != children.rend(); ++child) {
            // The limit also counts from the back: with one place left for a, b and c, only c is
            // queued and the walk is left a and b.
            if (stack_.size() >= kMaxQueued) {
                break;
            }
            // Space comes before the slot: if push_back failed after try_emplace, the folder would
            // count as queued with nothing on the stack to read it.
            stack_.reserve(stack_.size() + 1);
            if (slots_.try_emplace(child->key).second) {
                stack_.push_back(std::move(*child));
                queued = true;
            }
        }
    } catch (const std::bad_alloc&) {
        // The rest is not queued: the walk reads those folders itself.
    }
    if (queued) {
        wake_.notify_all();
    }
}

std::shared_ptr<ListingMemo::Folder> listing_prefetcher::Take(posix_dir_handle& held,
                                                              const struct stat& status,
                                                              std::size_t memo_used) {
    const Key key{status.st_dev, status.st_ino};
    std::shared_ptr<ListingMemo::Folder> stale;  // dropped outside the lock
    std::size_t room = 0;
    {
        std::unique_lock<std::mutex> lock(lock_);
        memo_used_ = memo_used;
        for (;;) {
            if (stopping_ || full_ || threads_.empty()) {
                return nullptr;
            }
            const auto found = slots_.find(key);
            if (found == slots_.end()) {
                break;
            }
            if (found->second.now == state::kReading) {
                // Any finished folder wakes this wait, so the slot is searched again each time.
                read_.wait(lock);
                continue;
            }
            std::shared_ptr<ListingMemo::Folder> record = std::move(found->second.record);
            slots_.erase(found);
            if (record == nullptr) {
                break;  // queued, not read yet: read here
            }
            waiting_bytes_ -= ListingMemo::BytesOf(*record);
            if (StillCurrent(*record, status)) {
                return record;
            }
            stale = std::move(record);  // the folder changed since: read afresh
            break;
        }
        room = Room();
    }
    // Freed before the reading, so the old rows and the new are not in memory together.
    stale.reset();
    // Read here, as a worker reads it; a new descriptor of the held folder
    // that may be listed.
    const int at = held.Descriptor();
    // Opened anew, not duplicated: a duplicate shares its read position with the original, and
    // getdents64 would move it for both.
    const int descriptor = at < 0 ? -1 : ::openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        return nullptr;
    }
    std::shared_ptr<ListingMemo::Folder> record;
    std::vector<waiting> children;
    const auto folder = Hold(descriptor);
    if (folder == nullptr) {
        return nullptr;
    }
    const outcome result = Read(folder, status, room, record, children);
    // Declared after folder and children, so it is released first and their descriptors are closed
    // outside the lock.
    std::lock_guard<std::mutex> lock(lock_);
    if (result == outcome::kTooBig) {
        full_ = true;
    }
    if (result != outcome::kRead || stopping_) {
        return nullptr;
    }
    Queue(children);
    // Not counted in waiting_bytes_: it goes straight to the caller without a slot.
    return record;
}
