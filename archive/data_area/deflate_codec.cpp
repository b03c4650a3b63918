#include "archive/data_area/deflate_codec.h"

#include <zlib.h>

#include "archive/format/format.h"

#ifdef QVA_HAVE_ISAL
#include "archive/data_area/isal_codec.h"
#endif
#ifdef QVA_HAVE_LIBDEFLATE
#include "archive/data_area/libdeflate_codec.h"
#endif

namespace Archive {

namespace {

constexpr unsigned kMaxLevel = 9;

class ZlibDeflater final : public SegmentDeflater {
  public:
    ~ZlibDeflater() override {
        if (ready_) {
            deflateEnd(&stream_);
        }
    }

    bool Init(unsigned level) {
        ready_ =
            deflateInit2(&stream_, static_cast<int>(level), Z_DEFLATED, data_stream::kWindowBits,
                         data_stream::kMemLevel, Z_DEFAULT_STRATEGY) == Z_OK;
        return ready_;
    }

    bool Begin(const unsigned char* history, unsigned size) override {
        return deflateReset(&stream_) == Z_OK &&
               (size == 0 ||
                deflateSetDictionary(&stream_, history, static_cast<uInt>(size)) == Z_OK);
    }

    bool Deflate(const unsigned char* data, unsigned size, bool last, bool end,
                 DeflateOutput& output) override {
        stream_.next_in = const_cast<Bytef*>(data);
        stream_.avail_in = size;
        const int flush = !last ? Z_NO_FLUSH : end ? Z_FINISH : Z_SYNC_FLUSH;
        for (;;) {
            unsigned char* at = nullptr;
            unsigned room = 0;
            if (!output.Space(at, room)) {
                return false;
            }
            stream_.next_out = at;
            stream_.avail_out = room;
            if (deflate(&stream_, flush) == Z_STREAM_ERROR) {
                return false;
            }
            output.Commit(room - stream_.avail_out);
            // Room left over: all input taken and the flush, if any, complete.
            if (stream_.avail_out != 0) {
                return true;
            }
        }
    }

  private:
    z_stream stream_{};
    bool ready_ = false;
};

class ZlibInflater final : public Inflater {
  public:
    ~ZlibInflater() override {
        if (ready_) {
            inflateEnd(&stream_);
        }
    }

    bool Reset() override {
        if (ready_) {
            return inflateReset(&stream_) == Z_OK;
        }
        ready_ = inflateInit2(&stream_, data_stream::kWindowBits) == Z_OK;
        return ready_;
    }

    Result Inflate(const unsigned char* input, unsigned size, unsigned char* output, unsigned room,
                   unsigned& taken, unsigned& produced) override {
        stream_.next_in = const_cast<Bytef*>(input);
        stream_.avail_in = size;
        stream_.next_out = output;
        stream_.avail_out = room;
        const int result = inflate(&stream_, Z_NO_FLUSH);
        taken = size - stream_.avail_in;
        produced = room - stream_.avail_out;
        if (result == Z_STREAM_END) {
            return kEnd;
        }
        // Z_BUF_ERROR only says that no progress was possible.
        return result == Z_OK || result == Z_BUF_ERROR ? kMore : kError;
    }

    unsigned Unused() const override { return 0; }

  private:
    z_stream stream_{};
    bool ready_ = false;
};

}  // namespace

bool HaveIsal() noexcept {
#ifdef QVA_HAVE_ISAL
    return true;
#else
    return false;
#endif
}

#ifdef QVA_HAVE_ISAL
namespace {

// ISA-L's level for a zlib level where Codec::Best takes ISA-L, -1 elsewhere.
// On the data sets of bench/README.md ISA-L's level 2 is several times faster
// than zlib's level 1 and its output within 1 % of zlib's size (smaller on
// text); its level 3 stands in for zlib's 2 and 3 the same way, within 2 %.
// From zlib's level 4 on, ISA-L's output is more than 2 % larger; level 0 is
// zlib's stored blocks.
int IsalLevelFor(unsigned level) {
    switch (level) {
        case 1:
            return 2;
        case 2:
        case 3:
            return 3;
        default:
            return -1;
    }
}

}  // namespace
#endif

bool HaveLibdeflate() noexcept {
#ifdef QVA_HAVE_LIBDEFLATE
    return true;
#else
    return false;
#endif
}

Codec DeflateCodecFor(unsigned level, Codec codec) {
    if (codec == Codec::Best) {
#ifdef QVA_HAVE_ISAL
        if (IsalLevelFor(level) >= 0) {
            return Codec::Isal;
        }
#endif
        // At level 9 zlib is the slowest part of a backup by far; libdeflate
        // deflates the sets of bench/README.md 2.1 to 2.6 times faster, to
        // within 0.3 % of zlib's size or smaller.
        return level == kMaxLevel && HaveLibdeflate() ? Codec::Libdeflate : Codec::Zlib;
    }
    if ((codec == Codec::Isal && !HaveIsal()) || (codec == Codec::Libdeflate && !HaveLibdeflate())) {
        return Codec::Zlib;
    }
    return codec;
}

std::unique_ptr<SegmentDeflater> CreateSegmentDeflater(unsigned level, Codec codec) {
    if (level > kMaxLevel) {
        return nullptr;
    }
    switch (DeflateCodecFor(level, codec)) {
#ifdef QVA_HAVE_ISAL
        case Codec::Isal: {
            const int isalLevel = IsalLevelFor(level);
            // Asked for ISA-L at a level it does not stand in for: its nearest.
            return CreateIsalDeflater(isalLevel >= 0 ? static_cast<unsigned>(isalLevel)
                                                     : (level > 3 ? 3u : level));
        }
#endif
#ifdef QVA_HAVE_LIBDEFLATE
        case Codec::Libdeflate:
            // libdeflate has no stored-only level 0; zlib writes that.
            if (level != 0) {
                return CreateLibdeflateDeflater(level);
            }
            break;
#endif
        default:
            break;
    }
    auto deflater = std::make_unique<ZlibDeflater>();
    if (!deflater->Init(level)) {
        return nullptr;
    }
    return deflater;
}

std::uint32_t Crc32(std::uint32_t crc, const unsigned char* data, std::size_t size) {
#ifdef QVA_HAVE_ISAL
    return IsalCrc32(crc, data, size);
#else
    return static_cast<std::uint32_t>(crc32_z(crc, data, size));
#endif
}

std::unique_ptr<Inflater> CreateInflater(Codec codec) {
    std::unique_ptr<Inflater> inflater;
#ifdef QVA_HAVE_ISAL
    if (codec != Codec::Zlib) {
        inflater = CreateIsalInflater();
    }
#else
    (void)codec;
#endif
    if (inflater == nullptr) {
        inflater = std::make_unique<ZlibInflater>();
    }
    if (!inflater->Reset()) {
        return nullptr;
    }
    return inflater;
}

}  // namespace Archive
