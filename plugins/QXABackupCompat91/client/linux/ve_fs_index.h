// The reader of a magic directory's index, and the bounded read that brings
// the index out of the archive.
//
// Why it is so careful: the index comes from the archive, so each offset and
// length in it is outside input. Every record, name and link string is
// checked to lie within the bytes held before it is read; a broken record
// ends the walk with a last-error text, never with a read out of bounds.
// The reader does not move on after a failure, so a caller that stops at
// the first -1 sees a broken index as one that ends there (the records
// before it stay restored).
//
// One object per index, used on one thread; the caller keeps the bytes alive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace QXA::Jqr91::VeFs {

class DirectoryIndex {
public:
    // A reader positioned on the first record. An index shorter than its
    // header, or whose first record starts at or beyond its end, has none.
    DirectoryIndex(const std::uint8_t* bytes, std::size_t size);

    // The next record's type (0 to 255) with its name and link target (the
    // link string, "/", the name; empty when the record has no link); -1 at
    // the end, or on a broken record with the last-error text
    // "Truncated dirindex..." or "Broken dirindex".
    [[nodiscard]] int readNext(std::string& name, std::string& target);

private:
    static constexpr std::size_t kNoRecord = static_cast<std::size_t>(-1);

    const std::uint8_t* m_bytes;
    std::size_t m_size;
    std::uint32_t m_start = 0;
    std::size_t m_current = kNoRecord;  // offset of the next record
};

// Reads up to `claimed` bytes of an index through `read` (which fills up to
// the given count and returns how many it gave, 0 at the end, below 0 on a
// failure), as they arrive, into *bytes. The buffer grows with the data, so
// a size the archive claims costs nothing until its bytes come. 0; or -1
// with the last-error text "Unable to read magic directory index: <path>"
// when the claimed size is above 16 MiB or a read fails.
[[nodiscard]] int readIndexBytes(std::uint64_t claimed, const std::function<long(void*, std::size_t)>& read,
                                 const std::string& path, std::vector<std::uint8_t>* bytes);

}  // namespace QXA::Jqr91::VeFs
