#include "file/stored_item.h"

#include <new>

#include "file/backup_stream.h"
#include "file/chunk_io.h"
#include "file/ioctl_requests.h"
#include "file/stream_records.h"
#include "file/windows_stream.h"

using namespace backup_stream;

namespace {

// Kind 6. Reading never fails here: a record cut inside its further bytes
// still gives its head, and the fields that damage concerns keep their
// defaults (a damaged link keeps the units its record holds).
void ReadPosixAttributes(i_file& chunk, restore_file_attributes& attributes) {
    posix_record record;
    (void)ReadPosixRecord(chunk, record);
    if (!record.head_read) {
        return;
    }
    attributes.owner_id = record.owner;
    attributes.group_id = record.group;
    attributes.unix_mode = record.mode;
    attributes.device_major = record.major;
    attributes.device_minor = record.minor;
    attributes.link_target = std::move(record.link_target);
}

// The chunk's view of itself (GRIF), owned; null when it gives none.
std::unique_ptr<ri_file> ChunkView(std::unique_ptr<i_file>& chunk) {
    get_ri_file_ioctl request;
    chunk->IOCTL(request);
    if (chunk->Bad() || request.file == nullptr) {
        return nullptr;
    }
    // The view takes the chunk's place: usually it is the chunk itself, and a
    // view of another object answers for the chunk (it keeps it, or the chunk
    // belongs to the archive's reader). Either way the chunk is not deleted here.
    (void)chunk.release();
    return std::unique_ptr<ri_file>(request.file);
}

}  // namespace

std::unique_ptr<restore_file_attributes> FillRestoreFileAttributes(file_backup_reader* reader) {
    auto attributes = std::make_unique<restore_file_attributes>();
    if (reader == nullptr) {
        return attributes;
    }
    for (int seen = 0; seen < 3;) {
        char kind = 0;
        std::unique_ptr<i_file> chunk(reader->NextChunk(kind));
        if (chunk == nullptr) {
            break;
        }
        switch (kind) {
            case CHUNK_DOS_ATTRIBUTES: {
                ++seen;
                unsigned char bytes[kDosAttributesSize];
                if (ReadUpTo(*chunk, bytes, sizeof bytes) == sizeof bytes) {
                    attributes->dos_attributes = LoadU32(bytes);
                }
                break;
            }
            case CHUNK_FILE_TIMES: {
                ++seen;
                unsigned char times[kTimesSize];
                if (ReadUpTo(*chunk, times, sizeof times) == sizeof times) {
                    attributes->time = LoadI64(times + kTimesCreationOffset);
                }
                break;
            }
            case CHUNK_POSIX_ATTRIBUTES:
                ++seen;
                ReadPosixAttributes(*chunk, *attributes);
                break;
            default:
                break;
        }
    }
    return attributes;
}

std::unique_ptr<ri_file> CreateBackupedFileReader(file_backup_reader* reader, long long size) {
    if (reader != nullptr) {
        for (;;) {
            char kind = 0;
            std::unique_ptr<i_file> chunk(reader->NextChunk(kind));
            if (chunk == nullptr) {
                break;
            }
            if (kind != CHUNK_FILE_DATA && kind != CHUNK_BACKUP_STREAMS) {
                continue;
            }
            std::unique_ptr<ri_file> view = ChunkView(chunk);
            if (view == nullptr) {
                break;
            }
            if (kind == CHUNK_FILE_DATA) {
                return view;
            }
            std::unique_ptr<ri_file> data(new (std::nothrow)
                                              NTBackupStreamData(std::move(view), size, nullptr));
            if (data != nullptr) {
                return data;
            }
            break;
        }
    }
    return std::make_unique<EmptyFile>();
}

void EmptyFile::Read(void*, unsigned, unsigned& got) {
    got = 0;
    SetError(LINE_TAG, FILE_EOF);
}

file_off_t EmptyFile::Seek(file_off_t position) {
    if (position != 0) {
        SetError(LINE_TAG, FILE_EOF);
    }
    return 0;
}

file_off_t EmptyFile::SeekRel(file_off_t distance) {
    return Seek(distance);
}

file_off_t EmptyFile::SeekEnd(file_off_t distance) {
    return Seek(distance);
}
