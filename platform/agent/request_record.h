// The agent's request as its clients configure it before a call: the
// context record that request modifiers fill (session, remote target,
// timeout, the handler of an asynchronous call, ...). A request object is
// used by the one thread that prepares and makes the call.
#pragma once

#include <memory>
#include <string>

#include "platform/agent/ref_counter.h"

namespace QXL {

struct QXLRequestContextRecord {
    std::string session;
    bool exclusive = false;
    std::string remote_target;
    bool remote = false;
    bool store = false;
    bool log = false;
    bool progress = false;
    int priority = 0;
    int timeout = 0;
    bool timeout_set = false;
    intrusive_ptr<QXLRefCounter> connection;
    std::shared_ptr<void> handler;
    std::string call_name;
    bool synchronous = true;
};

class QXLRequest {
  public:
    virtual ~QXLRequest() = default;
    QXLRequestContextRecord& getContext() noexcept { return context_; }
    const QXLRequestContextRecord& getContext() const noexcept { return context_; }

  private:
    QXLRequestContextRecord context_;
};

}  // namespace QXL
