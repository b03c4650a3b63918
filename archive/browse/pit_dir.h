// A point in time seen as a read-only directory tree of the file layer, for
// browsing an archive and reading single files out of it.
//
//   PitDir                one folder level of the point's item tree
//   PitDirIterator        the walk over a level; attributes read on demand
//   PitDirFileIdentifier  an item of a level, by its name
//   DummyDir              what a path that leads to no folder opens: listing
//                         and opening in it fail with FILE_NOT_FOUND, ".."
//                         goes back to where it came from
//
// Everything comes from the header's item tree; an item's attributes and its
// bytes are read from its stored stream only when asked for
// (archive/item_data/item_readers.h), each open file with its own cache, so files of a
// point can be read at random and side by side; a split file is read by
// joining its parts (archive/browse/split_file_view.h). Items the point records as
// deleted are not shown. Paths are relative, take "/" or "\" between
// components and name items by their stored names.
//
// A directory and its iterators borrow the point (its header and its
// depository), which must outlive them. One thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "archive/format/item_tree.h"
#include "file/dir.h"
#include "file/dir_iterator.h"
#include "file/identifier.h"
#include "file/stored_item.h"
#include "file/windows_stream.h"

namespace Archive {

class PitImpl;

using PitItems = std::vector<std::unique_ptr<Header::Item>>;

class PitDirFileIdentifier final : public file_identifier {
  public:
    explicit PitDirFileIdentifier(std::u16string name) : name_(std::move(name)) {}
    PitDirFileIdentifier* Clone() const override { return new PitDirFileIdentifier(name_); }
    // Negative, 0 or positive order of the two names.
    int CompareWith(const PitDirFileIdentifier& other) const { return name_.compare(other.name_); }
    const std::u16string& Name() const noexcept { return name_; }

  private:
    std::u16string name_;
};

class PitDirIterator final : public i_dir::iterator {
  public:
    // Over items from first to the end, passing deleted items; path is empty
    // or ends with "/". keep (may be null) holds items alive.
    PitDirIterator(const PitImpl* pit, std::u16string path, const PitItems* items,
                   std::size_t first, std::shared_ptr<const void> keep = nullptr);
    // A copy; descend: the path gets the current item's name and "/".
    PitDirIterator(const PitDirIterator& other, bool descend);

    void Next() override;
    file_identifier* GetIdentifier() override;
    const file_char_t* FileName() override;
    const file_char_t* DisplayName() override;
    file_off_t Size() override;
    file_type FileType() override;
    file_time_t ModificationTime() override;
    file_time_t CreationTime() override;
    unsigned DOSAttributes() override;
    unsigned UnixPermissions() override;
    unsigned OwnerID() override;
    unsigned GroupID() override;
    const void* OwnerSID() override;
    unsigned HardLinkCount() override;
    unsigned DeviceMajor() override;
    unsigned DeviceMinor() override;
    unsigned HasSubdirectories() override;
    file_off_t InodeId() override;
    const file_char_t* SymbolicLinkTarget() override;
    // "GREA": the stored extended attributes; "GRSQ": the stored security
    // descriptor (unsupported without one).
    void IOCTL(ioctl_argument& request) override;

    bool IsCurrentRemoved() const;
    const std::u16string& GetPath() const noexcept { return path_; }
    const PitImpl* GetPit() const noexcept { return pit_; }
    const PitItems* GetItems() const noexcept { return items_; }
    std::size_t GetCurrent() const noexcept { return current_; }
    // The current item; null at the end.
    const Header::Item* GetCurrentHeader() const;
    const std::shared_ptr<const void>& Keep() const noexcept { return keep_; }

  private:
    // Moves past deleted items from current_; FILE_EOF at the end.
    void SkipRemoved();
    const restore_file_attributes* Attributes();

    const PitImpl* pit_;
    std::u16string path_;
    const PitItems* items_;
    std::size_t current_;
    std::shared_ptr<const void> keep_;
    std::unique_ptr<restore_file_attributes> attributes_;
    std::unique_ptr<restore_file_attributes_from_stream> stream_attributes_;
};

class PitDir : public ri_dir {
  public:
    // self stands on this folder's item in its parent's list; items are the
    // folder's children.
    PitDir(std::unique_ptr<PitDirIterator> self, const PitItems* items);

    using ri_dir::OpenDir;
    ri_file* OpenI(const file_char_t* path, bool share) override;
    ri_file* OpenI(iterator* item, bool share) override;
    ri_file* OpenI(const file_identifier* item, bool share) override;
    ri_dir* OpenDir(const file_char_t* path) override;
    ri_dir* OpenDir(iterator* item) override;
    ri_dir* OpenDir(const file_identifier* item) override;
    ri_dir* OpenDirOfFile(const file_char_t*& path) override;
    iterator* GetIterator() override;
    iterator* GetIterator(const file_char_t* path) override;
    iterator* GetIterator(const file_identifier* item) override;
    iterator* GetSelfIterator() override;
    const file_char_t* FullPath() override;
    // 0 the same folder, 1 other lies below this one, 2 otherwise (also for
    // a directory of another kind).
    dir_compare CompareDir(i_dir* other) override;
    int CompareIDs(const file_identifier* a, const file_identifier* b) override;
    void IOCTL(ioctl_argument& request) override;

    // The item at path below this folder: its list and index, or false; the
    // prefix gets the components before the last, each with "/".
    bool GetItemsIteratorByPath(const file_char_t* path, const PitItems** items, std::size_t& index,
                                std::u16string& prefix) const;

    const PitDirIterator& Self() const noexcept { return *self_; }
    const PitItems* Items() const noexcept { return items_; }

  private:
    ri_file* Open(const Header::Item& item);
    bool CaseInsensitive() const;

    std::unique_ptr<PitDirIterator> self_;
    const PitItems* items_;
};

// A path that leads to no folder of a point.
class DummyDir final : public ri_dir {
  public:
    DummyDir(std::unique_ptr<PitDirIterator> self, const PitItems* items);

    ri_file* OpenI(const file_char_t* path, bool share) override;
    ri_file* OpenI(iterator* item, bool share) override;
    ri_file* OpenI(const file_identifier* item, bool share) override;
    ri_dir* OpenDir(const file_char_t* path) override;
    ri_dir* OpenDir(iterator* item) override;
    ri_dir* OpenDir(const file_identifier* item) override;
    ri_dir* OpenDirOfFile(const file_char_t*& path) override;
    iterator* GetIterator() override;
    iterator* GetIterator(const file_char_t* path) override;
    iterator* GetIterator(const file_identifier* item) override;
    iterator* GetSelfIterator() override;
    dir_compare CompareDir(i_dir* other) override;
    int CompareIDs(const file_identifier* a, const file_identifier* b) override;

  private:
    DummyDir* Again() const;
    PitDir Origin() const;

    std::unique_ptr<PitDirIterator> self_;
    const PitItems* items_;
};

// The components of path: "/" and "\" separate, a doubled separator stays in
// the component before it, and a two-unit component ending in ':' gets "\".
void SplitPath(const file_char_t* path, std::vector<std::u16string>& out);
// Every component of path but the last, each followed by "/"; empty for an
// empty path.
std::u16string ExtractParentPath(const std::u16string& path);

}  // namespace Archive
