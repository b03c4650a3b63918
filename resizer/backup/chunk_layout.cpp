/*
 * Converts chunks between their in-memory form and their stored form. A partition chunk keeps its
 * bitmap uncompressed in front, because decoding must count the bitmap's bits to know how many
 * bytes the compressed rest has to give. A disk chunk has no such head, so its length is checked
 * by whole records and rising sector numbers instead. Both kinds share the same compressor
 * interface, chosen by the algorithm number.
 */
#include "resizer/backup/chunk_layout.h"

#include <bit>
#include <cstring>
#include <memory>

#include "platform/diskkit/md5.h"
#include "resizer/library/compression.h"
#include "resizer/library/reserror.h"

namespace resizer {

namespace {

std::string Squeeze(std::uint32_t algorithm, const std::string& raw) {
    const std::unique_ptr<Compressor> deflater = CreateCompressor(algorithm);
    const auto size = static_cast<unsigned>(raw.size());
    // The buffer starts at the compressor's upper bound for this input and is then cut to the
    // bytes really produced.
    std::string out(deflater->MaxOutputSize(size), '\0');
    out.resize(deflater->Process(reinterpret_cast<const unsigned char*>(raw.data()), size,
                                 reinterpret_cast<unsigned char*>(out.data()),
                                 static_cast<unsigned>(out.size())));
    return out;
}

std::string Expand(std::uint32_t algorithm, const char* data, std::size_t size,
                   std::uint64_t expected) {
    std::string out(static_cast<std::size_t>(expected), '\0');
    const std::unique_ptr<Compressor> inflater = CreateDecompressor(algorithm);
    const unsigned got = inflater->Process(reinterpret_cast<const unsigned char*>(data),
                                           static_cast<unsigned>(size),
                                           reinterpret_cast<unsigned char*>(out.data()),
                                           static_cast<unsigned>(out.size()));
    // A stream that ends early would leave zero bytes at the end of out, so a short result is
    // refused rather than returned.
    if (got != expected) {
        throw Error(ERR_CorruptImage);
    }
    return out;
}

}  // namespace

std::string EncodeChunk(const ChunkShape& shape, const ChunkContent& content) {
    std::string out(reinterpret_cast<const char*>(content.bitmap.data()), content.bitmap.size());
    out += Squeeze(shape.algorithm, content.blocks);
    return out;
}

ChunkContent DecodeChunk(const ChunkShape& shape, const std::string& stored) {
    const unsigned head = shape.BitmapBytes();
    // This check must precede the bitmap copy and the subtraction below, which would wrap for a
    // chunk shorter than its bitmap.
    if (stored.size() < head) {
        throw Error(ERR_CorruptImage);
    }
    ChunkContent content;
    content.bitmap.assign(stored.begin(), stored.begin() + head);
    std::uint64_t used = 0;
    // Only the first chunk_blocks bits count. With 10 blocks the bitmap has 2 bytes, and bits 10
    // to 15 are ignored. Three set bits with 4096-byte blocks make Expand demand exactly 12288
    // bytes.
    for (std::uint32_t i = 0; i < shape.chunk_blocks; ++i) {
        used += (content.bitmap[i / 8] >> (i % 8)) & 1;
    }
    content.blocks = Expand(shape.algorithm, stored.data() + head, stored.size() - head,
                            used * shape.block_bytes);
    return content;
}

// The hash covers uncompressed data, so it does not depend on the algorithm or on how well the
// chunk was compressed.
std::array<unsigned char, 16> ChunkHash(const ChunkContent& content) {
    std::array<unsigned char, 16> hash{};
    MD5Context md5;
    md5.Add(content.bitmap.data(), content.bitmap.size());
    md5.Add(content.blocks.data(), content.blocks.size());
    md5.Finish(hash.data());
    return hash;
}

std::string EncodeDiskChunk(std::uint32_t algorithm, const std::vector<SectorRecord>& records) {
    std::string raw;
    for (const SectorRecord& r : records) {
        // The sector number goes out as its 4 bytes in memory order, and DecodeDiskChunk copies
        // them back the same way. Records must come in strictly ascending order and hold full
        // sectors, or decoding refuses the chunk.
        raw.append(reinterpret_cast<const char*>(&r.sector), 4);
        raw += r.bytes;
    }
    return Squeeze(algorithm, raw);
}

std::vector<SectorRecord> DecodeDiskChunk(std::uint32_t algorithm, std::uint32_t sector_size,
                                          std::uint32_t sectors_per_chunk,
                                          const std::string& stored) {
    const std::uint64_t record = static_cast<std::uint64_t>(sector_size) + 4;
    // The records' count is not stored: inflate at most a full chunk and
    // accept whole records only.
    std::string raw(static_cast<std::size_t>(record * sectors_per_chunk), '\0');
    const std::unique_ptr<Compressor> inflater = CreateDecompressor(algorithm);
    const unsigned got = inflater->Process(reinterpret_cast<const unsigned char*>(stored.data()),
                                           static_cast<unsigned>(stored.size()),
                                           reinterpret_cast<unsigned char*>(raw.data()),
                                           static_cast<unsigned>(raw.size()));
    // With 512-byte sectors a record is 516 bytes: 1548 bytes give 3 records, while 1500 are
    // refused. An empty result is refused too.
    if (got == 0 || got % record != 0) {
        throw Error(ERR_CorruptImage);
    }
    std::vector<SectorRecord> records(got / record);
    for (std::size_t i = 0; i < records.size(); ++i) {
        std::memcpy(&records[i].sector, raw.data() + i * record, 4);
        // Equal numbers fail as well, so a sector appears at most once in a chunk.
        if (i > 0 && records[i].sector <= records[i - 1].sector) {
            throw Error(ERR_CorruptImage);
        }
        records[i].bytes.assign(raw, i * record + 4, sector_size);
    }
    return records;
}

}  // namespace resizer
