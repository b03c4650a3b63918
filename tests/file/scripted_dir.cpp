/*
 * Plays both ends of a backup and restore for the tests: it gives out one scripted item and writes
 * down what is done to the folder. A backup reads item_ through new iterators and a file made from
 * its data. Restore calls turn their arguments into text and pass through Record, which appends to
 * log and clears the error state, so a scripted failure has to be set after it. Name remembers the
 * temporary names across calls, which makes their numbers depend on the order of the calls.
 */
#include "scripted_dir.h"

#include <algorithm>
#include <cstdio>

#include "file/dir_iterator.h"
#include "file/ioctl_requests.h"
#include "memory_file.h"

namespace file_test {
namespace {

// The scripted item, as the folder's iterators give it.
class scripted_iterator : public i_dir::iterator {
  public:
    explicit scripted_iterator(const scripted_item& item) : item_(item) {}

    // The folder holds a single item, so the first step already ends the listing.
    void Next() override { SetError(LINE_TAG, FILE_EOF); }
    file_identifier* GetIdentifier() override { return nullptr; }
    const file_char_t* FileName() override { return u"item"; }
    file_off_t Size() override { return static_cast<file_off_t>(item_.data.size()); }
    file_type FileType() override { return item_.type; }
    file_time_t ModificationTime() override { return item_.modification; }
    file_time_t CreationTime() override { return item_.creation; }
    file_time_t AccessTime() override { return item_.access; }
    unsigned DOSAttributes() override { return item_.dos; }
    unsigned UnixPermissions() override { return item_.mode; }
    unsigned OwnerID() override { return item_.owner; }
    unsigned GroupID() override { return item_.group; }
    unsigned DeviceMajor() override { return item_.major; }
    unsigned DeviceMinor() override { return item_.minor; }
    const file_char_t* SymbolicLinkTarget() override { return item_.link_target; }
    void IOCTL(ioctl_argument& request) override {
        // Flags of 0 still count as an answer; an empty optional sends the request to the base
        // class, as a foreign tag does.
        if (request.tag != get_unix_flags_ioctl::kTag || !item_.flags.has_value()) {
            i_dir::iterator::IOCTL(request);
            return;
        }
        static_cast<get_unix_flags_ioctl&>(request).flags = *item_.flags;
        ClearError();
    }

  private:
    // Refers to the folder's own item, so an iterator must not outlive the scripted_dir that made
    // it.
    const scripted_item& item_;
};

// Keeps the low byte of each unit, so only ASCII text comes out readable. Null gives an empty
// string.
std::string Narrow(const file_char_t* text) {
    std::string narrow;
    for (; text != nullptr && *text != 0; ++text) {
        narrow.push_back(static_cast<char>(*text));
    }
    return narrow;
}

// The leading 0 is always written, so 010644 gives "010644" and 0 gives "00".
std::string Octal(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0%o", value);
    return text;
}

std::string HexValue(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

}  // namespace

// The iterator and the share flag are ignored: the data is that of the one item, whatever is asked
// for.
ri_file* scripted_dir::OpenI(iterator*, bool) {
    ClearError();
    return new memory_file(item_.data);
}

i_dir::iterator* scripted_dir::GetIterator(const file_identifier*) {
    ClearError();
    return new scripted_iterator(item_);
}

i_dir::iterator* scripted_dir::GetSelfIterator() {
    ClearError();
    return new scripted_iterator(item_);
}

i_dir::iterator* scripted_dir::GetIterator(const file_char_t*) {
    SetError(LINE_TAG, FILE_NOT_FOUND);
    return nullptr;
}

void scripted_dir::CreateDir(const file_char_t* name, const file_access_internals*) {
    Record("CreateDir " + Name(name));
}

rio_file* scripted_dir::Create(const file_char_t* name, bool, const file_access_internals*) {
    Record("Create " + Name(name));
    // The new file is not kept here, so bytes written to it do not show in the log.
    return new memory_file;
}

void scripted_dir::CreateSymLink(const file_char_t* name, const file_char_t* target, file_type type,
                                 const file_access_internals*) {
    // The target is not a name in this folder, so it gets no T number; the quotes make an empty
    // target visible.
    Record("CreateSymLink " + Name(name) + " -> \"" + Narrow(target) + "\" type " +
           std::to_string(type));
}

void scripted_dir::CreateDeviceNode(const file_char_t* name, file_type type, unsigned mode,
                                    unsigned major, unsigned minor) {
    Record("CreateDeviceNode " + Name(name) + " type " + std::to_string(type) + " mode " +
           Octal(mode) + " " + std::to_string(major) + ":" + std::to_string(minor));
}

void scripted_dir::SetDOSAttributes(const file_char_t* name, unsigned attributes) {
    Record("SetDOSAttributes " + Name(name) + " " + HexValue(attributes));
}

void scripted_dir::SetUnixPermissions(const file_char_t* name, unsigned mode) {
    Record("SetUnixPermissions " + Name(name) + " " + Octal(mode));
}

void scripted_dir::SetUnixOwner(const file_char_t* name, unsigned uid, unsigned gid) {
    Record("SetUnixOwner " + Name(name) + " " + std::to_string(uid) + ":" + std::to_string(gid));
}

void scripted_dir::Remove(const file_char_t* name) {
    Record("Remove " + Name(name));
}

void scripted_dir::RemoveDir(const file_char_t* name) {
    Record("RemoveDir " + Name(name));
}

void scripted_dir::Rename(const file_char_t* from, const file_char_t* to) {
    Record("Rename " + Name(from) + " -> " + Name(to));
    // Each rename uses up one answer, a 0 included, so successes before a failure have to be
    // listed too. With none left, the success set by Record stands.
    if (!rename_answers.empty()) {
        const unsigned answer = rename_answers.front();
        rename_answers.pop_front();
        if (answer != 0) {
            SetError(LINE_TAG, answer);
        }
    }
}

void scripted_dir::IOCTL(ioctl_argument& request) {
    // The tag is what tells the request's real type, so each cast must stay under the check for
    // its own tag.
    if (request.tag == set_unix_flags_ioctl::kTag) {
        const auto& flags = static_cast<set_unix_flags_ioctl&>(request);
        Record("SetUnixFlags " + Name(flags.name) + " " + HexValue(flags.flags));
    } else if (request.tag == set_time_ioctl::kTag) {
        const auto& times = static_cast<set_time_ioctl&>(request);
        Record("SetTimes " + Name(times.name) + " " + std::to_string(times.modification_time) +
               " " + std::to_string(times.creation_time) + " " + std::to_string(times.access_time));
    } else if (request.tag == pend_rename_ioctl::kTag) {
        const auto& pending = static_cast<pend_rename_ioctl&>(request);
        Record("PendRename " + Name(pending.source) + " -> " + Name(pending.target));
        // Unlike the rename answers this one is not used up: every deferred rename gets it.
        if (pend_rename_answer != 0) {
            SetError(LINE_TAG, pend_rename_answer);
        }
    } else {
        rio_dir::IOCTL(request);
    }
}

std::string scripted_dir::Name(const file_char_t* name) {
    const std::u16string text = name != nullptr ? name : u"";
    // Eight characters and ".TMP" make 12. The length is tested first because substr(8) throws on
    // a shorter text.
    if (text.size() != 12 || text.substr(8) != u".TMP") {
        return Narrow(name);
    }
    auto known = std::find(temporary_.begin(), temporary_.end(), text);
    if (known == temporary_.end()) {
        // Growing the vector can invalidate known, so it is taken anew from insert; its index plus
        // one is the number, 1 for the first name.
        known = temporary_.insert(temporary_.end(), text);
    }
    return "T" + std::to_string(known - temporary_.begin() + 1);
}

void scripted_dir::Record(const std::string& line) {
    log.push_back(line);
    ClearError();
}

}  // namespace file_test
