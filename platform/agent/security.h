// The agent's rights and identity, as the stand-in keeps them.
//
// Every client is allowed every right except those denied for the whole
// process (a node tool denies one with --deny-right N, so that a test sees
// the refusal). The agent token is the node's own identity; it is an opaque
// value that is never written to a log or shown.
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

class QXLToken {
  public:
    // The agent's own token: the same value for the life of the process.
    static QXLToken getAgentToken();
    bool valid() const noexcept { return !value_.empty(); }
    bool operator==(const QXLToken& other) const noexcept { return value_ == other.value_; }

  private:
    friend class QXLTokenHolder;
    std::string value_;
};

// Acts with a token for as long as it lives.
class QXLTokenHolder {
  public:
    explicit QXLTokenHolder(QXLToken token) : token_(std::move(token)) {}
    const QXLToken& token() const noexcept { return token_; }

  private:
    QXLToken token_;
};

}  // namespace QXL
