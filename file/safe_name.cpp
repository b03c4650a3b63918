/*
 * Decides whether a name can stand as a single path component; the terminated form only measures
 * the name and leaves the decision to the counted form.
 */
#include "file/safe_name.h"

#include <string>

bool IsSafeFileNameComponent(const file_char_t* name) {
    if (name == nullptr) {
        return false;
    }
    return IsSafeFileNameComponent(name, std::char_traits<file_char_t>::length(name));
}

bool IsSafeFileNameComponent(const file_char_t* name, std::size_t length) {
    if (name == nullptr || length == 0) {
        return false;
    }
    // Only the exact names are refused: "..." and ".a" pass.
    if (name[0] == u'.' && (length == 1 || (length == 2 && name[1] == u'.'))) {
        return false;
    }
    for (std::size_t i = 0; i < length; ++i) {
        if (name[i] == u'/' || name[i] == 0) {
            return false;
        }
    }
    return true;
}
