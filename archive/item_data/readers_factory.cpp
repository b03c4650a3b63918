/*
 * Picks by format version how stored item data is read, and turns a stored position into a reader
 * through either a shared provider or the 2.x stream opener, over a cache the caller keeps alive.
 */
#include "archive/item_data/readers_factory.h"

#include "archive/stream2x/old_stream_reader.h"

namespace Archive {

NewReadersFactory::NewReadersFactory(CachedFile& file, Codec codec) : provider_(&file, codec) {
    // A failed provider still leaves a factory object, so CreateReadersFactory returns non-null
    // and the failure shows only in the factory's error.
    if (provider_.Bad()) {
        SetError(provider_.GetError());
    }
}

std::unique_ptr<Reader> NewReadersFactory::GetReader(const ComplexOffset& startPos,
                                                     std::int64_t /*size*/) {
    std::unique_ptr<Reader> reader = provider_.GetReader(startPos);
    // Callers such as ItemStream::Start ask the factory, not the provider, why a reader is null.
    if (provider_.Bad()) {
        SetError(provider_.GetError());
    }
    return reader;
}

OldReadersFactory::OldReadersFactory(CachedFile& file) : file_(file) {
    if (file_.Bad()) {
        SetError(file_.GetError());
    }
}

std::unique_ptr<Reader> OldReadersFactory::GetReader(const ComplexOffset& startPos,
                                                     std::int64_t size) {
    // Items of these versions store no unpacked offset, so a stored position
    // never has one; anything else is not a position of this stream.
    if (startPos.UnpackedOffset != 0) {
        SetError(LINE_TAG, FILE_CORRUPTED);
        return nullptr;
    }
    // Only ZStreamOffset is passed on; without the check above, a nonzero unpacked offset would be
    // dropped silently.
    return OpenOldStream(&file_, startPos.ZStreamOffset, size);
}

std::unique_ptr<ReadersFactory> CreateReadersFactory(CachedFile& file, bool isNew) {
    if (isNew) {
        return std::make_unique<NewReadersFactory>(file);
    }
    return std::make_unique<OldReadersFactory>(file);
}

std::unique_ptr<ReadersFactory> CreateReadersFactory(CachedFile& file, const Version& version) {
    // The bound is inclusive: kNewFormatVersion itself gets the new factory.
    return CreateReadersFactory(file, version >= kNewFormatVersion);
}

}  // namespace Archive
