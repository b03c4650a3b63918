// The local file system inside the machine tree: its entry in the machine
// root ("/") and the directories it opens.
#pragma once

#include <string>

#include "file/unix/container_dir.h"
#include "file/unix/posix_dir.h"

// A local directory of the machine tree. It differs from posix_dir in where
// some names lead: ".." of "/" goes up to the machine root, and a name that
// the machine root claims as a full path (another root's) is resolved there.
// Everything else, and the held folders below it, is posix_dir's.
class RootDir : public posix_dir {
  public:
    explicit RootDir(const std::string& path) : posix_dir(path) {}

    rio_dir* OpenDir(const file_char_t* name) override;
    RootDir* OpenDir(i_dir::iterator* item) override;
    RootDir* OpenDir(const file_identifier* item) override;
    // DIR_COMPARE_UNRELATED for anything but a RootDir; paths otherwise.
    dir_compare CompareDir(i_dir* other) override;

  protected:
    explicit RootDir(std::shared_ptr<posix_dir_handle> handle) : posix_dir(std::move(handle)) {}
    // The folders this one leads to are RootDirs too.
    posix_dir* MakeDir(std::shared_ptr<posix_dir_handle> handle) override;
};

// The entry "/" of the machine root (type FILE_TYPE_DIRECTORY). It claims every
// path that begins with "/".
class LocalRoot : public EntryPoint {
  public:
    explicit LocalRoot(ContainerDirManager* owner) : EntryPoint(owner, "/") {}

    // A RootDir over the path folded as the local tree folds names (".", ".."
    // and repeated or trailing "/" resolved), null when the path cannot be
    // converted to a native name. The disk is not consulted.
    rio_dir* GetDir(const file_char_t* path) override;
    // A RootDir over "/".
    rio_dir* GetDir() override;
    const file_char_t* GetName() const override { return u"/"; }
    file_type GetType() const override { return FILE_TYPE_DIRECTORY; }
};
