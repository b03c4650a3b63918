#include "file/restore_file.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "common/random.h"
#include "file/backup_stream.h"
#include "file/chunk_io.h"
#include "file/dir_iterator.h"
#include "file/easy_file_restorer.h"
#include "file/ioctl_requests.h"
#include "file/safe_name.h"
#include "file/stream_records.h"
#include "file/temp_restore.h"
#include "file/windows_stream.h"

using namespace backup_stream;

namespace {

bool IsDot(const file_char_t* name) {
    return name[0] == u'.' && name[1] == 0;
}

// What the attribute chunks said, applied after the item is complete.
struct collected_attributes {
    std::uint32_t dos = kNotGiven;
    file_time_t modification = 0;
    file_time_t creation = 0;
    file_time_t access = 0;
    posix_record posix;  // its head_read tells whether one was read
    std::uint32_t flags = 0;
    bool flags_read = false;
};

// Kind 1: the attributes; the folder bit creates the folder.
file_error ReadAttributesChunk(i_file& chunk, EasyFileRestorer& restorer,
                               collected_attributes& collected) {
    unsigned char bytes[kDosAttributesSize];
    if (file_error error = ReadExact(chunk, bytes, sizeof bytes); error.Code() != 0) {
        return error;
    }
    collected.dos = LoadU32(bytes);
    if ((collected.dos & kDosDirectory) != 0) {
        restorer.CreateDirectory();
    }
    return file_error();
}

// Kind 5.
file_error ReadTimesChunk(i_file& chunk, collected_attributes& collected) {
    unsigned char times[kTimesSize];
    if (file_error error = ReadExact(chunk, times, sizeof times); error.Code() != 0) {
        return error;
    }
    collected.modification = LoadI64(times + kTimesModificationOffset);
    collected.creation = LoadI64(times + kTimesCreationOffset);
    unsigned char access[kAccessTimeSize];
    collected.access = ReadExact(chunk, access, sizeof access).Code() == 0 ? LoadI64(access) : 0;
    return file_error();
}

// Kind 6: the record, the creation of the item it describes, the flags.
file_error ReadPosixChunk(i_file& chunk, EasyFileRestorer& restorer,
                          collected_attributes& collected) {
    posix_record& record = collected.posix;
    if (file_error error = ReadPosixRecord(chunk, record); error.Code() != 0) {
        return error;
    }
    const auto type = static_cast<file_type>(record.type);
    switch (type) {
        case FILE_TYPE_REGULAR:
        case FILE_TYPE_OTHER:
            restorer.CreateFile();
            break;
        case FILE_TYPE_CHAR_DEVICE:
        case FILE_TYPE_BLOCK_DEVICE:
            restorer.CreateDeviceNode(type, record.major, record.minor);
            break;
        case FILE_TYPE_FIFO:
        case FILE_TYPE_SOCKET:
            restorer.CreateDeviceNode(type, 0, 0);
            break;
        case FILE_TYPE_SYMLINK:
            restorer.CreateSymLink(record.link_target.c_str(), FILE_TYPE_SYMLINK, nullptr);
            break;
        case FILE_TYPE_DIRECTORY:
            restorer.CreateDirectory();
            break;
        default:
            // Special folders and unknown types name nothing this restore can make.
            return file_error(LINE_TAG, FILE_CORRUPTED);
    }
    collected.flags_read = ReadUnixFlagsRecord(chunk, collected.flags);
    return file_error();
}

file_error CopyPlainData(i_file& chunk, o_file& target, ro_file* seekable,
                         backup_callback* callback, long long& copied);

// Kinds 2 and 4: the data into the target file, which is then flushed unless
// the caller syncs the whole run or flushes the file itself.
// length: the target's length so far, which a plain data chunk adds its
// bytes to (its holes included); another kind makes it unknown (-1).
void RestoreDataChunk(std::unique_ptr<i_file> chunk, char kind, EasyFileRestorer& restorer,
                      const restore_file_params& params, long long& length) {
    backup_callback* callback = params.callback;
    if (!restorer.CreateFileIfNot() || !restorer.IsTarget()) {
        return;  // failed, or the item is not a file: the data is skipped
    }
    file_error error;
    if (kind == CHUNK_FILE_DATA) {
        long long copied = 0;
        error = CopyPlainData(*chunk, *restorer.Target(), restorer.SeekableTarget(), callback,
                              copied);
        if (length >= 0) {
            length += copied;
        }
    } else if (restorer.SeekableTarget() != nullptr) {
        length = -1;
        error = RestoreWindowsStream(std::move(chunk), restorer.SeekableTarget(), callback);
    } else {
        error = file_error(LINE_TAG, FILE_UNSUPPORTED);
    }
    if (error.Code() != 0) {
        restorer.Fail(error);
        return;
    }
    if (params.durability == file_durability::caller_syncs ||
        (params.durability == file_durability::caller_flushes && params.flush != nullptr)) {
        return;
    }
    o_file* target = restorer.Target();
    target->Flush();
    if (target->Bad()) {
        restorer.Fail(target->GetError());
    }
}

void ApplyAttributes(EasyFileRestorer& restorer, const collected_attributes& collected) {
    const posix_record& record = collected.posix;
    if (record.head_read && record.size >= kPosixHeadSize) {
        restorer.SetUnixOwner(record.owner, record.group);
        if (record.mode != kNotGiven) {
            restorer.SetUnixPermissions(record.mode);
        }
        if (collected.flags_read) {
            restorer.SetUnixFlags(collected.flags);
        }
    }
    if (collected.dos != kNotGiven) {
        restorer.SetDOSAttributes(collected.dos);
    }
    if (collected.modification != 0 || collected.creation != 0 || collected.access != 0) {
        restorer.SetTimes(collected.modification, collected.creation, collected.access);
    }
}

// Holes only where nothing follows the position: skipped bytes must read as
// zeros afterwards. Asked at the first zero block, so that a file without
// one costs no positioning at all.
bool NothingFollows(ro_file& target) {
    const file_off_t position = target.SeekRel(0);
    const file_off_t end = target.SeekEnd(0);
    target.Seek(position);
    const bool nothing = target.Good() && end <= position;
    target.DiscardError();
    return nothing;
}

// Copies a kind-4 chunk; seekable, when given, is the target, able to skip
// zero blocks (each block of kDataBlockSize of zeros becomes a hole).
// copied: the chunk's bytes, holes included.
file_error CopyPlainData(i_file& chunk, o_file& target, ro_file* seekable,
                         backup_callback* callback, long long& copied) {
    static const unsigned char kZeros[kDataBlockSize] = {};
    // The first block is read into block; a chunk that fills it goes on in
    // pieces of kDataPieceSize, one write per run of data (not a room kept
    // per thread: a thread-local object with a destructor would keep the
    // library from being unloaded).
    unsigned char block[kDataBlockSize];
    std::unique_ptr<unsigned char[]> piece;
    unsigned char* buffer = block;
    unsigned size = kDataBlockSize;
    long long total = 0;
    file_off_t hole = 0;
    bool holes_checked = false;
    // Writes buffer[from, to), after the hole before it.
    const auto flush = [&](unsigned from, unsigned to) {
        if (to == from) {
            return file_error();
        }
        if (hole != 0) {
            seekable->SeekRel(hole);
            if (seekable->Bad()) {
                return seekable->GetError();
            }
            hole = 0;
        }
        return WriteExact(target, buffer + from, to - from);
    };
    for (;;) {
        if (CancelRequested(callback)) {
            return file_error(LINE_TAG, FILE_CANCELED);
        }
        unsigned got = 0;
        chunk.Read(buffer, size, got);
        if (chunk.Bad()) {
            return chunk.GetError();
        }
        if (got == 0) {
            break;
        }
        if (CancelRequested(callback)) {
            return file_error(LINE_TAG, FILE_CANCELED);
        }
        unsigned from = 0;  // the data not written yet starts here
        for (unsigned at = 0; at < got;) {
            const unsigned length = std::min(kDataBlockSize, got - at);
            const bool zeros =
                seekable != nullptr && std::memcmp(buffer + at, kZeros, length) == 0;
            if (zeros) {
                // The data before goes first: the hole follows it, and the
                // first hole's check asks with everything before written.
                if (file_error error = flush(from, at); error.Code() != 0) {
                    return error;
                }
                from = at;
                if (!holes_checked) {
                    holes_checked = true;
                    if (!NothingFollows(*seekable)) {
                        seekable = nullptr;
                    }
                }
                if (seekable != nullptr) {
                    hole += length;
                    from = at + length;
                }
            }
            at += length;
        }
        if (file_error error = flush(from, got); error.Code() != 0) {
            return error;
        }
        total += got;
        copied = total;
        if (callback != nullptr) {
            callback->SetProcessed(total);
        }
        if (piece == nullptr && got == kDataBlockSize) {
            piece.reset(new (std::nothrow) unsigned char[kDataPieceSize]);
            if (piece != nullptr) {
                buffer = piece.get();
                size = kDataPieceSize;
            }
        }
    }
    if (hole != 0) {
        // The file must still get its full length: the last byte is written.
        seekable->SeekRel(hole - 1);
        if (seekable->Bad()) {
            return seekable->GetError();
        }
        const unsigned char zero = 0;
        return WriteExact(target, &zero, 1);
    }
    return file_error();
}

}  // namespace

file_error RestorePlainStream(i_file* chunk, ro_file* target, backup_callback* callback) {
    if (chunk == nullptr || target == nullptr) {
        return file_error(LINE_TAG, FILE_WRITE_ERROR);
    }
    long long copied = 0;
    return CopyPlainData(*chunk, *target, target, callback, copied);
}

file_error RestoreFile(ro_dir* dir, const file_char_t* name, const restore_file_params& params) {
    // A name from a stream names one item of dir, or dir itself (".").
    if (dir == nullptr || name == nullptr || (!IsSafeFileNameComponent(name) && !IsDot(name))) {
        return file_error(LINE_TAG, FILE_CREATE_ERROR);
    }
    if (params.reader == nullptr) {
        return file_error(LINE_TAG, FILE_READ_ERROR);
    }

    restore_file_ioctl request;
    request.reader = params.reader;
    request.callback = params.callback;
    request.flags = params.flags;
    request.name = name;
    dir->IOCTL(request);
    if (file_error answer = dir->GetError(); answer.Code() != FILE_UNSUPPORTED) {
        return answer;
    }

    EasyFileRestorer restorer(dir, name, params.exclusive);
    collected_attributes collected;
    // Counted as the data is written, so that handing the file to the flush
    // sink costs no call to ask its position.
    long long length = 0;
    for (;;) {
        if (restorer.Failed()) {
            break;
        }
        if (CancelRequested(params.callback)) {
            restorer.Fail(file_error(LINE_TAG, FILE_CANCELED));
            continue;
        }
        char kind = 0;
        std::unique_ptr<i_file> chunk(params.reader->NextChunk(kind));
        if (chunk == nullptr) {
            if (params.reader->Bad() && !params.reader->Empty()) {
                restorer.Fail(params.reader->GetError());
            }
            break;
        }
        file_error record_error;
        switch (kind) {
            case CHUNK_DOS_ATTRIBUTES:
                record_error = ReadAttributesChunk(*chunk, restorer, collected);
                break;
            case CHUNK_BACKUP_STREAMS:
            case CHUNK_FILE_DATA:
                RestoreDataChunk(std::move(chunk), kind, restorer, params, length);
                break;
            case CHUNK_ENCRYPTED_RAW:
                if (!restorer.IsCreated()) {
                    record_error = file_error(LINE_TAG, FILE_UNSUPPORTED);
                }
                break;
            case CHUNK_FILE_TIMES:
                if ((params.flags & restore_file_params::NO_TIMES) == 0) {
                    record_error = ReadTimesChunk(*chunk, collected);
                }
                break;
            case CHUNK_POSIX_ATTRIBUTES:
                record_error = ReadPosixChunk(*chunk, restorer, collected);
                break;
            default:
                break;  // kinds this layer does not know are skipped
        }
        if (record_error.Code() != 0) {
            restorer.Fail(record_error);
            return record_error;
        }
    }

    // An item for which no chunk created anything becomes an empty file.
    if (!restorer.Failed() && restorer.CreateFileIfNot()) {
        ApplyAttributes(restorer, collected);
    }
    if (!restorer.Failed() && restorer.IsTarget() &&
        params.durability == file_durability::caller_flushes && params.flush != nullptr) {
        // Complete: the caller's sink flushes it, and closes it then. Its
        // length (the position after its data) lets the sink size its batches.
        long long bytes = length;
        if (ro_file* seekable = restorer.SeekableTarget(); bytes < 0 && seekable != nullptr) {
            bytes = seekable->SeekRel(0);
            seekable->DiscardError();
        }
        params.flush->TakeWritten(restorer.ReleaseTarget(), bytes);
    }
    return restorer.Error();
}

file_error RestoreFile(ro_dir* dir, const file_char_t* name, const restore_file_params& params,
                       bool via_temp, bool& rename_pending) {
    if (dir == nullptr || name == nullptr) {
        return file_error(LINE_TAG, FILE_CREATE_ERROR);
    }
    if (params.reader == nullptr) {
        return file_error(LINE_TAG, FILE_READ_ERROR);
    }
    if (!via_temp) {
        return RestoreFile(dir, name, params);
    }
    if (!IsSafeFileNameComponent(name)) {
        return file_error(LINE_TAG, FILE_CREATE_ERROR);
    }

    file_char_t temp[13];
    FreshTempName(dir, temp);
    if (file_error error = RestoreFile(dir, temp, params); error.Code() != 0) {
        return error;
    }
    return MoveTempOver(dir, temp, name, rename_pending);
}

void GenerateTempName(file_char_t* buffer) {
    static constexpr char kLetters[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
    unsigned char bytes[8];
    Randomize(bytes, sizeof bytes);
    for (std::size_t i = 0; i < sizeof bytes; ++i) {
        buffer[i] = static_cast<file_char_t>(kLetters[bytes[i] & 0x1F]);
    }
    const char16_t kSuffix[] = u".TMP";
    std::copy(kSuffix, kSuffix + 5, buffer + 8);
}
