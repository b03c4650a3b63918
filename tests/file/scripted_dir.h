// A folder for the stream tests that is no real tree: for a backup it
// describes one item with exactly the values a test gives (values no local
// item can have, such as times of 0 or a link without a target), and for a
// restore it records what is done to it as text lines, answering renames and
// deferred renames as the test scripts them.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "file/dir.h"
#include "file/file_types.h"

namespace file_test {

// What the folder says about its item; every value is given out as it is.
// Built in a chain: scripted_item(FILE_TYPE_FIFO).Owner(1, 2).Mode(010644).
struct scripted_item {
    explicit scripted_item(file_type item_type = FILE_TYPE_REGULAR) : type(item_type) {}

    scripted_item& Owner(unsigned uid, unsigned gid) {
        owner = uid;
        group = gid;
        return *this;
    }
    scripted_item& Mode(unsigned unix_mode) {
        mode = unix_mode;
        return *this;
    }
    scripted_item& Flags(unsigned unix_flags) {
        flags = unix_flags;
        return *this;
    }
    scripted_item& Times(file_time_t modified, file_time_t created, file_time_t accessed) {
        modification = modified;
        creation = created;
        access = accessed;
        return *this;
    }
    scripted_item& Device(unsigned device_major, unsigned device_minor) {
        major = device_major;
        minor = device_minor;
        return *this;
    }
    scripted_item& Link(const file_char_t* target) {
        link_target = target;
        return *this;
    }

    file_type type;
    unsigned dos = kFileValueNotKnown;
    unsigned owner = kFileValueNotKnown;
    unsigned group = kFileValueNotKnown;
    unsigned mode = kFileValueNotKnown;
    // The answer to the unix-flags request; none: the request is not answered.
    std::optional<unsigned> flags;
    file_time_t modification = 0;
    file_time_t creation = 0;
    file_time_t access = 0;
    unsigned major = 0;
    unsigned minor = 0;
    const file_char_t* link_target = nullptr;
    std::string data;
};

class scripted_dir : public rio_dir {
  public:
    explicit scripted_dir(scripted_item item = scripted_item()) : item_(std::move(item)) {}

    // The item, through an identifier or as the folder itself.
    ri_file* OpenI(iterator* item, bool share) override;
    iterator* GetIterator(const file_identifier* item) override;
    iterator* GetSelfIterator() override;
    // No item can be seen by name: a restore finds nothing in its way.
    iterator* GetIterator(const file_char_t* name) override;

    // Recorded.
    void CreateDir(const file_char_t* name, const file_access_internals* access) override;
    rio_file* Create(const file_char_t* name, bool share,
                     const file_access_internals* access) override;
    void CreateSymLink(const file_char_t* name, const file_char_t* target, file_type type,
                       const file_access_internals* access) override;
    void CreateDeviceNode(const file_char_t* name, file_type type, unsigned mode, unsigned major,
                          unsigned minor) override;
    void SetDOSAttributes(const file_char_t* name, unsigned attributes) override;
    void SetUnixPermissions(const file_char_t* name, unsigned mode) override;
    void SetUnixOwner(const file_char_t* name, unsigned uid, unsigned gid) override;
    void Remove(const file_char_t* name) override;
    void RemoveDir(const file_char_t* name) override;
    // Answered with the next of rename_answers (success once they run out).
    void Rename(const file_char_t* from, const file_char_t* to) override;
    // Records the unix-flags, times and deferred-rename requests; the deferred
    // rename is answered with pend_rename_answer. Others: not offered.
    void IOCTL(ioctl_argument& request) override;

    // What nothing in these tests asks for.
    ri_file* OpenI(const file_char_t*, bool) override { return Unsupported<ri_file>(); }
    ri_file* OpenI(const file_identifier*, bool) override { return Unsupported<ri_file>(); }
    rio_dir* OpenDir(const file_char_t*) override { return Unsupported<rio_dir>(); }
    rio_dir* OpenDir(iterator*) override { return Unsupported<rio_dir>(); }
    rio_dir* OpenDir(const file_identifier*) override { return Unsupported<rio_dir>(); }
    rio_dir* OpenDirOfFile(const file_char_t*&) override { return Unsupported<rio_dir>(); }
    iterator* GetIterator() override { return Unsupported<iterator>(); }
    dir_compare CompareDir(i_dir*) override { return DIR_COMPARE_UNRELATED; }
    int CompareIDs(const file_identifier*, const file_identifier*) override { return 0; }
    ro_file* OpenO(const file_char_t*, bool) override { return Unsupported<ro_file>(); }
    ro_file* OpenO(iterator*, bool) override { return Unsupported<ro_file>(); }
    ro_file* OpenO(const file_identifier*, bool) override { return Unsupported<ro_file>(); }
    rio_file* OpenIO(const file_char_t*, bool) override { return Unsupported<rio_file>(); }
    rio_file* OpenIO(iterator*, bool) override { return Unsupported<rio_file>(); }
    rio_file* OpenIO(const file_identifier*, bool) override { return Unsupported<rio_file>(); }

    // One line per operation; temporary names ("XXXXXXXX.TMP") appear as T1,
    // T2, ... in the order they were first seen.
    std::vector<std::string> log;
    std::deque<unsigned> rename_answers;
    unsigned pend_rename_answer = 0;

  private:
    template <class T>
    T* Unsupported() {
        SetError(LINE_TAG, FILE_UNSUPPORTED);
        return nullptr;
    }
    // The name as the log shows it.
    std::string Name(const file_char_t* name);
    // Records a line; the operation succeeds.
    void Record(const std::string& line);

    scripted_item item_;
    std::vector<std::u16string> temporary_;
};

}  // namespace file_test
