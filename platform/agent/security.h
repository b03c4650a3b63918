// The agent's rights, as the stand-in keeps them (the agent's token is with
// the value records, platform/agent/records/value_records.h).
//
// Every client is allowed every right except those denied for the whole
// process (a node tool denies one with --deny-right N, so that a test sees
// the refusal).
//
// The denied set is process-wide and read from every request thread: it is
// under its lock.
#pragma once

#include <string>

namespace QXL {

class QXLAccessChecker {
  public:
    // The checker of the calling client (the stand-in has one for all).
    static QXLAccessChecker& getClientContext();
    // 0 when the right is allowed on the local node, else kErrorRightRefused.
    int accessCheck(int right) const;
    // The agent's three-argument check: the right on a node (EID).
    int accessCheck(int right, const std::string& eid, int flags) const;
};

namespace Security {
QXLAccessChecker& context();
bool can(int right);
bool cannot(int right);
}  // namespace Security

// The process-wide denied rights.
void denyRight(int right);
void allowRight(int right);

}  // namespace QXL
