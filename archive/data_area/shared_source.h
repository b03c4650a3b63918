// One archive file read by several threads: the restore's read cache
// (archive/data_area/cached_file.h) through a handle of its own (SharedSource::View)
// and the stream read-ahead (archive/data_area/stream_prefetch.h) through ReadAt. The
// source's position and error are shared state, so every call goes under one
// lock and each handle keeps its own position.
//
// The read-ahead must never change what the restore itself sees: ReadAt reads
// only inside the volumes the source has open now (it never makes a volume
// set open or ask for another volume), and a failure it caused is taken back
// off the source, so that the reader meets it again, if at all, where it
// reads those bytes itself.
#pragma once

#include <cstdint>
#include <mutex>

#include "file/file.h"

namespace Archive {

class SharedSource {
  public:
    // source (not owned) outlives this object and its views.
    explicit SharedSource(ri_file* source) : source_(source) {}

    // At most size bytes from offset on, never beyond the end of the open
    // volumes that hold offset; got 0 at the end, false on a failure (the
    // source is left as it was).
    [[nodiscard]] bool ReadAt(std::int64_t offset, void* buffer, unsigned size, unsigned& got);

    // A handle of its own over the shared source: what it reads and its
    // failures are its own, its position too.
    class View final : public ri_file {
      public:
        explicit View(SharedSource& owner) : owner_(owner) {}
        using i_file::Read;
        void Read(void* buffer, unsigned size, unsigned& got) override;
        file_off_t Seek(file_off_t position) override;
        file_off_t SeekRel(file_off_t offset) override;
        file_off_t SeekEnd(file_off_t offset) override;
        void IOCTL(ioctl_argument& request) override;

      private:
        // Moves a failure of the source into this handle.
        void TakeError();

        SharedSource& owner_;
        file_off_t position_ = 0;
    };

  private:
    std::mutex mutex_;
    ri_file* source_;
};

}  // namespace Archive
