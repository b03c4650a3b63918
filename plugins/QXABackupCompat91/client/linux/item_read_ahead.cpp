/*
 * Reads a file ahead on its own thread and hands the bytes out in order through Read. Run fills
 * pieces and queues them until kPieces wait; Read copies from the front piece and gives emptied
 * buffers back for reuse. The mutex guards the queue, the spare buffers and the end state, with
 * room_ waking the thread and ready_ waking the reader.
 */
#include "plugins/QXABackupCompat91/client/linux/item_read_ahead.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace QXA::Jqr91 {

// The thread starts reading at once, so from here on the file's position belongs to it.
ItemReadAhead::ItemReadAhead(i_file& file) : file_(file), thread_([this] { Run(); }) {}

ItemReadAhead::~ItemReadAhead() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex, or the thread could test stop_, miss the notice and then wait
        // forever.
        stop_ = true;
    }
    room_.notify_all();
    thread_.join();
}

void ItemReadAhead::Run() {
    for (;;) {
        std::unique_ptr<unsigned char[]> bytes;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            room_.wait(lock, [&] { return stop_ || pieces_.size() < kPieces; });
            if (stop_) {
                return;
            }
            if (!spare_.empty()) {
                bytes = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        if (bytes == nullptr) {
            bytes.reset(new (std::nothrow) unsigned char[kPieceBytes]);
        }
        unsigned got = 0;
        file_error failure;
        bool end = false;
        if (bytes == nullptr) {
            failure = file_error(LINE_TAG, FILE_OUT_OF_MEMORY);
            end = true;
        } else {
            // Read without the lock, so a slow file does not keep Read from taking pieces already
            // queued.
            file_.Read(bytes.get(), kPieceBytes, got);
            if (file_.Bad()) {
                failure = file_.GetError();
                end = true;
            } else if (got == 0) {
                end = true;
            }
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Bytes that came along with an error are still queued, and Read reports the failure
            // only after handing them out.
            if (got != 0) {
                pieces_.push_back(Piece{std::move(bytes), got, 0});
            }
            if (end) {
                ended_ = true;
                failure_ = failure;
            }
        }
        ready_.notify_one();
        if (end) {
            return;
        }
    }
}

void ItemReadAhead::Read(void* buffer, unsigned size, unsigned& got) {
    got = 0;
    if (Bad()) {
        return;
    }
    auto* out = static_cast<unsigned char*>(buffer);
    std::unique_lock<std::mutex> lock(mutex_);
    while (got < size) {
        ready_.wait(lock, [&] { return !pieces_.empty() || ended_; });
        if (pieces_.empty()) {
            // At a plain end of file no error is set; the caller sees got smaller than size.
            if (failure_.Code() != 0) {
                SetError(failure_);
            }
            return;
        }
        Piece& front = pieces_.front();
        const unsigned step = std::min(size - got, front.size - front.used);
        std::memcpy(out + got, front.bytes.get() + front.used, step);
        front.used += step;
        got += step;
        if (front.used == front.size) {
            spare_.push_back(std::move(front.bytes));
            pieces_.pop_front();
            room_.notify_one();
        }
    }
}

}  // namespace QXA::Jqr91
