// A rio_file over bytes in memory, for the tests of the interfaces' own rules.
// Failures are injected: the next counted read or write fails with a chosen code.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "file/file.h"

namespace file_test {

class memory_file : public rio_file {
  public:
    explicit memory_file(std::string bytes = {}, std::size_t capacity = std::string::npos)
        : bytes_(std::move(bytes)), capacity_(capacity) {}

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
        const std::size_t left = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
        got = static_cast<unsigned>(std::min<std::size_t>(size, left));
        std::memcpy(buffer, bytes_.data() + position_, got);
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
        if (bytes_.size() < position_ + put) {
            bytes_.resize(position_ + put);
        }
        std::memcpy(bytes_.data() + position_, data, put);
        position_ += put;
    }
    file_off_t Seek(file_off_t position) override {
        position_ = static_cast<std::size_t>(position);
        return position;
    }
    file_off_t SeekRel(file_off_t offset) override {
        return Seek(static_cast<file_off_t>(position_) + offset);
    }
    file_off_t SeekEnd(file_off_t offset) override {
        return Seek(static_cast<file_off_t>(bytes_.size()) + offset);
    }
    void Truncate(file_off_t length) override { bytes_.resize(static_cast<std::size_t>(length)); }

    void FailNext(unsigned code) { fail_next_ = code; }
    const std::string& Bytes() const { return bytes_; }
    std::size_t Position() const { return position_; }

  private:
    std::string bytes_;
    std::size_t capacity_;
    std::size_t position_ = 0;
    unsigned fail_next_ = 0;
};

}  // namespace file_test
