#include "common/thread_objects.h"

#include <map>
#include <utility>

#include "common/assert.h"
#include "common/atomic.h"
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

using ObjectTable = std::map<unsigned, ObjectHolder>;

atomic_int64 nextId{0};
atomic_int64 _TlsContainerHandle{0};  // the tables' slot key; 0 while not allocated

void DeleteTlsContainer(void* table) {
    delete static_cast<ObjectTable*>(table);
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

}  // namespace

unsigned GetNextId() {
    return static_cast<unsigned>(atomic_increment(nextId) - 1);
}

void AddThreadObject(unsigned id, void* object, void (*deleteFunction)(void*)) {
    QVA_ASSERT(object != nullptr && deleteFunction != nullptr);
    ObjectTable* table = CurrentTable();
    if (table == nullptr) {
        table = new ObjectTable;
        Tls::SetPtr(TableKey(), table);
    }
    const bool added = table->try_emplace(id, object, deleteFunction).second;
    QVA_ASSERT(added);
}

void* FindThreadObject(unsigned id) {
    const ObjectTable* table = CurrentTable();
    if (table == nullptr) {
        return nullptr;
    }
    const auto entry = table->find(id);
    return entry == table->end() ? nullptr : entry->second.Object();
}

void DeleteThreadObject(unsigned id) {
    ObjectTable* table = CurrentTable();
    if (table == nullptr) {
        return;
    }
    // Taken out of the table before it is deleted (as `entry` goes), so that a
    // delete function that uses the table finds it consistent.
    const auto entry = table->extract(id);
}

void FreeThreadObjects() {
    ObjectTable* table = CurrentTable();
    if (table == nullptr) {
        return;
    }
    // The slot is cleared first: delete functions that use the table get a
    // fresh one rather than the one being destroyed.
    Tls::SetPtr(TableKey(), nullptr);
    delete table;
}

}  // namespace Common
