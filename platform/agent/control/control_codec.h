// Control requests and replies to and from their message trees
// (control_format.h). The request decoder reads what any client sent: it
// checks each value's type and length and refuses anything else with a clear
// code and text, never a crash.
#pragma once

#include <string>
#include <vector>

#include "platform/agent/agent_types.h"
#include "platform/agent/tree/message_tree.h"

namespace QXL::control {

struct ControlRequest {
    enum class Kind { Call, Operators, Cancel, ChannelListen, ChannelConnect, Finish };
    Kind kind = Kind::Call;
    std::string op;  // Call and Finish
    std::string command;
    QXLMessageTree params;   // the record's fields are the root's children
    QXLMessageTree message;  // likewise
    // Call: the data channel the request works on (empty: none);
    // ChannelConnect: the channel to connect to, and where.
    std::string channel;
    std::string channel_address;
};

struct ControlReply {
    int code = 0;
    std::string text;
    std::string last_error;
    QXLMessageTree answer;
    std::vector<std::string> progress;
    std::vector<std::string> operators;
    // "channel-listen": the new channel's id and where its peer connects.
    std::string channel_id;
    std::string channel_where;
};

QXLMessageTree encodeRequest(const ControlRequest& request);
// False with the refusal (kErrorParamRequired for a missing kind, operator or
// command; kErrorMalformedRequest for a value of the wrong type, an unknown
// kind or an over-long name).
bool decodeRequest(QXLMessageTree& tree, ControlRequest& out, QXLRequestErrorData& refusal);

QXLMessageTree encodeReply(const ControlReply& reply);
// False when the tree carries no code.
bool decodeReply(QXLMessageTree& tree, ControlReply& out);

}  // namespace QXL::control
