#include "file/advanced_copy.h"

#include <memory>
#include <new>

#include "file/backup_file.h"
#include "file/copy_reader_pool.h"
#include "file/dir_iterator.h"
#include "file/memory_backup_stream.h"
#include "file/pipe_stream.h"
#include "file/restore_file.h"

namespace {

// What the reader thread needs for one item, and what it returns.
struct InputThreadParams {
    backup_file_params backup;
    FileWriter* writer = nullptr;
    i_dir* source = nullptr;
    const file_identifier* item = nullptr;
    file_error result;
};

bool IsPipeClosed(const file_error& error) {
    return error.Code() == FILE_PIPE_CLOSED || error.Suberror().Code() == FILE_PIPE_CLOSED;
}

// BackupFile, with what it throws as the backup's failure.
file_error Backup(i_dir* source, const file_identifier* item, const backup_file_params& params) {
    try {
        return BackupFile(source, item, params);
    } catch (const std::bad_alloc&) {
        return file_error(LINE_TAG, FILE_OUT_OF_MEMORY);
    } catch (...) {
        return file_error(LINE_TAG, FILE_BACKUP_ERROR);
    }
}

// The reader thread's job: the item's stream into the pipe. A stream that ended
// early is aborted, so the restoring side fails instead of completing a
// shortened item.
void InputThreadFunc(void* raw) {
    auto* params = static_cast<InputThreadParams*>(raw);
    params->result = Backup(params->source, params->item, params->backup);
    if (params->result.Code() == 0) {
        params->writer->Finish();
    } else {
        params->writer->Abort();
    }
}

// Items whose stream is at most this many bytes are copied on the caller's
// thread through memory: for them, handing the stream to another thread costs
// more than the copy itself. The bound is the pipe's own.
constexpr file_off_t kInlineBytes = static_cast<file_off_t>(DataPipe::kRingBytes);
// Room for the attribute chunks beside the data.
constexpr std::size_t kInlineSlack = 4096;

bool IsSmall(int type, file_off_t size) {
    return (type != FILE_TYPE_REGULAR && type != FILE_TYPE_OTHER) || size <= kInlineBytes;
}

// Not a file with data, or a file of at most kInlineBytes: as the caller
// listed it, or else as it is now.
bool IsSmall(i_dir& source, const file_identifier* item, const advanced_copy_options& options) {
    if (options.listed_type >= 0) {
        return IsSmall(options.listed_type, options.listed_size);
    }
    std::unique_ptr<i_dir::iterator> probe(item != nullptr ? source.GetIterator(item)
                                                           : source.GetSelfIterator());
    source.DiscardError();
    if (probe == nullptr || probe->Bad()) {
        return false;  // the copy through the pipe reports why
    }
    return IsSmall(probe->FileType(), probe->Size());
}

// The backup into memory, then the restore from it, both on this thread.
class inline_copy {
  public:
    // False when the stream outgrew the bound (nothing was restored).
    bool Run(i_dir& source, const file_identifier* item, ro_dir* target, const file_char_t* name,
             bool via_temp, bool& rename_pending, restore_file_params params) {
        memory_backup_writer writer(static_cast<std::size_t>(kInlineBytes) + kInlineSlack);
        NullBackupCallback quiet(params.callback);
        backup_file_params backup;
        backup.writer = &writer;
        backup.callback = params.callback != nullptr ? &quiet : nullptr;
        const file_error backed = Backup(&source, item, backup);
        if (writer.Overflowed()) {
            return false;
        }
        if (backed.Code() != 0) {
            // The source failed: nothing is restored from a shortened stream.
            result_ = backed;
            return true;
        }
        memory_backup_reader reader(writer.TakeChunks());
        params.reader = &reader;
        result_ = RestoreFile(target, name, params, via_temp, rename_pending);
        return true;
    }

    const file_error& Result() const noexcept { return result_; }

  private:
    file_error result_;
};

}  // namespace

file_error AdvancedCopyFile(i_dir* source, const file_identifier* item, ro_dir* target,
                            const file_char_t* name, bool via_temp, bool& rename_pending,
                            backup_callback* callback, unsigned flags) {
    return AdvancedCopyFile(source, item, target, name, via_temp, rename_pending, callback, flags,
                            advanced_copy_options());
}

file_error AdvancedCopyFile(i_dir* source, const file_identifier* item, ro_dir* target,
                            const file_char_t* name, bool via_temp, bool& rename_pending,
                            backup_callback* callback, unsigned flags,
                            const advanced_copy_options& options) {
    restore_file_params params;
    params.callback = callback;
    params.flags = flags;
    params.durability = options.durability;
    params.exclusive = options.exclusive;
    if (source != nullptr && IsSmall(*source, item, options)) {
        inline_copy copy;
        if (copy.Run(*source, item, target, name, via_temp, rename_pending, params)) {
            return copy.Result();
        }
        // It grew past the bound while it was read: copied through the pipe.
    }

    // Each thread keeps to its own directory object: the sticky error of one
    // object written from both threads would be a race.
    std::unique_ptr<i_dir> own_source;
    if (source != nullptr && target != nullptr &&
        static_cast<file_object*>(source) == static_cast<file_object*>(target)) {
        own_source.reset(Clone(source));
        if (own_source == nullptr) {
            file_error error = source->GetError();
            return error.Code() != 0 ? error : file_error(LINE_TAG, FILE_OPEN_ERROR);
        }
        source = own_source.get();
    }

    DataPipe pipe;
    FileReader reader(pipe);
    FileWriter writer(pipe);
    LockedBackupCallback locked(callback);
    NullBackupCallback quiet(&locked);

    InputThreadParams input;
    input.backup.writer = &writer;
    input.backup.callback = callback != nullptr ? &quiet : nullptr;
    input.writer = &writer;
    input.source = source;
    input.item = item;

    file_error restored;
    {
        copy_reader_lease thread;
        if (!thread.Valid()) {
            return file_error(LINE_TAG, FILE_OUT_OF_MEMORY);
        }
        thread.Run(InputThreadFunc, &input);
        params.reader = &reader;
        params.callback = callback != nullptr ? &locked : nullptr;
        try {
            restored = RestoreFile(target, name, params, via_temp, rename_pending);
        } catch (...) {
            // The reader thread must be released and waited for before the pipe goes.
            reader.Finish();
            throw;
        }
        reader.Finish();
    }  // waits for the reader thread

    if (input.result.Code() != 0 && !IsPipeClosed(input.result)) {
        return input.result;
    }
    return restored;
}

file_error AdvancedCopyFile(i_dir* source, const file_identifier* item, ro_dir* target,
                            const file_char_t* name, backup_callback* callback, unsigned flags) {
    bool rename_pending = false;
    return AdvancedCopyFile(source, item, target, name, false, rename_pending, callback, flags);
}
