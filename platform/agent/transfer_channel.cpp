/*
 * Passes messages through to the shared connection until the view is closed; after that, send and
 * receive return -1 without touching the connection.
 */
#include "platform/agent/transfer_channel.h"

#include "platform/agent/last_error.h"

namespace QXL {

namespace {

int TransferEnded() {
    setErrorMessage("%s", "the transfer has ended");
    return -1;
}

}  // namespace

int QXLTransferChannelEnd::send(std::unique_ptr<QXLMessage> message) {
    if (ended_.load(std::memory_order_acquire))
        return TransferEnded();
    return connection_->send(std::move(message));
}

int QXLTransferChannelEnd::receive(std::unique_ptr<QXLMessage>& message) {
    // Emptied before the check, so a failed call can't leave the previous message there.
    message.reset();
    if (ended_.load(std::memory_order_acquire))
        return TransferEnded();
    return connection_->receive(message);
}

bool QXLTransferChannelEnd::isClosed() const {
    return ended_.load(std::memory_order_acquire) || connection_->isClosed();
}

}  // namespace QXL
