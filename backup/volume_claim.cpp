/*
 * Finds out what a volume name would collide with before a writer touches it. ProbeVolumeName asks
 * the folder's iterator for the type first and opens only a regular file to decode its header. Its
 * result can go to ForeignVolumeName, which words the refusal by it, while ListNames supplies the
 * names to look at when they cannot be counted up.
 */
#include "backup/volume_claim.h"

#include <memory>

#include "common/utf8.h"
#include "file/chunk_io.h"
#include "file/dir_iterator.h"
#include "file/file_error.h"

namespace backupmedia {

Common::Error ProbeVolumeName(ri_dir& dir, const file_char_t* name, volume_probe* out) {
    *out = volume_probe();
    const std::unique_ptr<i_dir::iterator> entry(dir.GetIterator(name));
    if (entry == nullptr || !entry->Good()) {
        const Common::Error error = entry != nullptr ? entry->GetError() : dir.GetError();
        dir.DiscardError();
        // A missing name may also show as an iterator that is at its end from the start. Both
        // cases succeed with exists still false.
        if (error.Code() == FILE_NOT_FOUND || error.Code() == FILE_EOF) {
            return Common::Success;
        }
        return error.Code() != 0 ? error : Common::Error(LINE_TAG, FILE_OPEN_ERROR);
    }
    out->exists = true;
    if (entry->FileType() != FILE_TYPE_REGULAR) {
        return Common::Success;
    }
    const std::unique_ptr<ri_file> file(dir.OpenI(name, true));
    if (file == nullptr) {
        const Common::Error error = dir.GetError();
        return error.Code() != 0 ? error : Common::Error(LINE_TAG, FILE_OPEN_ERROR);
    }
    unsigned char bytes[volume::kHeaderSize];
    if (ReadExact(*file, bytes, sizeof bytes).Code() != 0) {
        return Common::Success;  // too short for a header: no volume
    }
    out->header = BackupVolumeHeader::Decode(bytes);
    // Only the magic and the volume number are judged here. Comparing archive_id with the writer's
    // own archive is left to the caller.
    out->is_volume = out->header.Plausible();
    return Common::Success;
}

Common::Error ListNames(ri_dir& dir, std::vector<std::u16string>* names) {
    names->clear();
    std::unique_ptr<i_dir::iterator> entry(dir.GetIterator());
    if (entry == nullptr) {
        const Common::Error error = dir.GetError();
        return error.Code() != 0 ? error : Common::Error(LINE_TAG, FILE_OPEN_ERROR);
    }
    for (; entry->Good(); entry->Next()) {
        if (const file_char_t* name = entry->FileName(); name != nullptr) {
            names->emplace_back(name);
        }
    }
    // FILE_EOF is the normal end of the loop. With another error the list is incomplete, though
    // names keeps what was read before it.
    const Common::Error error = entry->GetError();
    return error.Code() == FILE_EOF ? Common::Success : error;
}

Common::Error ForeignVolumeName(const file_char_t* name, const volume_probe& probe) {
    std::string text;
    std::u16string own(name);
    Common::ConvertToUtf8(text, own.c_str(), own.size());
    text = "\"" + text + "\" is in the way of the archive's volumes and is left as it is: " +
           (probe.is_volume ? "it is a volume of another archive" : "it is no archive volume");
    return Common::Error(LINE_TAG, FILE_ALREADY_EXIST, text.c_str());
}

}  // namespace backupmedia
