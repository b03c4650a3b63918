// The archive check: reads a whole archive back and tells whether every
// point in time is intact.
//
// Per point in time, oldest first, it reads what this system writes, in the
// order it was written:
//   1. the data area, every chunk to its end, from the data start up to the
//      end-of-data chunk (3.x streams; the 2.x chunk stream for points older
//      than 3.0, up to the header). An appended point may begin with filler
//      bytes, whose length is stored nowhere: the data starts at the lowest
//      stored position of the point's own items, or, when it has none, at the
//      first byte that is not filler (a deflate stream never begins with a
//      zero byte when it holds nothing but the end-of-data chunk);
//   2. the header, a 2.x chunk stream from the header offset: the title
//      first, the tree once, the end chunk last, every chunk's check value
//      verified and the item tree read whole;
//   3. the tail right behind the header: the same header offset and the
//      signature, ending where the next point begins, or at the end of the
//      file for the newest.
// Any damage is FILE_CORRUPTED (the failure that showed it nested when it was
// not already FILE_CORRUPTED); Cancel, from any thread, ends the check with
// FILE_CANCELED between chunks or pieces of a chunk.
//
// The data area stores no check value of its own: damage that still inflates
// to well-formed chunks is found only by the per-file streams' own framing,
// when the items are restored.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "archive/format/errors.h"
#include "file/file.h"

namespace Archive {

class Verifier {
  public:
    // Bytes of the archive checked so far, and its size; on Execute's thread.
    using ProgressSink = std::function<void(std::int64_t position, std::int64_t size)>;

    // file (not owned) outlives the verifier; nothing is read before Execute.
    explicit Verifier(ri_file& file, ProgressSink progress = {});
    Verifier(const Verifier&) = delete;
    Verifier& operator=(const Verifier&) = delete;

    // Runs the check once; success when the archive is intact.
    Error Execute();
    void Cancel() noexcept { canceled_.store(true); }
    bool IsCanceled() const noexcept { return canceled_.load(); }

    // The bytes of one read of a chunk.
    static constexpr unsigned kPieceSize = 1024000;

  private:
    class Run;

    ri_file& file_;
    ProgressSink progress_;
    std::atomic<bool> canceled_{false};
};

}  // namespace Archive
