/*
 * Turns a lister path into a list of clean component names, then walks that list down from a root
 * one folder at a time. Splitting settles "." and ".." in the text alone, so the walk meets plain
 * names only. The walk owns one folder at a time and replaces it with the child, so the root
 * passed in is never consumed.
 */
#include "plugins/QXABackupCompat91/lister/lister_paths.h"

#include "file/dir_iterator.h"
#include "file/file_error.h"
#include "plugins/QXABackupCompat91/errors/utf8_text.h"

namespace QXA::Jqr91 {

bool SplitListerPath(const std::string& path, std::vector<std::u16string>& components) {
    components.clear();
    // Names are later handed on as zero-terminated strings, so a zero byte would silently cut one
    // short.
    if (path.find('\0') != std::string::npos)
        return false;
    const std::u16string wide = fromUTF8(path);
    // An empty result from a non-empty path is how failed conversion shows; a truly empty path is
    // valid and gives no components.
    if (wide.empty() && !path.empty())
        return false;
    std::size_t start = 0;
    // For "/a/./b/../c" the parts are "", "a", ".", "b", "..", "c", which leaves a and c. After
    // the last part start is size + 1, which ends the loop.
    while (start <= wide.size()) {
        std::size_t end = wide.find(u'/', start);
        if (end == std::u16string::npos)
            end = wide.size();
        const std::u16string part = wide.substr(start, end - start);
        if (part == u"..") {
            if (!components.empty())
                components.pop_back();
        } else if (!part.empty() && part != u".") {
            components.push_back(part);
        }
        start = end + 1;
    }
    return true;
}

std::unique_ptr<ri_dir> OpenFolderInside(ri_dir* root, const std::vector<std::u16string>& components,
                                         std::size_t count, Common::Error& why) {
    // The walk starts from a copy, so the caller owns the result even with count 0.
    std::unique_ptr<ri_dir> folder(Clone(root));
    if (folder == nullptr) {
        why = root->GetError();
        return nullptr;
    }
    for (std::size_t i = 0; i < count && i < components.size(); ++i) {
        std::unique_ptr<i_dir::iterator> entry(folder->GetIterator(components[i].c_str()));
        if (entry == nullptr || entry->Bad()) {
            why = entry != nullptr ? entry->GetError() : folder->GetError();
            // A missing entry may carry no error of its own; why must still not read as success
            // beside a null result.
            if (why.Code() == 0)
                why = Common::Error(LINE_TAG, FILE_NOT_FOUND);
            return nullptr;
        }
        const file_type type = entry->FileType();
        // Directory links of other trees stand for their target: not followed.
        if (!IsFolderType(type) || type == FILE_TYPE_JUNCTION || type == FILE_TYPE_DIR_SYMLINK) {
            why = Common::Error(LINE_TAG, FILE_NOT_FOUND, "not a folder");
            return nullptr;
        }
        std::unique_ptr<ri_dir> next(folder->OpenDir(entry.get()));
        if (next == nullptr) {
            why = folder->GetError();
            if (why.Code() == 0)
                why = Common::Error(LINE_TAG, FILE_OPEN_ERROR);
            return nullptr;
        }
        folder = std::move(next);
    }
    return folder;
}

}  // namespace QXA::Jqr91
