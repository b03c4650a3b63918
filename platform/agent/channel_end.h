// One end of the channel that the agent opens between the two nodes of a
// request. Messages go one at a time in each direction, in order.
//
// send and receive are used by one thread at a time (the request's, or its
// transfer thread); close may come from any thread at any time: it ends this
// end, wakes a receive that waits, and the peer's waiting receive fails.
// After close, or after any failure, send and receive fail at once. Failures
// set the calling thread's last-error text (platform/agent/last_error.h).
#pragma once

#include <memory>

#include "platform/agent/message.h"

namespace QXL {

class QXLChannelEndPrototype {
  public:
    QXLChannelEndPrototype() = default;
    QXLChannelEndPrototype(const QXLChannelEndPrototype&) = delete;
    QXLChannelEndPrototype& operator=(const QXLChannelEndPrototype&) = delete;
    virtual ~QXLChannelEndPrototype() = default;

    // Takes the message over; 0 when it was sent, non-zero otherwise.
    virtual int send(std::unique_ptr<QXLMessage> message) = 0;
    // Waits for the peer's next message; 0 with one in message, non-zero when
    // the channel ended or failed (message is then empty).
    virtual int receive(std::unique_ptr<QXLMessage>& message) = 0;
    virtual void close() = 0;
    virtual bool isClosed() const = 0;
};

using QXLChannelEndSP = std::shared_ptr<QXLChannelEndPrototype>;

}  // namespace QXL
