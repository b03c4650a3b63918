// A stored file's data read ahead of its copy. The selective restore copies
// a large file in small blocks, and each block would otherwise be read out
// of the archive (inflated) and then written, one after the other on one
// thread; here the file is read on a thread of its own while the caller
// writes what came before, so the two overlap.
//
// What the caller reads is what the file gives, in the same order: Read
// fills the request whole but at the end of the data, and a failure of the
// file (its error, FILE_EOF included) shows after the bytes read before it.
// The reading thread stops at the first failure or at a read that gives
// nothing, and when the object goes.
//
// Memory: at most kPieces pieces of kPieceBytes wait. While the object lives
// the file belongs to the reading thread; the destructor stops it (a read in
// progress ends first) and waits for it, after which the file is the
// caller's again. One caller thread at a time.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "file/file.h"

namespace QXA::Jqr91 {

class ItemReadAhead final : public i_file {
  public:
    static constexpr unsigned kPieceBytes = 1u << 20;
    static constexpr std::size_t kPieces = 4;

    // file (not owned) outlives this object.
    explicit ItemReadAhead(i_file& file);
    ~ItemReadAhead() override;
    ItemReadAhead(const ItemReadAhead&) = delete;
    ItemReadAhead& operator=(const ItemReadAhead&) = delete;

    using i_file::Read;
    void Read(void* buffer, unsigned size, unsigned& got) override;

  private:
    struct Piece {
        std::unique_ptr<unsigned char[]> bytes;
        unsigned size = 0;
        unsigned used = 0;
    };
    void Run();

    i_file& file_;
    std::mutex mutex_;
    std::condition_variable ready_;  // a piece or the end came
    std::condition_variable room_;   // a piece was used up, or stop
    std::deque<Piece> pieces_;
    std::vector<std::unique_ptr<unsigned char[]>> spare_;
    bool ended_ = false;
    file_error failure_;  // the file's error at the end (none: it just ended)
    bool stop_ = false;
    std::thread thread_;  // last: it starts once everything above is made
};

}  // namespace QXA::Jqr91
