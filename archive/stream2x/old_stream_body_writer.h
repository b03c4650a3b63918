// The body of one 2.x chunk: the chunk's bytes as one raw deflate stream, then
// the CRC-32 of those bytes (archive/format/format.h).
//
// It writes into another FileWriter, its target (in the 2.x writer, the
// chunk's output buffer, which already holds the id byte), drawing its output
// blocks from the target and debiting the blocks it is given to its budget.
// What the target receives for one chunk: the compressed blocks in order, one
// 4-byte block with the check value, then Close.
//
// The deflater (CodecFor) is zlib's but at level 1, where ISA-L's, where the
// build has it, is several times faster and its output within 0.3 % of
// zlib's on an item tree, and at level 9, where libdeflate's is: zlib took
// 50 to 70 ms of a 0.45 s backup of 20,000 small files for their tree, and
// libdeflate, which deflates each segment without the one before as history,
// leaves that tree about 4 % larger (0.01 to 0.03 % of the archive). At
// levels 2 and 3 ISA-L's would leave a tree about a fifth larger (the records
// repeat one layout, which zlib's matching finds better). Any inflater reads
// any of them.
//
// A chunk is deflated as it arrives on the calling thread up to a share
// (InlineShare) that takes that thread about as long as starting the threads
// and faulting in their deflaters' memory would: 8 MiB on ISA-L, 2 MiB at
// zlib's levels 1 to 3, nothing from level 4 on; any chunk of at most
// kSegmentSize bytes, and any chunk when the writer may use one thread only
// or stores (level 0), stays there whole. The rest of a longer chunk, given
// more threads, is deflated in segments of kSegmentSize bytes on up to that
// many threads (archive/data_area/ordered_segments.h), the first one starting from the
// bytes before it: still one deflate stream at the same level, a few bytes
// longer per segment, and much sooner done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "archive/data_area/deflate_codec.h"
#include "archive/format/chunk_stream.h"

namespace Archive {

class OrderedSegments;
class SegmentDeflater;

class FileWriter2 final : public FileWriter {
  public:
    // The unpacked bytes of one segment of a chunk deflated on several threads.
    static constexpr unsigned kSegmentSize = 0x20000;
    // The codec of a chunk's deflater at level.
    static Codec CodecFor(unsigned level);
    // Bytes of a chunk at level the calling thread deflates before threads
    // take the rest (a multiple of kSegmentSize).
    static std::size_t InlineShare(unsigned level);

    // Raw deflate at level (as given), memory level 8, default strategy, on
    // at most threads threads. A deflater that cannot be set up leaves the
    // writer in FILE_CREATE_ERROR.
    FileWriter2(FileWriter* target, BufferUsurer* budget, unsigned level, unsigned threads = 1);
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
    class TargetOutput;

    // segment_ is full and more bytes follow: deflate it here, or hand it to
    // the segment threads.
    void PassFullSegment();
    // Deflates segment_ on this thread. last: no more bytes of the chunk
    // follow on this thread, and the chunk ends with them (end) or the
    // segment threads go on behind a sync flush.
    void DeflateHere(bool last, bool end);
    // Writes the segment threads' outputs in order: those that are ready, and
    // waits for more until at most keep are pending.
    void Drain(std::size_t keep);
    void WriteCheckSum();
    // A failure of the target moves here.
    void TakeTargetError();

    const unsigned level_;
    const unsigned threads_;
    // Bytes of a chunk deflated on the calling thread before threads take
    // the rest.
    const std::size_t inline_size_;
    std::size_t deflated_here_ = 0;
    std::uint32_t check_ = 0;
    FileWriter* target_;
    BufferUsurer* budget_;
    bool closed_ = false;
    std::unique_ptr<SegmentDeflater> deflater_;
    std::unique_ptr<TargetOutput> output_;
    std::vector<unsigned char> segment_;
    // Once segments go to threads: the last bytes before segment_ (the next
    // segment's history) and the threads.
    std::vector<unsigned char> history_;
    std::unique_ptr<OrderedSegments> segments_;
};

}  // namespace Archive
