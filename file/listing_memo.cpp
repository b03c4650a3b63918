/*
 * Remembers folder listings and entry statuses so that a later walk can be answered from memory
 * while a folder's times are unmoved. A Scope makes a memo current for its thread, and Recording
 * or Replaying hands it out by mode. Records grow row by row through StartFolder and AddEntry, or
 * are built uncharged by AddListedEntry and handed over by AdoptFolder; NoteStatus fills in
 * statuses later. All kept records share one budget, and once it is exceeded full_ stops new ones.
 */
#include "file/listing_memo.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace {

thread_local ListingMemo* current_memo = nullptr;
thread_local ListingMemo::Mode current_mode = ListingMemo::Mode::kRecord;

// Status rows a folder's record makes room for at its first status.
constexpr std::size_t kFirstStatusRows = 16;

constexpr std::size_t kFolderBytes = sizeof(ListingMemo::Folder) + 64;  // with the map's node

// What a row of Folder::known says.
constexpr unsigned char kUnknown = 0;
constexpr unsigned char kKnown = 1;
constexpr unsigned char kAnswered = 2;  // known, and given to a lookup of one entry

bool SameTime(const timespec& a, const timespec& b) noexcept {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The record may answer for the folder as it is now: read to its end, and no
// entry added, removed or renamed since (both times unmoved).
bool Replayable(const ListingMemo::Folder& record, const struct stat& folder) noexcept {
    return record.complete && SameTime(record.modified, folder.st_mtim) &&
           SameTime(record.changed, folder.st_ctim);
}

}  // namespace

// Scopes nest: each saves the previous memo and mode and puts them back, so they must end in
// reverse order on the thread that began them. memo_ keeps the memo alive behind the raw
// thread-local pointer. A null memo turns recording and replaying off until the scope ends.
ListingMemo::Scope::Scope(std::shared_ptr<ListingMemo> memo, Mode mode) noexcept
    : memo_(std::move(memo)), previous_memo_(current_memo), previous_mode_(current_mode) {
    current_memo = memo_.get();
    current_mode = mode;
}

ListingMemo::Scope::~Scope() {
    current_memo = previous_memo_;
    current_mode = previous_mode_;
}

ListingMemo::ListingMemo(std::size_t budget) : budget_(budget) {}

ListingMemo::~ListingMemo() = default;

ListingMemo* ListingMemo::Recording() noexcept {
    return current_mode == Mode::kRecord ? current_memo : nullptr;
}

ListingMemo* ListingMemo::Replaying() noexcept {
    return current_mode == Mode::kReplay ? current_memo : nullptr;
}

// Drops an older record of the same folder even when the new one then finds no budget. Null means
// the listing is not recorded; otherwise memo and caller share the record.
std::shared_ptr<ListingMemo::Folder> ListingMemo::StartFolder(const struct stat& folder) {
    if (full_) {
        return nullptr;
    }
    const Key key = KeyOf(folder);
    if (const auto old = folders_.find(key); old != folders_.end()) {
        DropFolder(*old->second);
    }
    if (used_ + kFolderBytes > budget_) {
        full_ = true;
        return nullptr;
    }
    auto record = std::make_shared<Folder>();
    record->device = folder.st_dev;
    record->inode = folder.st_ino;
    record->modified = folder.st_mtim;
    record->changed = folder.st_ctim;
    record->bytes = kFolderBytes;
    used_ += kFolderBytes;
    folders_.emplace(key, record);
    return record;
}

// An entry's name (with its ending zero) and listed type, as every record keeps them.
void ListingMemo::AppendRow(Folder& folder, const char* name, std::size_t length,
                            unsigned char type) {
    folder.starts.push_back(static_cast<std::uint32_t>(folder.names.size()));
    folder.names.append(name, length + 1);
    folder.types.push_back(type);
}

std::size_t ListingMemo::BytesOf(const Folder& folder) noexcept {
    // Capacity is counted rather than size, because spare room occupies memory too.
    return kFolderBytes + folder.names.capacity() +
           folder.starts.capacity() * sizeof(std::uint32_t) + folder.types.capacity() +
           folder.known.capacity() + folder.statuses.capacity() * sizeof(struct stat);
}

bool ListingMemo::AdoptFolder(std::shared_ptr<Folder> folder) {
    if (full_ || folder == nullptr || !folder->complete) {
        return false;
    }
    const Key key{folder->device, folder->inode};
    if (const auto old = folders_.find(key); old != folders_.end()) {
        DropFolder(*old->second);
    }
    const std::size_t bytes = BytesOf(*folder);
    if (used_ + bytes > budget_) {
        full_ = true;
        return false;
    }
    folder->bytes = bytes;
    folder->kept = true;
    used_ += bytes;
    folders_.emplace(key, std::move(folder));
    return true;
}

void ListingMemo::AddListedEntry(Folder& folder, const char* name, unsigned char type,
                                 const struct stat* status) {
    AppendRow(folder, name, std::strlen(name), type);
    if (status != nullptr) {
        folder.statuses.push_back(*status);
    } else {
        folder.statuses.emplace_back();
    }
    folder.known.push_back(status != nullptr ? kKnown : kUnknown);
}

const struct stat* ListingMemo::ListedStatus(const struct stat& folder, const char* name) {
    Folder* record = Find(folder);
    if (record == nullptr || !record->whole || !Replayable(*record, folder)) {
        return nullptr;
    }
    const std::size_t index = FindEntry(*record, name);
    // known can be shorter than the list of names, so the first test covers both a name not found
    // (index is Count()) and an entry that has no status row yet.
    if (index >= record->known.size() || record->known[index] == kUnknown) {
        return nullptr;
    }
    return &record->statuses[index];
}

bool ListingMemo::Charge(Folder& folder) {
    const std::size_t bytes = BytesOf(folder);
    // The new charge is stored before any drop, so DropFolder takes back exactly what was added:
    // 900 used and a record growing from 300 to 450 give 1050; over a budget of 1000, the drop
    // leaves 600.
    used_ = used_ - folder.bytes + bytes;
    folder.bytes = bytes;
    if (used_ <= budget_) {
        return true;
    }
    full_ = true;
    DropFolder(folder);
    return false;
}

bool ListingMemo::AddEntry(Folder& folder, const char* name, unsigned char type) {
    // The memo may have let go of the record while its writer still holds it; rows added then
    // would be charged to nothing.
    if (!folder.kept) {
        return false;
    }
    const std::size_t length = std::strlen(name);
    // starts holds 32-bit offsets into names, so a folder whose names would outgrow them is given
    // up.
    if (folder.names.size() + length + 1 > UINT32_MAX) {
        full_ = true;
        DropFolder(folder);
        return false;
    }
    AppendRow(folder, name, length, type);
    return Charge(folder);
}

void ListingMemo::DropFolder(const Folder& folder) {
    const auto found = folders_.find(Key{folder.device, folder.inode});
    // A newer record may stand under the same key; comparing addresses keeps an old one from
    // erasing it or lowering used_ twice. The erase comes last because it may destroy folder.
    if (found != folders_.end() && found->second.get() == &folder) {
        used_ -= folder.bytes;
        found->second->kept = false;
        folders_.erase(found);
    }
}

ListingMemo::Folder* ListingMemo::Find(const struct stat& folder) {
    const auto found = folders_.find(KeyOf(folder));
    return found != folders_.end() ? found->second.get() : nullptr;
}

std::size_t ListingMemo::FindEntry(Folder& folder, const char* name) {
    // The walks ask for the entries in the order they were listed: look where
    // the last one was found first, then everywhere.
    const std::size_t count = folder.Count();
    // With 5 entries and status_next at 3 the order is 3, 4, 0, 1, 2. A walk in listing order thus
    // matches at the first comparison. Count() means not found.
    for (std::size_t step = 0; step < count; ++step) {
        std::size_t index = folder.status_next + step;
        if (index >= count) {
            index -= count;
        }
        if (std::strcmp(folder.Name(index), name) == 0) {
            folder.status_next = index + 1 < count ? index + 1 : 0;
            return index;
        }
    }
    return count;
}

void ListingMemo::NoteStatus(const struct stat& folder, const char* name,
                             const struct stat& status) {
    Folder* record = Find(folder);
    if (record == nullptr) {
        return;
    }
    const std::size_t index = FindEntry(*record, name);
    if (index == record->Count()) {
        return;
    }
    auto& statuses = record->statuses;
    if (index >= statuses.size()) {
        // Statuses come in listing order: the next one is appended, never
        // zeroed first; an entry passed over gets an empty row.
        if (index > statuses.size()) {
            // With 2 rows and index 5, rows 2 to 4 are added as kUnknown (zero) and the status
            // becomes row 5.
            statuses.resize(index);
            record->known.resize(index);
        }
        if (statuses.size() == statuses.capacity()) {
            // A walk reads the statuses of most entries: room for every
            // entry listed so far (a listing that reads ahead knows many)
            // and at least a handful, rather than growing from one row.
            const std::size_t wanted =
                std::max({record->Count(), 2 * statuses.size(), kFirstStatusRows});
            statuses.reserve(wanted);
            record->known.reserve(wanted);
        }
        statuses.push_back(status);
        record->known.push_back(kKnown);
        (void)Charge(*record);
        // Charge may have dropped and destroyed the record, so it must not be touched from here
        // on.
        return;
    }
    statuses[index] = status;
    record->known[index] = kKnown;
}

std::shared_ptr<const ListingMemo::Folder> ListingMemo::FindFolder(const struct stat& folder) {
    const auto found = folders_.find(KeyOf(folder));
    if (found == folders_.end()) {
        return nullptr;
    }
    // This copy keeps the record alive through DropFolder. A record still being written is not
    // complete and is dropped as well; its writer's next AddEntry then returns false.
    const std::shared_ptr<Folder> record = found->second;
    if (!Replayable(*record, folder)) {
        DropFolder(*record);
        return nullptr;
    }
    return record;
}

// With once set, a status is given out a single time until NoteStatus renews it; lookups without
// once ignore the mark. The pointer leads into the record and is lost when a later NoteStatus
// moves its rows or drops it.
const struct stat* ListingMemo::FindStatus(const struct stat& folder, const char* name,
                                           bool once) {
    Folder* record = Find(folder);
    if (record == nullptr || !Replayable(*record, folder)) {
        return nullptr;
    }
    const std::size_t index = FindEntry(*record, name);
    if (index >= record->known.size() || record->known[index] == kUnknown ||
        (once && record->known[index] == kAnswered)) {
        return nullptr;
    }
    if (once) {
        record->known[index] = kAnswered;
    }
    return &record->statuses[index];
}
