/*
 * Tries the volume layer first and falls back to the plain file only on FILE_CORRUPTED; any other
 * result, success included, is returned as it stands.
 */
#include "tools/qva/image_file.h"

#include "file/file_error.h"
#include "tools/qva/archive_files.h"

namespace qva {

Common::Error OpenImageFile(const std::string& archive, std::unique_ptr<ri_file>* file) {
    file->reset();
    archive_place place;
    if (Common::Error error = PlaceOf(archive, &place); error.Code() != 0) {
        return error;
    }
    Common::Error error = OpenArchiveFile(place, file);
    if (error.Code() == 0 || error.Code() != FILE_CORRUPTED) {
        return error;
    }
    file->reset(place.dir->OpenI(place.name.c_str(), true));
    // With no plain file either, the directory's own error wins if it is Bad, else the first
    // FILE_CORRUPTED stands.
    if (*file == nullptr) {
        return place.dir->Bad() ? Common::Error(place.dir->GetError()) : error;
    }
    return Common::Success;
}

}  // namespace qva
