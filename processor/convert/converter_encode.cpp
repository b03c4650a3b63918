/*
 * Writes each 16-bit unit as three characters of the alphabet and reads such text back. Both
 * directions XOR a unit with the table entry for its position, so applying the same entry twice
 * restores it. Position 0 holds the type, which Decode checks before it passes any unit to its
 * sink; the two reading overloads differ only in that sink and its limit.
 */
#include "processor/convert/converter_encode.h"

#include <climits>

namespace Processor {

namespace {


// The mixing table: a fixed xorshift sequence, computed at compile time.
constexpr std::array<std::uint16_t, ConverterEncode::kRandomCount> MakeRandoms() {
    std::array<std::uint16_t, ConverterEncode::kRandomCount> table{};
    // The start value must not be zero, or xorshift would yield only zeros. Changing it or a shift
    // below makes stored texts unreadable.
    std::uint32_t state = 0x5EED1A7Bu;
    for (std::uint16_t& entry : table) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        entry = static_cast<std::uint16_t>(state >> 8);
    }
    return table;
}

std::size_t Position(std::size_t index) {
    // The table repeats after 4080 positions, so texts of any length can be encoded.
    return index % ConverterEncode::kRandomCount;
}

}  // namespace

const char ConverterEncode::CODES[65] =
    "pkceEK+8jbCiYudR9ISqnNoZ42g0fGl6hyPAUM1vLF5xWaDHmT-sOBV73wtXJzQr";
constinit const std::array<std::uint16_t, ConverterEncode::kRandomCount> ConverterEncode::RANDOMS =
    MakeRandoms();

ConverterEncode::ConverterEncode(Type type) : type_(type) {
    // Stops at 64 to leave out the string's terminator. Other bytes keep the 0 from the array's
    // initialization.
    for (unsigned i = 0; i < 64; ++i)
        reverse_[static_cast<unsigned char>(CODES[i])] = static_cast<unsigned char>(i);
}

int ConverterEncode::GetBufferLength(const Char*, std::size_t count) const {
    // The limit is tested by division, before count * 3 + 3 could overflow.
    return count > static_cast<std::size_t>(INT_MAX - 3) / 3 ? INT_MAX
                                                             : static_cast<int>(count * 3 + 3);
}

int ConverterEncode::Convert(char* target, std::size_t capacity, const Char* source,
                             std::size_t count) {
    // Only whole triples are written: a capacity of 8 takes the type and one unit, 6 bytes in all.
    // As written never exceeds capacity, the subtraction in the loop cannot wrap.
    std::size_t written = 0;
    // Index 0 is the type, index i + 1 the unit source[i].
    for (std::size_t index = 0; index <= count && capacity - written >= 3; ++index) {
        const auto unit = static_cast<std::uint16_t>(index == 0 ? type_ : source[index - 1]);
        const unsigned v = unit ^ RANDOMS[Position(index)];
        // The 16 bits are split 4, 6 and 6: 0x1234 gives the indexes 1, 8 and 52, which Decode
        // joins again.
        target[written++] = CODES[(v >> 12) & 0x3F];
        target[written++] = CODES[(v >> 6) & 0x3F];
        target[written++] = CODES[v & 0x3F];
    }
    return ClampedInt(written);
}

template <class Sink>
int ConverterEncode::Decode(const char* source, std::size_t length, std::size_t capacity,
                            Sink sink) const {
    const auto* bytes = reinterpret_cast<const unsigned char*>(source);
    auto unitAt = [&](std::size_t index) {
        const unsigned v = (unsigned{reverse_[bytes[3 * index]]} << 12) |
                           (unsigned{reverse_[bytes[3 * index + 1]]} << 6) |
                           reverse_[bytes[3 * index + 2]];
        // The mask drops bits above the sixteenth, which damaged input can set through the first
        // character.
        return static_cast<Char>((v ^ RANDOMS[Position(index)]) & 0xFFFF);
    };
    const std::size_t triples = length / 3;
    // The count is tested first so that unitAt(0) never reads beyond a short input.
    if (triples == 0 || unitAt(0) != static_cast<Char>(type_))
        return 0;
    std::size_t decoded = 0;
    for (std::size_t index = 1; index < triples && decoded < capacity; ++index, ++decoded)
        sink(unitAt(index));
    return ClampedInt(decoded);
}

int ConverterEncode::Convert(Char* target, std::size_t capacity, const char* source,
                             std::size_t length) {
    Char* out = target;
    return Decode(source, length, capacity, [&out](Char unit) { *out++ = unit; });
}

int ConverterEncode::Convert(String& target, const char* source, std::size_t length) {
    return Decode(source, length, SIZE_MAX, [&target](Char unit) { target.append(unit); });
}

}  // namespace Processor
