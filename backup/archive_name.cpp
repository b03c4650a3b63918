/*
 * Builds and recognises volume names around one buffer that holds stem, number slot and tail in a
 * row, the terminating zero counted with the tail. Naming a volume first resizes the slot by
 * moving the tail, then writes the digits into it, so each name replaces the one before. Stripping
 * an index only shifts the border between stem and slot, and recognising a name only compares. The
 * buffer has room for the longest number from the start; if it could not be allocated, it stays
 * null and the methods answer null or false.
 */
#include "backup/archive_name.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "backup/volume_format.h"
#include "common/assert.h"

namespace backupmedia {

namespace {

std::size_t Length(const file_char_t* text) {
    std::size_t length = 0;
    while (text[length] != 0) {
        ++length;
    }
    return length;
}

// Decimal digits of n as UTF-16 units; returns how many.
std::size_t FormatNumber(unsigned n, file_char_t (&digits)[volume::kMaxNumberDigits]) {
    // One more than digits has, for the zero that snprintf adds; it is not copied.
    char text[volume::kMaxNumberDigits + 1];
    const int count = std::snprintf(text, sizeof text, "%u", n);
    for (int i = 0; i < count; ++i) {
        digits[i] = static_cast<file_char_t>(text[i]);
    }
    return static_cast<std::size_t>(count);
}

std::unique_ptr<file_char_t[]> NewBuffer(std::size_t units) {
    return std::unique_ptr<file_char_t[]>(new (std::nothrow) file_char_t[units]);
}

}  // namespace

ArchiveNameGenerator::ArchiveNameGenerator(const file_char_t* filename) {
    QVA_ASSERT(filename != nullptr);
    const std::size_t length = Length(filename);
    // The tail starts at a '.' met before any separator, searching backwards.
    std::size_t stem = length;
    // "private.qva" gives stem 7 and tail_length_ 5. In "old.set/arch2" the '/' is met first, so
    // the stem is all 13 units and the tail just the zero.
    for (std::size_t i = length; i-- > 0;) {
        const file_char_t c = filename[i];
        if (c == u'.') {
            stem = i;
            break;
        }
        if (c == u'/' || c == u'\\') {
            break;
        }
    }
    stem_length_ = stem;
    tail_length_ = length - stem + 1;
    buffer_ = NewBuffer(length + 1 + volume::kMaxNumberDigits);
    if (buffer_) {
        std::memcpy(buffer_.get(), filename, (length + 1) * sizeof(file_char_t));
    }
}

ArchiveNameGenerator::ArchiveNameGenerator(const ArchiveNameGenerator& other) {
    CopyFrom(other);
}

ArchiveNameGenerator& ArchiveNameGenerator::operator=(const ArchiveNameGenerator& other) {
    // CopyFrom resets buffer_ before it copies, so assigning a generator to itself would lose the
    // name.
    if (this != &other) {
        CopyFrom(other);
    }
    return *this;
}

ArchiveNameGenerator::~ArchiveNameGenerator() = default;

void ArchiveNameGenerator::CopyFrom(const ArchiveNameGenerator& other) {
    stem_length_ = other.stem_length_;
    tail_length_ = other.tail_length_;
    number_length_ = 0;
    buffer_.reset();
    if (!other.buffer_) {
        return;
    }
    buffer_ = NewBuffer(stem_length_ + tail_length_ + volume::kMaxNumberDigits);
    if (buffer_) {
        const file_char_t* from = other.buffer_.get();
        std::memcpy(buffer_.get(), from, stem_length_ * sizeof(file_char_t));
        std::memcpy(buffer_.get() + stem_length_, from + stem_length_ + other.number_length_,
                    tail_length_ * sizeof(file_char_t));
    }
}

void ArchiveNameGenerator::SetNumberLen(std::size_t length) {
    if (length == number_length_ || !buffer_) {
        return;
    }
    file_char_t* slot = buffer_.get() + stem_length_;
    // Old and new place of the tail may overlap, hence memmove: going from 9 to 10 in
    // "private9.qva" moves five units from index 8 to 9. length must not exceed kMaxNumberDigits,
    // and the caller fills the slot.
    std::memmove(slot + length, slot + number_length_, tail_length_ * sizeof(file_char_t));
    number_length_ = length;
}

file_char_t* ArchiveNameGenerator::GetName(unsigned n) {
    if (!buffer_) {
        return nullptr;
    }
    if (n == 0) {
        SetNumberLen(0);
        return buffer_.get();
    }
    file_char_t digits[volume::kMaxNumberDigits];
    const std::size_t count = FormatNumber(n, digits);
    SetNumberLen(count);
    std::memcpy(buffer_.get() + stem_length_, digits, count * sizeof(file_char_t));
    return buffer_.get();
}

bool ArchiveNameGenerator::StripOutIndex(unsigned n) {
    if (!buffer_ || n == 0) {
        return false;
    }
    file_char_t digits[volume::kMaxNumberDigits];
    const std::size_t count = FormatNumber(n, digits);
    if (count >= stem_length_) {
        return false;
    }
    const file_char_t* stem_end = buffer_.get() + stem_length_ - count;
    if (std::memcmp(stem_end, digits, count * sizeof(file_char_t)) != 0) {
        return false;
    }
    // No unit moves: for "private12.qva" and 12, stem_length_ goes from 9 to 7 and the slot takes
    // the two digits. As 2 would match too and leave "private1", n must be the volume's real
    // number.
    stem_length_ -= count;
    number_length_ += count;
    return true;
}

bool ArchiveNameGenerator::NumberOf(const file_char_t* name, std::uint32_t* n) const {
    if (!buffer_ || name == nullptr) {
        return false;
    }
    const std::size_t length = Length(name);
    const std::size_t tail = tail_length_ - 1;  // without the terminating zero
    // Leaves at least one unit for the number and keeps both comparisons below inside name.
    if (length <= stem_length_ + tail) {
        return false;
    }
    const file_char_t* own = buffer_.get();
    if (std::memcmp(name, own, stem_length_ * sizeof(file_char_t)) != 0 ||
        std::memcmp(name + length - tail, own + stem_length_ + number_length_,
                    tail * sizeof(file_char_t)) != 0) {
        return false;
    }
    const std::size_t digits = length - tail - stem_length_;
    // Refusing a leading zero gives each number just one name. A number such as 4294967296 gets
    // past the digit count and is refused by its value below.
    if (digits > volume::kMaxNumberDigits || name[stem_length_] == u'0') {
        return false;
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        const file_char_t c = name[stem_length_ + i];
        if (c < u'0' || c > u'9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(c - u'0');
    }
    if (value == 0 || value > 0xFFFFFFFFu) {
        return false;
    }
    *n = static_cast<std::uint32_t>(value);
    return true;
}

}  // namespace backupmedia
