// The interfaces through which chunk streams are written and read.
//
// The archive stores data areas and headers as chunk streams: sequences of
// chunks, each a one-byte ChunkId and the chunk's bytes, packed by the stream.
// Producers (the header writer, the end-of-data marker, the backup and the
// cloning) never see a stream's format; they talk to these interfaces:
//
//   Writer        begins chunks over one output file, flushes, and exposes
//                 its own sink over that file for plain bytes after a Flush
//   FileWriter    the sink of one chunk's bytes (a file_backup_stream); data
//                 travels in raw_data blocks that the sink hands out
//   BufferUsurer  the memory budget the blocks of a stream come from, with a
//                 cache of used blocks and an allowance for the chunk that the
//                 stream's output waits on
//   Reader        a chunk stream read back from a position, one chunk at a time
//
// A producer keeps its current chunk writer in one owning handle: a chunk ends
// when its writer is destroyed, which the next CreateChunk on the same handle
// does first. After the last chunk writer is destroyed, Flush tells the outcome
// of everything written. Blocks always move with single ownership; whoever is
// handed one owns it, and Write consumes it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "archive/format/complex_offset.h"
#include "archive/format/format.h"
#include "file/file.h"
#include "file/file_backup.h"
#include "file/file_error.h"

namespace Archive {

using raw_data = file_backup_stream::raw_data;

// The sink of one chunk (or, for a Writer's raw target, of plain bytes).
// Failures stay in its sticky error.
class FileWriter : public file_backup_stream {
  public:
    // Ends what this sink was given as far as the implementation does anything
    // at this point, and returns its error.
    [[nodiscard]] virtual file_error Close() = 0;
    // Bytes this sink has passed on to its target.
    virtual file_off_t GetWriteCount() const = 0;
};

// Where a chunk's position would be reported. It carries no target here: the
// streams of this system report positions through CreateChunk's offset.
class OffsetSetter {
  public:
    OffsetSetter() noexcept = default;
    OffsetSetter(std::int64_t*, std::int64_t*) noexcept {}
    void Add(std::int64_t) noexcept {}
    explicit operator bool() const noexcept { return false; }
};

// Writes blocks[i] bytes each, one after the other from bytes, into sink,
// each block from the sink's CreateRawDataCopy (a block of length 0 is
// skipped). The sink's error (taken from it), or FILE_OUT_OF_MEMORY when a
// good sink gives no block.
[[nodiscard]] file_error WriteBlocks(file_backup_stream& sink, const unsigned char* bytes,
                                     std::span<const unsigned> blocks);

class Writer {
  public:
    Writer() = default;
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    // Ends the writer's threads and releases what it made, its raw target
    // included; the target o_file stays open. Call Flush first.
    virtual ~Writer() = default;

    // Empties writer (ending the chunk it held), then begins a chunk with id.
    // On success writer holds the new chunk's writer; on failure it stays
    // empty and the error is returned. offset, when given, receives the new
    // chunk's position (the 2.x writer takes only null).
    [[nodiscard]] virtual file_error CreateChunk(std::unique_ptr<FileWriter>& writer, ChunkId id,
                                                 ComplexOffset* offset) = 0;
    // Writes a whole chunk with id whose blocks are all known: blocks[i]
    // bytes each, one after the other from bytes (a block of length 0 is
    // skipped, as chunk writers drop them); offset as CreateChunk's. The same
    // stored bytes as a CreateChunk and a Write of each block; the writer of
    // the data area frames them straight into its stream instead, which spares
    // small chunks the blocks' round trip through the budget. No chunk writer
    // of this writer may be open. The error, as CreateChunk's or the chunk
    // writer's.
    [[nodiscard]] virtual file_error WriteChunk(ChunkId id, ComplexOffset* offset,
                                                const unsigned char* bytes,
                                                std::span<const unsigned> blocks);
    // Returns when every ended chunk has reached the target file, with the
    // writer's error. Every chunk writer must have been destroyed before.
    [[nodiscard]] virtual file_error Flush() = 0;
    // The writer's own sink over the target file: its GetWriteCount is the
    // bytes handed to the file so far; after a Flush plain bytes may be
    // appended through it.
    virtual FileWriter* GetRawTarget() const = 0;
};

class BufferUsurer {
  public:
    BufferUsurer() = default;
    BufferUsurer(const BufferUsurer&) = delete;
    BufferUsurer& operator=(const BufferUsurer&) = delete;
    // Every block handed out has been destroyed or debited before.
    virtual ~BufferUsurer() = default;

    // A block of length size (blocks::kDefaultBlockRequest: kLargeBlockSize),
    // front reservation 0, capacity at least that: from the cache or new
    // against the budget. Blocks while the budget does not allow it. Empty
    // only when the memory cannot be had: the amount is given back to the
    // budget, and the requester reports FILE_OUT_OF_MEMORY for its chunk.
    // requester (may be null) is the chunk the block is for.
    virtual std::unique_ptr<raw_data> Credit(FileWriter* requester, unsigned size) = 0;
    // Takes back a consumed block of this budget for reuse; it stays counted.
    virtual void Debit(std::unique_ptr<raw_data> block) = 0;
    // The chunk whose requests may go beyond the budget by an allowance
    // (null: none).
    virtual void SetHightPriorityChunk(FileWriter* chunk) = 0;
    // Ends chunk's priority if it has it. A chunk that is done calls this
    // before it may be destroyed: a later chunk made at the same address
    // must not inherit the allowance.
    virtual void DropPriority(const FileWriter* chunk) = 0;
    // Called by a block of this budget when it is destroyed.
    virtual void FreeMemory(raw_data* block) = 0;
};

class Reader {
  public:
    Reader() = default;
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    virtual ~Reader() = default;

    // Moves to the next chunk (skipping the rest of the current one) and
    // returns a file over its bytes, with its id. Null at the end of the data
    // and, for the 2.x reader, on a failure (the reader keeps the error). The
    // file must be destroyed before the reader; the next NextChunk ends it.
    virtual std::unique_ptr<i_file> NextChunk(char& id) = 0;
    // Why NextChunk answered null: success at the end of the data, else the
    // failure that stopped the reader. The 3.x reader hands a failure out as
    // a chunk in error instead, and answers success here.
    virtual file_error Failure() const { return file_error(); }
    // Whether the stream goes on into the point's header: a 2.x data area is
    // followed by its header's chunks in the same stream, and hands its
    // end-of-data chunk out; the 3.x reader ends at the end-of-data chunk.
    virtual bool RunsIntoHeader() const noexcept { return false; }
    virtual ComplexOffset GetPos() const = 0;
    // The next NextChunk reads the chunk that begins at position. Callers seek
    // only between chunks.
    virtual void Seek(const ComplexOffset& position) = 0;
};

}  // namespace Archive
