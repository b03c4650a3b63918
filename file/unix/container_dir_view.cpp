// ContainerDir and its iterators: the directory view of a manager.
#include <unistd.h>

#include <new>
#include <string>

#include "file/unix/container_dir.h"
#include "file/unix/posix_dir.h"
#include "file/unix/posix_path.h"

namespace {

// Compares the whole string, so "./x" is not "."; a null name equals nothing.
bool Is(const file_char_t* name, const char16_t* text) {
    return name != nullptr && std::u16string_view(name) == text;
}

}  // namespace

ContainerDir::ContainerDir(ContainerDirManager* manager) noexcept : manager_(manager) {}

void ContainerDir::TakeError(file_object& from) {
    SetError(from.GetError());
}

rio_dir* ContainerDir::OpenDir(const file_char_t* name) {
    // The manager's error is shared by all directories over it, so the lock must last until
    // TakeError has copied it; otherwise another thread's result could be reported here.
    Common::Locker<Mutex> lock(MachineTreeLock());
    manager_->Load();
    if (Is(name, u".")) {
        auto* dir = new (std::nothrow) ContainerDir(manager_);
        if (dir == nullptr) {
            SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
        }
        return dir;
    }
    if (Is(name, u"..")) {
        return manager_->GetParentDir();
    }
    rio_dir* dir = manager_->GetDir(name);
    TakeError(*manager_);
    return dir;
}

rio_dir* ContainerDir::OpenDir(i_dir::iterator* item) {
    auto* listed = dynamic_cast<ContainerDir::iterator*>(item);
    if (listed == nullptr) {
        SetError(LINE_TAG, FILE_UNSUPPORTED);
        return nullptr;
    }
    Common::Locker<Mutex> lock(MachineTreeLock());
    // The lock is already held, so the entry cannot be deleted before its GetDir returns. It is
    // looked up in the iterator's own manager, and null means either the end or an entry that has
    // gone.
    EntryPoint* entry = listed->Current();
    if (entry == nullptr) {
        SetError(LINE_TAG, FILE_EOF);
        return nullptr;
    }
    rio_dir* dir = entry->GetDir();
    file_error cause = entry->GetError();
    if (dir == nullptr) {
        file_error error(LINE_TAG, FILE_OPEN_ERROR);
        if (cause.Code() != 0) {
            error.AddSuberror(cause);
        }
        SetError(error);
    }
    return dir;
}

rio_dir* ContainerDir::OpenDir(const file_identifier*) {
    SetError(LINE_TAG, FILE_UNSUPPORTED);
    return nullptr;
}

rio_dir* ContainerDir::OpenDirOfFile(const file_char_t*& path) {
    if (path == nullptr) {
        SetError(LINE_TAG, FILE_OPEN_ERROR);
        return nullptr;
    }
    const file_char_t* last = GetLastPosixPathComponent(path);
    // Without a "/", path is left alone and names an item of the working directory. getcwd gives
    // null when that directory's name does not fit in 4096 bytes with its zero, or cannot be
    // determined; "/" is used then.
    if (last == path) {
        char buffer[4096];
        const char* cwd = ::getcwd(buffer, sizeof buffer);
        auto* dir = new (std::nothrow) posix_dir(cwd != nullptr ? std::string(cwd) : "/");
        if (dir == nullptr) {
            SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
        }
        return dir;
    }
    // "/mnt/usb/a.txt" splits into holder "/mnt/usb/", slash included, and path "a.txt". path
    // moves only after the holder has opened, so on failure the caller still has the full path.
    const std::u16string holder(path, static_cast<std::size_t>(last - path));
    rio_dir* dir = OpenDir(holder.c_str());
    if (dir != nullptr) {
        path = last;
    }
    return dir;
}

rio_dir* ContainerDir::OpenSpecialDir(file_type type) {
    Common::Locker<Mutex> lock(MachineTreeLock());
    // Asked at the top so that each container of a tree gives the same special folders; the error
    // is therefore the top's, not this manager's.
    ContainerDirManager* top = manager_->Top();
    rio_dir* dir = top->OpenSpecialDir(type);
    TakeError(*top);
    return dir;
}

i_dir::iterator* ContainerDir::GetIterator() {
    Common::Locker<Mutex> lock(MachineTreeLock());
    manager_->Load();
    // Serials start at 1, so 0 finds the first entry. An empty container still gets an iterator,
    // one that stands at its end with FILE_EOF; null means out of memory.
    EntryPoint* first = manager_->EntryAfter(0);
    auto* listing =
        new (std::nothrow) ContainerDir::iterator(manager_, first != nullptr ? first->Serial() : 0);
    if (listing == nullptr) {
        SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
    }
    return listing;
}

i_dir::iterator* ContainerDir::GetIterator(const file_char_t* name) {
    Common::Locker<Mutex> lock(MachineTreeLock());
    manager_->Load();
    // The directory is opened only to ask for its self iterator and is deleted on return, so that
    // iterator has to outlive it. An error counts as failure even when a directory came with it.
    std::unique_ptr<rio_dir> dir(manager_->GetDir(name));
    TakeError(*manager_);
    if (Bad() || dir == nullptr) {
        return nullptr;
    }
    i_dir::iterator* item = dir->GetSelfIterator();
    TakeError(*dir);
    return item;
}

i_dir::iterator* ContainerDir::GetIterator(const file_identifier* item) {
    const auto* position = dynamic_cast<const ContainerDir::identifier*>(item);
    if (position == nullptr) {
        return nullptr;
    }
    // Load is not called, and an entry that has gone gives an iterator at its end, not one on the
    // entry after it.
    auto* listing = new (std::nothrow) ContainerDir::iterator(manager_, position->Serial());
    if (listing == nullptr) {
        SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
    }
    return listing;
}

i_dir::iterator* ContainerDir::GetSelfIterator() {
    auto* self = new (std::nothrow) root_iterator(manager_);
    if (self == nullptr) {
        SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
    }
    return self;
}

dir_compare ContainerDir::CompareDir(i_dir* other) {
    const auto* container = dynamic_cast<const ContainerDir*>(other);
    if (container == nullptr) {
        return DIR_COMPARE_INSIDE;
    }
    if (manager_ == nullptr) {
        return DIR_COMPARE_INSIDE;
    }
    // Managers are compared, not objects: two ContainerDir over one manager are the same
    // directory.
    return container->manager_ == manager_ ? DIR_COMPARE_SAME : DIR_COMPARE_UNRELATED;
}

// The sign is the reverse of strcmp: 7 against 4 gives -1, 4 against 7 gives 1. An identifier of
// another class, or null, also gives 1, so 1 alone does not prove an order.
int ContainerDir::CompareIDs(const file_identifier* a, const file_identifier* b) {
    const auto* first = dynamic_cast<const ContainerDir::identifier*>(a);
    const auto* second = dynamic_cast<const ContainerDir::identifier*>(b);
    if (first == nullptr || second == nullptr) {
        return 1;
    }
    if (*first > *second) {
        return -1;
    }
    return *first == *second ? 0 : 1;
}

ri_file* ContainerDir::OpenI(const file_char_t*, bool) {
    SetError(LINE_TAG, FILE_UNSUPPORTED);
    return nullptr;
}

ri_file* ContainerDir::OpenI(i_dir::iterator*, bool) {
    SetError(LINE_TAG, FILE_UNSUPPORTED);
    return nullptr;
}

ri_file* ContainerDir::OpenI(const file_identifier*, bool) {
    SetError(LINE_TAG, FILE_UNSUPPORTED);
    return nullptr;
}

ro_file* ContainerDir::OpenO(const file_char_t*, bool) {
    SetError(LINE_TAG, FILE_UNSUPPORTED);
    return nullptr;
}

ro_file* ContainerDir::OpenO(i_dir::iterator*, bool) {
    SetError(LINE_TAG, FILE_UNSUPPORTED);
    return nullptr;
}

ro_file* ContainerDir::OpenO(const file_identifier*, bool) {
    SetError(LINE_TAG, FILE_UNSUPPORTED);
    return nullptr;
}

rio_file* ContainerDir::OpenIO(const file_char_t*, bool) {
    SetError(LINE_TAG, FILE_UNSUPPORTED);
    return nullptr;
}

rio_file* ContainerDir::OpenIO(i_dir::iterator*, bool) {
    SetError(LINE_TAG, FILE_UNSUPPORTED);
    return nullptr;
}

rio_file* ContainerDir::OpenIO(const file_identifier*, bool) {
    SetError(LINE_TAG, FILE_UNSUPPORTED);
    return nullptr;
}

rio_file* ContainerDir::Create(const file_char_t* path, bool share,
                               const file_access_internals* access) {
    if (!manager_->Top()->IsYour(path)) {
        SetError(LINE_TAG, FILE_UNSUPPORTED);
        return nullptr;
    }
    // A copy, since OpenDirOfFile moves the pointer to the last component, which is the name the
    // holder gets.
    const file_char_t* last = path;
    std::unique_ptr<rio_dir> holder(OpenDirOfFile(last));
    if (holder == nullptr) {
        return nullptr;
    }
    rio_file* file = holder->Create(last, share, access);
    TakeError(*holder);
    return file;
}

void ContainerDir::CreateDir(const file_char_t* path, const file_access_internals* access) {
    if (!manager_->Top()->IsYour(path)) {
        SetError(LINE_TAG, FILE_UNSUPPORTED);
        return;
    }
    const file_char_t* last = path;
    std::unique_ptr<rio_dir> holder(OpenDirOfFile(last));
    if (holder == nullptr) {
        return;
    }
    holder->CreateDir(last, access);
    // There is no return value, so this error is the only sign of whether the folder was made.
    TakeError(*holder);
}

void ContainerDir::Remove(const file_char_t*) {
    SetError(LINE_TAG, FILE_REMOVE_ERROR);
}

void ContainerDir::Rename(const file_char_t*, const file_char_t*) {
    SetError(LINE_TAG, FILE_UNSUPPORTED);
}

void ContainerDir::RemoveDir(const file_char_t*) {
    SetError(LINE_TAG, FILE_UNSUPPORTED);
}

// A missing entry counts as the end even when later ones are listed: starting at 5 with only 2 and
// 9 listed gives FILE_EOF, not 9.
ContainerDir::iterator::iterator(ContainerDirManager* manager, std::uint64_t first)
    : manager_(manager), current_(manager->FindEntry(first) != nullptr ? first : 0) {
    if (current_ == 0) {
        SetError(LINE_TAG, FILE_EOF);
    }
}

// Looked up afresh on each call, so the iterator never keeps a pointer to a deleted entry.
EntryPoint* ContainerDir::iterator::Current() const {
    return current_ != 0 ? manager_->FindEntry(current_) : nullptr;
}

void ContainerDir::iterator::Next() {
    if (current_ == 0) {
        SetError(LINE_TAG, FILE_EOF);
        return;
    }
    Common::Locker<Mutex> lock(MachineTreeLock());
    // Works from the serial alone: from 5, with only 2 and 9 left in the list, it moves to 9. The
    // list is read live, so an entry added during the walk is still reached.
    EntryPoint* next = manager_->EntryAfter(current_);
    current_ = next != nullptr ? next->Serial() : 0;
    if (current_ == 0) {
        SetError(LINE_TAG, FILE_EOF);
    }
}

// Null, with no error set, at the end or when memory runs out. An entry that has gone still gives
// an identifier.
file_identifier* ContainerDir::iterator::GetIdentifier() {
    if (current_ == 0) {
        return nullptr;
    }
    return new (std::nothrow) ContainerDir::identifier(current_);
}

const file_char_t* ContainerDir::iterator::FileName() {
    Common::Locker<Mutex> lock(MachineTreeLock());
    EntryPoint* entry = Current();
    if (entry == nullptr) {
        // The entry went after the listing reached it (a volume removed): no
        // answer for it, but the listing goes on with the entries after it.
        return nullptr;
    }
    // A copy: the entry may go while the caller still reads the name.
    name_ = entry->GetName();
    return name_.c_str();
}

file_off_t ContainerDir::iterator::Size() {
    Common::Locker<Mutex> lock(MachineTreeLock());
    EntryPoint* entry = Current();
    if (entry == nullptr) {
        // The entry went after the listing reached it (a volume removed): no
        // answer for it, but the listing goes on with the entries after it.
        return 0;
    }
    return entry->GetSize();
}

// Past the end the answer is FILE_TYPE_REGULAR as well, so check the iterator's error before
// relying on the type.
file_type ContainerDir::iterator::FileType() {
    Common::Locker<Mutex> lock(MachineTreeLock());
    EntryPoint* entry = Current();
    if (entry == nullptr) {
        // The entry went after the listing reached it (a volume removed): no
        // answer for it, but the listing goes on with the entries after it.
        return FILE_TYPE_REGULAR;
    }
    return entry->GetType();
}

unsigned ContainerDir::iterator::HasSubdirectories() {
    return 2;
}

const file_char_t* ContainerDir::root_iterator::DisplayName() {
    // No lock is needed: the name is a constant member of the manager, so the pointer stays valid
    // as long as the manager does.
    return manager_->GetDisplayName();
}

file_type ContainerDir::root_iterator::FileType() {
    return manager_->GetType();
}

ContainerDir::identifier* ContainerDir::identifier::Clone() const {
    // Copies the serial alone, so a clone can be made after the entry has gone.
    return new (std::nothrow) identifier(serial_);
}
