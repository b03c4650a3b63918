/*
 * Stores and searches a bounded array of bits. Init is the one place that allocates, and copying
 * goes through it. Writes check the bound and throw, while reads clip to it, which also keeps them
 * off the null storage of an empty bitmap. Counting and searching go bit by bit to a byte
 * boundary, then by whole bytes, then bit by bit over the rest.
 */
#include "resizer/library/bitmap.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "resizer/library/reserror.h"

namespace resizer {

namespace {

// constinit has these records ready before dynamic initialisation starts, so a bitmap used in a
// static object's constructor can already raise them.
constinit StaticError g_bitmapInvalidIndex{kInternalErrorCode,
                                           "Internal error: invalid bitmap index"};
constinit StaticError g_bitmapShrinkOnly{kInternalErrorCode,
                                         "Internal error: Bitmap::Shrink only shrinks"};

// The search of Find and FindZero over [first, limit) of the stored bits;
// inverted, it looks at clear bits. skip is lowered by what it passes.
unsigned BitmapFindIn(const unsigned char* data, unsigned first, unsigned& skip, unsigned limit,
                bool inverted) noexcept {
    const unsigned char flip = inverted ? 0xFF : 0x00;
    unsigned i = first;
    // Bit by bit up to a byte boundary, bytes, then bit by bit again.
    for (; i < limit && i % 8 != 0; ++i) {
        if (GetBit(data, i) != inverted) {
            if (skip == 0) {
                return i;
            }
            --skip;
        }
    }
    // The first loop never passes limit, so the subtraction cannot wrap, whereas i + 8 could near
    // the top of the range.
    for (; i < limit && limit - i >= 8; i += 8) {
        // The flip turns the bits looked for into ones, so one popcount serves both searches. With
        // byte 0x16 (bits 1, 2 and 4) and skip 1, the count 3 exceeds skip and _FindBit gives bit
        // 2; with skip 4 the byte is passed and skip becomes 1.
        const unsigned char byte = data[i / 8] ^ flip;
        const unsigned count = static_cast<unsigned>(std::popcount(byte));
        if (skip < count) {
            return i + _FindBit(byte, skip);
        }
        skip -= count;
    }
    for (; i < limit; ++i) {
        if (GetBit(data, i) != inverted) {
            if (skip == 0) {
                return i;
            }
            --skip;
        }
    }
    return Bitmap::kNotFound;
}

}  // namespace

void InvalidBitmapIndex() {
    throw Error(g_bitmapInvalidIndex);
}

unsigned _FindBit(unsigned char byte, unsigned n) noexcept {
    for (unsigned bit = 0; bit < 8; ++bit) {
        if ((byte >> bit & 1u) != 0) {
            if (n == 0) {
                return bit;
            }
            --n;
        }
    }
    return 8;
}

unsigned _Count(const void* data, unsigned first, unsigned end) noexcept {
    if (first >= end) {
        return 0;
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    unsigned count = 0;
    unsigned i = first;
    for (; i < end && i % 8 != 0; ++i) {
        count += GetBit(bytes, i) ? 1 : 0;
    }
    for (; end - i >= 8; i += 8) {
        count += static_cast<unsigned>(std::popcount(bytes[i / 8]));
    }
    for (; i < end; ++i) {
        count += GetBit(bytes, i) ? 1 : 0;
    }
    return count;
}

Bitmap::Bitmap(unsigned bound) {
    Init(bound);
}

Bitmap::Bitmap(const Bitmap& other) {
    *this = other;
}

Bitmap& Bitmap::operator=(const Bitmap& other) {
    if (this == &other) {
        return *this;
    }
    Init(other.bound_);
    if (bound_ != 0) {
        std::memcpy(data_.get(), other.data_.get(), BytesFor(bound_));
    }
    return *this;
}

Bitmap::Bitmap(Bitmap&& other) noexcept
    : bound_(other.bound_), allocated_(other.allocated_), data_(std::move(other.data_)) {
    // With its bound at 0 the emptied source fails every index check instead of reaching its null
    // storage.
    other.bound_ = 0;
    other.allocated_ = 0;
}

Bitmap& Bitmap::operator=(Bitmap&& other) noexcept {
    bound_ = other.bound_;
    allocated_ = other.allocated_;
    data_ = std::move(other.data_);
    other.bound_ = 0;
    other.allocated_ = 0;
    return *this;
}

Bitmap::~Bitmap() = default;

void Bitmap::Init(unsigned bound) {
    if (bound == 0) {
        data_.reset();
        allocated_ = 0;
        bound_ = 0;
        return;
    }
    // The new block is allocated before any field changes, so a failed allocation leaves the
    // bitmap as it was. After Shrink the bound differs from the one allocated for, and Init to the
    // old bound allocates anew.
    if (bound != bound_ || data_ == nullptr) {
        const std::size_t bytes = BytesFor(bound);
        data_.reset(new unsigned char[bytes]);
        allocated_ = bytes;
    }
    bound_ = bound;
    std::memset(data_.get(), 0, allocated_);
}

void Bitmap::Set(unsigned i, bool value) {
    if (i >= bound_) {
        InvalidBitmapIndex();
    }
    if (value) {
        SetBit(data_.get(), i);
    } else {
        ClearBit(data_.get(), i);
    }
}

void Bitmap::SetRange(unsigned first, unsigned end, bool value) {
    if (first >= end) {
        return;
    }
    // Checked before the first write, so a range that is refused changes nothing.
    if (end > bound_) {
        InvalidBitmapIndex();
    }
    unsigned i = first;
    for (; i < end && i % 8 != 0; ++i) {
        Set(i, value);
    }
    // End of the whole bytes. For first 5 and end 30, bits 5 to 7 are set singly, wholeEnd is 24,
    // bytes 1 and 2 are filled at once, and bits 24 to 29 follow singly.
    const unsigned wholeEnd = i + (end - i) / 8 * 8;
    if (wholeEnd > i) {
        std::memset(data_.get() + i / 8, value ? 0xFF : 0x00, (wholeEnd - i) / 8);
        i = wholeEnd;
    }
    for (; i < end; ++i) {
        Set(i, value);
    }
}

bool Bitmap::operator[](unsigned i) const noexcept {
    return i < bound_ && GetBit(data_.get(), i);
}

unsigned Bitmap::Count(unsigned first, unsigned end) const noexcept {
    return _Count(data_.get(), first, std::min(end, bound_));
}

unsigned Bitmap::Find(unsigned first, unsigned skip, unsigned end) const noexcept {
    const unsigned limit = std::min(end, bound_);
    if (first >= limit) {
        return kNotFound;
    }
    return BitmapFindIn(data_.get(), first, skip, limit, false);
}

unsigned Bitmap::FindZero(unsigned first, unsigned skip, unsigned end) const noexcept {
    if (first >= end) {
        return kNotFound;
    }
    const unsigned limit = std::min(end, bound_);
    if (first < limit) {
        // A failed search leaves skip lowered by the clear bits it passed, and the rest is counted
        // on from the bound. With bound 10, only bit 6 clear, first 4 and skip 2, bit 6 lowers
        // skip to 1 and the answer is 10 + 1 = 11.
        const unsigned found = BitmapFindIn(data_.get(), first, skip, limit, true);
        if (found != kNotFound) {
            return found;
        }
    }
    // Past the bound every bit counts as clear.
    const std::uint64_t position = std::uint64_t{std::max(first, bound_)} + skip;
    // The sum is 64 bits wide so a large skip cannot wrap to a low position. A position below end
    // is also below kNotFound, so the two cannot be confused.
    return position < end ? static_cast<unsigned>(position) : kNotFound;
}

void Bitmap::Shrink(unsigned bound) {
    if (bound > bound_) {
        throw Error(g_bitmapShrinkOnly);
    }
    if (bound == bound_) {
        return;
    }
    // Everything from the new bound on, to the end of the kept storage: the
    // raw bytes of the smaller bitmap go into archives, and a bit left set
    // past the bound would leak into them.
    for (unsigned i = bound; i % 8 != 0 && i / 8 < allocated_; ++i) {
        ClearBit(data_.get(), i);
    }
    // First byte wholly past the new bound. Shrinking from 20 to 10 clears bits 10 to 15 above and
    // bytes 2 and 3 here.
    const std::size_t firstWhole = (static_cast<std::size_t>(bound) + 7) / 8;
    if (firstWhole < allocated_) {
        std::memset(data_.get() + firstWhole, 0, allocated_ - firstWhole);
    }
    bound_ = bound;
}

}  // namespace resizer
