#include "common/thread_objects.h"

#include <map>
#include <utility>

#include "common/assert.h"
#include "common/atomic.h"
#include "common/mutex.h"
#include "common/tls.h"

namespace Common {

namespace {

// Owns one per-thread object: destroying the holder deletes the object.
class ObjectHolder {
  public:
    ObjectHolder(void* object, void (*deleteFunction)(void*))
        : object_(object), deleteFunction_(deleteFunction) {}
    ~ObjectHolder() { deleteFunction_(object_); }

    ObjectHolder(const ObjectHolder&) = delete;
    ObjectHolder& operator=(const ObjectHolder&) = delete;

    void* Object() const { return object_; }

  private:
    void* object_;
    void (*deleteFunction_)(void*);
};

// One thread's objects. Every live table is also on a list of the library,
// so that unloading it can free the tables of threads that outlive it.
struct ObjectTable {
    std::map<unsigned, ObjectHolder> objects;
    ObjectTable* next = nullptr;
};

atomic_int64 nextId{0};
atomic_int64 _TlsContainerHandle{0};  // the tables' slot key; 0 while not allocated

// The live tables. Both are built at compile time and never destroyed, so they
// serve until the very end of the unload.
Mutex tablesLock;
ObjectTable* liveTables = nullptr;

void Register(ObjectTable* table) {
    Locker<Mutex> lock(tablesLock);
    table->next = liveTables;
    liveTables = table;
}

// False when the table is not on the list (any more).
bool Unregister(const ObjectTable* table) {
    Locker<Mutex> lock(tablesLock);
    for (ObjectTable** link = &liveTables; *link != nullptr; link = &(*link)->next) {
        if (*link == table) {
            *link = table->next;
            return true;
        }
    }
    return false;
}

void DeleteTlsContainer(void* table) {
    // A table that the unload has taken already is the unload's to delete.
    if (Unregister(static_cast<ObjectTable*>(table))) {
        delete static_cast<ObjectTable*>(table);
    }
}

// The slot of the tables, allocated by the first thread that needs it. Slot key
// 0 stands for "not allocated", so a key 0 is exchanged for another one.
unsigned TableKey() {
    const std::int64_t published = atomic_read(_TlsContainerHandle);
    if (published != 0) {
        return static_cast<unsigned>(published);
    }
    unsigned key = Tls::AllocPtr(DeleteTlsContainer);
    if (key == 0) {
        key = Tls::AllocPtr(DeleteTlsContainer);
        Tls::FreePtr(0);
    }
    const std::int64_t previous = atomic_compare_exchange(_TlsContainerHandle, key, 0);
    if (previous != 0) {
        Tls::FreePtr(key);  // another thread published its key first
        return static_cast<unsigned>(previous);
    }
    return key;
}

ObjectTable* CurrentTable() {
    return static_cast<ObjectTable*>(Tls::GetPtr(TableKey()));
}

// Runs when the library is unloaded (or the process ends), after the
// destructors of every static object. A thread that used the tables may
// outlive the library: its slot destructor would then call code that is gone.
// So the slot is released here, and the objects of every thread that is still
// running are deleted now, on this thread. No engine code may run on other
// threads at this point, so nothing uses those tables meanwhile.
__attribute__((destructor(101))) void ReleaseThreadObjectsAtUnload() {
    const std::int64_t key = atomic_read(_TlsContainerHandle);
    if (key == 0) {
        return;
    }
    // Delete functions may use the calling thread's table again; what they
    // add is taken in the next round.
    for (;;) {
        Tls::SetPtr(static_cast<unsigned>(key), nullptr);
        ObjectTable* tables = nullptr;
        {
            Locker<Mutex> lock(tablesLock);
            tables = std::exchange(liveTables, nullptr);
        }
        if (tables == nullptr) {
            break;
        }
        while (tables != nullptr) {
            delete std::exchange(tables, tables->next);
        }
    }
    atomic_assign(_TlsContainerHandle, 0);
    Tls::FreePtr(static_cast<unsigned>(key));
}

}  // namespace

unsigned GetNextId() {
    return static_cast<unsigned>(atomic_increment(nextId) - 1);
}

void AddThreadObject(unsigned id, void* object, void (*deleteFunction)(void*)) {
    QVA_ASSERT(object != nullptr && deleteFunction != nullptr);
    ObjectTable* table = CurrentTable();
    if (table == nullptr) {
        table = new ObjectTable;
        Register(table);
        Tls::SetPtr(TableKey(), table);
    }
    const bool added = table->objects.try_emplace(id, object, deleteFunction).second;
    QVA_ASSERT(added);
}

void* FindThreadObject(unsigned id) {
    const ObjectTable* table = CurrentTable();
    if (table == nullptr) {
        return nullptr;
    }
    const auto entry = table->objects.find(id);
    return entry == table->objects.end() ? nullptr : entry->second.Object();
}

void DeleteThreadObject(unsigned id) {
    ObjectTable* table = CurrentTable();
    if (table == nullptr) {
        return;
    }
    // Taken out of the table before it is deleted (as `entry` goes), so that a
    // delete function that uses the table finds it consistent.
    const auto entry = table->objects.extract(id);
}

void FreeThreadObjects() {
    ObjectTable* table = CurrentTable();
    if (table == nullptr) {
        return;
    }
    // The slot is cleared first: delete functions that use the table get a
    // fresh one rather than the one being destroyed.
    Tls::SetPtr(TableKey(), nullptr);
    DeleteTlsContainer(table);
}

}  // namespace Common
