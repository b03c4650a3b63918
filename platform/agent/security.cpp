/*
 * Answers whether a right is allowed by looking it up in one process-wide set of denied rights.
 * The calls in Security lead to the same checker, and each lookup or change takes the one lock.
 */
#include "platform/agent/security.h"

#include <mutex>
#include <set>

#include "platform/agent/configuration.h"
#include "platform/agent/error_tables.h"

namespace QXL {

namespace {

// A function-local static is built on first use, even if that comes from another file's static
// initialiser, and its construction is thread-safe.
std::mutex& RightsLock() {
    static std::mutex lock;
    return lock;
}

std::set<int>& DeniedRights() {
    static std::set<int> denied;
    return denied;
}

}  // namespace

QXLAccessChecker& QXLAccessChecker::getClientContext() {
    static QXLAccessChecker checker;
    return checker;
}

int QXLAccessChecker::accessCheck(int right) const {
    return accessCheck(right, QXLConfiguration::getLocalEID(), 0);
}

int QXLAccessChecker::accessCheck(int right, const std::string& eid, int flags) const {
    std::lock_guard<std::mutex> hold(RightsLock());
    return DeniedRights().count(right) != 0 ? kErrorRightRefused : 0;
}

QXLAccessChecker& Security::context() {
    return QXLAccessChecker::getClientContext();
}

bool Security::can(int right) {
    return context().accessCheck(right) == 0;
}

bool Security::cannot(int right) {
    return !can(right);
}

void denyRight(int right) {
    std::lock_guard<std::mutex> hold(RightsLock());
    DeniedRights().insert(right);
}

// The set holds a right once, so a single call undoes any number of denials; allowing a right that
// was not denied changes nothing.
void allowRight(int right) {
    std::lock_guard<std::mutex> hold(RightsLock());
    DeniedRights().erase(right);
}

}  // namespace QXL
