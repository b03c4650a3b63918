#include "platform/agent/security.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <set>

#include "platform/agent/configuration.h"
#include "platform/agent/error_tables.h"

namespace QXL {

namespace {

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

void allowRight(int right) {
    std::lock_guard<std::mutex> hold(RightsLock());
    DeniedRights().erase(right);
}

QXLToken QXLToken::getAgentToken() {
    // Made once from the system's random source; static initialisation of a
    // local is thread-safe.
    static const std::string value = [] {
        unsigned char bytes[16] = {};
        const int descriptor = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
        if (descriptor >= 0) {
            if (::read(descriptor, bytes, sizeof bytes) != static_cast<ssize_t>(sizeof bytes))
                bytes[0] = 1;
            ::close(descriptor);
        }
        std::string text;
        char digits[3];
        for (unsigned char byte : bytes) {
            std::snprintf(digits, sizeof digits, "%02x", byte);
            text += digits;
        }
        return text;
    }();
    QXLToken token;
    token.value_ = value;
    return token;
}

}  // namespace QXL
