#include "archive/format/chunk_stream.h"

#include <cstring>

namespace Archive {

file_error Writer::WriteChunk(ChunkId id, ComplexOffset* offset, const unsigned char* bytes,
                              std::span<const unsigned> blocks) {
    std::unique_ptr<FileWriter> chunk;
    if (file_error error = CreateChunk(chunk, id, offset); error.Code() != 0) {
        return error;
    }
    for (const unsigned length : blocks) {
        if (length != 0) {
            std::unique_ptr<raw_data> block = chunk->CreateRawDataCopy(bytes, length);
            if (block == nullptr) {
                return chunk->Bad() ? chunk->GetError() : file_error(LINE_TAG, FILE_OUT_OF_MEMORY);
            }
            chunk->Write(std::move(block));
            if (chunk->Bad()) {
                return chunk->GetError();
            }
        }
        bytes += length;
    }
    return chunk->Close();
}

}  // namespace Archive
