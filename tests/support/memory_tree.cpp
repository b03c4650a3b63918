/*
 * Plays a flat folder in memory behind the directory and file interfaces, with hooks for tests to
 * make calls fail and to see what was done. Directory objects share one MemoryTree, which maps
 * names to nodes and holds the log, the planned failures and the counters. Open files and
 * iterators hold their node as well, so they keep working after the name is removed, renamed or
 * replaced. Failures are reported through each object's error state, with a null pointer where a
 * result was due.
 */
#include "tests/support/memory_tree.h"

#include <cstdint>
#include <string>

#include "file/dir_iterator.h"
#include "file/ioctl_requests.h"
#include "tests/file/memory_file.h"

namespace test_support {

// Widens byte by byte without decoding UTF-8, so it is meant for ASCII text.
std::u16string U16(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// Keeps the low byte of each unit: ASCII survives, but U+0141 comes out as 0x41, the letter A. Log
// lines and Names go through here.
std::string Narrow(const std::u16string& text) {
    std::string out;
    for (const char16_t c : text) {
        out += static_cast<char>(c);
    }
    return out;
}

// Puts a new node under the name instead of changing the old one, so a file already open on the
// old node keeps its bytes. Nothing is logged and planned failures do not apply.
void MemoryTree::Put(const std::u16string& name, std::string bytes, file_time_t time) {
    auto node = std::make_shared<MemoryNode>();
    node->bytes = std::move(bytes);
    node->modification_time = time;
    files[name] = node;
}

// A missing file and an empty one both give an empty string; Names tells them apart.
std::string MemoryTree::Bytes(const std::u16string& name) const {
    const auto found = files.find(name);
    return found != files.end() ? found->second->bytes : std::string();
}

std::vector<std::string> MemoryTree::Names() const {
    std::vector<std::string> names;
    for (const auto& entry : files) {
        names.push_back(Narrow(entry.first));
    }
    return names;
}

namespace {

// The shared memory file over a node's bytes; an unbuffered one (sector not
// 0) refuses transfers that are not whole, aligned sectors.
class MemoryFile final : public file_test::memory_file {
  public:
    // The pointer to the bytes shares ownership of the whole node, so the string lives as long as
    // the file does, even when the tree has dropped the node.
    MemoryFile(std::shared_ptr<MemoryTree> tree, const std::shared_ptr<MemoryNode>& node,
               std::size_t capacity, unsigned sector)
        : memory_file(shared_bytes{std::shared_ptr<std::string>(node, &node->bytes)}, capacity),
          tree_(std::move(tree)),
          sector_(sector) {}

    using memory_file::Read;
    using memory_file::Write;

    void Write(const void* data, unsigned size, unsigned& put) override {
        // Set before the checks, so a refused write reports 0 bytes.
        put = 0;
        // An earlier error sticks: later writes do nothing until it is cleared.
        if (Bad()) {
            return;
        }
        // Position, length and buffer address must all be multiples of the sector. With 512, a
        // write of 1000 bytes fails, and so does one of 512 bytes at position 100. The fault is
        // also counted, so a test can see it even if the caller hides the error.
        if (sector_ != 0 && (Position() % sector_ != 0 || size % sector_ != 0 ||
                             reinterpret_cast<std::uintptr_t>(data) % sector_ != 0)) {
            ++tree_->alignment_faults;
            SetError(LINE_TAG, FILE_WRITE_ERROR);
            return;
        }
        if (tree_->write_probe) {
            // The probe runs on both sides of the actual write, true before and false after.
            // Refused writes do not reach it.
            tree_->write_probe(true);
        }
        memory_file::Write(data, size, put);
        if (tree_->write_probe) {
            tree_->write_probe(false);
        }
    }

    void IOCTL(ioctl_argument& request) override {
        // The tag is compared first because the cast is valid only for a flush request. A start of
        // 0 goes straight to the base class.
        if (request.tag == flush_data_ioctl::kTag &&
            static_cast<const flush_data_ioctl&>(request).start != 0) {
            if (!tree_->refuse_write_back) {
                // Records how many bytes the file holds at the time of the request, not the start
                // that was asked for.
                tree_->write_back_starts.push_back(Bytes().size());
                return;
            }
            // A refusal is counted, and the request then falls through to the base class.
            ++tree_->write_back_refusals;
        }
        memory_file::IOCTL(request);
    }

  private:
    std::shared_ptr<MemoryTree> tree_;
    unsigned sector_;  // 0: buffered
};

// An iterator over the single file looked up by name. Next ends it, after which the name is null
// and the size and time are 0. The name is a copy from the time of the lookup, while the size
// follows the node as it is written.
class MemoryIterator final : public i_dir::iterator {
  public:
    MemoryIterator(std::u16string name, std::shared_ptr<MemoryNode> node)
        : name_(std::move(name)), node_(std::move(node)) {}

    void Next() override { SetError(LINE_TAG, FILE_EOF); }
    file_identifier* GetIdentifier() override { return nullptr; }
    const file_char_t* FileName() override { return Good() ? name_.c_str() : nullptr; }
    file_off_t Size() override { return Good() ? static_cast<file_off_t>(node_->bytes.size()) : 0; }
    file_type FileType() override { return FILE_TYPE_REGULAR; }
    file_time_t ModificationTime() override { return Good() ? node_->modification_time : 0; }

  private:
    std::u16string name_;
    std::shared_ptr<MemoryNode> node_;
};

// Names are plain keys of the tree, with no path handling. Open, create, remove and rename log the
// attempt before the planned failures are checked, so failed attempts show up in the log too.
class MemoryDir final : public rio_dir, public nocache_dir {
  public:
    explicit MemoryDir(std::shared_ptr<MemoryTree> tree) : tree_(std::move(tree)) {}

    ri_file* OpenI(const file_char_t* name, bool) override {
        tree_->log.push_back("open " + Narrow(name));
        // A planned failure wins over the lookup, so an existing file can be made impossible to
        // open.
        if (Failed(tree_->fail_open, name)) {
            return nullptr;
        }
        const auto found = tree_->files.find(name);
        if (found == tree_->files.end()) {
            SetError(LINE_TAG, FILE_NOT_FOUND);
            return nullptr;
        }
        ClearError();
        return new MemoryFile(tree_, found->second, 0, 0);
    }
    ri_file* OpenI(iterator*, bool) override { return Unsupported<ri_file>(); }
    ri_file* OpenI(const file_identifier*, bool) override { return Unsupported<ri_file>(); }
    // Whatever folder is named, the result is another view of the same tree, with an error state
    // of its own.
    rio_dir* OpenDir(const file_char_t*) override { return new MemoryDir(tree_); }
    rio_dir* OpenDir(iterator*) override { return Unsupported<rio_dir>(); }
    rio_dir* OpenDir(const file_identifier*) override { return Unsupported<rio_dir>(); }
    // Leaves the name as it is, so the caller goes on with the full name, which is the key in the
    // tree.
    rio_dir* OpenDirOfFile(const file_char_t*&) override { return new MemoryDir(tree_); }
    iterator* GetIterator() override { return Unsupported<iterator>(); }
    iterator* GetIterator(const file_char_t* name) override {
        const auto found = tree_->files.find(name);
        if (found == tree_->files.end()) {
            SetError(LINE_TAG, FILE_NOT_FOUND);
            return nullptr;
        }
        return new MemoryIterator(found->first, found->second);
    }
    iterator* GetIterator(const file_identifier*) override { return Unsupported<iterator>(); }
    iterator* GetSelfIterator() override { return Unsupported<iterator>(); }
    dir_compare CompareDir(i_dir*) override { return DIR_COMPARE_UNRELATED; }
    int CompareIDs(const file_identifier*, const file_identifier*) override { return 0; }
    void GetDriveSize(file_off_t& total, file_off_t& free, file_off_t& available) override {
        // A negative value leaves the answer to the base class; 0 is a real answer and means a
        // full drive.
        if (tree_->free_space < 0) {
            rio_dir::GetDriveSize(total, free, available);
            return;
        }
        total = free = available = tree_->free_space;
        ClearError();
    }
    void IOCTL(ioctl_argument& request) override {
        // Unbuffered creation is offered only when the tree has a sector size. The pointer handed
        // out is this object, so it is valid only while the directory lives.
        if (request.tag == nocache_dir_ioctl::kTag && tree_->sector != 0) {
            static_cast<nocache_dir_ioctl&>(request).dir = this;
            ClearError();
            return;
        }
        if (request.tag == dismount_fs_ioctl::kTag) {
            tree_->log.push_back("eject");
            ClearError();
            return;
        }
        rio_dir::IOCTL(request);
    }

    void Remove(const file_char_t* name) override {
        tree_->log.push_back("remove " + Narrow(name));
        if (Failed(tree_->fail_remove, name)) {
            return;
        }
        // Erasing drops the tree's share of the node; files still open on it keep theirs.
        if (tree_->files.erase(name) == 0) {
            SetError(LINE_TAG, FILE_NOT_FOUND);
            return;
        }
        ClearError();
    }
    // The planned failure is looked up by the old name. A file already under the new name is
    // replaced, and its node lives on only in open files and iterators.
    void Rename(const file_char_t* from, const file_char_t* to) override {
        tree_->log.push_back("rename " + Narrow(from) + " " + Narrow(to));
        if (Failed(tree_->fail_rename, from)) {
            return;
        }
        const auto found = tree_->files.find(from);
        if (found == tree_->files.end()) {
            SetError(LINE_TAG, FILE_NOT_FOUND);
            return;
        }
        // Takes a share of the node before the erase, which destroys the tree's own pointer and
        // makes the iterator unusable.
        auto node = found->second;
        tree_->files.erase(found);
        tree_->files[to] = node;
        ClearError();
    }
    void CreateDir(const file_char_t*, const file_access_internals*) override {
        SetError(LINE_TAG, FILE_UNSUPPORTED);
    }
    void RemoveDir(const file_char_t*) override { SetError(LINE_TAG, FILE_UNSUPPORTED); }
    ro_file* OpenO(const file_char_t*, bool) override { return Unsupported<ro_file>(); }
    ro_file* OpenO(iterator*, bool) override { return Unsupported<ro_file>(); }
    ro_file* OpenO(const file_identifier*, bool) override { return Unsupported<ro_file>(); }
    rio_file* OpenIO(const file_char_t*, bool) override { return Unsupported<rio_file>(); }
    rio_file* OpenIO(iterator*, bool) override { return Unsupported<rio_file>(); }
    rio_file* OpenIO(const file_identifier*, bool) override { return Unsupported<rio_file>(); }
    rio_file* Create(const file_char_t* name, bool, const file_access_internals* access) override {
        // Only exclusive access refuses an existing name; otherwise the file is replaced by an
        // empty one. This refusal comes before NewFile, so it leaves no log line.
        if (access != nullptr && access->exclusive && tree_->files.count(name) != 0) {
            SetError(LINE_TAG, FILE_ALREADY_EXIST);
            return nullptr;
        }
        return NewFile(name, 0);
    }

    // The file takes the tree's sector size and so checks alignment on writes; Create passes 0 for
    // a buffered file.
    rio_file* CreateNoCache(const file_char_t* name) override {
        return NewFile(name, tree_->sector);
    }
    unsigned GetSectorSize() override { return tree_->sector; }

  private:
    template <class T>
    T* Unsupported() {
        SetError(LINE_TAG, FILE_UNSUPPORTED);
        return nullptr;
    }
    // The entry is not used up, so the name goes on failing until the test takes it out of the
    // map.
    bool Failed(const std::map<std::u16string, unsigned>& failures, const file_char_t* name) {
        const auto found = failures.find(name);
        if (found == failures.end()) {
            return false;
        }
        SetError(LINE_TAG, found->second);
        return true;
    }
    rio_file* NewFile(const file_char_t* name, unsigned sector) {
        tree_->log.push_back("create " + Narrow(name));
        if (Failed(tree_->fail_create, name)) {
            return nullptr;
        }
        // A new node rather than a cleared one: files open on the previous content still see it.
        auto node = std::make_shared<MemoryNode>();
        tree_->files[name] = node;
        ClearError();
        return new MemoryFile(tree_, node, tree_->medium_capacity, sector);
    }

    std::shared_ptr<MemoryTree> tree_;
};

}  // namespace

// Several directories may be made over one tree, and the test can keep its own pointer to look at
// the results.
rio_dir* NewMemoryDir(std::shared_ptr<MemoryTree> tree) {
    return new MemoryDir(std::move(tree));
}

}  // namespace test_support
