/*
 * Serves reads of unpacked bytes out of one sliding window. UnpackDataFromPos has AdjustWithPos
 * move the window, then points the caller into it at the adjusted position. The window's place is
 * its start plus its length, and consumed_ counts the packed bytes used since the stream began, so
 * the two must advance together. Restart resets both for a new stream, whose bytes then come whole
 * from the supply or step by step from the inflater.
 */
#include "archive/data_area/unpacker.h"

#include <algorithm>
#include <utility>

#include "common/assert.h"

namespace Archive {

Unpacker::Unpacker(CachedFile* source, Codec codec)
    : Unpacker(source, [codec] { return CreateInflater(codec); }) {}

Unpacker::Unpacker(CachedFile* source, InflaterMaker makeInflater)
    : source_(source),
      make_inflater_(std::move(makeInflater)),
      window_(new unsigned char[data_pipeline::kUnpackWindow]),
      view_(window_.get()) {
    QVA_ASSERT(source != nullptr);
}

Unpacker::~Unpacker() = default;

// An empty window holds nothing, because the last test needs a difference below zero length.
bool Unpacker::Holds(const ComplexOffset& pos) const noexcept {
    return pos.ZStreamOffset == window_start_.ZStreamOffset &&
           pos.UnpackedOffset >= window_start_.UnpackedOffset &&
           pos.UnpackedOffset - window_start_.UnpackedOffset < window_length_;
}

// The inflater is only marked stale here and is reset when next needed, so a stream that the
// supply serves costs no reset. Dropping served_ may free the bytes view_ points at, hence the
// return to window_.
void Unpacker::Restart(std::int64_t stream) {
    window_start_ = ComplexOffset(stream, 0);
    window_length_ = 0;
    consumed_ = 0;
    ended_ = false;
    asked_ = false;
    served_.reset();
    view_ = window_.get();
    InvalidateZStream();
}

bool Unpacker::TakeFromSupply() {
    asked_ = true;
    if (supply_ == nullptr) {
        return false;
    }
    served_ = supply_->Take(window_start_.ZStreamOffset);
    if (served_ == nullptr) {
        return false;
    }
    view_ = served_->bytes.get();
    window_length_ = served_->size;
    consumed_ = served_->packed;
    ended_ = true;
    return true;
}

bool Unpacker::TryToInitZStream() {
    if (inflater_ == nullptr) {
        inflater_ = make_inflater_();
    } else if (!inflater_->Reset()) {
        inflater_.reset();
    }
    if (inflater_ == nullptr) {
        SetError(LINE_TAG, FILE_CREATE_ERROR);
        return false;
    }
    ready_ = true;
    return true;
}

void Unpacker::UnpackDataFromPos(ComplexOffset& pos, const unsigned char*& data, unsigned size,
                                 unsigned& got) {
    got = 0;
    if (size == 0) {
        return;
    }
    AdjustWithPos(pos);
    if (!Holds(pos)) {
        return;
    }
    // Holds has bounded the difference, so the cast loses nothing. With a window of 1000 bytes
    // from 5000, a request for 4096 at 5300 gives offset 300 and got 700.
    const auto offset = static_cast<unsigned>(pos.UnpackedOffset - window_start_.UnpackedOffset);
    data = view_ + offset;
    got = std::min(size, window_length_ - offset);
}

void Unpacker::AdjustWithPos(ComplexOffset& pos) {
    if (pos < window_start_ || pos.ZStreamOffset > window_start_.ZStreamOffset) {
        Restart(pos.ZStreamOffset);
    }
    // Nothing lies before a stream's first byte.
    if (pos.UnpackedOffset < 0) {
        return;
    }
    while (Good() && !Holds(pos)) {
        if (ended_) {
            // The next stream begins at the first byte the inflater left.
            std::int64_t next = 0;
            if (__builtin_add_overflow(window_start_.ZStreamOffset, consumed_, &next)) {
                return;
            }
            pos.ZStreamOffset = next;
            // The position lies at or past the window's end here, so the result is not negative.
            // If the stream at 100 used 40 packed bytes and unpacked to 500, offset 620 becomes
            // offset 120 in the stream at 140.
            pos.UnpackedOffset -= window_start_.UnpackedOffset + window_length_;
            Restart(next);
            continue;
        }
        if (!asked_ && window_length_ == 0 && consumed_ == 0 && TakeFromSupply()) {
            continue;
        }
        if (!ready_ && !TryToInitZStream()) {
            return;
        }
        std::int64_t at = 0;
        if (__builtin_add_overflow(window_start_.ZStreamOffset, consumed_, &at)) {
            return;
        }
        unsigned available = 0;
        const unsigned char* input = source_->Read(at, available);
        if (source_->Bad()) {
            SetError(source_->GetError());
            return;
        }
        // Out of input, the inflater is asked once more while its last step
        // gave anything (archive/data_area/deflate_codec.h): it may still hold output.
        if (available == 0 && window_length_ == 0) {
            return;  // the input ends here
        }
        unsigned taken = 0;
        unsigned produced = 0;
        const Inflater::Result result = inflater_->Inflate(
            input, available, window_.get(), data_pipeline::kUnpackWindow, taken, produced);
        if (result == Inflater::kError) {
            SetError(LINE_TAG, FILE_CORRUPTED);
            // An inflater that failed cannot go on: the next call starts the
            // stream over and meets the same damage.
            Restart(window_start_.ZStreamOffset);
            return;
        }
        consumed_ += taken;
        // Adds the old window's length, so it must precede the assignment of the new one.
        window_start_.UnpackedOffset += window_length_;
        window_length_ = produced;
        if (result == Inflater::kEnd) {
            ended_ = true;
            // Input taken past the stream's end is given back, so that consumed_ leads exactly to
            // the next stream.
            consumed_ -= inflater_->Unused();
            InvalidateZStream();
        } else if (taken == 0 && produced == 0) {
            // Another pass would repeat the same step forever.
            return;  // the inflater cannot go on with what the input holds
        }
    }
}

}  // namespace Archive
