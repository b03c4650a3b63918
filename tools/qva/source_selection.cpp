#include "tools/qva/source_selection.h"

#include <fnmatch.h>

#include <list>
#include <set>

#include "archive/callbacks.h"
#include "archive/sel_dir.h"
#include "file/dir_iterator.h"
#include "file/file_error.h"
#include "file/machine_tree/unixtree.h"
#include "file/unix/file_name_encoding.h"
#include "tools/support/real_path.h"

namespace qva {

namespace {

std::string Native(const file_char_t* name) {
    const auto native = FileNameToNative(name != nullptr ? name : u"");
    return native != nullptr ? std::string(native.get()) : std::string();
}

std::u16string Wide(const std::string& name) {
    const auto wide = FileNameFromNative(name.c_str());
    return wide != nullptr ? std::u16string(wide.get()) : std::u16string();
}

std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// Takes every folder and, with masks, the files whose names match one;
// leaves out the excluded full paths.
class mask_filterer final : public Archive::FileFilterer {
  public:
    mask_filterer(std::vector<std::string> masks, std::set<std::string> excluded)
        : masks_(masks), excluded_(std::move(excluded)) {}

    bool ResolveDir(unsigned, i_dir*, i_dir::iterator*, const std::u16string& fullPath,
                    const std::u16string&) const override {
        return excluded_.count(WithoutTrailingSlash(Native(fullPath.c_str()))) == 0;
    }
    bool ResolveFile(unsigned, i_dir*, const file_identifier*, i_dir::iterator* item,
                     const std::u16string& dirPath) const override {
        if (item == nullptr) {
            return false;
        }
        const std::string name = Native(item->FileName());
        if (excluded_.count(Native(dirPath.c_str()) + name) != 0) {
            return false;
        }
        for (const std::string& mask : masks_) {
            if (::fnmatch(mask.c_str(), name.c_str(), 0) == 0) {
                return true;
            }
        }
        return masks_.empty();
    }

  private:
    std::vector<std::string> masks_;
    std::set<std::string> excluded_;
};

}  // namespace

source_selection SelectSources(const std::vector<std::string>& sources,
                               const std::vector<std::string>& exclude,
                               const std::vector<std::string>& masks, Common::Error& error,
                               std::string& problem) {
    source_selection out;
    out.machine.reset(GUIFiles());
    std::list<std::u16string> included;
    for (const std::string& source : sources) {
        const std::string real = tools::RealPathOfExisting(source);
        if (real.empty()) {
            problem = source;
            error = Common::Error(LINE_TAG, FILE_NOT_FOUND);
            return out;
        }
        included.push_back(Wide(real));
    }
    std::list<std::u16string> excluded;
    std::set<std::string> excludedPaths;
    for (const std::string& path : exclude) {
        const std::string real = tools::RealPathOfExisting(path);
        if (!real.empty()) {
            excluded.push_back(Wide(real));
            excludedPaths.insert(WithoutTrailingSlash(real));
        }
    }
    if (masks.empty()) {
        out.dir = Archive::CreateSelectedDir(out.machine.get(), included, excluded, &error);
        return out;
    }
    std::list<Archive::DirAndIdent> items;
    Archive::ResolvePaths(out.machine.get(), included, items);
    Archive::DAIList pairs;
    for (const Archive::DirAndIdent& item : items) {
        if (item.dir != nullptr) {
            pairs.push_back(item.Borrow());
        }
    }
    out.filterer = std::make_unique<mask_filterer>(masks, std::move(excludedPaths));
    out.dir = Archive::CreateSelectedDir(pairs, *out.filterer, nullptr, &error);
    return out;
}

}  // namespace qva
