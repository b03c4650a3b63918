// The agent's standard texts by agent error code: QXLLibErrors for the
// framework library's own codes, QXLErrors for the rest. The texts are listed
// in docs/node-file-channel.md ("Agent codes").
//
// Both are read from any thread; nothing changes them while the agent runs
// (a test may change them while no other thread reads).
#pragma once

#include <map>

namespace QXL {

// Codes the bridge and the stand-in's request protocol use.
inline constexpr int kErrorCancelled = 311;
inline constexpr int kErrorConnectionLost = 312;
inline constexpr int kErrorConnectionTimeout = 307;
inline constexpr int kErrorDiskFull = -18;
inline constexpr int kErrorOutOfMemory = -13;
inline constexpr int kErrorParamRequired = 400;
inline constexpr int kErrorNameRefused = 403;
inline constexpr int kErrorBackupNotFound = 404;
inline constexpr int kErrorBackupExists = 409;
// A request header of kind "backup" on a backup node that takes no direct
// backups (new backups come through the backup node's operators).
inline constexpr int kErrorDirectBackupOff = 410;
inline constexpr int kErrorStorage = 500;
// The agent's control requests (docs/agent-control.md).
inline constexpr int kErrorRightRefused = 414;
inline constexpr int kErrorUnsupportedCommand = 3304;
inline constexpr int kErrorUnknownOperator = 405;
inline constexpr int kErrorMalformedRequest = 406;
// A data channel between two nodes that cannot be made or used.
inline constexpr int kErrorDataChannel = 407;
// An operator whose commands are not built yet answers every command so.
inline constexpr int kErrorNotBuilt = 501;

extern std::map<int, const char*> QXLLibErrors;
extern std::map<int, const char*> QXLErrors;

}  // namespace QXL
