// The two ends of a per-file backup stream (file/backup_stream.h) and what
// travels through them.
//
//   file_backup_writer   the producing side: hands out one chunk sink at a time
//   file_backup_stream   the sink of one chunk; the chunk ends when it is deleted
//   file_backup_reader   the consuming side: hands out each chunk as an i_file
//   backup_callback      progress, cancellation and error questions of one item
//
// Data travels in blocks (file_backup_stream::raw_data) that the sink itself
// allocates, so that a container can hand out pooled or budgeted memory; a
// filled block passes to the sink with its ownership and is never copied.
// Failures go to the sticky error of the writer, sink or reader
// (file/file_object.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "file/file.h"
#include "file/file_object.h"

class file_backup_stream : public virtual file_object {
  public:
    // One block of bytes: a buffer, the payload's length, where the payload
    // starts in the buffer (alignment offset) and the buffer's capacity. The
    // block owns its buffer and frees it with delete[]; a subclass that lends
    // memory it owns itself sets buffer_ to null before the block dies.
    class raw_data {
      public:
        // A null buffer allocates size bytes (GetData() is then null when that
        // fails and size is not 0); a given buffer is taken over. Length and
        // size become size; the payload starts at alignment.
        raw_data(unsigned size, unsigned alignment = 0, void* buffer = nullptr);
        raw_data(const raw_data&) = delete;
        raw_data& operator=(const raw_data&) = delete;
        virtual ~raw_data();

        void* GetData() const noexcept {
            return buffer_ != nullptr ? buffer_ + alignment_ : nullptr;
        }
        unsigned GetLength() const noexcept { return length_; }
        void SetLength(unsigned length) noexcept { length_ = length; }
        unsigned GetSize() const noexcept { return size_; }
        unsigned GetAllign() const noexcept { return alignment_; }
        void SetAllign(unsigned alignment) noexcept { alignment_ = alignment; }

      protected:
        unsigned char* buffer_;
        unsigned length_;
        unsigned alignment_;
        unsigned size_;
    };

    // A block whose length and size are size (0xFFFFFFFF: 4096). Default: a
    // plain allocation with alignment offset 0; null when memory runs out.
    virtual std::unique_ptr<raw_data> CreateRawData(unsigned size);
    // Appends the block's GetLength() bytes to the chunk; the block is consumed.
    virtual void Write(std::unique_ptr<raw_data> block) = 0;

    // A block of length bytes whose GetData() is a multiple of alignment (0 and
    // 1: no alignment); null when memory runs out or the sizes overflow.
    std::unique_ptr<raw_data> CreateRawData(unsigned length, unsigned alignment);
    // A block of size bytes holding a copy of data (a null data leaves it as
    // allocated); null when memory runs out.
    std::unique_ptr<raw_data> CreateRawDataCopy(const void* data, unsigned size);
};

class file_backup_writer : public virtual file_object {
  public:
    // A new sink for the next chunk, owned by the caller, or null with the
    // reason in the writer's error. A writer may refuse a new chunk while the
    // previous sink is alive.
    virtual file_backup_stream* CreateChunk(char kind) = 0;
};

class file_backup_reader : public virtual file_object {
  public:
    // A new file over the next chunk's bytes, owned by the caller, and its kind;
    // null at the end of the stream, or on a failure (in the reader's error).
    virtual i_file* NextChunk(char& kind) = 0;
};

class backup_callback {
  public:
    // What failed when OnError is asked.
    enum ErrorState : int {
        // Writing the item's security information failed.
        ERROR_STATE_WRITE_SECURITY = 0,
    };
    // The answer of OnError.
    enum Responce : int {
        RESPONCE_STOP = 0,
        RESPONCE_RETRY = 1,
        RESPONCE_SKIP = 2,
    };

    backup_callback() = default;
    backup_callback(const backup_callback&) = delete;
    backup_callback& operator=(const backup_callback&) = delete;
    virtual ~backup_callback();

    // The running byte count of the current item, after each data block.
    virtual void SetProcessed(long long processed) = 0;
    // Polled before and after each data block; true ends the item with
    // FILE_CANCELED. Default: false.
    virtual bool GetCanceled() const;
    // No operation of the file layer asks it; copies forward it.
    virtual Responce OnError(ErrorState state, const char16_t* text) = 0;
};

// True when a callback is given and asks to cancel: the check each data loop
// makes before (and after) a block. No callback never cancels.
inline bool CancelRequested(const backup_callback* callback) {
    return callback != nullptr && callback->GetCanceled();
}

// The arguments of BackupFile. The flags are passed on in the BKUP request.
struct backup_file_params {
    enum : std::uint32_t {
        NO_SECURITY = 1,        // do not back up security information
        IGNORE_ENCRYPTION = 2,  // back encrypted items up as plain data
    };

    file_backup_writer* writer = nullptr;
    backup_callback* callback = nullptr;  // may be null
    std::uint32_t flags = 0;
    // Null: warnings are raised as events at once. Otherwise their texts are
    // added here instead, for a caller that reads on one thread and reports
    // on another, in its own order (RaiseHeldWarning, file/backup_file.h).
    std::vector<std::u16string>* held_warnings = nullptr;
};

// How a restore makes the data of the files it writes durable.
enum class file_durability {
    // Each file is flushed to the medium before its restore returns.
    flush_each_file,
    // Nothing is flushed: the caller syncs the target's volume once for the
    // whole run (sync_volume_ioctl) before any file takes its final name.
    caller_syncs,
    // Nothing is flushed by the restore itself: each file, its data written
    // and its attributes set, is handed open to the caller's flush sink
    // (restore_file_params::flush), which flushes it (flush_data_ioctl)
    // before it takes its final name. Without a sink, as flush_each_file.
    caller_flushes,
};

// Where a restore run hands its written files, to flush them in batches on
// threads of its own instead of one by one on the restoring thread. Called
// from any restoring thread at once.
class file_flush_sink {
  public:
    virtual ~file_flush_sink() = default;
    // file: a restored file, open, all of its bytes written (bytes of them).
    virtual void TakeWritten(std::unique_ptr<o_file> file, long long bytes) = 0;
};

// The arguments of RestoreFile. The flags are passed on in the RSTR request.
struct restore_file_params {
    enum : std::uint32_t {
        NO_SECURITY = 1,  // do not restore security information
        NO_TIMES = 2,     // do not restore times (kind-5 chunks are skipped)
    };

    file_backup_reader* reader = nullptr;
    backup_callback* callback = nullptr;  // may be null
    std::uint32_t flags = 0;
    file_durability durability = file_durability::flush_each_file;
    // Takes the written file with durability caller_flushes; not owned.
    file_flush_sink* flush = nullptr;
    // The name is one the caller believes free (a fresh temporary name, or a
    // name in a folder the caller has just made): the item is created only
    // if nothing stands there, never into or over an existing item (a folder
    // included); a taken name fails with FILE_ALREADY_EXIST and is left as it
    // is, so the caller can pick another.
    bool exclusive = false;
};

// A chunk sink that writes every block straight into a file it does not own.
class SimpleBackupStream : public file_backup_stream {
  public:
    explicit SimpleBackupStream(o_file* file) noexcept : file_(file) {}

    // The exact write of the file; a failure of the file becomes this sink's
    // error (and is taken from the file).
    void Write(std::unique_ptr<raw_data> block) override;

  private:
    o_file* file_;
};

std::unique_ptr<file_backup_stream> CreateSimpleStream(o_file* file);
