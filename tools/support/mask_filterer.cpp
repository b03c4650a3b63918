/*
 * Decides which folders and files a selection takes, comparing names as native byte strings.
 * Excluded paths are checked before the masks, so an exclusion wins over a matching mask. Masks
 * apply to file names only, and folders are refused by exclusion alone.
 */
#include "tools/support/mask_filterer.h"

#include <fnmatch.h>

#include <utility>

#include "file/dir_iterator.h"
#include "file/unix/file_name_encoding.h"

namespace tools {

std::string NativeName(const file_char_t* name) {
    const auto native = FileNameToNative(name != nullptr ? name : u"");
    return native != nullptr ? std::string(native.get()) : std::string();
}

std::u16string WideName(const std::string& name) {
    const auto wide = FileNameFromNative(name.c_str());
    return wide != nullptr ? std::u16string(wide.get()) : std::u16string();
}

MaskFilterer::MaskFilterer(std::vector<std::string> masks, std::set<std::string> excluded)
    : masks_(std::move(masks)), excluded_(std::move(excluded)) {}

bool MaskFilterer::ResolveDir(unsigned, i_dir*, i_dir::iterator*, const std::u16string& fullPath,
                              const std::u16string&) const {
    std::string path = NativeName(fullPath.c_str());
    // Excluded paths carry no trailing separator, so "/a/b/" is looked up as "/a/b"; a lone "/"
    // stays.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return excluded_.count(path) == 0;
}

bool MaskFilterer::ResolveFile(unsigned, i_dir*, const file_identifier*, i_dir::iterator* item,
                               const std::u16string& dirPath) const {
    if (item == nullptr) {
        return false;
    }
    const std::string name = NativeName(item->FileName());
    // The folder path is joined as it comes, so it must end in a separator: "/a/" and "b" give
    // "/a/b".
    if (excluded_.count(NativeName(dirPath.c_str()) + name) != 0) {
        return false;
    }
    for (const std::string& mask : masks_) {
        if (::fnmatch(mask.c_str(), name.c_str(), 0) == 0) {
            return true;
        }
    }
    // Reached when no mask matched: the file is taken only if there were none to match.
    return masks_.empty();
}

}  // namespace tools
