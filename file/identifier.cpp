/*
 * Keeps a name and some opaque bytes in one counted block that copies share. A new block starts
 * with a count of 1, each copy adds one, and Release, called by assignment and the destructor,
 * takes one away and frees the block at 0. A block's contents are written only while the
 * identifier is being constructed, so readers on different threads need nothing but the atomic
 * count.
 */
#include "file/identifier.h"

#include <cstring>
#include <new>
#include <string>

#include "common/assert.h"
#include "common/atomic.h"

file_identifier::~file_identifier() = default;

// Allocated in one piece: this header, the name with its terminator, the bytes.
struct the_identifier::Block {
    Common::atomic_int64 count;
    const char* data;

    file_char_t* NameUnits() noexcept { return reinterpret_cast<file_char_t*>(this + 1); }
};

// The block of every empty identifier: its count starts at 1 so that it never
// drops to 0; its name is an empty literal rather than trailing units.
the_identifier::Block the_identifier::empty_block_{{1}, nullptr};

the_identifier::the_identifier(const file_char_t* name, const char* data, unsigned len) {
    const std::size_t units = name != nullptr ? std::char_traits<file_char_t>::length(name) : 0;
    if (units == 0 && len == 0) {
        block_ = &empty_block_;
        Common::atomic_increment(block_->count);
        return;
    }
    // A name of 3 units with 4 bytes takes sizeof(Block) + 8 + 4.
    const std::size_t bytes = sizeof(Block) + (units + 1) * sizeof(file_char_t) + len;
    void* memory = ::operator new(bytes);
    block_ = new (memory) Block{{1}, nullptr};
    file_char_t* units_out = block_->NameUnits();
    if (units != 0) {
        std::memcpy(units_out, name, units * sizeof(file_char_t));
    }
    units_out[units] = 0;
    if (len != 0) {
        char* bytes_out = reinterpret_cast<char*>(units_out + units + 1);
        std::memcpy(bytes_out, data, len);
        block_->data = bytes_out;
    }
}

the_identifier::the_identifier(const the_identifier& other) noexcept
    : file_identifier(other), block_(other.block_) {
    Common::atomic_increment(block_->count);
}

the_identifier& the_identifier::operator=(const the_identifier& other) noexcept {
    // Counting up before the release keeps the block alive in a self-assignment, where a count of
    // 1 would otherwise reach 0 first.
    Common::atomic_increment(other.block_->count);
    Release(block_);
    block_ = other.block_;
    return *this;
}

the_identifier::~the_identifier() {
    Release(block_);
}

the_identifier* the_identifier::Clone() const {
    return new the_identifier(*this);
}

const file_char_t* the_identifier::Name() const noexcept {
    return block_ == &empty_block_ ? u"" : block_->NameUnits();
}

const char* the_identifier::Data() const noexcept {
    return block_->data;
}

void the_identifier::Release(Block* block) noexcept {
    const std::int64_t left = Common::atomic_decrement(block->count);
    QVA_ASSERT(left >= 0);
    if (left == 0) {
        QVA_ASSERT(block != &empty_block_);
        // The block was built by placement new in raw memory, so it is destroyed and freed in two
        // steps.
        block->~Block();
        ::operator delete(block);
    }
}
