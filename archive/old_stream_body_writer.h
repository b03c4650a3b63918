// The body of one 2.x chunk: the chunk's bytes as one raw deflate stream, then
// the CRC-32 of those bytes (archive/format.h).
//
// It writes into another FileWriter, its target (in the 2.x writer, the
// chunk's output buffer, which already holds the id byte), drawing its output
// blocks from the target and debiting the blocks it is given to its budget.
// What the target receives for one chunk: the compressed blocks in order, one
// 4-byte block with the check value, then Close.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <memory>

#include "archive/chunk_stream.h"

namespace Archive {

class FileWriter2 final : public FileWriter {
  public:
    // Raw deflate at level (as given), memory level 8, default strategy. A
    // deflater that cannot be set up leaves the writer in FILE_CREATE_ERROR.
    FileWriter2(FileWriter* target, BufferUsurer* budget, unsigned level);
    // The writer must have been closed.
    ~FileWriter2() override;

    // Adds the block's bytes to the check value and deflates them (a writer in
    // error drops them); the block then goes back to the budget.
    void Write(std::unique_ptr<raw_data> block) override;
    // Finishes the deflate stream, writes the check value (also when in
    // error) and closes the target. Later calls only return the error.
    [[nodiscard]] file_error Close() override;
    file_off_t GetWriteCount() const override { return target_->GetWriteCount(); }

  private:
    void Deflate(int flush);
    void WriteCheckSum();
    // A failure of the target moves here.
    void TakeTargetError();

    std::uint32_t check_ = 0;
    z_stream stream_{};
    bool stream_ready_ = false;
    FileWriter* target_;
    bool closed_ = false;
    std::unique_ptr<raw_data> pending_;
    BufferUsurer* budget_;
};

}  // namespace Archive
