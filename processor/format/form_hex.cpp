/*
 * Writes integers as digits in the radix given to the constructor and reads them back with strtol.
 * The String form runs the buffer form on a stack array and copies the counted characters, as no
 * terminating 0 is written.
 */
#include "processor/format/form_hex.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include "processor/utils/variant.h"

namespace Processor {

namespace {

// Indexed by the remainder, so the radix must lie between 2 and 16.
constexpr char kDigits[] = "0123456789ABCDEF";
// Also the upper limit for padding in the String form: a larger minimumDigits still gives at most
// 33 characters.
constexpr std::size_t kWorkArea = 33;  // room for any 64-bit value in these radices

}  // namespace

int NumberFormatHEX::Format(Char* buffer, std::size_t capacity, const Variant& value,
                            int minimumDigits) {
    std::uint64_t number = 0;
    if (value.GetType() == Variant::TLong)
        number = static_cast<std::uint64_t>(value.GetLong());
    else if (value.GetType() == Variant::TLong64)
        number = static_cast<std::uint64_t>(value.GetLong64());
    else
        return 0;
    if (capacity == 0)
        return 0;

    bool negative = false;
    if (radix_ == 10 && static_cast<std::int64_t>(number) < 0) {
        negative = true;
        // Unsigned arithmetic cannot overflow here: -5 becomes 5, and the most negative value
        // becomes 2^63.
        number = ~number + 1;  // the magnitude, also of the most negative value
    }
    const auto radix = static_cast<std::uint64_t>(radix_);
    const std::size_t signRoom = negative ? 1 : 0;

    // Digits from the end of the buffer backwards.
    std::size_t start = capacity;
    // Runs at least once, so 0 gives "0". For -42 it stores "2", then "4", and signRoom keeps a
    // place for the minus sign.
    do {
        buffer[--start] = static_cast<Char>(kDigits[number % radix]);
        number /= radix;
    } while (number != 0 && start > signRoom);
    // The sign is not counted as a digit: -5 with minimumDigits 3 gives "-005".
    while (capacity - start < static_cast<std::size_t>(minimumDigits > 0 ? minimumDigits : 0) &&
           start > signRoom)
        buffer[--start] = u'0';
    if (negative && start > 0)
        buffer[--start] = u'-';

    const std::size_t count = capacity - start;
    // The ranges may overlap; copying upwards works because the target index is never above the
    // source index.
    for (std::size_t i = 0; i < count; ++i)
        buffer[i] = buffer[start + i];
    return static_cast<int>(count);
}

int NumberFormatHEX::Format(String& out, const Variant& value, int minimumDigits) {
    Char work[kWorkArea];
    const int count = Format(work, kWorkArea, value, minimumDigits);
    out.setTo(work, count);
    return count;
}

double NumberFormatHEX::UnFormat(const String& text, int* position) {
    std::string narrow;
    narrow.reserve(static_cast<std::size_t>(text.length()));
    for (int i = 0; i < text.length(); ++i) {
        const Char c = text.charAt(i);
        // One character outside the range rejects the whole text: "12 34" gives 0 with position 2.
        // What passes is ASCII, so narrowing loses nothing.
        if (c < u'+' || c > u'z') {
            if (position != nullptr)
                *position = i;
            return 0.0;
        }
        narrow.push_back(static_cast<char>(c));
    }
    char* end = nullptr;
    // Stops at the first character that is no digit of the radix and clamps at the limits of long.
    // In radix 10, "12z" gives 12 with position 2.
    const long number = std::strtol(narrow.c_str(), &end, radix_);
    if (position != nullptr)
        *position = static_cast<int>(end - narrow.c_str());
    return static_cast<double>(number);
}

}  // namespace Processor
