#include "file/pipe_stream.h"

#include <new>

class FileWriter::OutputFile : public file_backup_stream {
  public:
    explicit OutputFile(FileWriter& writer) noexcept : writer_(writer) {}
    // An open chunk ends here; the writer may then open the next one.
    ~OutputFile() override {
        if (open_) {
            writer_.pipe_.Completed(DataPipe::Write);
        }
        writer_.ready_ = true;
    }

    // Once the reader has left the chunk, later blocks are dropped; once it has
    // stopped reading altogether, the chunk fails (FILE_PIPE_CLOSED), so that
    // the backup does not read the rest of a large file for nobody.
    void Write(std::unique_ptr<raw_data> block) override {
        if (Bad() || !open_ || block == nullptr || block->GetLength() == 0) {
            return;
        }
        unsigned done = 0;
        if (!writer_.pipe_.Op(DataPipe::Write, block->GetData(), block->GetLength(), done)) {
            open_ = false;
            if (writer_.pipe_.Finished(DataPipe::Read)) {
                SetError(LINE_TAG, FILE_PIPE_CLOSED);
            }
        }
    }

  private:
    FileWriter& writer_;
    bool open_ = true;
};

file_backup_stream* FileWriter::CreateChunk(char kind) {
    if (Bad()) {
        return nullptr;
    }
    if (!ready_) {
        SetError(LINE_TAG, FILE_UNSUPPORTED);
        return nullptr;
    }
    ready_ = false;
    unsigned done = 0;
    if (!pipe_.Op(DataPipe::Write, &kind, 1, done)) {
        ready_ = true;  // no chunk was opened
        SetError(LINE_TAG, FILE_PIPE_CLOSED);
        return nullptr;
    }
    ClearError();
    auto* chunk = new (std::nothrow) OutputFile(*this);
    if (chunk == nullptr) {
        // The reader already has the kind: end the chunk it expects.
        pipe_.Completed(DataPipe::Write);
        ready_ = true;
        SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
    }
    return chunk;
}

void FileWriter::Finish() {
    pipe_.Finish(DataPipe::Write);
}

void FileWriter::Abort() {
    pipe_.Abort();
}

class FileReader::InputFile : public i_file {
  public:
    explicit InputFile(FileReader& reader) noexcept : reader_(reader) {}
    // Left before its end: the writer skips the rest of the chunk.
    ~InputFile() override {
        if (open_) {
            reader_.pipe_.Completed(DataPipe::Read);
        }
        reader_.ready_ = true;
    }

    using i_file::Read;
    // Short at the end of the chunk. When the writing side failed, the bytes
    // that did arrive are still handed out; the read after them fails
    // (FILE_PIPE_CLOSED) instead of reporting the end.
    void Read(void* buffer, unsigned size, unsigned& got) override {
        got = 0;
        if (Bad()) {
            return;
        }
        if (!open_) {
            if (writer_failed_) {
                SetError(LINE_TAG, FILE_PIPE_CLOSED);
            }
            return;
        }
        if (!reader_.pipe_.Op(DataPipe::Read, buffer, size, got)) {
            open_ = false;
            writer_failed_ = reader_.pipe_.Aborted();
            if (writer_failed_ && got == 0) {
                SetError(LINE_TAG, FILE_PIPE_CLOSED);
            }
        }
    }

  private:
    FileReader& reader_;
    bool open_ = true;
    bool writer_failed_ = false;
};

i_file* FileReader::NextChunk(char& kind) {
    kind = 0;
    if (Bad()) {
        return nullptr;
    }
    if (!ready_) {
        SetError(LINE_TAG, FILE_UNSUPPORTED);
        return nullptr;
    }
    ready_ = false;
    ClearError();
    unsigned done = 0;
    if (!pipe_.Op(DataPipe::Read, &kind, 1, done)) {
        kind = 0;
        if (pipe_.Aborted()) {
            SetError(LINE_TAG, FILE_PIPE_CLOSED);
        }
        return nullptr;
    }
    auto* chunk = new (std::nothrow) InputFile(*this);
    if (chunk == nullptr) {
        pipe_.Completed(DataPipe::Read);
        ready_ = true;
        SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
    }
    return chunk;
}

void FileReader::Finish() {
    pipe_.Finish(DataPipe::Read);
}
