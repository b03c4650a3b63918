#include "archive/backup/content_readers.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <span>
#include <utility>

#include "common/system.h"
#include "file/backup_file.h"
#include "file/backup_stream.h"

namespace Archive {

namespace {

// Collects one item's chunks, each block's length kept, within the room set
// aside for the item; a file that grew past it asks for more (grow), and
// when none is left the sink turns bad and the recorder overflowed.
class content_recorder final : public file_backup_writer {
  public:
    // expected: the file's size as looked up, which the record's room is
    // made for at once (within the item's room).
    content_recorder(ContentRead& record, std::int64_t room, std::int64_t expected,
                     std::function<bool(std::int64_t)> grow) noexcept
        : record_(record), room_(room), expected_(expected), grow_(std::move(grow)) {}

    file_backup_stream* CreateChunk(char kind) override {
        try {
            if (record_.chunks.empty()) {
                // One room for the whole stream: the file's size and its
                // other chunks, instead of a string that doubles (and
                // copies) its way up to it.
                record_.bytes.reserve(
                    static_cast<std::size_t>(std::min(expected_, room_) + kOtherChunksBytes));
                record_.blocks.reserve(kBlocksAtOnce);
                record_.chunks.reserve(kChunksAtOnce);
            }
            record_.chunks.push_back(RecordedChunk{kind, 0});
        } catch (const std::bad_alloc&) {
            SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
            return nullptr;
        }
        auto* made = new (std::nothrow) sink(*this, record_.chunks.back());
        if (made == nullptr) {
            SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
        }
        return made;
    }

    bool Overflowed() const noexcept { return overflowed_; }

  private:
    // Besides the file's data, a small file's stream holds its attributes
    // and security chunks.
    static constexpr std::int64_t kOtherChunksBytes = 512;
    static constexpr std::size_t kBlocksAtOnce = 8;
    static constexpr std::size_t kChunksAtOnce = 4;

    class sink final : public file_backup_stream {
      public:
        sink(content_recorder& owner, RecordedChunk& chunk) noexcept
            : owner_(owner), chunk_(chunk) {}

        void Write(std::unique_ptr<raw_data> block) override {
            if (Bad() || block == nullptr || block->GetLength() == 0) {
                return;
            }
            const unsigned length = block->GetLength();
            if (!owner_.Take(length)) {
                owner_.overflowed_ = true;
                SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
                return;
            }
            try {
                owner_.record_.bytes.append(static_cast<const char*>(block->GetData()), length);
                owner_.record_.blocks.push_back(length);
                ++chunk_.blocks;
            } catch (const std::bad_alloc&) {
                SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
            }
        }

      private:
        content_recorder& owner_;
        RecordedChunk& chunk_;
    };

    bool Take(std::int64_t length) {
        if (length > room_) {
            const std::int64_t more = std::max(length - room_, ContentReaders::kSlackBytes);
            if (!grow_(more)) {
                return false;
            }
            room_ += more;
        }
        room_ -= length;
        return true;
    }

    ContentRead& record_;
    std::int64_t room_;
    const std::int64_t expected_;
    std::function<bool(std::int64_t)> grow_;
    bool overflowed_ = false;
};

}  // namespace

Common::Error PlayRecorded(const ContentRead& read, ItemDataWriter& writer,
                           backup_callback* callback) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(read.bytes.data());
    std::span<const unsigned> blocks(read.blocks);
    for (const RecordedChunk& chunk : read.chunks) {
        const bool data = chunk.kind == CHUNK_FILE_DATA;
        if (data && CancelRequested(callback)) {
            return Common::Error(LINE_TAG, FILE_CANCELED);
        }
        const std::span<const unsigned> own = blocks.first(chunk.blocks);
        blocks = blocks.subspan(chunk.blocks);
        if (Common::Error error = writer.WriteChunk(chunk.kind, bytes, own); error.Code() != 0) {
            return error;
        }
        long long length = 0;
        for (const unsigned block : own) {
            length += block;
        }
        bytes += length;
        if (data && callback != nullptr) {
            callback->SetProcessed(length);
        }
    }
    for (const std::u16string& text : read.warnings) {
        RaiseHeldWarning(text);
    }
    return read.error;
}

// The state of one read: queued, then claimed by the pool or the walk's
// thread, then done.
class ContentReaders::Read {
  public:
    Read(ContentReaders& owner, std::unique_ptr<i_dir> dir, std::unique_ptr<file_identifier> item,
         std::int64_t room) noexcept
        : owner(owner), dir(std::move(dir)), item(std::move(item)), room(room) {}
    ~Read() { owner.reserved_.fetch_sub(room, std::memory_order_relaxed); }
    Read(const Read&) = delete;
    Read& operator=(const Read&) = delete;

    ContentReaders& owner;
    std::unique_ptr<i_dir> dir;
    std::unique_ptr<file_identifier> item;
    // Set aside in the owner's reserve; grows only on the reading thread,
    // before the read is done.
    std::int64_t room;
    std::atomic<bool> claimed{false};
    bool handed = false;  // the walk's thread only
    // Set once the result is complete; waited on by the walk's thread.
    std::atomic<bool> done{false};
    ContentRead result;
};

// A batch of reads on its way through the pool; it keeps them alive, and
// reads them in the walk's order (those the walk has claimed meanwhile are
// passed over).
class ContentReaders::Task final : public WorkPool::Task {
  public:
    explicit Task(std::vector<std::shared_ptr<Read>> reads) noexcept : reads_(std::move(reads)) {}

    void Run() override {
        const std::vector<std::shared_ptr<Read>> reads = std::move(reads_);
        delete this;
        for (const std::shared_ptr<Read>& read : reads) {
            read->owner.Run(*read);
        }
    }

  private:
    std::vector<std::shared_ptr<Read>> reads_;
};

// The readers' callback: the walk's cancel, and nothing else (progress is
// the walk's, when it plays the read).
class ContentReaders::Canceler final : public backup_callback {
  public:
    explicit Canceler(const backup_callback& cancel) noexcept : cancel_(cancel) {}
    void SetProcessed(long long) override {}
    bool GetCanceled() const override { return cancel_.GetCanceled(); }
    Responce OnError(ErrorState, const char16_t*) override { return RESPONCE_STOP; }

  private:
    const backup_callback& cancel_;
};

unsigned ContentReaders::DefaultReaders() noexcept {
    const unsigned processors = Common::GetNumberOfProcessors();
    return processors <= 1 ? 0 : std::min(8u, processors - 1);
}

ContentReaders::ContentReaders(WorkPool& pool, unsigned readers, std::uint32_t flags,
                               const backup_callback& cancel, BeforeContentRead beforeRead)
    : readers_(readers),
      flags_(flags),
      cancel_(cancel),
      before_read_(std::move(beforeRead)),
      queue_(readers != 0 ? std::make_unique<WorkPool::Queue>(pool, readers) : nullptr) {}

ContentReaders::~ContentReaders() {
    stopping_.store(true, std::memory_order_relaxed);
    // Never handed over: nobody runs them, and their room goes with them.
    gathering_.clear();
    queue_.reset();
}

bool ContentReaders::Takes(std::int64_t size) const noexcept {
    return readers_ != 0 && size >= 0 && size <= kMaxFileBytes &&
           reserved_.load(std::memory_order_relaxed) + size + kSlackBytes <= kMaxBytes;
}

std::shared_ptr<ContentReaders::Read> ContentReaders::Start(std::unique_ptr<i_dir> dir,
                                                            std::unique_ptr<file_identifier> item,
                                                            std::int64_t size) {
    if (!Enabled() || dir == nullptr || item == nullptr) {
        return nullptr;
    }
    const std::int64_t room = std::max<std::int64_t>(size, 0) + kSlackBytes;
    if (!Reserve(room)) {
        return nullptr;
    }
    std::shared_ptr<Read> read;
    try {
        read = std::make_shared<Read>(*this, std::move(dir), std::move(item), room);
    } catch (const std::bad_alloc&) {
        reserved_.fetch_sub(room, std::memory_order_relaxed);
        return nullptr;
    }
    try {
        gathering_.push_back(read);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    gathering_bytes_ += std::max<std::int64_t>(size, 0);
    if (gathering_.size() >= kBatchReads || gathering_bytes_ >= kBatchBytes) {
        HandOver();
    }
    return read;
}

void ContentReaders::HandOver() {
    if (gathering_.empty()) {
        return;
    }
    std::vector<std::shared_ptr<Read>> batch;
    batch.swap(gathering_);
    gathering_bytes_ = 0;
    for (const std::shared_ptr<Read>& read : batch) {
        read->handed = true;
    }
    // Without memory for the task, the batch's reads stay unclaimed: the
    // walk's thread runs each when it needs it.
    auto* task = new (std::nothrow) Task(std::move(batch));
    if (task != nullptr) {
        queue_->Submit(task);
    }
}

bool ContentReaders::Reserve(std::int64_t bytes) noexcept {
    std::int64_t now = reserved_.load(std::memory_order_relaxed);
    do {
        if (now + bytes > kMaxBytes) {
            return false;
        }
    } while (!reserved_.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed));
    return true;
}

void ContentReaders::Run(Read& read) {
    if (read.claimed.exchange(true, std::memory_order_acq_rel)) {
        return;
    }
    ContentRead& result = read.result;
    if (stopping_.load(std::memory_order_relaxed)) {
        // The walk has ended: nobody takes this read any more.
        result.error = Common::Error(LINE_TAG, FILE_CANCELED);
        Finish(read);
        return;
    }
    // As the walk's thread does it: a look-up of the item, then its stream.
    std::unique_ptr<i_dir::iterator> entry(read.dir->GetIterator(read.item.get()));
    if (read.dir->Bad()) {
        read.dir->DiscardError();
    }
    if (entry != nullptr) {
        result.found = true;
        const file_off_t size = entry->Size();
        if (entry->Bad()) {
            entry->DiscardError();
        }
        result.size = size;
        if (before_read_) {
            before_read_(*entry);
        }
        content_recorder recorder(result, read.room, size, [this, &read](std::int64_t more) {
            if (!Reserve(more)) {
                return false;
            }
            read.room += more;
            return true;
        });
        Canceler canceler(cancel_);
        backup_file_params params;
        params.writer = &recorder;
        params.callback = &canceler;
        params.flags = flags_;
        params.held_warnings = &result.warnings;
        result.error = BackupFile(read.dir.get(), read.item.get(), params);
        result.overflowed = recorder.Overflowed();
        if (result.overflowed) {
            // Read again by the walk's thread: nothing of this try stays.
            result.chunks = {};
            result.blocks = {};
            result.bytes = {};
            result.warnings = {};
        }
    }
    entry.reset();
    Finish(read);
}

void ContentReaders::Finish(Read& read) {
    // The reader's own handles go on the thread that used them.
    read.item.reset();
    read.dir.reset();
    // No lock: a read the walk is not waiting for (most of them) costs no
    // wake-up and no contention with the other readers. The read stays alive
    // meanwhile: its task, or the walk in Settle, holds it.
    read.done.store(true, std::memory_order_release);
    read.done.notify_all();
}

ContentRead& ContentReaders::Settle(Read& read) {
    if (!read.handed) {
        // The reads gathered behind this one go to the pool before the walk
        // reads this one itself.
        HandOver();
    }
    Run(read);
    read.done.wait(false, std::memory_order_acquire);
    return read.result;
}

}  // namespace Archive
