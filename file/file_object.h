// The base of every object of the file layer: directories, files, iterators,
// backup streams.
//
// The sticky error. Operations of the file, directory and iterator interfaces
// neither return errors nor throw: a failing operation stores its failure in
// the object it was called on and returns a neutral value (null, 0, 0 bytes).
// The caller tests the result and Bad() right after the call and takes
// GetError(), which also clears the error. The rules every implementation keeps:
//   1. Reads and writes of an object that is already bad transfer nothing,
//      report 0 bytes and keep the error; a bad iterator answers its queries
//      with their neutral values.
//   2. A directory records the outcome of each operation: a failure replaces
//      the error, and a success may clear it.
//   3. Positioning and size queries report failure in the error and return 0.
//   4. Only GetError, an implementation's own reset after a success, or an
//      object that deliberately clears itself resets an error.
//
// Control requests (IOCTL, file/ioctl.h) are answered by the most derived class
// that knows the tag; others pass the request to their base. The default here
// records FILE_UNSUPPORTED only while the object is good, so an earlier error
// is kept; the directory interfaces' defaults replace any earlier error. The
// refusal is one shared error record (UnsupportedRequest), not a new one per
// request: walks ask every item for what some trees never answer.
//
// An object is used by one thread at a time, except objects that opted into a
// per-thread error (MakeErrorPerThread): each thread then sees, and clears,
// only the failures of its own calls. Such an object must keep no other
// mutable state, or guard it.
#pragma once

#include <cstdint>

#include "file/file_error.h"
#include "file/ioctl.h"

class file_object {
  public:
    file_object() noexcept = default;
    // Copies the error value (as the calling thread sees it).
    file_object(const file_object& other) noexcept;
    file_object& operator=(const file_object&) = delete;
    // Every object of the layer is deleted through a pointer to any of its
    // interfaces.
    virtual ~file_object();

    virtual void IOCTL(ioctl_argument& request);

    bool Good() const noexcept { return CurrentError().Code() == 0; }
    bool Bad() const noexcept { return CurrentError().Code() != 0; }
    // The object ran out of data or items (FILE_EOF) rather than failing.
    bool Empty() const noexcept { return CurrentError().Code() == FILE_EOF; }
    // Returns the error and resets it to success: the one public way to clear it.
    [[nodiscard]] file_error GetError();
    // FILE_UNSUPPORTED as the defaults of IOCTL record it: one record made
    // once and shared (records are immutable and counted).
    static const file_error& UnsupportedRequest() noexcept;
    // GetError for a caller that drops the error on purpose: it has handled the
    // failure, reports one of its own instead, or is cleaning up.
    void DiscardError() { GetError().DiscardError(); }

  protected:
    // Inline: every query of every object asks it.
    const file_error& CurrentError() const noexcept {
        return per_thread_key_ == 0 ? error_ : ThreadError();
    }
    void SetError(const file_error& error);
    void SetError(Common::LineTag tag, unsigned code) { SetError(file_error(tag, code)); }
    void ClearError();

    // From now on every thread has its own error for this object. Call it before
    // the object is shared; used by process-wide objects such as OSFiles().
    void MakeErrorPerThread();

  private:
    file_error& ErrorSlot();
    const file_error& ThreadError() const noexcept;

    file_error error_;
    // 0: the error is error_; otherwise the key of this object's per-thread errors.
    std::uint64_t per_thread_key_ = 0;
};
