// The agent's control connection: what the haul control (agent-run) sends a
// node and what the node answers. Each message is one message-tree frame
// (platform/agent/tree/tree_wire.h), with its bounds. The reference is
// docs/agent-control.md; the tags below are shared by reader and writer.
//
//   request  root: kTagKind text ("call", "operators", "cancel" or "finish")
//            call:  kTagOperator text, kTagCommand text,
//                   kTagParams node (the parameter record, as its children),
//                   kTagMessage node (the request message, as its children)
//            finish: kTagOperator text (the request's end for that operator:
//                   its prototype's finish runs once)
//   reply    root: kTagCode int32, kTagText text (the command's text),
//                  kTagLastError text (the last-error text of the request's
//                  thread), kTagAnswer node (the answer, as its children),
//                  kTagProgress text (one per progress report, in order),
//                  kTagOperatorName text (one per operator, "operators" only)
//
// One connection carries one request at a time: a call, then its reply; a
// "cancel" while a call runs cancels that call only, and has no reply.
//
// Data channels between two nodes (data_channels.h):
//   request  "channel-listen": nothing more
//            "channel-connect": kTagChannel text (the id), kTagChannelAddress
//                               text (where the listening node waits)
//            call: kTagChannel text (optional): the data channel the call's
//                  request works on
//   reply    "channel-listen": kTagChannelId text, kTagChannelWhere text
#pragma once

#include <cstddef>

namespace QXL::control {

inline constexpr int kTagKind = 1;
inline constexpr int kTagOperator = 2;
inline constexpr int kTagCommand = 3;
inline constexpr int kTagParams = 4;
inline constexpr int kTagMessage = 5;
inline constexpr int kTagChannel = 6;
inline constexpr int kTagChannelAddress = 7;

inline constexpr int kTagCode = 10;
inline constexpr int kTagText = 11;
inline constexpr int kTagLastError = 12;
inline constexpr int kTagAnswer = 13;
inline constexpr int kTagProgress = 14;
inline constexpr int kTagOperatorName = 15;
inline constexpr int kTagChannelId = 16;
inline constexpr int kTagChannelWhere = 17;

inline constexpr char kKindCall[] = "call";
inline constexpr char kKindOperators[] = "operators";
inline constexpr char kKindCancel[] = "cancel";
inline constexpr char kKindChannelListen[] = "channel-listen";
inline constexpr char kKindChannelConnect[] = "channel-connect";
inline constexpr char kKindFinish[] = "finish";

// Operator and command names: at most this many bytes.
inline constexpr std::size_t kMaxName = 255;
// Connections a node serves at once; one more is closed at once.
inline constexpr int kMaxConnections = 64;

}  // namespace QXL::control
