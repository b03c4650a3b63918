#include "file/data_pipe.h"

#include <algorithm>
#include <cstring>

namespace {

DataPipe::OpType Other(DataPipe::OpType type) {
    return type == DataPipe::Read ? DataPipe::Write : DataPipe::Read;
}

}  // namespace

void DataPipe::Release(request& pending) {
    pending_ = nullptr;
    pending.met = true;
    met_.notify_all();
}

bool DataPipe::Op(OpType type, void* buffer, unsigned size, unsigned& done) {
    done = 0;
    std::unique_lock<std::mutex> lock(lock_);
    if (finished_[type] || finished_[Other(type)]) {
        return false;
    }
    auto* at = static_cast<unsigned char*>(buffer);
    unsigned left = size;
    if (pending_ != nullptr) {
        // The other side waits: it cannot be this side, whose only thread is here.
        request& other = *pending_;
        if (!other.active) {
            Release(other);
            return false;
        }
        const unsigned n = std::min(left, other.remaining);
        if (type == Write) {
            std::memcpy(other.position, at, n);
        } else {
            std::memcpy(at, other.position, n);
        }
        other.position += n;
        other.remaining -= n;
        at += n;
        left -= n;
        if (other.remaining == 0) {
            Release(other);
        }
        if (left == 0) {
            done = size;
            return true;
        }
    }
    if (size == 0) {
        return true;
    }
    request mine{at, left, true};
    pending_ = &mine;
    met_.wait(lock, [&mine] { return mine.met; });
    done = size - mine.remaining;
    return mine.active;
}

void DataPipe::Completed(OpType type) {
    std::unique_lock<std::mutex> lock(lock_);
    // Nobody is left to meet the end of a unit of a finished stream.
    if (finished_[type] || finished_[Other(type)]) {
        return;
    }
    if (pending_ != nullptr) {
        pending_->active = false;
        Release(*pending_);
        return;
    }
    request mine{nullptr, 0, false};
    pending_ = &mine;
    met_.wait(lock, [&mine] { return mine.met; });
}

void DataPipe::Finish(OpType type) {
    std::lock_guard<std::mutex> lock(lock_);
    finished_[type] = true;
    if (pending_ != nullptr) {
        pending_->active = false;
        Release(*pending_);
    }
}

void DataPipe::Abort() {
    std::lock_guard<std::mutex> lock(lock_);
    aborted_ = true;
    finished_[Write] = true;
    if (pending_ != nullptr) {
        pending_->active = false;
        Release(*pending_);
    }
}

bool DataPipe::Aborted() const {
    std::lock_guard<std::mutex> lock(lock_);
    return aborted_;
}

bool DataPipe::Finished(OpType type) const {
    std::lock_guard<std::mutex> lock(lock_);
    return finished_[type];
}
