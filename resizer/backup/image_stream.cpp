#include "resizer/backup/image_stream.h"

#include "resizer/backup/block_storage.h"
#include "resizer/backup/chunk_map.h"
#include "resizer/backup/sequential_stream.h"
#include "resizer/library/reserror.h"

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
        Common::Locker<Mutex> hold(fileLock);
        ReadPartitionMap(storage->GetReadStream(), map, MapBounds{sectors, dataEnd}, &decoded);
    }
    if (decoded.geometry.random_access) {
        // The random-access kind is not read here yet, and without the
        // trailer's block size it cannot be read at all.
        throw Error(ERR_UnsupportedImageVersion);
    }
    return std::make_unique<SequentialImageStream>(storage->GetReadStream(), std::move(decoded),
                                                   sectors, fileLock);
}

}  // namespace resizer
