/*
 * Copies consecutive pieces of a byte range into blocks obtained from a sink, and builds on that a
 * default way to write a whole chunk.
 */
#include "archive/format/chunk_stream.h"

namespace Archive {

file_error WriteBlocks(file_backup_stream& sink, const unsigned char* bytes,
                       std::span<const unsigned> blocks) {
    for (const unsigned length : blocks) {
        if (length != 0) {
            // An earlier failure is reported before another block is requested from the sink.
            if (sink.Bad()) {
                return sink.GetError();
            }
            std::unique_ptr<raw_data> block = sink.CreateRawDataCopy(bytes, length);
            if (block == nullptr) {
                return sink.Bad() ? sink.GetError() : file_error(LINE_TAG, FILE_OUT_OF_MEMORY);
            }
            sink.Write(std::move(block));
            if (sink.Bad()) {
                return sink.GetError();
            }
        }
        bytes += length;
    }
    return file_error();
}

file_error Writer::WriteChunk(ChunkId id, ComplexOffset* offset, const unsigned char* bytes,
                              std::span<const unsigned> blocks) {
    std::unique_ptr<FileWriter> chunk;
    if (file_error error = CreateChunk(chunk, id, offset); error.Code() != 0) {
        return error;
    }
    if (file_error error = WriteBlocks(*chunk, bytes, blocks); error.Code() != 0) {
        // Returning destroys the chunk writer, so the chunk is ended on failure too.
        return error;
    }
    // The result is taken before the handle goes out of scope and ends the chunk.
    return chunk->Close();
}

}  // namespace Archive
