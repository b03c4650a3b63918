/*
 * Resolves the named paths and has the engine build one selection over the machine tree from them.
 * Without masks, the sources and exclusions go in as two lists of wide names; with masks, the
 * sources are first resolved to directory entries and the exclusions reach the engine only through
 * the filterer. The tree, the filterer and the selection are left in out, which owns them.
 */
#include "tools/qva/source_selection.h"

#include <fnmatch.h>

#include <list>
#include <set>

#include "archive/points/callbacks.h"
#include "archive/select/sel_dir.h"
#include "file/dir_iterator.h"
#include "file/file_error.h"
#include "file/machine_tree/unixtree.h"
#include "file/unix/file_name_encoding.h"
#include "tools/support/mask_filterer.h"
#include "tools/support/real_path.h"

namespace qva {

namespace {

std::string WithoutTrailingSlash(std::string path) {
    // The size test keeps "/" itself, while "/srv/data/" becomes "/srv/data".
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

}  // namespace

Common::Error SelectSources(const std::vector<std::string>& sources,
                            const std::vector<std::string>& exclude,
                            const std::vector<std::string>& masks, source_selection* out,
                            std::string* problem) {
    *out = source_selection();
    out->machine.reset(GUIFiles());
    std::list<std::u16string> included;
    for (const std::string& source : sources) {
        const std::string real = tools::RealPathOfExisting(source);
        // The first missing source ends the call with out->dir still null and the name, as it was
        // given, in problem.
        if (real.empty()) {
            *problem = source;
            return Common::Error(LINE_TAG, FILE_NOT_FOUND);
        }
        included.push_back(tools::WideName(real));
    }
    std::list<std::u16string> excluded;
    std::set<std::string> excludedPaths;
    for (const std::string& path : exclude) {
        const std::string real = tools::RealPathOfExisting(path);
        // An exclusion that does not resolve is dropped without an error, unlike a source.
        if (!real.empty()) {
            excluded.push_back(tools::WideName(real));
            excludedPaths.insert(WithoutTrailingSlash(real));
        }
    }
    Common::Error error;
    if (masks.empty()) {
        out->dir = Archive::CreateSelectedDir(out->machine.get(), included, excluded, &error);
        return error;
    }
    std::list<Archive::DirAndIdent> items;
    Archive::ResolvePaths(out->machine.get(), included, items);
    Archive::DAIList pairs;
    for (const Archive::DirAndIdent& item : items) {
        if (item.dir != nullptr) {
            pairs.push_back(item.Borrow());
        }
    }
    out->filterer = std::make_unique<tools::MaskFilterer>(masks, std::move(excludedPaths));
    out->dir = Archive::CreateSelectedDir(pairs, *out->filterer, nullptr, &error);
    return error;
}

}  // namespace qva
