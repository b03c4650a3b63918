// Helpers of the selection tests: a small tree on disk, the paths a walk of a
// directory yields (with the walker the backup uses), and the same relative
// to the tree.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "archive/backup/dir_walk.h"
#include "archive/points/callbacks.h"
#include "file/machine_tree/unixtree.h"
#include "file/unix/file_name_encoding.h"

namespace selection_test {

inline std::string Native(const char16_t* text) {
    const auto native = FileNameToNative(text != nullptr ? text : u"");
    return native != nullptr ? std::string(native.get()) : std::string("?");
}

inline std::u16string Wide(const std::string& text) {
    const auto wide = FileNameFromNative(text.c_str());
    return wide != nullptr ? std::u16string(wide.get()) : std::u16string();
}

// Makes the items below root: a name ending with "/" is a folder, "name>target"
// a symbolic link, anything else a file holding its own name.
inline void MakeTree(const std::string& root, const std::vector<std::string>& items) {
    for (const std::string& item : items) {
        const std::string path = root + "/" + item;
        const auto arrow = item.find('>');
        if (arrow != std::string::npos) {
            ASSERT_EQ(::symlink(item.substr(arrow + 1).c_str(),
                                (root + "/" + item.substr(0, arrow)).c_str()),
                      0)
                << item;
        } else if (item.back() == '/') {
            ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << item;
        } else {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE(fd, 0) << item;
            ASSERT_EQ(::write(fd, item.data(), item.size()), static_cast<ssize_t>(item.size()));
            ::close(fd);
            // The access time lies ahead, so that reading the file (relatime)
            // leaves it, and two backups of it alike.
            const timespec times[2] = {{4102444800, 0}, {1700000000, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << item;
        }
    }
}

// Every item a walk yields, in order: a folder as its full path (with its
// trailing separator), another item as its directory's path and its name.
class PathCollector : public Archive::DirWalkVisitor {
  public:
    bool Visit(unsigned, i_dir& dir, i_dir::iterator& item, i_dir* folder) override {
        paths.push_back(folder != nullptr ? Native(folder->FullPath())
                                          : Native(dir.FullPath()) + Native(item.FileName()));
        return true;
    }
    bool OnError(i_dir&, const Common::Error& error) override {
        errors.push_back(error.Code());
        return true;
    }

    std::vector<std::string> paths;
    std::vector<unsigned> errors;
};

// The walk of dir: the paths below root relative to it, in walk order; the
// paths outside root must be exactly its ancestors (and root itself).
inline std::vector<std::string> WalkBelow(i_dir& dir, const std::string& root) {
    PathCollector collector;
    EXPECT_EQ(Archive::WalkDir(dir, collector).Code(), 0u);
    EXPECT_TRUE(collector.errors.empty());
    std::vector<std::string> below;
    std::vector<std::string> above;
    const std::string prefix = root + "/";
    for (const std::string& path : collector.paths) {
        if (path.compare(0, prefix.size(), prefix) == 0 && path.size() > prefix.size()) {
            below.push_back(path.substr(prefix.size()));
        } else {
            above.push_back(path);
        }
    }
    std::vector<std::string> ancestors{"/"};
    for (std::size_t slash = root.find('/', 1); slash != std::string::npos;
         slash = root.find('/', slash + 1)) {
        ancestors.push_back(root.substr(0, slash + 1));
    }
    ancestors.push_back(prefix);
    EXPECT_EQ(above, ancestors);
    return below;
}

// The folder of that full path met in a walk of top (a new object for it),
// null when the walk does not reach it.
inline std::unique_ptr<i_dir> FindFolder(i_dir& top, const std::string& fullPath) {
    struct Finder : Archive::DirWalkVisitor {
        bool Visit(unsigned, i_dir&, i_dir::iterator&, i_dir* folder) override {
            if (folder != nullptr && Native(folder->FullPath()) == wanted) {
                found.reset(folder->OpenDir(u"."));
            }
            return found == nullptr;
        }
        bool OnError(i_dir&, const Common::Error&) override { return true; }
        std::string wanted;
        std::unique_ptr<i_dir> found;
    } finder;
    finder.wanted = fullPath;
    (void)Archive::WalkDir(top, finder);
    return std::move(finder.found);
}

// A directory of the machine tree (GUIFiles) for a local path.
inline std::unique_ptr<i_dir> MachineDir(const std::string& path) {
    std::unique_ptr<rio_dir> machine(GUIFiles());
    return std::unique_ptr<i_dir>(machine->OpenDir(Wide(path).c_str()));
}

// A filter that takes every entry it is shown.
class TakeAll : public Archive::FileFilterer {
  public:
    bool ResolveDir(unsigned, i_dir*, i_dir::iterator*, const std::u16string&,
                    const std::u16string&) const override {
        return true;
    }
    bool ResolveFile(unsigned, i_dir*, const file_identifier*, i_dir::iterator*,
                     const std::u16string&) const override {
        return true;
    }
};

}  // namespace selection_test
