#include "file/stored_item.h"

#include <algorithm>
#include <new>
#include <vector>

#include "file/backup_stream.h"
#include "file/chunk_io.h"
#include "file/ioctl_requests.h"
#include "file/windows_stream.h"

using namespace backup_stream;

namespace {

void ReadPosixRecord(i_file& chunk, restore_file_attributes& attributes) {
    unsigned char head[kPosixHeadSize];
    if (ReadUpTo(chunk, head, sizeof head) != sizeof head) {
        return;
    }
    const std::uint32_t size = LoadU32(head + kPosixSizeOffset);
    if (size > kMaxPosixRecordSize) {
        return;  // corrupt: nothing of it is trusted
    }
    std::vector<unsigned char> further(size > kPosixHeadSize ? size - kPosixHeadSize : 0);
    if (!further.empty() &&
        ReadUpTo(chunk, further.data(), static_cast<unsigned>(further.size())) != further.size()) {
        further.clear();
    }
    attributes.owner_id = LoadU32(head + kPosixOwnerOffset);
    attributes.group_id = LoadU32(head + kPosixGroupOffset);
    attributes.unix_mode = LoadU32(head + kPosixModeOffset);
    const std::uint32_t type = LoadU32(head + kPosixTypeOffset);
    if ((type == FILE_TYPE_CHAR_DEVICE || type == FILE_TYPE_BLOCK_DEVICE) && further.size() >= 8) {
        attributes.device_major = LoadU32(further.data());
        attributes.device_minor = LoadU32(further.data() + 4);
    } else if (type == FILE_TYPE_SYMLINK && further.size() >= 4) {
        // n units after the u16 length, as far as the record holds them.
        const std::size_t length = LoadU16(further.data());
        const std::size_t held = (further.size() - 2) / 2;
        attributes.link_target.resize(std::min(length, held));
        for (std::size_t i = 0; i < attributes.link_target.size(); ++i) {
            attributes.link_target[i] = LoadU16(further.data() + 2 + 2 * i);
        }
    }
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
                ReadPosixRecord(*chunk, *attributes);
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
