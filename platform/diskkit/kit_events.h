// How the disk kit stand-in raises its events and questions: the disk layer's
// sector errors, lock failures and lock progress, volume snapshots, check and
// resizer progress, errors of disk operations.
//
// The kit knows nothing of the engine. The engine installs one sink at
// start-up that hands each event to its callback registries; until then every
// question gets the kit's own answer (abort) and every report goes nowhere.
//
// The Raise functions are also the test side of the stand-in: with them a test
// plays the disk layer and raises each event as the real kit would while it
// works. Whatever the engine's receivers do, no exception comes back out of
// a Raise function: the sink catches it before it reaches kit code.
#pragma once

#include <cstdint>
#include <string>

namespace diskkit {

// The answers to the disk layer's questions (the engine's
// fdisk_error_callback_reply carries the same values).
enum reply : std::uint32_t {
    REPLY_NONE = 0,
    REPLY_ABORT = 1,
    REPLY_IGNORE = 2,
    REPLY_IGNORE_ALL = 3,
    REPLY_LOCK_AT_RESTART = 4,
    REPLY_RETRY = 5,
    REPLY_UNMOUNT_AND_RETRY = 6,
};

class event_sink {
  public:
    virtual ~event_sink() = default;
    virtual std::uint32_t FdiskError(std::uint32_t disk, std::int32_t operation,
                                     std::uint32_t sector, std::uint32_t value) = 0;
    virtual std::uint32_t LockError(std::uint32_t partition, std::uint32_t flags,
                                    const wchar_t* open_files) = 0;
    virtual std::uint32_t DiskLockError(std::uint32_t disk, const char16_t* owner) = 0;
    virtual void LockProgress(std::uint32_t partition, std::uint32_t done, std::uint32_t total,
                              std::uint32_t more) = 0;
    // The outcome: true when the snapshot of the partition's volume was taken.
    virtual void Snapshot(std::uint32_t partition, bool succeeded) = 0;
    virtual void Check(std::uint32_t id, bool flag, std::uint32_t done, std::uint32_t total) = 0;
    virtual void ResizerProgress(std::uint32_t done, std::uint32_t total) = 0;
    // An error of a disk operation: the kit's error code and text.
    virtual void DaError(std::uint32_t number, std::uint32_t partition, std::uint32_t property,
                         std::uint32_t code, const std::u16string& text, bool detailed) = 0;
};

// Installs the sink (null: none). The sink must outlive its installation.
void SetEventSink(event_sink* sink);

// Raise one event as the disk layer does.
reply RaiseFdiskError(std::uint32_t disk, std::int32_t operation, std::uint32_t sector,
                      std::uint32_t value);
reply RaiseLockError(std::uint32_t partition, std::uint32_t flags, const wchar_t* open_files);
reply RaiseDiskLockError(std::uint32_t disk, const char16_t* owner);
void RaiseLockProgress(std::uint32_t partition, std::uint32_t done, std::uint32_t total,
                       std::uint32_t more);
void RaiseSnapshot(std::uint32_t partition, bool succeeded);
void RaiseCheck(std::uint32_t id, bool flag, std::uint32_t done, std::uint32_t total);
void RaiseResizerProgress(std::uint32_t done, std::uint32_t total);
void RaiseDaError(std::uint32_t number, std::uint32_t partition, std::uint32_t property,
                  std::uint32_t code, const std::u16string& text, bool detailed);

}  // namespace diskkit
