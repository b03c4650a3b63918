#include "resizer/backup/append_rollback.h"

#include <cstring>

#include "resizer/backup/image_format.h"
#include "resizer/library/reserror.h"

namespace resizer {

void AppendRollback::Remember(ri_file* file) {
    const file_off_t end = file->SeekEnd(0);
    if (file->Bad()) {
        ThrowFileError(file->GetError(), ERR_ReadError);
    }
    std::uint32_t tail[2] = {};
    if (end < static_cast<file_off_t>(sizeof tail)) {
        throw Error(ERR_CorruptImage);
    }
    file->Seek(end - static_cast<file_off_t>(sizeof tail));
    file->Read(tail, sizeof tail);
    if (file->Bad()) {
        ThrowFileError(file->GetError(), ERR_ReadError);
    }
    // The list reader has read the same trailer already; these checks only
    // keep a file changed since then from sizing the copy.
    if (tail[1] != format::kTrailerMagic || tail[0] == 0 ||
        tail[0] > static_cast<std::uint64_t>(end) - sizeof tail) {
        throw Error(ERR_CorruptImage);
    }
    const std::uint64_t length = std::uint64_t{tail[0]} + sizeof tail;
    trailer_.assign(static_cast<std::size_t>(length), '\0');
    file->Seek(end - static_cast<file_off_t>(length));
    file->Read(trailer_.data(), static_cast<unsigned>(length));
    if (file->Bad()) {
        ThrowFileError(file->GetError(), ERR_ReadError);
    }
    old_end_ = static_cast<std::uint64_t>(end);
}

Common::Error AppendRollback::Undo(ro_file* file) const {
    file->GetError().DiscardError();
    file->Truncate(static_cast<file_off_t>(old_end_));
    if (file->Good()) {
        return Common::Success;
    }
    const Common::Error cut = file->GetError();
    // The new bytes stay, but the last trailer is the old one again.
    file->SeekEnd(0);
    if (file->Good()) {
        file->Write(trailer_.data(), static_cast<unsigned>(trailer_.size()));
    }
    if (file->Good()) {
        file->Flush();
    }
    if (file->Bad()) {
        return file->GetError();
    }
    cut.DiscardError();
    return Common::Success;
}

}  // namespace resizer
