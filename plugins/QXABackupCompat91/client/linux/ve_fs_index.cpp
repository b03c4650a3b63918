/*
 * Loads an index into memory in bounded steps and walks its records one by one. The constructor
 * finds the first record, and each readNext call decodes the record at m_current, then moves
 * m_current on or sets it to kNoRecord. Between calls m_current is either kNoRecord or below
 * m_size, and the subtractions in readNext rely on that.
 */
#include "plugins/QXABackupCompat91/client/linux/ve_fs_index.h"

#include <algorithm>

#include "platform/agent/last_error.h"
#include "plugins/QXABackupCompat91/client/linux/ve_fs_index_format.h"
#include "plugins/QXABackupCompat91/errors/bridge_log.h"

namespace QXA::Jqr91::VeFs {

namespace {

constexpr char kReadNextSignature[] = "QXA::Jqr91::VeFs::DirectoryIndex::readNext";

// Putting the value together byte by byte works at unaligned offsets and on a host of either byte
// order. The bytes 10 01 00 00 (hex) give 0x110, that is 272.
std::uint32_t IndexU32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

std::uint16_t IndexU16(const std::uint8_t* at) {
    return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}

int BrokenIndex() {
    QXL::setErrorMessage("Broken dirindex");
    return -1;
}

}  // namespace

DirectoryIndex::DirectoryIndex(const std::uint8_t* bytes, std::size_t size) : m_bytes(bytes), m_size(size) {
    // Both ways out that find no record leave m_current at kNoRecord, so the first readNext
    // returns -1 without setting an error text.
    if (m_size < dirindex::kHeaderSize)
        return;
    m_start = IndexU32(m_bytes + dirindex::kStartOffset);
    if (m_start < m_size)
        m_current = m_start;
}

int DirectoryIndex::readNext(std::string& name, std::string& target) {
    QXA_LOGGER(kReadNextSignature).put(4, "Calling");
    if (m_current == kNoRecord)
        return -1;
    // All sums below are of 32-bit values in a 64-bit size_t: none wraps.
    const std::size_t at = m_current;
    // The fixed 16 bytes must be present before any field is read. With 100 bytes and a record at
    // 90, only 10 remain and the record is refused.
    if (m_size - at < dirindex::kMinRecordLength)
        return BrokenIndex();
    const std::uint8_t* record = m_bytes + at;
    const std::uint32_t length = IndexU32(record + dirindex::kRecordLengthOffset);
    // A length of at least 16 also guarantees progress: a zero length would leave m_current where
    // it is and a caller's loop would not end.
    if (length < dirindex::kMinRecordLength) {
        QXL::setErrorMessage("Truncated dirindex...");
        QXA_LOGGER(kReadNextSignature).put(2, "[%s] Broken dirindex: reclen=%d", kReadNextSignature,
                                           static_cast<int>(length));
        return -1;
    }
    const std::size_t name_length = IndexU16(record + dirindex::kNameLengthOffset);
    if (length > m_size - at || at + dirindex::kNameOffset + name_length > m_size)
        return BrokenIndex();

    const std::uint32_t link = IndexU32(record + dirindex::kLinkOffsetOffset);
    std::string link_text;
    if (link != 0) {
        // Link strings must start after the first record's offset. Refusing link > m_size here
        // keeps the subtraction below from wrapping; link == m_size passes this test and fails the
        // next one.
        if (link <= m_start || link > m_size) {
            QXA_LOGGER(kReadNextSignature)
                .put(2, "[%s] Broken dirindex: link_offset=%d, m_start=%d, link_offset=%d, m_size=%d",
                     kReadNextSignature, static_cast<int>(link), static_cast<int>(m_start), static_cast<int>(link),
                     static_cast<int>(m_size));
            return BrokenIndex();
        }
        if (m_size - link < dirindex::kLinkLengthSize)
            return BrokenIndex();
        const std::size_t text_length = IndexU32(m_bytes + link);
        // The length is compared with what is left after the length field: with 100 bytes and a
        // link at 90, at most 6 bytes of text fit.
        if (text_length > m_size - link - dirindex::kLinkLengthSize)
            return BrokenIndex();
        link_text.assign(reinterpret_cast<const char*>(m_bytes + link + dirindex::kLinkLengthSize), text_length);
    }

    // The outputs are written after the last check, so a broken record leaves the caller's name
    // and target as they were.
    name.assign(reinterpret_cast<const char*>(record + dirindex::kNameOffset), name_length);
    if (link == 0)
        target.clear();
    else
        target = link_text + "/" + name;

    const int type = record[dirindex::kTypeOffset];
    // A record that reaches the end closes the walk even without the last flag: at 60 of 100
    // bytes, a length of 40 does so.
    if ((record[dirindex::kFlagsOffset] & dirindex::kFlagLast) != 0 || length >= m_size - at)
        m_current = kNoRecord;
    else
        m_current = at + length;
    return type;
}

int readIndexBytes(std::uint64_t claimed, const std::function<long(void*, std::size_t)>& read,
                   const std::string& path, std::vector<std::uint8_t>* bytes) {
    bytes->clear();
    if (claimed > dirindex::kMaxIndexSize) {
        QXL::setErrorMessage("Unable to read magic directory index: %s", path.c_str());
        return -1;
    }
    constexpr std::size_t kChunk = 64 * 1024;
    while (bytes->size() < claimed) {
        // A claim of 100000 bytes is asked for as 65536 and then 34464, if both reads are filled.
        const std::size_t want = std::min<std::size_t>(kChunk, claimed - bytes->size());
        const std::size_t had = bytes->size();
        bytes->resize(had + want);
        const long got = read(bytes->data() + had, want);
        // A count above want would make the resize below add bytes that were not read.
        if (got < 0 || static_cast<unsigned long>(got) > want) {
            bytes->clear();
            QXL::setErrorMessage("Unable to read magic directory index: %s", path.c_str());
            return -1;
        }
        // Cuts the buffer back to what arrived, so a short read continues right behind it. An
        // early end of data is no failure: the result is 0 with fewer bytes than claimed.
        bytes->resize(had + static_cast<std::size_t>(got));
        if (got == 0)
            break;
    }
    return 0;
}

}  // namespace QXA::Jqr91::VeFs
