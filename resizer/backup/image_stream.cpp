/*
 * Decodes a partition's map area and lets its geometry choose the reader: a random-access stream
 * over the block storage, or a sequential one that takes over the decoded map and reads from the
 * archive's read stream.
 */
#include "resizer/backup/image_stream.h"

#include "resizer/backup/block_storage.h"
#include "resizer/backup/chunk_map.h"
#include "resizer/backup/random_access_stream.h"
#include "resizer/backup/sequential_stream.h"
#include "resizer/library/reserror.h"
#include "resizer/library/store_reader.h"

namespace resizer {

namespace {

constinit StaticError g_openNoStorage{kInternalErrorCode,
                                      "Internal error: OpenStream without a storage"};

}  // namespace

std::unique_ptr<ImageStream> ImageStream::OpenStream(const BlockStorage* storage,
                                                     const ChunkMapItem& map,
                                                     std::uint64_t sectors,
                                                     std::uint64_t dataEnd, Mutex* fileLock) {
    if (storage == nullptr) {
        throw Error(g_openNoStorage);
    }
    PartitionMap decoded;
    {
        // The lock covers just the map read and is released before a stream is built; the stream
        // gets fileLock for its own later reads. decoded is declared outside the block because
        // both branches below need it.
        Common::Locker<Mutex> hold(fileLock);
        ReadPartitionMap(storage->GetReadStream(), map, MapBounds{sectors, dataEnd}, &decoded);
    }
    if (decoded.geometry.random_access) {
        // Without the trailer's block size there is no block storage to hold
        // a random-access image's chunks and map.
        if (storage->GetBlockSize() == 0) {
            throw Error(ERR_UnsupportedImageVersion);
        }
        // The stream is given its last sector, so zero must be refused here: sectors - 1 would
        // wrap round to the largest 64-bit number.
        if (sectors == 0) {
            throw Error(ERR_CorruptImage);
        }
        const std::string& header = decoded.random_access_header;
        StoreReader reader(header.data(), static_cast<unsigned>(header.size()));
        std::unique_ptr<RandomAccessStream> stream =
            RandomAccessStream::OpenStream(storage, &reader, sectors - 1, fileLock);
        reader.Done();
        return stream;
    }
    return std::make_unique<SequentialImageStream>(storage->GetReadStream(), std::move(decoded),
                                                   sectors, fileLock);
}

}  // namespace resizer
