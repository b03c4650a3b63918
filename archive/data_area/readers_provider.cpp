/*
 * Copies unpacked bytes to the callers from one shared cursor. The unpacker hands out a pointer to
 * a piece that may be shorter than asked, so Read loops until the count is met, the data ends or
 * the unpacker fails.
 */
#include "archive/data_area/readers_provider.h"

#include <cstring>

#include "archive/data_area/reader_impl.h"

namespace Archive {

ReadersProvider::ReadersProvider(CachedFile* file, Codec codec) : unpacker_(file, codec) {}

void ReadersProvider::Read(void* buffer, unsigned count, unsigned& got) {
    got = 0;
    auto* at = static_cast<unsigned char*>(buffer);
    while (count != 0) {
        const unsigned char* data = nullptr;
        unsigned piece = 0;
        unpacker_.UnpackDataFromPos(cursor_, data, count, piece);
        if (unpacker_.Bad()) {
            SetError(unpacker_.GetError());
            return;
        }
        if (piece == 0) {
            return;  // the end of the data
        }
        std::memcpy(at, data, piece);
        at += piece;
        count -= piece;
        got += piece;
        // Moves with each piece copied, so after a failure the cursor stands behind the last byte
        // delivered, as got says.
        cursor_.UnpackedOffset += piece;
    }
}

void ReadersProvider::Read(void* buffer, unsigned count) {
    unsigned got = 0;
    Read(buffer, count, got);
    // Good() is asked first so that an unpacker's error is not replaced by FILE_EOF.
    if (Good() && got < count) {
        SetError(LINE_TAG, FILE_EOF);
    }
}

std::unique_ptr<Reader> ReadersProvider::GetReader(const ComplexOffset& position) {
    if (Bad()) {
        return nullptr;
    }
    return std::make_unique<ReaderImpl>(this, position);
}

}  // namespace Archive
