// The stand-in's request protocol around the node file channel: what the
// agent's operators will carry later. One connection is one request:
//
//   container node                        backup node
//   header (kind, container, backup id,
//           base ids in chain order)  ->
//                                     <-  result (0: accepted, else an agent
//                                              code and its text; then closed)
//   node file channel requests        <-> one reply each
//   end (the request succeeded)       ->
//                                     <-  result
//
// A request that ends in any other way (the connection lost, cut, cancelled)
// has failed. Tags and codes: docs/node-file-channel.md ("The stand-in's
// request").
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/agent/agent_types.h"
#include "platform/agent/message.h"

namespace QXL {

inline constexpr int kTagRequestKind = 3001;  // text: "backup" or "restore"
inline constexpr int kTagContainer = 3002;    // text
inline constexpr int kTagBackupId = 3003;     // text
inline constexpr int kTagBaseId = 3004;       // text, one value per base, in chain order
inline constexpr int kTagRequestEnd = 3010;   // empty: the request succeeded
inline constexpr int kTagResultCode = 3020;   // int32: 0 or an agent code
inline constexpr int kTagResultText = 3021;   // text

inline constexpr std::size_t kMaxRequestBases = 64;
inline constexpr std::size_t kMaxRequestName = 255;

struct RequestHeader {
    bool restore = false;
    std::string container;
    std::string backup_id;
    std::vector<std::string> bases;  // in chain order, oldest first
};

std::unique_ptr<QXLMessage> encodeRequestHeader(const RequestHeader& header);
// Reads a header; false with the refusal to answer (400 for a missing or
// malformed value, 403 for a name that is not one plain component of a
// folder: empty, ".", "..", holding "/", NUL or a byte >= 0x80, or longer
// than kMaxRequestName; more than kMaxRequestBases bases).
bool decodeRequestHeader(QXLMessage& message, RequestHeader& out, QXLRequestErrorData& refusal);

// The end of a request that succeeded.
std::unique_ptr<QXLMessage> encodeRequestEnd();
bool isRequestEnd(QXLMessage& message);

std::unique_ptr<QXLMessage> encodeRequestResult(const QXLRequestErrorData& result);
// False when the message carries no result code.
bool decodeRequestResult(QXLMessage& message, QXLRequestErrorData& out);

// True when name is one plain component as decodeRequestHeader demands it.
bool isPlainFolderName(const std::string& name);

}  // namespace QXL
