/*
 * Serves a directory tree out of vectors of entries, through the library's directory and iterator
 * interfaces. A directory and the iterators it makes hold the same immutable vector by shared
 * pointer, so an iterator stays usable after its directory is deleted. Opening by name goes
 * through a lookup that yields an iterator, and the open then works on that iterator's current
 * entry. Failures are reported as a null result plus an error set on the directory, while an
 * iterator signals its end by FILE_EOF.
 */
#include "crafted_tree.h"


#include "file/file_error.h"
#include "file/identifier.h"
#include "tests/file/memory_file.h"

namespace lister_test {

namespace {

using Entries = std::shared_ptr<const std::vector<CraftedEntry>>;

class CraftedIterator final : public i_dir::iterator {
  public:
    // With self given, the iterator stands on that one entry and ignores the vector until Next()
    // is called. An empty vector puts a new iterator at its end at once, which Check() records.
    CraftedIterator(Entries entries, std::size_t at, const CraftedEntry* self = nullptr)
        : entries_(std::move(entries)), at_(at), self_(self) {
        Check();
    }
    const CraftedEntry* Current() const {
        if (self_ != nullptr)
            return self_;
        return at_ < entries_->size() ? &(*entries_)[at_] : nullptr;
    }
    void Next() override {
        // From a self entry the position jumps to the end; merely clearing self_ would expose
        // entry 0, a child, as the next item. At the end the position stays put.
        if (self_ == nullptr && at_ < entries_->size())
            ++at_;
        else
            self_ = nullptr, at_ = entries_->size();
        Check();
    }
    file_identifier* GetIdentifier() override { return nullptr; }
    const file_char_t* FileName() override { return Current() ? Current()->name.c_str() : nullptr; }
    file_off_t Size() override {
        const CraftedEntry* e = Current();
        if (e == nullptr)
            return 0;
        // A claimed size of 0 over 5 bytes of data reports 0; -1 reports 5. OpenI() passes on the
        // data alone, so the two can disagree.
        return e->claimed_size >= 0 ? e->claimed_size : static_cast<file_off_t>(e->data.size());
    }
    file_type FileType() override { return Current() ? Current()->type : FILE_TYPE_REGULAR; }
    file_time_t ModificationTime() override { return Current() ? Current()->mtime : 0; }
    file_time_t AccessTime() override { return Current() ? Current()->atime : 0; }
    file_time_t StatusChangeTime() override { return Current() ? Current()->ctime : 0; }
    unsigned UnixPermissions() override { return Current() ? Current()->mode : kFileValueNotKnown; }
    unsigned OwnerID() override { return Current() ? Current()->uid : kFileValueNotKnown; }
    unsigned GroupID() override { return Current() ? Current()->gid : kFileValueNotKnown; }
    unsigned HardLinkCount() override { return Current() ? Current()->links : 0; }
    unsigned DeviceMajor() override { return Current() ? Current()->major : 0; }
    unsigned DeviceMinor() override { return Current() ? Current()->minor : 0; }
    file_off_t InodeId() override { return Current() ? Current()->inode : 0; }
    const file_char_t* SymbolicLinkTarget() override {
        return Current() ? Current()->target.c_str() : nullptr;
    }

  private:
    void Check() {
        // The Good() test keeps an error that is already set from being replaced by FILE_EOF.
        if (Current() == nullptr && Good())
            SetError(LINE_TAG, FILE_EOF);
    }
    Entries entries_;
    std::size_t at_;
    // Not owned: the entry must outlive the iterator.
    const CraftedEntry* self_;
};

class CraftedDir final : public ri_dir {
  public:
    explicit CraftedDir(Entries entries) : entries_(std::move(entries)) {}

    ri_file* OpenI(const file_char_t* name, bool share) override {
        std::unique_ptr<iterator> it(GetIterator(name));
        return it ? OpenI(it.get(), share) : nullptr;
    }
    ri_file* OpenI(iterator* item, bool) override {
        // The cast is unchecked, so item must be an iterator made by a CraftedDir.
        const CraftedEntry* e = item ? static_cast<CraftedIterator*>(item)->Current() : nullptr;
        if (e == nullptr || IsFolderType(e->type)) {
            SetError(LINE_TAG, FILE_OPEN_ERROR);
            return nullptr;
        }
        return new file_test::memory_file(e->data);
    }
    ri_file* OpenI(const file_identifier*, bool) override { return Unsupported<ri_file>(); }
    ri_dir* OpenDir(const file_char_t* name) override {
        // Handled before the lookup, so an entry that is itself named "." can be opened as a
        // folder only through an iterator.
        if (name != nullptr && std::u16string(name) == u".")
            return new CraftedDir(entries_);
        std::unique_ptr<iterator> it(GetIterator(name));
        return it ? OpenDir(it.get()) : nullptr;
    }
    ri_dir* OpenDir(iterator* item) override {
        const CraftedEntry* e = item ? static_cast<CraftedIterator*>(item)->Current() : nullptr;
        if (e == nullptr || e->type != FILE_TYPE_DIRECTORY) {
            SetError(LINE_TAG, FILE_OPEN_ERROR);
            return nullptr;
        }
        // The children are copied into a new vector, so the opened folder does not depend on its
        // parent's entries.
        return new CraftedDir(std::make_shared<const std::vector<CraftedEntry>>(e->children));
    }
    ri_dir* OpenDir(const file_identifier*) override { return Unsupported<ri_dir>(); }
    ri_dir* OpenDirOfFile(const file_char_t*&) override { return Unsupported<ri_dir>(); }
    iterator* GetIterator() override { return new CraftedIterator(entries_, 0); }
    iterator* GetIterator(const file_char_t* name) override {
        // A null name searches like an empty one.
        const std::u16string wanted = name != nullptr ? name : u"";
        for (std::size_t i = 0; i < entries_->size(); ++i) {
            // Both sides end at their first zero unit, and "a/b" is matched whole, not as a path.
            // Among duplicates the first wins; later ones are reached with Next(), which continues
            // from the match.
            if (std::u16string((*entries_)[i].name.c_str()) == wanted)
                return new CraftedIterator(entries_, i);
        }
        SetError(LINE_TAG, FILE_NOT_FOUND);
        return nullptr;
    }
    iterator* GetIterator(const file_identifier*) override { return Unsupported<iterator>(); }
    iterator* GetSelfIterator() override {
        // Static because iterators keep only a pointer to it.
        static const CraftedEntry self = Folder(u"", {});
        return new CraftedIterator(entries_, 0, &self);
    }
    dir_compare CompareDir(i_dir*) override { return DIR_COMPARE_UNRELATED; }
    int CompareIDs(const file_identifier*, const file_identifier*) override { return 0; }

  private:
    template <class T>
    T* Unsupported() {
        SetError(LINE_TAG, FILE_UNSUPPORTED);
        return nullptr;
    }
    Entries entries_;
};

}  // namespace

// entries must not be null, since it is dereferenced without a test.
ri_dir* NewCraftedDir(std::shared_ptr<const std::vector<CraftedEntry>> entries) {
    return new CraftedDir(std::move(entries));
}

CraftedEntry File(std::u16string name, std::string data, unsigned mode) {
    CraftedEntry e;
    e.name = std::move(name);
    e.data = std::move(data);
    e.mode = mode;
    return e;
}

CraftedEntry Folder(std::u16string name, std::vector<CraftedEntry> children, unsigned mode) {
    CraftedEntry e;
    e.name = std::move(name);
    e.type = FILE_TYPE_DIRECTORY;
    e.mode = mode;
    e.children = std::move(children);
    return e;
}

// The data stays empty, so a link reports size 0, not the length of its target.
CraftedEntry Link(std::u16string name, std::u16string target) {
    CraftedEntry e;
    e.name = std::move(name);
    e.type = FILE_TYPE_SYMLINK;
    e.mode = 0777;
    e.target = std::move(target);
    return e;
}

}  // namespace lister_test
