#include "file/advanced_copy.h"

#include <memory>
#include <new>

#include "file/backup_file.h"
#include "file/copy_reader_pool.h"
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

// The reader thread's job: the item's stream into the pipe. A stream that ended
// early is aborted, so the restoring side fails instead of completing a
// shortened item.
void InputThreadFunc(void* raw) {
    auto* params = static_cast<InputThreadParams*>(raw);
    try {
        params->result = BackupFile(params->source, params->item, params->backup);
    } catch (const std::bad_alloc&) {
        params->result = file_error(LINE_TAG, FILE_OUT_OF_MEMORY);
    } catch (...) {
        params->result = file_error(LINE_TAG, FILE_BACKUP_ERROR);
    }
    if (params->result.Code() == 0) {
        params->writer->Finish();
    } else {
        params->writer->Abort();
    }
}

}  // namespace

file_error AdvancedCopyFile(i_dir* source, const file_identifier* item, ro_dir* target,
                            const file_char_t* name, bool via_temp, bool& rename_pending,
                            backup_callback* callback, unsigned flags) {
    return AdvancedCopyFile(source, item, target, name, via_temp, rename_pending, callback, flags,
                            file_durability::flush_each_file);
}

file_error AdvancedCopyFile(i_dir* source, const file_identifier* item, ro_dir* target,
                            const file_char_t* name, bool via_temp, bool& rename_pending,
                            backup_callback* callback, unsigned flags,
                            file_durability durability) {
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
        restore_file_params params;
        params.reader = &reader;
        params.callback = callback != nullptr ? &locked : nullptr;
        params.flags = flags;
        params.durability = durability;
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
