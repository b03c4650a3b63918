// The image stream as the reader hands it out: it owns one stream, holds a
// mutex it shares with the reader around every sector operation, and turns
// every error thrown inside into the returned one.
//
// Why the mutex: all partitions of one archive read through one archive file,
// whose position is shared; an interleaved seek and read would hand one
// stream another's bytes. With one mutex per reader, several mounted
// partitions of an archive can be read from several threads at once.
#pragma once

#include <memory>

#include "common/mutex.h"
#include "resizer/backup/image_stream.h"

namespace resizer {

class SafeImageStream : public Fdisk::SimpleDisk {
  public:
    // stream must not be null; mutex must outlive this object.
    SafeImageStream(std::unique_ptr<ImageStream> stream, Mutex& mutex);

    // Never throws: errors (out of memory too) are returned.
    [[nodiscard]] Common::Error IoOp(Fdisk::DiskOp op, std::uint64_t first, void* buffer,
                                     std::uint64_t count) override;

  private:
    std::unique_ptr<ImageStream> stream_;
    Mutex& mutex_;
};

}  // namespace resizer
