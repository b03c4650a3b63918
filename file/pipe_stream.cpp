#include "file/pipe_stream.h"

#include <new>

class FileWriter::OutputFile : public file_backup_stream {
  public:
    explicit OutputFile(FileWriter& writer) noexcept : writer_(writer) {}
    // The chunk ends here; the writer may then open the next one.
    ~OutputFile() override {
        writer_.pipe_.End();
        writer_.ready_ = true;
    }

    using file_backup_stream::CreateRawData;
    // Data blocks come from the pipe, which hands their memory out again once
    // the reader has drained them.
    std::unique_ptr<raw_data> CreateRawData(unsigned size) override {
        if (size == 0xFFFFFFFFu) {
            size = 4096;
        }
        return writer_.pipe_.NewBlock(size);
    }

    // Once the reader has left the chunk, later blocks are dropped; once it has
    // stopped reading altogether, the chunk fails (FILE_PIPE_CLOSED), so that
    // the backup does not read the rest of a large file for nobody.
    void Write(std::unique_ptr<raw_data> block) override {
        if (Bad() || !open_ || block == nullptr || block->GetLength() == 0) {
            return;
        }
        if (!writer_.pipe_.Put(std::move(block))) {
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
    if (!pipe_.Begin(kind)) {
        SetError(LINE_TAG, FILE_PIPE_CLOSED);
        return nullptr;
    }
    ClearError();
    auto* chunk = new (std::nothrow) OutputFile(*this);
    if (chunk == nullptr) {
        // The reader already has the kind: end the chunk it expects.
        pipe_.End();
        SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
        return nullptr;
    }
    ready_ = false;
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
    // Left before its end: the rest of the chunk is skipped.
    ~InputFile() override {
        reader_.pipe_.Leave();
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
        if (broken_) {
            SetError(LINE_TAG, FILE_PIPE_CLOSED);
            return;
        }
        if (!reader_.pipe_.Take(buffer, size, got)) {
            broken_ = true;
            if (got == 0) {
                SetError(LINE_TAG, FILE_PIPE_CLOSED);
            }
        }
    }

  private:
    FileReader& reader_;
    bool broken_ = false;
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
    if (ended_) {
        return nullptr;  // asked again after the end: still the end
    }
    char next = 0;
    switch (pipe_.NextUnit(next)) {
        case DataPipe::unit_start::end:
            ended_ = true;
            return nullptr;
        case DataPipe::unit_start::aborted:
            SetError(LINE_TAG, FILE_PIPE_CLOSED);
            return nullptr;
        case DataPipe::unit_start::opened:
            break;
    }
    auto* chunk = new (std::nothrow) InputFile(*this);
    if (chunk == nullptr) {
        pipe_.Leave();
        SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
        return nullptr;
    }
    ClearError();
    ready_ = false;
    kind = next;
    return chunk;
}

void FileReader::Finish() {
    pipe_.Finish(DataPipe::Read);
}
