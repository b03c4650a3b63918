// A rio_file over bytes in memory: the one in-memory file of the tests, the
// benchmarks' helpers and the fuzz targets. It behaves as a local file does
// where the engine can tell: a seek below 0 fails (FILE_SEEK_ERROR) and
// leaves the position where it was, a read at or past the end gives 0 bytes,
// a write past the end fills the gap with zeros. Failures are injected: the
// next counted read or write fails with a chosen code, and a capacity makes
// writes (and truncations) beyond it come up short, as a full medium does;
// without one the file holds at most kMaxBytes, so that a write far past the
// end (a position taken from damaged input) fails instead of exhausting memory.
//
// The bytes are the file's own, or shared with their owner (a directory in
// memory, tests/support/memory_tree.h), which then sees every write.
// Subclasses add requests (volume bounds, filler) through IOCTL.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "file/file.h"

namespace file_test {

class memory_file : public rio_file {
  public:
    static constexpr std::size_t kMaxBytes = std::size_t{1} << 30;

    explicit memory_file(std::string bytes = {}, std::size_t capacity = kMaxBytes)
        : bytes_(std::make_shared<std::string>(std::move(bytes))),
          capacity_(std::min(capacity, kMaxBytes)) {}
    // Bytes that the file's owner keeps too (not null).
    struct shared_bytes {
        explicit shared_bytes(std::shared_ptr<std::string> shared) : bytes(std::move(shared)) {}
        std::shared_ptr<std::string> bytes;
    };
    explicit memory_file(shared_bytes shared, std::size_t capacity = kMaxBytes)
        : bytes_(std::move(shared.bytes)), capacity_(std::min(capacity, kMaxBytes)) {}

    using i_file::Read;
    using o_file::Write;

    void Read(void* buffer, unsigned size, unsigned& got) override {
        got = 0;
        if (Bad()) {
            return;
        }
        if (fail_next_ != 0) {
            SetError(LINE_TAG, std::exchange(fail_next_, 0));
            return;
        }
        const std::string& bytes = *bytes_;
        if (position_ >= bytes.size()) {
            return;
        }
        got = static_cast<unsigned>(std::min<std::size_t>(size, bytes.size() - position_));
        std::memcpy(buffer, bytes.data() + position_, got);
        position_ += got;
    }
    void Write(const void* data, unsigned size, unsigned& put) override {
        put = 0;
        if (Bad()) {
            return;
        }
        if (fail_next_ != 0) {
            SetError(LINE_TAG, std::exchange(fail_next_, 0));
            return;
        }
        const std::size_t room = capacity_ > position_ ? capacity_ - position_ : 0;
        put = static_cast<unsigned>(std::min<std::size_t>(size, room));
        if (put == 0) {
            return;
        }
        std::string& bytes = *bytes_;
        if (bytes.size() < position_ + put) {
            bytes.resize(position_ + put);
        }
        std::memcpy(bytes.data() + position_, data, put);
        position_ += put;
    }
    file_off_t Seek(file_off_t position) override {
        if (position < 0) {
            SetError(LINE_TAG, FILE_SEEK_ERROR);
            return 0;
        }
        position_ = static_cast<std::size_t>(position);
        return position;
    }
    file_off_t SeekRel(file_off_t offset) override {
        file_off_t target = 0;
        if (__builtin_add_overflow(static_cast<file_off_t>(position_), offset, &target)) {
            SetError(LINE_TAG, FILE_SEEK_ERROR);
            return 0;
        }
        return Seek(target);
    }
    file_off_t SeekEnd(file_off_t offset) override {
        file_off_t target = 0;
        if (__builtin_add_overflow(static_cast<file_off_t>(bytes_->size()), offset, &target)) {
            SetError(LINE_TAG, FILE_SEEK_ERROR);
            return 0;
        }
        return Seek(target);
    }
    void Truncate(file_off_t length) override {
        if (Bad()) {
            return;
        }
        if (length < 0 || static_cast<std::size_t>(length) > capacity_) {
            SetError(LINE_TAG, FILE_WRITE_ERROR);
            return;
        }
        bytes_->resize(static_cast<std::size_t>(length));
    }

    void FailNext(unsigned code) { fail_next_ = code; }
    const std::string& Bytes() const { return *bytes_; }
    std::size_t Position() const { return position_; }

  private:
    std::shared_ptr<std::string> bytes_;
    std::size_t capacity_;
    std::size_t position_ = 0;
    unsigned fail_next_ = 0;
};

}  // namespace file_test
