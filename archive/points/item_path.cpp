/*
 * Joins two path parts: "a" and "b" give "a/b", "/" and "b" give "/b".
 */
#include "archive/points/item_path.h"

namespace Archive {

std::u16string JoinedPath(const std::u16string& folder, const std::u16string& name) {
    if (folder.empty()) {
        return name;
    }
    return folder.back() == u'/' ? folder + name : folder + u'/' + name;
}

}  // namespace Archive
