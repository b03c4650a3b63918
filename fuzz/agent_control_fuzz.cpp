// Fuzz target: a control request as a node reads it from a client (the
// payload of one message-tree frame). A request that is taken names an
// operator and a command (and a data channel, if any) within the name bound,
// writes back to a request that reads the same, and its reply (with the request's record as the
// answer) encodes and reads back with its code.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/assert.h"
#include "platform/agent/control/control_codec.h"
#include "platform/agent/control/control_format.h"
#include "platform/agent/tree/tree_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QXL::QXLMessageTree tree;
    std::string why;
    if (!QXL::decodeTreePayload(reinterpret_cast<const char*>(data), size, tree, why))
        return 0;
    QXL::control::ControlRequest request;
    QXL::QXLRequestErrorData refusal;
    if (!QXL::control::decodeRequest(tree, request, refusal)) {
        QVA_ASSERT(refusal.code != 0 && !refusal.text.empty());
        return 0;
    }
    if (request.kind == QXL::control::ControlRequest::Kind::ChannelConnect) {
        QVA_ASSERT(!request.channel.empty() && request.channel.size() <= QXL::control::kMaxName);
        QVA_ASSERT(!request.channel_address.empty() &&
                   request.channel_address.size() <= QXL::control::kMaxName);
        QXL::QXLMessageTree again = QXL::control::encodeRequest(request);
        QXL::control::ControlRequest reread;
        QVA_ASSERT(QXL::control::decodeRequest(again, reread, refusal));
        QVA_ASSERT(reread.channel == request.channel && reread.channel_address == request.channel_address);
        return 0;
    }
    if (request.kind != QXL::control::ControlRequest::Kind::Call)
        return 0;
    QVA_ASSERT(request.channel.size() <= QXL::control::kMaxName);
    QVA_ASSERT(!request.op.empty() && request.op.size() <= QXL::control::kMaxName);
    QVA_ASSERT(!request.command.empty() && request.command.size() <= QXL::control::kMaxName);
    QXL::QXLMessageTree again = QXL::control::encodeRequest(request);
    QXL::control::ControlRequest reread;
    QVA_ASSERT(QXL::control::decodeRequest(again, reread, refusal));
    QVA_ASSERT(reread.op == request.op && reread.command == request.command &&
               reread.channel == request.channel);
    QVA_ASSERT(reread.params == request.params && reread.message == request.message);

    QXL::control::ControlReply reply;
    reply.code = 501;
    reply.answer = request.params;
    QXL::QXLMessageTree encoded = QXL::control::encodeReply(reply);
    QXL::control::ControlReply back;
    QVA_ASSERT(QXL::control::decodeReply(encoded, back));
    QVA_ASSERT(back.code == 501 && back.answer == request.params);
    return 0;
}
