// selection-list: builds a selection inside a directory, as a file backup
// does, and prints the paths a walk of it yields, one a line, for checking a
// selection by hand:
//
//   selection-list ROOT [--include P]... [--exclude P]... [--mask M]...
//
// Without masks the selection is built from the two lists of paths; with
// masks (or for the whole of ROOT) the build asks a filterer, which takes
// below a selected directory only the files whose names match a mask (all
// without masks), and leaves out the excluded paths.
// Every item the walk meets is printed: a folder as its full path (ending in
// "/"), another item as its folder's path and its name; the folders above the
// selected items come first, as the walk reaches them. Names are byte
// strings: what is not printable UTF-8 is written as \xHH, a backslash as
// \\, so that any name shows unambiguously on one line.
//
// Exit status: 0 all printed; 1 nothing could be selected, or the walk met
// failures (each said on standard error); 2 a wrong command line.
#include <fnmatch.h>

#include <cstdio>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "archive/backup/dir_walk.h"
#include "archive/points/callbacks.h"
#include "archive/select/sel_dir.h"
#include "file/machine_tree/unixtree.h"
#include "file/unix/file_name_encoding.h"
#include "tools/selection-list/options.h"
#include "tools/support/describe_error.h"
#include "tools/support/escaped_text.h"
#include "tools/support/mask_filterer.h"
#include "tools/support/real_path.h"

namespace {

class Printer : public Archive::DirWalkVisitor {
  public:
    bool Visit(unsigned, i_dir& dir, i_dir::iterator& item, i_dir* folder) override {
        const std::string path = folder != nullptr
                                     ? tools::NativeName(folder->FullPath())
                                     : tools::NativeName(dir.FullPath()) + tools::NativeName(item.FileName());
        std::printf("%s\n", tools::Escaped(path).c_str());
        return true;
    }
    bool OnError(i_dir& dir, const Common::Error& error) override {
        std::fprintf(stderr, "selection-list: %s: %s\n", tools::Escaped(tools::NativeName(dir.FullPath())).c_str(),
                     tools::DescribeError(error).c_str());
        ++failures;
        return true;
    }

    unsigned failures = 0;
};

std::list<std::u16string> WideList(const std::vector<std::string>& paths) {
    std::list<std::u16string> out;
    for (const std::string& path : paths) {
        out.push_back(tools::WideName(path));
    }
    return out;
}

// The full paths the excluded paths name inside root; those not found are dropped.
std::set<std::string> ExcludedPaths(i_dir* root, const std::vector<std::string>& paths) {
    std::set<std::string> out;
    for (const std::string& path : paths) {
        std::unique_ptr<i_dir> holder;
        std::unique_ptr<file_identifier> ident;
        const std::u16string wide = tools::WideName(path);
        if (!Archive::FindInDirectory(root, wide.c_str(), &holder, &ident)) {
            continue;
        }
        std::unique_ptr<i_dir::iterator> entry(ident != nullptr ? holder->GetIterator(ident.get())
                                                                : holder->GetSelfIterator());
        if (ident != nullptr && entry != nullptr) {
            out.insert(tools::NativeName(holder->FullPath()) + tools::NativeName(entry->FileName()));
        } else {
            std::string full = tools::NativeName(holder->FullPath());
            while (full.size() > 1 && full.back() == '/') {
                full.pop_back();
            }
            out.insert(full);
        }
    }
    return out;
}

// The selection with masks: the filterer's build over the included items.
std::unique_ptr<i_dir> SelectWithMasks(i_dir* root, const selection_list::options& options,
                                       const Archive::FileFilterer& filterer,
                                       Common::Error* error) {
    std::list<Archive::DirAndIdent> items;
    const bool whole =
        options.include.empty() || (options.include.size() == 1 && options.include[0].empty());
    if (whole) {
        items.push_back({std::unique_ptr<i_dir>(Clone(root)), nullptr});
    } else {
        Archive::ResolvePaths(root, WideList(options.include), items);
    }
    Archive::DAIList pairs;
    for (const Archive::DirAndIdent& item : items) {
        if (item.dir != nullptr) {
            pairs.push_back(item.Borrow());
        }
    }
    return Archive::CreateSelectedDir(pairs, filterer, nullptr, error);
}

}  // namespace

int main(int argc, char** argv) {
    selection_list::options options;
    if (const int status = selection_list::ParseCommandLine(argc, argv, options); status >= 0) {
        return status;
    }
    const std::string real = tools::RealPathOfExisting(options.root);
    if (real.empty()) {
        std::perror(("selection-list: " + options.root).c_str());
        return 1;
    }
    const std::unique_ptr<rio_dir> machine(GUIFiles());
    const std::unique_ptr<i_dir> root(machine->OpenDir(tools::WideName(real).c_str()));
    if (root == nullptr) {
        std::fprintf(stderr, "selection-list: %s: %s\n", tools::Escaped(real).c_str(),
                     tools::DescribeError(machine->GetError()).c_str());
        return 1;
    }
    Common::Error error;
    std::unique_ptr<i_dir> selection;
    const tools::MaskFilterer filterer(options.masks, ExcludedPaths(root.get(), options.exclude));
    const bool whole =
        options.include.empty() || (options.include.size() == 1 && options.include[0].empty());
    // The build from lists has nothing to build for the whole of ROOT with
    // nothing left out; the filterer's build shows it the way a backup walks it.
    if (!options.masks.empty() || (whole && options.exclude.empty())) {
        selection = SelectWithMasks(root.get(), options, filterer, &error);
    } else {
        selection = Archive::CreateSelectedDir(root.get(), WideList(options.include),
                                               WideList(options.exclude), &error);
    }
    if (selection == nullptr && error.Code() != 0) {
        std::fprintf(stderr, "selection-list: nothing selected: %s\n",
                     tools::DescribeError(error).c_str());
        return 1;
    }
    if (selection == nullptr) {
        std::fprintf(stderr, "selection-list: nothing selected\n");
        return 1;
    }
    Printer printer;
    const Common::Error stop = Archive::WalkDir(*selection, printer);
    std::fflush(stdout);
    return stop.Code() != 0 || printer.failures != 0 ? 1 : 0;
}
