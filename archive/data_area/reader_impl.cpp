/*
 * Steps through a data area chunk by chunk. NextChunk drains the current chunk, reads the next
 * one's flags byte and id from the provider, and leaves the rest to a ChunkReader that starts with
 * those flags. All these reads move the provider's one cursor, so a header is found only when the
 * chunk before it was read to its end.
 */
#include "archive/data_area/reader_impl.h"

namespace Archive {

ReaderImpl::ReaderImpl(ReadersProvider* provider, const ComplexOffset& position)
    : provider_(provider) {
    provider_->Seek(position);
}

std::unique_ptr<i_file> ReaderImpl::NextChunk(char& id) {
    if (provider_->Bad()) {
        return std::make_unique<DummyFile>(provider_->GetError());
    }
    // The rest of the previous chunk.
    unsigned char scratch[data_pipeline::kSkipStep];
    while (current_ != nullptr && !current_->IsEofAchieved()) {
        unsigned got = 0;
        current_->Read(scratch, sizeof scratch, got);
        if (current_->Bad()) {
            const file_error error = current_->GetError();
            // FILE_EOF here is no failure of the data: the loop goes back to its own end test.
            if (error.Code() != FILE_EOF) {
                return std::make_unique<DummyFile>(error);
            }
        } else if (got == 0) {
            // Neither bytes nor an error: going on could loop for ever.
            break;
        }
    }
    unsigned char flags = 0;
    // Data that stops without an end-of-data chunk fails here with FILE_EOF, so it is not taken
    // for a proper end.
    provider_->Read(&flags, 1);
    if (provider_->Bad()) {
        return std::make_unique<DummyFile>(provider_->GetError());
    }
    if ((flags & data_stream::CHUNK_FIRST_BUFFER) == 0 ||
        (flags & data_stream::kUnusedFlags) != 0) {
        return std::make_unique<DummyFile>(file_error(LINE_TAG, FILE_CORRUPTED));
    }
    unsigned char byte = 0;
    provider_->Read(&byte, 1);
    if (provider_->Bad()) {
        return std::make_unique<DummyFile>(provider_->GetError());
    }
    id = static_cast<char>(byte);
    if (id == CHUNK_END_OF_DATA) {
        // The end of the data holds one byte 0 and nothing else: anything
        // else that calls itself so is damage, not an end to stop at.
        ChunkReader end(provider_, flags);
        // Preset to 1 so that a byte never written cannot pass for the 0; room for two makes a
        // longer chunk show as got == 2.
        unsigned char bytes[2] = {1, 1};
        unsigned got = 0;
        end.Read(bytes, sizeof bytes, got);
        if (end.Bad() || got != 1 || bytes[0] != 0) {
            return std::make_unique<DummyFile>(file_error(LINE_TAG, FILE_CORRUPTED));
        }
        return nullptr;
    }
    current_ = std::make_unique<ChunkReader>(provider_, flags);
    return std::make_unique<ProxyChunkReader>(current_.get());
}

}  // namespace Archive
