// Container managers and their entry points.
#include "file/unix/container_dir.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "common/assert.h"

namespace {

// Serial numbers of entry points; 0 means "none".
std::atomic<std::uint64_t> NextEntrySerial{1};

// Each byte becomes one unit without any decoding. The cast through unsigned char keeps byte 0xE9
// as 0x00E9; a signed char would widen it to 0xFFE9. A null name gives an empty string.
std::u16string Widen(const char* name) {
    std::u16string wide;
    for (const char* at = name; at != nullptr && *at != 0; ++at) {
        wide.push_back(static_cast<unsigned char>(*at));
    }
    return wide;
}

// The path needs no length check: with prefix "/media" and path "/me", the zero unit at index 3
// differs from 'd' and ends the loop before anything behind it is read.
bool BeginsWith(const file_char_t* path, const std::u16string& prefix) {
    if (path == nullptr) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (path[i] != prefix[i]) {
            return false;  // also at the path's end (its zero unit)
        }
    }
    return true;
}

}  // namespace

Mutex& MachineTreeLock() {
    // Statically initialised and never destroyed.
    static constinit Mutex lock;
    return lock;
}

ContainerDirManager::ContainerDirManager(file_type type, const file_char_t* display_name,
                                         ContainerDirManager* parent)
    : type_(type), display_name_(display_name != nullptr ? display_name : u""), parent_(parent) {}

ContainerDirManager::~ContainerDirManager() {
    Common::Locker<Mutex> lock(MachineTreeLock());
    // Entries may look at the list while they go; take each out first.
    while (!entries_.empty()) {
        EntryPoint* entry = entries_.back();
        entries_.pop_back();
        // Deleting the entry of a nested container runs another manager's destructor, which takes
        // the same lock again; this works only because the lock is recursive.
        delete entry;
    }
}

// The first claim is final: when the claiming entry gives no directory, later entries are not
// asked.
rio_dir* ContainerDirManager::GetDir(const file_char_t* path) {
    Common::Locker<Mutex> lock(MachineTreeLock());
    for (EntryPoint* entry : entries_) {
        if (!entry->IsYour(path)) {
            continue;
        }
        rio_dir* dir = entry->GetDir(path);
        SetError(entry->GetError());
        if (dir == nullptr) {
            SetError(LINE_TAG, FILE_NOT_FOUND);
        }
        return dir;
    }
    SetError(LINE_TAG, FILE_NOT_FOUND);
    return nullptr;
}

bool ContainerDirManager::IsYour(const file_char_t* path) {
    Common::Locker<Mutex> lock(MachineTreeLock());
    return std::any_of(entries_.begin(), entries_.end(),
                       [path](EntryPoint* entry) { return entry->IsYour(path); });
}

i_dir::iterator* ContainerDirManager::GetSelfIterator(EntryPoint* entry) {
    Common::Locker<Mutex> lock(MachineTreeLock());
    // The pointer is looked up in the list before Serial() is read through it, so an entry already
    // removed gives null instead of being touched.
    if (entry == nullptr || std::find(entries_.begin(), entries_.end(), entry) == entries_.end()) {
        return nullptr;
    }
    return new (std::nothrow) ContainerDir::iterator(this, entry->Serial());
}

void ContainerDirManager::Load() {}

rio_dir* ContainerDirManager::OpenSpecialDir(file_type) {
    SetError(LINE_TAG, FILE_UNSUPPORTED);
    return nullptr;
}

// Serials are drawn in the EntryPoint constructor before this lock is taken, so of two threads the
// one with serial 8 may arrive before the one with 7. The sorted insert then still puts 7 in
// front, and EntryAfter depends on that order.
void ContainerDirManager::AddEntry(EntryPoint* entry) {
    QVA_ASSERT(entry != nullptr);
    Common::Locker<Mutex> lock(MachineTreeLock());
    // Kept in serial order; a new entry has the highest serial and is appended.
    const auto at = std::upper_bound(
        entries_.begin(), entries_.end(), entry->Serial(),
        [](std::uint64_t serial, const EntryPoint* listed) { return serial < listed->Serial(); });
    entries_.insert(at, entry);
}

void ContainerDirManager::RemoveEntry(EntryPoint* entry) {
    Common::Locker<Mutex> lock(MachineTreeLock());
    const auto at = std::find(entries_.begin(), entries_.end(), entry);
    // An entry that is not listed here is not deleted either, so ownership stays with the manager
    // that lists it.
    if (at == entries_.end()) {
        return;
    }
    entries_.erase(at);
    delete entry;
}

ContainerDir* ContainerDirManager::GetParentDir() {
    if (parent_ == nullptr) {
        return nullptr;
    }
    auto* dir = new (std::nothrow) ContainerDir(parent_);
    if (dir == nullptr) {
        SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
    }
    return dir;
}

ContainerDirManager* ContainerDirManager::Top() noexcept {
    ContainerDirManager* top = this;
    while (top->parent_ != nullptr) {
        top = top->parent_;
    }
    return top;
}

// The lock taken here ends with the return, so a caller that uses the entry must already hold it,
// or the entry may be deleted in between. Serial 0 finds nothing, as numbering starts at 1.
EntryPoint* ContainerDirManager::FindEntry(std::uint64_t serial) const {
    Common::Locker<Mutex> lock(MachineTreeLock());
    const auto at = std::find_if(entries_.begin(), entries_.end(),
                                 [serial](const EntryPoint* e) { return e->Serial() == serial; });
    return at != entries_.end() ? *at : nullptr;
}

// With serials 2, 5 and 9 listed, 5 gives 9, also once entry 5 itself has gone; 0 gives 2 and 9
// gives null. The first match is the nearest only because the list is sorted.
EntryPoint* ContainerDirManager::EntryAfter(std::uint64_t serial) const {
    Common::Locker<Mutex> lock(MachineTreeLock());
    const auto at = std::find_if(entries_.begin(), entries_.end(),
                                 [serial](const EntryPoint* e) { return e->Serial() > serial; });
    return at != entries_.end() ? *at : nullptr;
}

EntryPoint::EntryPoint(ContainerDirManager* owner, const char* name)
    : name_(Widen(name)), owner_(owner), serial_(NextEntrySerial.fetch_add(1)) {
    QVA_ASSERT(owner != nullptr);
    // Only the base part exists at this point, so AddEntry must not call the entry's virtual
    // methods; it reads just Serial(), already set above.
    owner->AddEntry(this);
}

EntryPoint::~EntryPoint() = default;

file_off_t EntryPoint::GetSize() {
    return 0;
}

bool EntryPoint::IsYour(const file_char_t* path) {
    return BeginsWith(path, name_);
}

ContainerDirEntryPoint::ContainerDirEntryPoint(ContainerDirManager* owner,
                                               ContainerDirManager* nested, const file_char_t* name)
    : EntryPoint(owner, ""), nested_(nested), listed_name_(name != nullptr ? name : u"") {
    QVA_ASSERT(nested != nullptr);
}

ContainerDirEntryPoint::~ContainerDirEntryPoint() {
    delete nested_;
}

rio_dir* ContainerDirEntryPoint::GetDir(const file_char_t* path) {
    Common::Locker<Mutex> lock(MachineTreeLock());
    rio_dir* dir = nested_->GetDir(path);
    SetError(nested_->GetError());
    return dir;
}

rio_dir* ContainerDirEntryPoint::GetDir() {
    auto* dir = new (std::nothrow) ContainerDir(nested_);
    if (dir == nullptr) {
        SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
    }
    return dir;
}

file_type ContainerDirEntryPoint::GetType() const {
    return nested_->GetType();
}

bool ContainerDirEntryPoint::IsYour(const file_char_t* path) {
    return nested_->IsYour(path);
}
