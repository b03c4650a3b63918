/*
 * Turns codes of the archive layer into fixed sentences with one stateless switch.
 */
#include "tools/qva/archive_error_text.h"

#include "archive/format/errors.h"

namespace qva {

std::string ArchiveErrorText(unsigned code) {
    switch (code) {
        case Archive::ERROR_SECURITY_NOT_RESTORED:
            return "The owner or permissions of a restored item could not be set.";
        case Archive::ERROR_NO_PIT:
            return "The archive holds no point in time.";
        case Archive::ERROR_PIT_NOT_FOUND:
            return "The archive has no point in time with that number.";
        case Archive::ERROR_VERSION_VIOLATION:
            return "The archive was written by a newer format version than this program reads.";
        case Archive::ERROR_IMPOSSIBLE:
            return "The operation is not possible on this archive.";
        case Archive::ERROR_CLONE_STOPPED:
            return "Copying the archive was stopped.";
        case Archive::ERROR_ITEM_COPY_FAILED:
            return "An item could not be copied.";
        default:
            // Archive codes without a case above end here too, so a caller has to test for an
            // empty text and fall back to something else, and a new code needs its own case to be
            // explained.
            return {};
    }
}

}  // namespace qva
