/*
 * Keeps a file in the target that tells what temporary names a running restore may leave, and uses
 * it to clean up after a killed run. The first note creates the file under a lock held until End;
 * each later note appends one checksummed record. RemoveLeftovers, in a later run, finds such
 * files and has Recover replay those whose lock is free: old items go back first, then entries
 * with the run's mark are removed, then the journal. A note must precede the change it covers, so
 * a kill between them leaves a record without a change, never the reverse.
 */
#include "archive/restore/restore_journal.h"

#include <zlib.h>

#include <cstring>
#include <set>
#include <utility>

#include "archive/format/errors.h"
#include "archive/restore/restore_journal_format.h"
#include "archive/restore/restore_names.h"
#include "archive/restore/tree_removal.h"
#include "common/event_log.h"
#include "file/dir_iterator.h"
#include "file/file_error.h"
#include "file/safe_name.h"

namespace Archive {

namespace {

using namespace JournalFormat;

// Applied when a name is noted and again when it is read back, so damaged bytes cannot lead
// recovery out of a folder. An empty name fails, which also makes PathBelowRoot refuse a doubled
// separator.
bool Safe(const std::u16string& name) {
    return !name.empty() && name.size() <= kMaxNameUnits &&
           IsSafeFileNameComponent(name.c_str(), name.size());
}

// CRC-32 over all of bytes; the writer and the reader must feed it the same span, from the first
// byte up to the checksum itself.
std::uint32_t Check(const std::string& bytes) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Low byte first whatever the machine's byte order, as Cursor::U16 reads it: 0x0102 is stored as
// 02 01.
void PutU16(std::string& out, std::uint16_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8));
}

void PutU32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

void PutUnits(std::string& out, const std::u16string& units) {
    for (char16_t unit : units) {
        PutU16(out, static_cast<std::uint16_t>(unit));
    }
}

// Reads the journal's bytes in order; every read checks that the bytes are there.
class Cursor {
  public:
    // Only a reference is kept, so bytes must outlive the cursor. at must not lie beyond the end:
    // Has subtracts it from the size unsigned, and the difference would wrap to a huge count.
    explicit Cursor(const std::string& bytes, std::size_t at = 0) : bytes_(bytes), at_(at) {}
    bool U8(std::uint8_t& value) {
        if (!Has(1)) {
            return false;
        }
        value = static_cast<std::uint8_t>(bytes_[at_++]);
        return true;
    }
    bool U16(std::uint16_t& value) {
        if (!Has(2)) {
            return false;
        }
        value = static_cast<std::uint16_t>(Byte(at_) | (Byte(at_ + 1) << 8));
        at_ += 2;
        return true;
    }
    bool U32(std::uint32_t& value) {
        if (!Has(4)) {
            return false;
        }
        value = 0;
        // The highest byte comes first into value and is shifted up by those after it: 04 03 02 01
        // gives 0x01020304.
        for (int i = 3; i >= 0; --i) {
            value = (value << 8) | Byte(at_ + static_cast<std::size_t>(i));
        }
        at_ += 4;
        return true;
    }
    bool Units(std::size_t count, std::u16string& out) {
        // Dividing what is left, rather than doubling count, cannot overflow, and it stops a
        // damaged count before resize allocates for it. With 5 bytes left, 2 units pass and 3 do
        // not. The U16 calls below therefore cannot fail.
        if (count > (bytes_.size() - at_) / 2) {
            return false;
        }
        out.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            std::uint16_t unit = 0;
            static_cast<void>(U16(unit));
            out[i] = static_cast<char16_t>(unit);
        }
        return true;
    }
    std::size_t At() const noexcept { return at_; }
    bool AtEnd() const noexcept { return at_ == bytes_.size(); }

  private:
    bool Has(std::size_t count) const noexcept { return bytes_.size() - at_ >= count; }
    std::uint32_t Byte(std::size_t at) const {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes_[at]));
    }
    const std::string& bytes_;
    std::size_t at_;
};

// Built from the mark alone, so Recover can rebuild the header from the journal's file name and
// compare it byte for byte. A file with another format version or another run's mark does not
// match. Its length has to stay kHeaderBytes, where the first record starts.
std::string Header(const std::u16string& mark) {
    std::string out(kMagic, sizeof kMagic);
    PutU32(out, kVersion);
    PutUnits(out, mark);
    PutU32(out, Check(out));
    return out;
}

// One record read from a journal: its kind and names, checked.
struct Record {
    std::uint8_t kind = 0;
    std::vector<std::u16string> names;
};

// The next record at cursor; false at the end or at a record that is not
// sound (then nothing after it is used either).
bool ReadRecord(const std::string& bytes, Cursor& cursor, const std::u16string& mark,
                Record& record) {
    // The layout is the one Append writes: kind, name count, then a length and units for each
    // name, then the checksum of all that. A folder record for "ab" takes 1 + 2 + 2 + 4 + 4 = 13
    // bytes. On false, record may be half filled and must not be used.
    const std::size_t start = cursor.At();
    std::uint16_t count = 0;
    // The count is bounded before names is sized by it, as the checksum that would expose a
    // damaged count can only be verified after the names are read.
    if (!cursor.U8(record.kind) || !cursor.U16(count) || count > kMaxNames) {
        return false;
    }
    record.names.assign(count, std::u16string());
    for (std::u16string& name : record.names) {
        std::uint16_t units = 0;
        if (!cursor.U16(units) || units > kMaxNameUnits || !cursor.Units(units, name) ||
            !Safe(name)) {
            return false;
        }
    }
    const std::size_t end = cursor.At();
    std::uint32_t check = 0;
    if (!cursor.U32(check) || check != Check(bytes.substr(start, end - start))) {
        return false;
    }
    // A folder record may hold no names: it then stands for the target itself.
    switch (record.kind) {
        case kFolderRecord:
            return count <= kMaxFolderDepth;
        case kAsideRecord:
            // The last two names are the aside name and the original one, the folders before them.
            // The test for 2 must come first to keep the index in range. Requiring the run's mark
            // means that a record cannot make recovery move or remove an item with an ordinary
            // name.
            return count >= 2 && IsWorkNameOf(record.names[count - 2], mark);
        default:
            return false;
    }
}

// The folder below target that names lead to, each a real folder reached
// without following a link; null when there is none.
std::unique_ptr<rio_dir> OpenBelow(rio_dir* target, const std::vector<std::u16string>& names,
                                   std::size_t count) {
    // Works on a clone, so the caller's directory stays open and unmoved; with count 0 the clone
    // itself is the answer. count may be less than names.size(), as for aside records, whose last
    // two names are not folders.
    std::unique_ptr<rio_dir> dir(Clone(target));
    if (dir == nullptr) {
        target->DiscardError();
        return nullptr;
    }
    for (std::size_t at = 0; at < count; ++at) {
        std::unique_ptr<i_dir::iterator> there(dir->GetIterator(names[at].c_str()));
        if (there == nullptr || there->FileType() != FILE_TYPE_DIRECTORY) {
            dir->DiscardError();
            return nullptr;
        }
        std::unique_ptr<rio_dir> next(dir->OpenDir(there.get()));
        if (next == nullptr || dir->Bad()) {
            dir->DiscardError();
            return nullptr;
        }
        dir = std::move(next);
    }
    return dir;
}

// A lookup that fails also answers false, so false does not prove that the name is free.
bool Exists(rio_dir& dir, const std::u16string& name) {
    std::unique_ptr<i_dir::iterator> there(dir.GetIterator(name.c_str()));
    dir.DiscardError();
    return there != nullptr;
}

// Recovery goes on after this: one item that resists does not keep the others from being removed.
void ReportKept(rio_dir& dir, const std::u16string& name) {
    dir.DiscardError();
    std::u16string text = u"An item left by an interrupted restore could not be removed: ";
    if (const file_char_t* folder = dir.FullPath(); folder != nullptr) {
        text += folder;
    }
    text += name;
    Common::Event(Common::EventWarning, kErrorModule, EVENT_LEFTOVER_KEPT, text.c_str());
}

// Removes name (a work name of the journal's run) in dir; true when it went.
bool RemoveLeftover(rio_dir& dir, const std::u16string& name) {
    // RemoveTree takes a made folder with its contents, which then counts as one item.
    if (RemoveTree(&dir, name).Code() != 0) {
        ReportKept(dir, name);
        return false;
    }
    return true;
}

// Reads the whole journal, at most kMaxJournalBytes of it.
bool ReadAll(rio_file& file, std::string& bytes) {
    char buffer[64 * 1024];
    for (;;) {
        unsigned got = 0;
        file.Read(buffer, sizeof buffer, got);
        if (file.Bad()) {
            file.DiscardError();
            return false;
        }
        if (got == 0) {
            return true;
        }
        bytes.append(buffer, got);
        // A record that the limit cuts in two fails in ReadRecord, while the whole ones before it
        // are still carried out.
        if (bytes.size() > kMaxJournalBytes) {
            bytes.resize(kMaxJournalBytes);  // what lies beyond is not read
            return true;
        }
    }
}

// Carries out the journal name of target (of the run of mark); the work names
// removed or put back.
std::size_t Recover(rio_dir* target, const std::u16string& name, const std::u16string& mark) {
    std::unique_ptr<i_dir::iterator> entry(target->GetIterator(name.c_str()));
    if (entry == nullptr || entry->FileType() != FILE_TYPE_REGULAR) {
        target->DiscardError();
        return 0;
    }
    std::unique_ptr<rio_file> file(target->OpenIO(entry.get(), false));
    entry.reset();
    if (file == nullptr || target->Bad()) {
        target->DiscardError();
        return 0;
    }
    // A run that is alive holds its journal's lock.
    file->LockExclusive(0, 0, false);
    // The last argument asks for the lock without waiting: a live run would hold it until its end.
    // A refused lock leaves that run's journal and items untouched.
    if (file->Bad()) {
        file->DiscardError();
        return 0;
    }
    std::string bytes;
    if (!ReadAll(*file, bytes)) {
        return 0;
    }
    const std::string header = Header(mark);
    // An empty file passes too, as comparing 0 bytes gives equality.
    if (bytes.size() < kHeaderBytes && header.compare(0, bytes.size(), bytes) == 0) {
        // The start of our header and no lock: a run killed before it wrote
        // its header (it made nothing yet), or one that made the file and has
        // not taken its lock. The name goes while this reader holds the lock;
        // a starting run finds its file gone once it has the lock, and starts
        // again under a new mark.
        target->Remove(name.c_str());
        target->DiscardError();
        return 0;
    }
    if (bytes.size() < kHeaderBytes || bytes.compare(0, kHeaderBytes, header) != 0) {
        return 0;  // no journal of ours: it stays
    }
    std::vector<Record> asides;
    // Sorted, with a path before those below it: {} comes before {a}, and {a} before {a, b}. When
    // a folder goes with its contents, paths noted inside it no longer open and are skipped.
    std::set<std::vector<std::u16string>> folders;
    Cursor cursor(bytes, kHeaderBytes);
    // Reading stops at the first unsound record, since without a valid length there is no telling
    // where the next one starts.
    for (Record record; !cursor.AtEnd() && ReadRecord(bytes, cursor, mark, record);) {
        if (record.kind == kAsideRecord) {
            asides.push_back(std::move(record));
        } else {
            folders.insert(std::move(record.names));
        }
        record = Record();
    }
    // Asides must come before the folder pass: that pass removes whatever bears the run's mark,
    // and an old item waiting under its aside name would be deleted instead of going back.
    std::size_t count = 0;
    // An old item whose name is still free goes back under it; one that was
    // replaced goes with the run's other work names.
    for (const Record& aside : asides) {
        // ReadRecord guarantees at least two names, so this cannot wrap. For {a, b, moved,
        // original} the depth is 2: a and b are opened, and names[2] and names[3] are the pair.
        const std::size_t depth = aside.names.size() - 2;
        std::unique_ptr<rio_dir> folder = OpenBelow(target, aside.names, depth);
        const std::u16string& moved = aside.names[depth];
        const std::u16string& original = aside.names[depth + 1];
        // Nothing under the aside name is a normal case: the note is written before the move, so
        // the run may have been killed between them.
        if (folder == nullptr || !Exists(*folder, moved)) {
            continue;
        }
        if (!Exists(*folder, original)) {
            // The variant that does not replace keeps an entry under the original name intact,
            // even one that Exists missed or that appeared since.
            folder->RenameNoReplace(moved.c_str(), original.c_str());
            if (folder->Good()) {
                ++count;
                continue;
            }
            folder->DiscardError();
        }
        count += RemoveLeftover(*folder, moved) ? 1 : 0;
    }
    for (const std::vector<std::u16string>& path : folders) {
        std::unique_ptr<rio_dir> folder = OpenBelow(target, path, path.size());
        if (folder == nullptr) {
            continue;
        }
        // The names are gathered and the iterator closed before anything is removed, so the
        // listing never runs over a folder that is changing.
        std::vector<std::u16string> left;
        {
            std::unique_ptr<i_dir::iterator> item(folder->GetIterator());
            for (; item != nullptr && item->Good(); item->Next()) {
                const file_char_t* listed = item->FileName();
                // Files are not recorded one by one: a single folder record covers all work names
                // in it, found here by their mark.
                if (listed != nullptr && IsWorkNameOf(listed, mark)) {
                    left.emplace_back(listed);
                }
            }
            folder->DiscardError();
        }
        for (const std::u16string& work : left) {
            count += RemoveLeftover(*folder, work) ? 1 : 0;
        }
    }
    // The journal goes last, its lock still held. If this recovery is killed earlier, the next run
    // finds the journal again and repeats it; what was already done is skipped.
    target->Remove(name.c_str());
    target->DiscardError();
    return count;
}

}  // namespace

// Creates nothing on disk. With a null root or one without a path, root_path_ stays empty, and
// NoteFolder and NoteAside then succeed without recording anything. root is used until End and
// must live that long.
RestoreJournal::RestoreJournal(rio_dir* root) : root_(root), mark_(GenerateRunMark()) {
    if (root_ != nullptr) {
        if (const file_char_t* path = root_->FullPath(); path != nullptr) {
            root_path_ = path;
        }
    }
}

// Leaves the file in place when End was not called, so that a later run can still recover from it.
RestoreJournal::~RestoreJournal() = default;

// Appends to names, so callers pass it empty. For root "/t/" and dir "/t/a/b/", at goes 3, 5, 7
// and names becomes {a, b}; for the root itself names stays empty and the answer is true. The
// root's path has to end with a separator, else the first name would come out empty and be
// refused.
bool RestoreJournal::PathBelowRoot(rio_dir* dir, std::vector<std::u16string>& names) {
    const file_char_t* full = dir->FullPath();
    if (full == nullptr || root_path_.empty()) {
        return false;
    }
    const std::u16string_view path(full);
    if (path.substr(0, root_path_.size()) != root_path_) {
        return false;
    }
    const char16_t separator = root_->PathSeparator();
    std::size_t at = root_path_.size();
    while (at < path.size()) {
        std::size_t end = path.find(separator, at);
        if (end == std::u16string_view::npos) {
            end = path.size();
        }
        std::u16string name(path.substr(at, end - at));
        if (!Safe(name) || names.size() == kMaxFolderDepth) {
            return false;
        }
        names.push_back(std::move(name));
        at = end + 1;
    }
    return true;
}

// The mark may change here, so it is settled only once this has succeeded: a work name drawn
// earlier could carry a mark that no journal has.
Common::Error RestoreJournal::Open() {
    constexpr int kAttempts = 8;
    file_access_internals access;
    access.unix_mode = 0600;
    // Creation must fail on an existing file; that failure is how a mark already in use is
    // noticed.
    access.exclusive = true;
    for (int attempt = 0;; ++attempt) {
        name_ = std::u16string(kNamePrefix) + mark_;
        file_.reset(root_->Create(name_.c_str(), false, &access));
        if (file_ == nullptr || root_->Bad()) {
            file_.reset();
            Common::Error error = root_->GetError();
            // Only a name collision is worth another mark. Other errors, or the eighth collision,
            // end the attempt with file_ null, so the next Append tries to open again.
            if (error.Code() != FILE_ALREADY_EXIST || attempt + 1 == kAttempts) {
                name_.clear();
                return error.Code() != 0 ? error : Common::Error(LINE_TAG, FILE_CREATE_ERROR);
            }
            mark_ = GenerateRunMark();  // another run's journal: another mark
            continue;
        }
        // Waits only for a reader that found the file before its header.
        file_->LockExclusive(0, 0, true);
        if (file_->Bad()) {
            // No lock, no telling a live run from a killed one: no journal.
            Common::Error error = file_->GetError();
            End();
            return error;
        }
        // A reader that took the lock first saw a file without a header and
        // removed its name; from here on no reader can, as this run holds
        // the lock until it ends.
        std::unique_ptr<i_dir::iterator> still(root_->GetIterator(name_.c_str()));
        root_->DiscardError();
        if (still != nullptr) {
            break;
        }
        file_.reset();
        if (attempt + 1 == kAttempts) {
            name_.clear();
            return Common::Error(LINE_TAG, FILE_CREATE_ERROR);
        }
        mark_ = GenerateRunMark();
    }
    const std::string header = Header(mark_);
    file_->Write(header.data(), static_cast<unsigned>(header.size()));
    if (file_->Bad()) {
        Common::Error error = file_->GetError();
        End();
        return error;
    }
    return Common::Error();
}

// The file is made at the first record, so a run that notes nothing leaves no journal. The callers
// keep the count and each name's length within the reader's limits, which lets both fit 16 bits.
Common::Error RestoreJournal::Append(std::uint8_t kind, const std::vector<std::u16string>& names) {
    if (file_ == nullptr) {
        if (Common::Error opened = Open(); opened.Code() != 0) {
            return opened;
        }
    }
    std::string record;
    record.push_back(static_cast<char>(kind));
    PutU16(record, static_cast<std::uint16_t>(names.size()));
    for (const std::u16string& name : names) {
        PutU16(record, static_cast<std::uint16_t>(name.size()));
        PutUnits(record, name);
    }
    PutU32(record, Check(record));
    // A move by 0 gives the current position, which is the journal's end. If it is 100 and only 5
    // bytes of a record get written, the file is cut from 105 back to 100, and the next record
    // starts there.
    const file_off_t end = file_->SeekRel(0);
    file_->Write(record.data(), static_cast<unsigned>(record.size()));
    if (file_->Bad()) {
        // A record cut short would end the reading: the journal ends where
        // it did before.
        Common::Error error = file_->GetError();
        file_->Truncate(end);
        file_->Seek(end);
        file_->DiscardError();
        return error;
    }
    return Common::Error();
}

// Must succeed before a work name is created in dir. Each path is recorded once, however many
// names are drawn in it.
Common::Error RestoreJournal::NoteFolder(rio_dir* dir) {
    if (dir == nullptr || root_path_.empty() || ended_) {
        return Common::Error();
    }
    const file_char_t* full = dir->FullPath();
    if (full == nullptr) {
        return Common::Error();
    }
    std::u16string key(full);
    if (noted_.count(key) != 0) {
        return Common::Error();
    }
    std::vector<std::u16string> names;
    if (PathBelowRoot(dir, names)) {
        if (Common::Error error = Append(kFolderRecord, names); error.Code() != 0) {
            return error;
        }
    }
    // Only remembered after Append succeeded, so a failed note is written again at the next call.
    // A folder that is not below the root, or is too deep, gets no record but is remembered too.
    noted_.insert(std::move(key));
    return Common::Error();
}

Common::Error RestoreJournal::NoteAside(rio_dir* dir, const std::u16string& aside,
                                        const std::u16string& final) {
    std::vector<std::u16string> names;
    if (dir == nullptr || root_path_.empty() || ended_ || !PathBelowRoot(dir, names) || !Safe(aside) ||
        !Safe(final)) {
        return Common::Error();
    }
    // ReadRecord and Recover rely on this order: the folders, then the aside name, then the final
    // one.
    names.push_back(aside);
    names.push_back(final);
    return Append(kAsideRecord, names);
}

// To be called when the run's work names are gone or renamed, as nothing would find them
// afterwards. Later notes succeed without writing.
void RestoreJournal::End() {
    ended_ = true;
    if (file_ != nullptr) {
        // The name goes while the lock is still held; closing first would let a reader lock the
        // file and replay a run that has ended.
        root_->Remove(name_.c_str());
        root_->DiscardError();
        file_.reset();
    }
    noted_.clear();
}

std::size_t RemoveLeftovers(rio_dir* target) {
    if (target == nullptr) {
        return 0;
    }
    // Collected first, because Recover removes entries from the very folder being listed. Only
    // target itself is searched, as a run puts its journal directly in its root.
    std::vector<std::u16string> journals;
    {
        std::unique_ptr<i_dir::iterator> entry(target->GetIterator());
        for (; entry != nullptr && entry->Good(); entry->Next()) {
            const file_char_t* listed = entry->FileName();
            if (listed == nullptr || entry->FileType() != FILE_TYPE_REGULAR) {
                continue;
            }
            const std::u16string name = listed;
            // The length is tested first, so the mark is exactly what follows the prefix; a longer
            // name that merely starts like a journal is left alone.
            if (name.size() == kNamePrefixUnits + kRunMarkUnits &&
                name.compare(0, kNamePrefixUnits, kNamePrefix) == 0 &&
                IsRunMark(name.substr(kNamePrefixUnits))) {
                journals.push_back(name);
            }
        }
        target->DiscardError();
    }
    std::size_t count = 0;
    for (const std::u16string& name : journals) {
        count += Recover(target, name, name.substr(kNamePrefixUnits));
    }
    // Items that were put back count here as well as removed ones; those that could not be removed
    // do not.
    if (count != 0) {
        std::u16string text = u"Removed " + std::u16string();
        const std::string number = std::to_string(count);
        // The digits are plain ASCII, so each char widens to the same UTF-16 unit.
        text.append(number.begin(), number.end());
        text += count == 1 ? u" item" : u" items";
        text += u" left by an interrupted restore in ";
        if (const file_char_t* path = target->FullPath(); path != nullptr) {
            text += path;
        }
        Common::Event(Common::EventInformation, kErrorModule, EVENT_LEFTOVERS_REMOVED,
                      text.c_str());
    }
    return count;
}

}  // namespace Archive
