// The callbacks of the advanced copy (file/advanced_copy.h).
//
// A copy runs its backup side on a reader thread and its restore side on the
// caller's thread, so the caller's callback is asked from both. Every call of
// one copy into the caller's callback goes through a LockedBackupCallback, one
// at a time: a callback written for one thread is safe, as long as it answers
// quickly (the other side waits meanwhile).
#pragma once

#include <mutex>

#include "file/file_backup.h"
#include "file/file_types.h"

// Passes cancellation and error questions on and drops progress: the backup
// side of a copy, whose progress the restore side reports already.
class NullBackupCallback : public backup_callback {
  public:
    explicit NullBackupCallback(backup_callback* inner) noexcept : inner_(inner) {}

    void SetProcessed(long long) override {}
    bool GetCanceled() const override;
    Responce OnError(ErrorState state, const char16_t* text) override;

  private:
    backup_callback* inner_;
};

// Serialises every call into inner with one lock.
class LockedBackupCallback : public backup_callback {
  public:
    explicit LockedBackupCallback(backup_callback* inner) noexcept : inner_(inner) {}

    void SetProcessed(long long processed) override;
    bool GetCanceled() const override;
    Responce OnError(ErrorState state, const char16_t* text) override;

  private:
    backup_callback* inner_;
    mutable std::mutex lock_;
};

// The callback of a tree copy: told the path of each item before it is copied.
class advanced_copy_callback : public backup_callback {
  public:
    virtual void SetFileName(const file_char_t* path) = 0;
};

// Turns the per-item byte counts of a tree copy into one count for the whole
// tree. Each file gets one over the tree's accumulator, with the file's listed
// size as its limit: its progress reaches the parent clamped to that size plus
// the sizes of the files finished before it, so the caller sees one count that
// only grows.
class BackupSizeAccumulator : public advanced_copy_callback {
  public:
    explicit BackupSizeAccumulator(advanced_copy_callback* parent) noexcept : parent_(parent) {}

    // The parent's SetProcessed(min(processed, limit) + total); no clamp
    // without a limit.
    void SetProcessed(long long processed) override;
    bool GetCanceled() const override;
    Responce OnError(ErrorState state, const char16_t* text) override;
    void SetFileName(const file_char_t* path) override;
    // 0: none.
    virtual void SetLimit(long long limit);
    // The item is complete: the parent hears the limit, when there is one.
    virtual void SetFinish();
    // Adds to the bytes of the finished items.
    virtual void IncTotal(const long long& bytes);

    long long GetLimit() const noexcept { return limit_; }

  private:
    advanced_copy_callback* parent_;
    long long limit_ = 0;
    long long total_ = 0;
};
