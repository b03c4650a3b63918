#include "archive/data_area/isal_codec.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <memory>

#include "archive/format/format.h"

namespace Archive {

namespace {

std::size_t LevelBufferSize(unsigned level) {
    switch (level) {
        case 1:
            return ISAL_DEF_LVL1_DEFAULT;
        case 2:
            return ISAL_DEF_LVL2_DEFAULT;
        case 3:
            return ISAL_DEF_LVL3_DEFAULT;
        default:
            return 0;
    }
}

class IsalDeflater final : public SegmentDeflater {
  public:
    // The level buffer (about 330 KiB at level 2) is left as allocated: the
    // deflater sets up the parts it reads when a stream begins, and clearing
    // it would fault in every page of it for each deflater made.
    explicit IsalDeflater(unsigned level) {
        const std::size_t size = LevelBufferSize(level);
        if (size != 0) {
            level_buffer_ = std::make_unique_for_overwrite<unsigned char[]>(size);
        }
        isal_deflate_init(&stream_);
        stream_.level = level;
        stream_.level_buf = level_buffer_.get();
        stream_.level_buf_size = static_cast<std::uint32_t>(size);
        stream_.gzip_flag = IGZIP_DEFLATE;
    }

    bool Begin(const unsigned char* history, unsigned size) override {
        isal_deflate_reset(&stream_);
        return size == 0 || isal_deflate_set_dict(&stream_, const_cast<unsigned char*>(history),
                                                  size) == COMP_OK;
    }

    bool Deflate(const unsigned char* data, unsigned size, bool last, bool end,
                 DeflateOutput& output) override {
        stream_.next_in = const_cast<unsigned char*>(data);
        stream_.avail_in = size;
        stream_.end_of_stream = last && end ? 1 : 0;
        stream_.flush = last && !end ? SYNC_FLUSH : NO_FLUSH;
        for (;;) {
            unsigned char* at = nullptr;
            unsigned room = 0;
            if (!output.Space(at, room)) {
                return false;
            }
            stream_.next_out = at;
            stream_.avail_out = room;
            if (isal_deflate(&stream_) != COMP_OK) {
                return false;
            }
            output.Commit(room - stream_.avail_out);
            if (stream_.avail_in != 0 || stream_.avail_out == 0) {
                continue;  // more to take, or more to give out
            }
            // With room left over, the call did all it could; the end of the
            // stream is written once the state says so.
            if (!stream_.end_of_stream || stream_.internal_state.state == ZSTATE_END) {
                return true;
            }
        }
    }

  private:
    isal_zstream stream_{};
    std::unique_ptr<unsigned char[]> level_buffer_;
};

class IsalInflater final : public Inflater {
  public:
    IsalInflater() { (void)Reset(); }

    bool Reset() override {
        isal_inflate_init(&state_);
        state_.crc_flag = ISAL_DEFLATE;
        return true;
    }

    Result Inflate(const unsigned char* input, unsigned size, unsigned char* output, unsigned room,
                   unsigned& taken, unsigned& produced) override {
        state_.next_in = const_cast<unsigned char*>(input);
        state_.avail_in = size;
        state_.next_out = output;
        state_.avail_out = room;
        const int result = isal_inflate(&state_);
        taken = size - state_.avail_in;
        produced = room - state_.avail_out;
        if (result < 0) {
            return kError;
        }
        return state_.block_state == ISAL_BLOCK_FINISH ? kEnd : kMore;
    }

    // Whole bytes still in the bit buffer at the end belong to what follows.
    unsigned Unused() const override { return static_cast<unsigned>(state_.read_in_length) / 8; }

  private:
    inflate_state state_{};
};

}  // namespace

std::uint32_t IsalCrc32(std::uint32_t crc, const unsigned char* data, std::size_t size) {
    return crc32_gzip_refl(crc, data, size);
}

std::unique_ptr<SegmentDeflater> CreateIsalDeflater(unsigned isalLevel) {
    if (isalLevel > ISAL_DEF_MAX_LEVEL) {
        return nullptr;
    }
    return std::make_unique<IsalDeflater>(isalLevel);
}

std::unique_ptr<Inflater> CreateIsalInflater() {
    return std::make_unique<IsalInflater>();
}

}  // namespace Archive
