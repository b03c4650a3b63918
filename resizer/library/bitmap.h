// The bounded bit array of the partition-image code.
//
// It marks the consumed records of a metadata store, the visited positions of
// a map's byte transposition, the chunks an output stream has written and the
// blocks that carry incremental hashes, and it is the form in which a
// file-system processor hands over the used blocks of a partition. Its raw
// bytes go into archives as they are (the incremental-hash bitmap), so the bit
// order is part of the format: bit i is bit i % 8 (least significant first) of
// byte i / 8. The storage always covers whole 32-bit words and every bit past
// the bound in it is 0.
//
// Indices past the bound read as clear; writing one is a caller's fault and
// raises "Internal error: invalid bitmap index".
#pragma once

#include <cstddef>
#include <memory>

namespace resizer {

class Bitmap {
  public:
    // "Nothing found" of Find and FindZero.
    static constexpr unsigned kNotFound = 0xFFFFFFFFu;

    explicit Bitmap(unsigned bound = 0);
    Bitmap(const Bitmap& other);
    Bitmap& operator=(const Bitmap& other);
    Bitmap(Bitmap&& other) noexcept;
    Bitmap& operator=(Bitmap&& other) noexcept;
    ~Bitmap();

    // bound bits, all clear; keeps the storage when the bound is unchanged.
    void Init(unsigned bound);

    void Set(unsigned i, bool value = true);
    // Bits first to end - 1; nothing when first >= end; end > bound raises.
    void SetRange(unsigned first, unsigned end, bool value = true);
    bool operator[](unsigned i) const noexcept;

    // Set bits in first to min(end, bound) - 1.
    unsigned Count(unsigned first, unsigned end) const noexcept;
    // Position of the set bit with exactly skip set bits before it, counting
    // from first, below min(end, bound); kNotFound when there is none.
    unsigned Find(unsigned first, unsigned skip, unsigned end) const noexcept;
    // The same for clear bits, below end. Bits at or past the bound count as
    // clear, so the answer may lie past the bound.
    unsigned FindZero(unsigned first, unsigned skip, unsigned end) const noexcept;

    // Lowers the bound; the bits from the new bound on are cleared and the
    // storage is kept. A larger bound raises "Internal error: Bitmap::Shrink
    // only shrinks".
    void Shrink(unsigned bound);

    unsigned LowBound() const noexcept { return 0; }
    unsigned HighBound() const noexcept { return bound_; }
    // The storage, StorageBytes() bytes; null when the bound is 0.
    unsigned char* RawData() noexcept { return data_.get(); }
    const unsigned char* RawData() const noexcept { return data_.get(); }
    // ((bound + 31) / 32) * 4.
    std::size_t StorageBytes() const noexcept { return BytesFor(bound_); }
    static std::size_t BytesFor(unsigned bound) noexcept {
        return (static_cast<std::size_t>(bound) + 31) / 32 * 4;
    }

  private:
    unsigned bound_ = 0;
    // Bytes allocated: BytesFor of the bound at the last allocation, which
    // Shrink keeps.
    std::size_t allocated_ = 0;
    std::unique_ptr<unsigned char[]> data_;
};

// Raises "Internal error: invalid bitmap index".
[[noreturn]] void InvalidBitmapIndex();

// Raw bit strings in the layout above.
inline bool GetBit(const void* data, unsigned i) noexcept {
    return (static_cast<const unsigned char*>(data)[i / 8] >> (i % 8) & 1u) != 0;
}
inline void SetBit(void* data, unsigned i) noexcept {
    static_cast<unsigned char*>(data)[i / 8] |= static_cast<unsigned char>(1u << (i % 8));
}
inline void ClearBit(void* data, unsigned i) noexcept {
    static_cast<unsigned char*>(data)[i / 8] &= static_cast<unsigned char>(~(1u << (i % 8)));
}
// Position (0 to 7) of the set bit of byte that has n set bits below it; 8
// when the byte has n or fewer set bits.
unsigned _FindBit(unsigned char byte, unsigned n) noexcept;
// Set bits in first to end - 1; 0 when first >= end.
unsigned _Count(const void* data, unsigned first, unsigned end) noexcept;

}  // namespace resizer
