// The transfer's channel of a stand-in request.
//
// The agent gives a transfer a peer channel of its own, and the bridge
// closes it when a backup or restore ends, so that the backup node's
// transfer thread ends its loop. The stand-in carries a request and its
// transfer on one connection (docs/node-file-channel.md, "The stand-in's
// request"): the transfer's channel is a view of the connection whose close
// ends the transfer only, and the connection stays for the request's end
// (success or failure). Once closed, send and receive fail at once; a
// closed connection shows through the view as closed too.
//
// As for every channel end: one thread at a time sends and receives; close
// may come from any thread.
#pragma once

#include <atomic>
#include <memory>

#include "platform/agent/channel_end.h"

namespace QXL {

class QXLTransferChannelEnd : public QXLChannelEndPrototype {
  public:
    explicit QXLTransferChannelEnd(std::shared_ptr<QXLChannelEndPrototype> connection)
        : connection_(std::move(connection)) {}

    int send(std::unique_ptr<QXLMessage> message) override;
    int receive(std::unique_ptr<QXLMessage>& message) override;
    // The transfer is over; the connection is left open.
    void close() override { ended_.store(true, std::memory_order_release); }
    bool isClosed() const override;

  private:
    std::shared_ptr<QXLChannelEndPrototype> connection_;
    std::atomic<bool> ended_{false};
};

}  // namespace QXL
