/*
 * Constructors append to one vector, destructors erase from it, and both lookups scan it through
 * FindBy, each under the same mutex, so the listing needs no call from an operation's owner.
 */
#include "platform/diskkit/user_operation.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace DaProcessor {

namespace {

struct registry {
    std::mutex lock;
    std::vector<UserOperation*> operations;
};

registry& Registry() {
    // Allocated once and never deleted, so an operation destroyed during static destruction still
    // finds a live lock and list.
    static registry* const instance = new registry;
    return *instance;
}

template <class Key>
UserOperation* FindBy(Key key) {
    registry& r = Registry();
    std::lock_guard<std::mutex> hold(r.lock);
    // The scan runs in construction order, so of two operations with one id the earlier is
    // returned.
    const auto found = std::find_if(r.operations.begin(), r.operations.end(), key);
    return found == r.operations.end() ? UserOperation::End() : *found;
}

}  // namespace

UserOperation::UserOperation(std::uint32_t id, std::uint32_t da_id) : id_(id), da_id_(da_id) {
    registry& r = Registry();
    std::lock_guard<std::mutex> hold(r.lock);
    r.operations.push_back(this);
}

UserOperation::~UserOperation() {
    registry& r = Registry();
    std::lock_guard<std::mutex> hold(r.lock);
    r.operations.erase(std::remove(r.operations.begin(), r.operations.end(), this),
                       r.operations.end());
}

UserOperation* UserOperation::Find(std::uint32_t id) {
    return FindBy([id](const UserOperation* op) { return op->GetId() == id; });
}

UserOperation* UserOperation::FindByDaId(std::uint32_t da_id) {
    return FindBy([da_id](const UserOperation* op) { return op->GetDaId() == da_id; });
}

}  // namespace DaProcessor
