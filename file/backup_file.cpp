#include "file/backup_file.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>

#include "common/event_log.h"
#include "file/backup_stream.h"
#include "file/dir_iterator.h"
#include "file/ioctl_requests.h"

using namespace backup_stream;

namespace {

using raw_data = file_backup_stream::raw_data;

// Writes one block holding a copy of the bytes: the sink's error, or
// FILE_OUT_OF_MEMORY when it cannot give a block.
file_error WriteCopy(file_backup_stream& stream, const void* data, unsigned size) {
    std::unique_ptr<raw_data> block = stream.CreateRawDataCopy(data, size);
    if (block == nullptr) {
        return file_error(LINE_TAG, FILE_OUT_OF_MEMORY);
    }
    stream.Write(std::move(block));
    return stream.Bad() ? stream.GetError() : file_error();
}

// A new sink for the chunk, or the writer's error.
file_error OpenChunk(file_backup_writer& writer, char kind,
                     std::unique_ptr<file_backup_stream>& stream) {
    stream.reset(writer.CreateChunk(kind));
    if (stream != nullptr) {
        return file_error();
    }
    file_error error = writer.GetError();
    return error.Code() != 0 ? error : file_error(LINE_TAG, FILE_WRITE_ERROR);
}

file_error WriteAttributes(file_backup_writer& writer, std::uint32_t attributes) {
    std::unique_ptr<file_backup_stream> stream;
    if (file_error error = OpenChunk(writer, CHUNK_DOS_ATTRIBUTES, stream); error.Code() != 0) {
        return error;
    }
    unsigned char bytes[kDosAttributesSize];
    StoreU32(bytes, attributes);
    return WriteCopy(*stream, bytes, sizeof bytes);
}

// What tells a changed file: its size and modification time.
struct file_state {
    file_off_t size = 0;
    file_time_t modification = 0;

    bool operator==(const file_state&) const = default;
};

file_state StateOf(i_dir::iterator& item) {
    return {item.Size(), item.ModificationTime()};
}

// The state of the file just read, from the open file itself: no name is
// looked up again, and a file renamed over the name meanwhile does not count
// as a change of the one read. False when the file cannot tell.
bool StateOfOpen(i_file& file, file_state& state) {
    get_open_file_state_ioctl request;
    file.IOCTL(request);
    if (file.Bad()) {
        return false;
    }
    state = {request.size, request.modification_time};
    return true;
}

// The item as it is now, looked up afresh; false when it cannot be seen any
// more (removed: what was read is still a whole file).
bool StateNow(i_dir& dir, const file_identifier* id, file_state& state) {
    std::unique_ptr<i_dir::iterator> again(id != nullptr ? dir.GetIterator(id)
                                                         : dir.GetSelfIterator());
    dir.DiscardError();
    if (again == nullptr || again->Bad()) {
        return false;
    }
    state = StateOf(*again);
    return true;
}

// The warning for a file whose content moved under the reader: the stream
// holds a mix of old and new bytes.
void ReportChanged(i_dir& dir, i_dir::iterator& item, const backup_file_params& params) {
    std::u16string text = u"File changed while it was read: ";
    if (const file_char_t* folder = dir.FullPath(); folder != nullptr) {
        text += folder;
    }
    if (const file_char_t* name = item.FileName(); name != nullptr) {
        text += name;
    }
    if (params.held_warnings != nullptr) {
        params.held_warnings->push_back(std::move(text));
        return;
    }
    RaiseHeldWarning(text);
}

file_error CopyData(i_file& file, file_backup_stream& stream, const backup_file_params& params,
                    file_off_t expected);

// Kind 4. The size and modification time the caller read are compared with
// the open file's after the read (or the item's by name, for a file that
// cannot tell); a change is reported (the stream stays whole either way).
file_error WriteData(i_dir& dir, const file_identifier* id, i_dir::iterator& item,
                     const backup_file_params& params) {
    const file_state before = StateOf(item);
    std::unique_ptr<i_file> file(dir.OpenI(&item, true));
    if (file == nullptr) {
        file_error error = dir.GetError();
        return error.Code() != 0 ? error : file_error(LINE_TAG, FILE_OPEN_ERROR);
    }
    std::unique_ptr<file_backup_stream> stream;
    if (file_error error = OpenChunk(*params.writer, CHUNK_FILE_DATA, stream); error.Code() != 0) {
        return error;
    }
    if (file_error error = CopyData(*file, *stream, params, before.size); error.Code() != 0) {
        return error;
    }
    if (file_state after;
        (StateOfOpen(*file, after) || StateNow(dir, id, after)) && after != before) {
        ReportChanged(dir, item, params);
    }
    return file_error();
}

// Hands the got bytes read into piece to the stream in blocks of
// kDataBlockSize, the last one shorter when got is not a whole number of
// blocks: the blocks reads of one block each give, a short read ending a
// block early.
file_error WriteBlocks(file_backup_stream& stream, const unsigned char* piece, unsigned got,
                       const backup_file_params& params, long long& processed) {
    for (unsigned at = 0; at < got;) {
        const unsigned length = std::min(kDataBlockSize, got - at);
        if (CancelRequested(params.callback)) {
            return file_error(LINE_TAG, FILE_CANCELED);
        }
        if (file_error error = WriteCopy(stream, piece + at, length); error.Code() != 0) {
            return error;
        }
        at += length;
        processed += length;
        if (params.callback != nullptr) {
            params.callback->SetProcessed(processed);
        }
    }
    return file_error();
}

// Reads to the end of the file. A read that comes back short right at the
// size the caller expects is the end (one read fewer for a small file); a
// file that grew meanwhile is told by the check after the read.
file_error CopyData(i_file& file, file_backup_stream& stream, const backup_file_params& params,
                    file_off_t expected) {
    long long processed = 0;
    // Big enough for the rest of the file as listed and one block more, so
    // that the end shows as a short read.
    const auto pieceSize = [&] {
        const file_off_t rest = expected - processed + kDataBlockSize;
        return rest >= kDataPieceSize ? kDataPieceSize
                                      : static_cast<unsigned>(std::max<file_off_t>(
                                            kDataBlockSize, rest - rest % kDataBlockSize));
    };
    // A file that fits in one block is read into block, a larger one into a
    // piece of its own (not a room kept per thread: a thread-local object
    // with a destructor would keep the library that holds this code from
    // being unloaded).
    unsigned char block[kDataBlockSize];
    const unsigned room = expected > kDataBlockSize ? pieceSize() : 0;
    const std::unique_ptr<unsigned char[]> owned(room != 0 ? new (std::nothrow) unsigned char[room]
                                                           : nullptr);
    unsigned char* const piece = owned != nullptr ? owned.get() : block;
    for (bool at_end = false; !at_end;) {
        if (CancelRequested(params.callback)) {
            return file_error(LINE_TAG, FILE_CANCELED);
        }
        const unsigned asked = owned != nullptr ? pieceSize() : kDataBlockSize;
        unsigned got = 0;
        file.Read(piece, asked, got);
        if (file.Bad()) {
            return file.GetError();
        }
        if (got == 0) {
            return file_error();
        }
        at_end = got < asked && processed + got == expected;
        if (file_error error = WriteBlocks(stream, piece, got, params, processed);
            error.Code() != 0) {
            return error;
        }
    }
    return file_error();
}

file_error WriteTimes(file_backup_writer& writer, i_dir::iterator& item) {
    const file_time_t modification = item.ModificationTime();
    const file_time_t creation = item.CreationTime();
    if (modification == 0 && creation == 0) {
        return file_error();
    }
    std::unique_ptr<file_backup_stream> stream;
    if (file_error error = OpenChunk(writer, CHUNK_FILE_TIMES, stream); error.Code() != 0) {
        return error;
    }
    unsigned char times[kTimesSize];
    StoreI64(times + kTimesModificationOffset, modification);
    StoreI64(times + kTimesCreationOffset, creation);
    if (file_error error = WriteCopy(*stream, times, sizeof times); error.Code() != 0) {
        return error;
    }
    const file_time_t access = item.AccessTime();
    if (access == 0) {
        return file_error();
    }
    unsigned char access_bytes[kAccessTimeSize];
    StoreI64(access_bytes, access);
    return WriteCopy(*stream, access_bytes, sizeof access_bytes);
}

bool AlwaysHasPosixRecord(file_type type) {
    return type >= FILE_TYPE_CHAR_DEVICE && type <= FILE_TYPE_SYMLINK;
}

file_error WritePosixAttributes(file_backup_writer& writer, i_dir::iterator& item, file_type type) {
    const std::uint32_t mode = item.UnixPermissions();
    get_unix_flags_ioctl flags_request;
    item.IOCTL(flags_request);
    const bool flags_given = item.GetError().Code() == 0;
    if (!AlwaysHasPosixRecord(type) && mode == kNotGiven) {
        return file_error();
    }

    const file_char_t* target = type == FILE_TYPE_SYMLINK ? item.SymbolicLinkTarget() : nullptr;
    const std::size_t units = target != nullptr ? std::char_traits<file_char_t>::length(target) : 0;
    if (units > kMaxLinkTargetUnits) {
        return file_error(LINE_TAG, FILE_BACKUP_ERROR);
    }
    const unsigned size = PosixRecordSize(type, units);
    std::unique_ptr<std::uint8_t[]> record = CreateChunkPosixAttributes(type, units);
    if (record == nullptr) {
        return file_error(LINE_TAG, FILE_OUT_OF_MEMORY);
    }
    std::unique_ptr<file_backup_stream> stream;
    if (file_error error = OpenChunk(writer, CHUNK_POSIX_ATTRIBUTES, stream); error.Code() != 0) {
        return error;
    }
    StoreU32(record.get() + kPosixOwnerOffset, item.OwnerID());
    StoreU32(record.get() + kPosixGroupOffset, item.GroupID());
    StoreU32(record.get() + kPosixModeOffset, mode);
    if (type == FILE_TYPE_CHAR_DEVICE || type == FILE_TYPE_BLOCK_DEVICE) {
        StoreU32(record.get() + kPosixMajorOffset, item.DeviceMajor());
        StoreU32(record.get() + kPosixMinorOffset, item.DeviceMinor());
    } else if (type == FILE_TYPE_SYMLINK) {
        StoreU16(record.get() + kPosixLinkLengthOffset, static_cast<std::uint16_t>(units));
        for (std::size_t i = 0; i < units; ++i) {
            StoreU16(record.get() + kPosixLinkTargetOffset + 2 * i, target[i]);
        }
        // The terminating zero unit is already there.
    }
    if (file_error error = WriteCopy(*stream, record.get(), size); error.Code() != 0) {
        return error;
    }
    if (!flags_given) {
        return file_error();
    }
    unsigned char flags[kUnixFlagsSize];
    StoreU32(flags, kUnixFlagsSize);
    StoreU32(flags + 4, flags_request.flags);
    return WriteCopy(*stream, flags, sizeof flags);
}

}  // namespace

void RaiseHeldWarning(const std::u16string& text) {
    Common::Event(Common::EventWarning, kFileEventModule, FILE_EVENT_CHANGED_WHILE_READ,
                  text.c_str());
}

std::unique_ptr<std::uint8_t[]> CreateChunkPosixAttributes(file_type type, std::size_t length) {
    const unsigned size = PosixRecordSize(type, length);
    std::unique_ptr<std::uint8_t[]> record(new (std::nothrow) std::uint8_t[size]());
    if (record != nullptr) {
        StoreU32(record.get() + kPosixSizeOffset, size);
        StoreU32(record.get() + kPosixTypeOffset, static_cast<std::uint32_t>(type));
    }
    return record;
}

file_error BackupFile(i_dir* dir, const file_identifier* item, const backup_file_params& params) {
    if (dir == nullptr) {
        return file_error(LINE_TAG, FILE_OPEN_ERROR);
    }
    if (params.writer == nullptr) {
        return file_error(LINE_TAG, FILE_WRITE_ERROR);
    }

    backup_file_ioctl request;
    request.writer = params.writer;
    request.callback = params.callback;
    request.flags = params.flags;
    request.item = item;
    request.held_warnings = params.held_warnings;
    dir->IOCTL(request);
    if (file_error answer = dir->GetError(); answer.Code() != FILE_UNSUPPORTED) {
        return answer;
    }

    std::unique_ptr<i_dir::iterator> iterator(item != nullptr ? dir->GetIterator(item)
                                                              : dir->GetSelfIterator());
    if (iterator == nullptr) {
        file_error error = dir->GetError();
        return error.Code() != 0 ? error : file_error(LINE_TAG, FILE_OPEN_ERROR);
    }
    return BackupListedFile(*dir, item, *iterator, params);
}

file_error BackupListedFile(i_dir& dir, const file_identifier* item, i_dir::iterator& entry,
                            const backup_file_params& params) {
    if (params.writer == nullptr) {
        return file_error(LINE_TAG, FILE_WRITE_ERROR);
    }
    i_dir::iterator* iterator = &entry;
    if (iterator->Bad()) {
        return iterator->GetError();
    }

    const file_type type = iterator->FileType();
    std::uint32_t attributes = iterator->DOSAttributes();
    if (attributes == kNotGiven) {
        attributes = IsFolderType(type) ? kDosDirectory : 0;
    }
    if (item == nullptr) {
        attributes |= kDosDirectory;
    }

    if (file_error error = WriteAttributes(*params.writer, attributes); error.Code() != 0) {
        return error;
    }
    if (type == FILE_TYPE_REGULAR || type == FILE_TYPE_OTHER) {
        if (file_error error = WriteData(dir, item, *iterator, params); error.Code() != 0) {
            return error;
        }
    }
    if (file_error error = WriteTimes(*params.writer, *iterator); error.Code() != 0) {
        return error;
    }
    return WritePosixAttributes(*params.writer, *iterator, type);
}
