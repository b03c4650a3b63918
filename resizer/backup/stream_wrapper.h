// The output file of an image builder: everything a builder writes (chunks,
// maps, hashes, the image list and the trailer) goes through one wrapper.
//
// Why one object: the offsets that maps and the image list record are the
// positions at which bytes land in the archive file, so one place must count
// them, including the padding that some media add before a chunk. The wrapper
// also turns every file failure into the image code's write error and can
// share a lock with the archive writer, so that the builder's reads of its
// source never overlap the archive's volume-file writes.
//
// Contract: the constructor, Write, Flush and WritePadding throw resizer
// errors (ERR_WriteError with the file error nested, or the mapping of
// ThrowFileError). After one failure the wrapper stays in error and every
// later Write, Flush or WritePadding throws again. A target that supports
// neither padding nor the write lock is not an error. One thread writes at a
// time; the wrapper takes no lock itself.
#pragma once

#include <memory>

#include "common/mutex.h"
#include "file/file.h"

namespace resizer {

class StreamWrapper final : public o_file {
  public:
    // Takes over target: owned becomes true once the wrapper is built (it
    // deletes the target then); when construction throws owned stays false
    // and the caller still owns the target. position is the archive offset of
    // the first byte written (0 for a new archive, its size when appending).
    StreamWrapper(o_file* target, bool& owned, long long position);
    ~StreamWrapper() override;
    StreamWrapper(const StreamWrapper&) = delete;
    StreamWrapper& operator=(const StreamWrapper&) = delete;

    // Writes all length bytes or throws; written is what reached the target.
    void Write(const void* data, unsigned length, unsigned& written) override;
    using o_file::Write;
    void Flush() override;
    // Pads the target when it asked for padding at construction; the builder
    // calls it after each chunk.
    void WritePadding();
    // on: the lock the target holds around its volume writes, made once and
    // then reused; null when the target does not take one (a later call asks
    // again) or the wrapper is in error. off: withdraws the lock; null.
    Mutex* InitWriteLock(bool on);

    // Throws the wrapper's error (under ERR_WriteError) when it has one.
    void RaiseIfBad() {
        if (Bad()) {
            RaiseOwnError();
        }
    }

    long long GetPosition() const { return position_; }
    // The target pads its output (it answered the padding request).
    bool IsCDRecorder() const { return padding_; }
    // The target, for control requests addressed to it; null without one.
    file_object* TargetDirectory() const { return target_; }

  private:
    // Takes the target's error into the wrapper; true when there was one.
    bool TakeTargetError();
    [[noreturn]] void RaiseOwnError();

    o_file* target_;
    long long position_;
    bool padding_ = false;
    std::unique_ptr<Mutex> lock_;
};

}  // namespace resizer
