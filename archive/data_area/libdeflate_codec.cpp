#include "archive/data_area/libdeflate_codec.h"

#include <libdeflate.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "archive/format/format.h"

namespace Archive {

namespace {

// The empty stored block of a sync flush: its three header bits (all zero),
// padding to a byte, then LEN 0 and NLEN 0xFFFF. At most one byte for the
// header and the padding, four for the lengths.
constexpr unsigned char kSyncLengths[] = {0x00, 0x00, 0xFF, 0xFF};
constexpr std::size_t kSyncTail = 1 + sizeof kSyncLengths;

class LibdeflateDeflater final : public SegmentDeflater {
  public:
    explicit LibdeflateDeflater(libdeflate_compressor* compressor) noexcept
        : compressor_(compressor) {}

    ~LibdeflateDeflater() override {
        libdeflate_free_compressor(compressor_);
        if (scan_ready_) {
            inflateEnd(&scan_);
        }
    }

    LibdeflateDeflater(const LibdeflateDeflater&) = delete;
    LibdeflateDeflater& operator=(const LibdeflateDeflater&) = delete;

    // The history is not used: libdeflate takes no dictionary.
    bool Begin(const unsigned char*, unsigned) override {
        pending_.clear();
        return true;
    }

    bool Deflate(const unsigned char* data, unsigned size, bool last, bool end,
                 DeflateOutput& output) override {
        if (size != 0) {
            // Only a caller that hands a segment over in pieces gets here
            // with pending bytes; the packers hand it over whole.
            if (!last || !pending_.empty()) {
                pending_.insert(pending_.end(), data, data + size);
            }
        }
        if (!last) {
            return true;
        }
        const unsigned char* input = data;
        std::size_t length = size;
        if (!pending_.empty()) {
            input = pending_.data();
            length = pending_.size();
        }
        static constexpr unsigned char kNothing = 0;
        if (length == 0) {
            input = &kNothing;
        }
        const std::size_t bound = libdeflate_deflate_compress_bound(compressor_, length);
        if (deflated_.size() < bound + kSyncTail) {
            deflated_.resize(bound + kSyncTail);
        }
        std::size_t written =
            libdeflate_deflate_compress(compressor_, input, length, deflated_.data(), bound);
        pending_.clear();
        if (written == 0 || (!end && !JoinToNext(written))) {
            return false;
        }
        return Give(written, output);
    }

  private:
    // Makes the complete stream of the first written bytes of deflated_ the
    // start of a longer one: clears the final-block bit of its last block and
    // appends a sync flush's empty stored block. zlib's inflate stops at the
    // end of each block when asked (Z_BLOCK); the next block's header starts
    // at the first bit it has not used, which data_type tells.
    bool JoinToNext(std::size_t& written) {
        if (!scan_ready_) {
            scan_ready_ = inflateInit2(&scan_, data_stream::kWindowBits) == Z_OK;
            if (!scan_ready_) {
                return false;
            }
        } else if (inflateReset(&scan_) != Z_OK) {
            return false;
        }
        if (scratch_.empty()) {
            scratch_.resize(data_stream::kHistorySize);
        }
        unsigned char* const stream = deflated_.data();
        scan_.next_in = stream;
        scan_.avail_in = static_cast<uInt>(written);
        std::size_t header = 0;  // byte and bit of the last block's header seen
        unsigned bit = 0;
        unsigned unused = 0;     // bits of the stream's last byte behind its end
        for (;;) {
            scan_.next_out = scratch_.data();
            scan_.avail_out = static_cast<uInt>(scratch_.size());
            const int result = inflate(&scan_, Z_BLOCK);
            if (result != Z_OK) {
                return false;  // the final block ends before this could see it
            }
            if ((scan_.data_type & 128) == 0) {
                continue;  // the scratch room ran out within a block
            }
            const std::size_t used = static_cast<std::size_t>(scan_.next_in - stream);
            unused = static_cast<unsigned>(scan_.data_type) & 7;
            if ((scan_.data_type & 64) != 0) {
                // The final block ended: it must end the bytes too.
                if (used != written) {
                    return false;
                }
                break;
            }
            header = unused != 0 ? used - 1 : used;
            bit = unused != 0 ? 8 - unused : 0;
            if (header >= written) {
                return false;
            }
        }
        const auto finalBit = static_cast<unsigned char>(1u << bit);
        if ((stream[header] & finalBit) == 0) {
            return false;
        }
        stream[header] = static_cast<unsigned char>(stream[header] & ~finalBit);
        if (unused != 0) {
            // The padding behind the end is zero, as the stored block's
            // header bits that start in it must be.
            stream[written - 1] &= static_cast<unsigned char>((1u << (8 - unused)) - 1);
        }
        if (unused < 3) {
            stream[written++] = 0;  // the header's bits that do not fit, and padding
        }
        std::memcpy(stream + written, kSyncLengths, sizeof kSyncLengths);
        written += sizeof kSyncLengths;
        return true;
    }

    bool Give(std::size_t written, DeflateOutput& output) {
        const unsigned char* from = deflated_.data();
        while (written != 0) {
            unsigned char* at = nullptr;
            unsigned room = 0;
            if (!output.Space(at, room) || room == 0) {
                return false;
            }
            const auto piece = static_cast<unsigned>(std::min<std::size_t>(room, written));
            std::memcpy(at, from, piece);
            output.Commit(piece);
            from += piece;
            written -= piece;
        }
        return true;
    }

    libdeflate_compressor* const compressor_;
    std::vector<unsigned char> pending_;   // a segment handed over in pieces
    std::vector<unsigned char> deflated_;  // the segment's deflated bytes
    std::vector<unsigned char> scratch_;   // where the scan's inflate writes
    z_stream scan_{};
    bool scan_ready_ = false;
};

}  // namespace

std::unique_ptr<SegmentDeflater> CreateLibdeflateDeflater(unsigned level) {
    if (level < 1 || level > 12) {
        return nullptr;
    }
    libdeflate_compressor* const compressor = libdeflate_alloc_compressor(static_cast<int>(level));
    if (compressor == nullptr) {
        return nullptr;
    }
    return std::make_unique<LibdeflateDeflater>(compressor);
}

}  // namespace Archive
