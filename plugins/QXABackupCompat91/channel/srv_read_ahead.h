// The backup node's read-ahead of one open file of a transfer.
//
// A restore through the channel reads an archive volume front to back, one
// block per "read", and each request waits for its reply before the next goes
// out. With the volume's pages not in memory every block would wait for the
// medium while the channel stands still; so when a read goes on where the
// file's previous read ended, the node asks the file to bring the next
// kWindowBytes into memory ahead of the peer (the RDAH request), and asks again
// only when the peer has read half of that. A read elsewhere (after a seek)
// asks nothing: a lone read says nothing about what comes next.
//
// It never changes what a read returns or what the peer sees: it asks only
// after the read's reply is complete and only of a good file; a failure of
// the request (a file that does not answer it, a failing system call) is
// dropped from the file, which was good before, so the next read goes on as
// without it. The file clips the range at its end (each file of the node is
// one volume), so nothing beyond a volume's end is read.
// Bounded: at most kWindowBytes beyond the peer's position are asked for.
#pragma once

#include "file/file.h"

namespace QXA::Jqr91 {

class SrvReadAhead {
  public:
    static constexpr file_off_t kWindowBytes = file_off_t{8} << 20;

    // After a read of got bytes of file (the whole reply is made).
    void AfterRead(ri_file& file, unsigned got);

  private:
    file_off_t next_ = -1;     // where the last read ended; -1: not known
    file_off_t asked_to_ = 0;  // the end of the range asked for so far
};

}  // namespace QXA::Jqr91
