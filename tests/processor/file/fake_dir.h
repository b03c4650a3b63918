// A small tree in memory for the holder tests: folders and items of any file
// type, including the kinds no local tree reports (device roots, the drives
// root, network folders). A folder may also be made to give no entry of its
// own, and items can be dropped behind a holder's back.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "file/dir.h"
#include "file/identifier.h"

namespace holder_test {

struct FakeNode {
    std::u16string name;
    file_type type = FILE_TYPE_DIRECTORY;
    // False: the folder's GetSelfIterator gives nothing.
    bool listsItself = true;
    // False: no directory can be opened for the folder (not even a copy).
    bool opens = true;
    std::vector<std::shared_ptr<FakeNode>> children;

    // Adds a child and returns it.
    FakeNode& Add(const std::u16string& childName, file_type childType);
    // Removes the child of that name, if any.
    void Drop(const std::u16string& childName);
};

// A directory over node, reached at path (ending with "/"). Opening "."
// gives another directory over the same node. Operations the holders do not
// use answer FILE_UNSUPPORTED.
class FakeDir : public rio_dir {
  public:
    FakeDir(std::shared_ptr<FakeNode> node, std::u16string path);

    iterator* GetIterator() override;
    iterator* GetIterator(const file_char_t* name) override;
    iterator* GetIterator(const file_identifier* item) override;
    iterator* GetSelfIterator() override;
    rio_dir* OpenDir(const file_char_t* name) override;
    rio_dir* OpenDir(iterator* item) override;
    rio_dir* OpenDir(const file_identifier* item) override;
    const file_char_t* FullPath() override { return path_.c_str(); }
    // By path: the same path, or one below this one.
    dir_compare CompareDir(i_dir* other) override;
    int CompareIDs(const file_identifier* a, const file_identifier* b) override;

    ri_file* OpenI(const file_char_t*, bool) override { return Unsupported<ri_file>(); }
    ri_file* OpenI(iterator*, bool) override { return Unsupported<ri_file>(); }
    ri_file* OpenI(const file_identifier*, bool) override { return Unsupported<ri_file>(); }
    rio_dir* OpenDirOfFile(const file_char_t*&) override { return Unsupported<rio_dir>(); }
    ro_file* OpenO(const file_char_t*, bool) override { return Unsupported<ro_file>(); }
    ro_file* OpenO(iterator*, bool) override { return Unsupported<ro_file>(); }
    ro_file* OpenO(const file_identifier*, bool) override { return Unsupported<ro_file>(); }
    rio_file* OpenIO(const file_char_t*, bool) override { return Unsupported<rio_file>(); }
    rio_file* OpenIO(iterator*, bool) override { return Unsupported<rio_file>(); }
    rio_file* OpenIO(const file_identifier*, bool) override { return Unsupported<rio_file>(); }
    rio_file* Create(const file_char_t*, bool, const file_access_internals*) override {
        return Unsupported<rio_file>();
    }
    void Remove(const file_char_t*) override { Unsupported<void>(); }
    void Rename(const file_char_t*, const file_char_t*) override { Unsupported<void>(); }
    void CreateDir(const file_char_t*, const file_access_internals*) override {
        Unsupported<void>();
    }
    void RemoveDir(const file_char_t*) override { Unsupported<void>(); }

    const std::shared_ptr<FakeNode>& Node() const { return node_; }

  private:
    template <class T>
    T* Unsupported() {
        SetError(LINE_TAG, FILE_UNSUPPORTED);
        return nullptr;
    }
    std::shared_ptr<FakeNode> Child(const std::u16string& name);
    rio_dir* Open(const std::u16string& name);

    std::shared_ptr<FakeNode> node_;
    std::u16string path_;
};

// An identifier of the fake tree: the item's name.
inline the_identifier NameId(const std::u16string& name) {
    return the_identifier(name.c_str(), nullptr, 0);
}

// An ASCII text as UTF-16.
inline std::u16string U16(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

}  // namespace holder_test
