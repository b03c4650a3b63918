/*
 * Turns the blocks of one chunk into deflate output followed by a CRC-32. Write gathers bytes in
 * segment_ and passes a full segment on only when more bytes follow; PassFullSegment deflates it
 * here or queues it for the segment threads, whose results Drain collects in order. Both ways end
 * in TargetOutput, which fills blocks of the target. Close handles the last segment, then flushes
 * the output, writes the check value and closes the target, in that order. The first error stays,
 * and later output is dropped.
 */
#include "archive/stream2x/old_stream_body_writer.h"

#include <algorithm>
#include <cstring>

#include "archive/data_area/deflate_codec.h"
#include "archive/data_area/ordered_segments.h"
#include "archive/format/format.h"
#include "common/assert.h"

namespace Archive {

// Deflate output straight into blocks drawn from the target, each written
// once it is full (or at Finish).
class FileWriter2::TargetOutput final : public DeflateOutput {
  public:
    explicit TargetOutput(FileWriter2& owner) : owner_(owner) {}

    bool Space(unsigned char*& at, unsigned& room) override {
        // While a block is being filled its length is its capacity. A full one is written first,
        // and the error check comes after that, because Finish may bring in a failure of the
        // target.
        if (pending_ != nullptr && filled_ == pending_->GetLength()) {
            Finish();
        }
        if (!owner_.Good()) {
            return false;
        }
        if (pending_ == nullptr) {
            pending_ = owner_.target_->CreateRawData(blocks::kDefaultBlockRequest);
            if (pending_ == nullptr) {
                owner_.SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
                return false;
            }
            filled_ = 0;
        }
        at = static_cast<unsigned char*>(pending_->GetData()) + filled_;
        room = pending_->GetLength() - filled_;
        return true;
    }

    // At most the room that the last Space call returned may be committed.
    void Commit(unsigned written) override { filled_ += written; }

    // Copies bytes through the blocks.
    void Put(const unsigned char* data, std::size_t size) {
        while (size != 0) {
            unsigned char* at = nullptr;
            unsigned room = 0;
            // The rest is dropped on failure; the reason stands in the owner, as there is no
            // return value.
            if (!Space(at, room)) {
                return;
            }
            const unsigned piece = static_cast<unsigned>(std::min<std::size_t>(room, size));
            std::memcpy(at, data, piece);
            Commit(piece);
            data += piece;
            size -= piece;
        }
    }

    // Writes the block being filled, if it holds anything.
    void Finish() {
        if (pending_ == nullptr) {
            return;
        }
        // An untouched block is discarded, not written, for the reason given in WriteCheckSum.
        if (filled_ == 0) {
            pending_.reset();
            return;
        }
        // Shrinks the length from capacity to the bytes used. The move then leaves pending_ null,
        // which makes the next Space draw a new block.
        pending_->SetLength(filled_);
        owner_.target_->Write(std::move(pending_));
        owner_.TakeTargetError();
    }

  private:
    FileWriter2& owner_;
    std::unique_ptr<raw_data> pending_;
    unsigned filled_ = 0;
};

Codec FileWriter2::CodecFor(unsigned level) {
    return level == 1 || level == 9 ? DeflateCodecFor(level, Codec::Best) : Codec::Zlib;
}

std::size_t FileWriter2::InlineShare(unsigned level) {
    // Comes first, so level 9 gets no share although its codec may not be zlib. Below that the
    // codec found decides: 64 * 0x20000 is 8 MiB and 16 * 0x20000 is 2 MiB.
    if (level > 3) {
        return 0;
    }
    return CodecFor(level) != Codec::Zlib ? std::size_t{64} * kSegmentSize
                                          : std::size_t{16} * kSegmentSize;
}

FileWriter2::FileWriter2(FileWriter* target, BufferUsurer* budget, unsigned level, unsigned threads)
    : level_(level),
      threads_(std::max(threads, 1u)),
      inline_size_(InlineShare(level)),
      target_(target),
      budget_(budget),
      deflater_(CreateSegmentDeflater(level, CodecFor(level))),
      output_(std::make_unique<TargetOutput>(*this)) {
    QVA_ASSERT(target != nullptr);
    if (deflater_ == nullptr || !deflater_->Begin(nullptr, 0)) {
        SetError(LINE_TAG, FILE_CREATE_ERROR);
    }
}

// Defined here because the unique_ptr members need complete types to delete, and TargetOutput is
// complete only in this file.
FileWriter2::~FileWriter2() = default;

void FileWriter2::Write(std::unique_ptr<raw_data> block) {
    if (block == nullptr) {
        return;
    }
    if (block->GetLength() != 0 && Good() && !closed_) {
        const auto* data = static_cast<const unsigned char*>(block->GetData());
        std::size_t size = block->GetLength();
        check_ = Crc32(check_, data, block->GetLength());
        while (size != 0 && Good()) {
            // Tested before adding, so a full segment waits until another byte arrives and Close
            // still holds the end of the chunk. A single block of 300,000 bytes passes two
            // segments of 131,072 and leaves 37,856 in segment_.
            if (segment_.size() == kSegmentSize) {
                PassFullSegment();
            }
            const std::size_t piece = std::min<std::size_t>(size, kSegmentSize - segment_.size());
            segment_.insert(segment_.end(), data, data + piece);
            data += piece;
            size -= piece;
        }
    }
    // Reached for dropped blocks too, so that an error does not keep them from the budget.
    budget_->Debit(std::move(block));
}

file_error FileWriter2::Close() {
    if (!closed_) {
        closed_ = true;
        if (segments_ != nullptr) {
            if (Good()) {
                segments_->Add(std::move(segment_), history_.data(), history_.size(), true);
            }
            // Runs in the error state as well, so that no segment is left pending.
            Drain(0);
        } else if (Good()) {
            // An empty chunk also comes this way, with an empty segment_, so its stream is still
            // ended.
            DeflateHere(true, true);
        }
        output_->Finish();
        WriteCheckSum();
        const file_error closed = target_->Close();
        if (Good() && closed.Code() != 0) {
            SetError(closed);
        }
    }
    return CurrentError();
}

void FileWriter2::PassFullSegment() {
    if (threads_ == 1 || level_ == 0) {
        // libdeflate deflates only whole buffers: without a flush it would
        // hold the whole chunk before deflating any of it.
        DeflateHere(CodecFor(level_) == Codec::Libdeflate, false);
        return;
    }
    // The next segment's history: the last bytes of this one.
    auto tail = [this] {
        return std::vector<unsigned char>(segment_.end() - data_stream::kHistorySize,
                                          segment_.end());
    };
    if (segments_ == nullptr && deflated_here_ < inline_size_) {
        // At level 2 on zlib the first 15 segments stay below 2 MiB; the 16th reaches it and is
        // the one that hands over.
        deflated_here_ += segment_.size();
        // This thread's share ends with a sync flush; the threads go on
        // from its last bytes.
        const bool handOver = deflated_here_ >= inline_size_;
        if (handOver) {
            history_ = tail();
            segments_ = std::make_unique<OrderedSegments>(level_, threads_, CodecFor(level_));
        }
        DeflateHere(handOver, false);
        return;
    }
    if (segments_ == nullptr) {
        segments_ = std::make_unique<OrderedSegments>(level_, threads_, CodecFor(level_));
    }
    // Taken before the move empties segment_. Add still needs the old history_, the bytes before
    // this segment, so the replacement comes after it.
    std::vector<unsigned char> history = tail();
    segments_->Add(std::move(segment_), history_.data(), history_.size(), false);
    history_ = std::move(history);
    segment_.clear();
    segment_.reserve(kSegmentSize);
    // At most one segment a thread waits deflated or in deflate.
    Drain(threads_);
}

void FileWriter2::DeflateHere(bool last, bool end) {
    // No deflater: its failure was reported once and taken (GetError clears it).
    if (deflater_ == nullptr) {
        SetError(LINE_TAG, FILE_CREATE_ERROR);
        segment_.clear();
        return;
    }
    // Deflate can fail because Space did; the Good test then keeps the target's own error.
    if (!deflater_->Deflate(segment_.data(), static_cast<unsigned>(segment_.size()), last, end,
                            *output_) &&
        Good()) {
        SetError(LINE_TAG, FILE_CREATE_ERROR);
    }
    segment_.clear();
}

void FileWriter2::Drain(std::size_t keep) {
    // Waits only while more than keep are pending, then takes just what is ready. With keep 4 and
    // 6 pending it waits for two. In error it still takes outputs but discards them.
    while (segments_->Pending() > keep || (segments_->Pending() != 0 && segments_->OldestReady())) {
        std::vector<unsigned char> output;
        if (!segments_->TakeOldest(output) && Good()) {
            SetError(LINE_TAG, FILE_CREATE_ERROR);
        }
        if (Good()) {
            output_->Put(output.data(), output.size());
        }
    }
}

void FileWriter2::WriteCheckSum() {
    unsigned char value[old_stream::kCheckValueSize];
    for (unsigned i = 0; i < sizeof value; ++i) {
        // Lowest byte first: 0x11223344 is stored as 44 33 22 11.
        value[i] = static_cast<unsigned char>(check_ >> (8 * i));
    }
    std::unique_ptr<raw_data> block = target_->CreateRawDataCopy(value, sizeof value);
    if (block == nullptr) {
        // An empty block would end the chunk's bytes without their check value.
        TakeTargetError();
        if (Good()) {
            SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
        }
        return;
    }
    target_->Write(std::move(block));
    TakeTargetError();
}

void FileWriter2::TakeTargetError() {
    if (target_->Bad()) {
        const file_error error = target_->GetError();
        if (Good()) {
            SetError(error);
        }
    }
}

}  // namespace Archive
