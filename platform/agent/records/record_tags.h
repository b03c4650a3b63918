// The tags under which the stand-in writes the fields of the agent's records
// that travel in messages (docs/agent-messages.md, "Records"). They lie in a
// range of their own, apart from the operators' tags, because a parameter
// record is written at the request's own node next to the commands' arguments.
#pragma once

namespace QXL::recordtags {

inline constexpr int kAuthFirst = 9101;
inline constexpr int kAuthSecond = 9102;
inline constexpr int kAuthGuid = 9103;

inline constexpr int kLocationType = 9111;
inline constexpr int kLocationPath = 9112;
inline constexpr int kLocationAuth = 9113;
inline constexpr int kLocationExtra = 9114;

inline constexpr int kParamsCustomStorage = 9121;
inline constexpr int kParamsBackupId = 9122;

// The parameters of "backup_deserializer" and their backup options.
inline constexpr int kParamsEnvEid = 9131;
inline constexpr int kParamsOptions = 9132;
inline constexpr int kOptionsIncrementalType = 9141;
inline constexpr int kOptionsMaxChainAge = 9142;
inline constexpr int kOptionsMaxChainBackups = 9143;
inline constexpr int kOptionsKeepFullBackups = 9144;
inline constexpr int kOptionsFlags = 9145;
inline constexpr int kOptionsReplaceOldest = 9146;
inline constexpr int kOptionsRenewId = 9147;

// QXLInfo's attributes.
inline constexpr const char* kInfoName = "name";
inline constexpr const char* kInfoFlag = "flag";

}  // namespace QXL::recordtags
