#include "platform/agent/records/value_records.h"

namespace QXL {

namespace {

// Each thread acts with its own token; requests run on threads of their own.
thread_local QXLToken tCurrentToken;

}  // namespace

QXLToken QXLToken::setCurrent(const QXLToken& token) {
    QXLToken previous = tCurrentToken;
    tCurrentToken = token;
    return previous;
}

QXLToken QXLToken::getCurrent() {
    return tCurrentToken;
}

const QXLToken& QXLToken::getAgentToken() {
    static const QXLToken agent = [] {
        QXLToken token;
        const char kAgent[] = "agent";
        token.bytes.assign(kAgent, kAgent + sizeof kAgent - 1);
        return token;
    }();
    return agent;
}

}  // namespace QXL
