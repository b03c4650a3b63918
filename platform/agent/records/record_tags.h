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

// QXLSelectiveRestoreDeserializerParams: the backup id under kParamsBackupId,
// then these.
inline constexpr int kSelectiveTargetEid = 9181;
inline constexpr int kSelectiveOptions = 9182;
inline constexpr int kSelectivePaths = 9183;
inline constexpr int kSelectivePathItem = 9184;

inline constexpr int kParamsCustomStorage = 9121;
inline constexpr int kParamsBackupId = 9122;

// QXLBackupOptions, QXLBackupSerializerParams and QXLBackupDeserializerParams:
// the container node's fields of the options, then the backup node's.
inline constexpr int kOptionsText = 9131;
inline constexpr int kOptionsIncludes = 9132;
inline constexpr int kOptionsExcludes = 9133;
inline constexpr int kOptionsCompression = 9134;
inline constexpr int kIncludeItem = 9135;
inline constexpr int kExcludeItem = 9136;
inline constexpr int kParamsEnvEid = 9137;
inline constexpr int kParamsBackupOptions = 9138;
// The backup node's parameters carry the environment's EID as its text.
inline constexpr int kParamsEnvEidText = 9139;
inline constexpr int kOptionsIncrementalType = 9141;
inline constexpr int kOptionsMaxChainAge = 9142;
inline constexpr int kOptionsMaxChainBackups = 9143;
inline constexpr int kOptionsKeepFullBackups = 9144;
inline constexpr int kOptionsFlags = 9145;
inline constexpr int kOptionsReplaceOldest = 9146;
inline constexpr int kOptionsRenewId = 9147;

// QXLRestoreDeserializerParams (the backup id is kParamsBackupId): the
// target container's EID, and the restore options with their force flag.
inline constexpr int kParamsTargetEid = 9151;
inline constexpr int kParamsRestoreOptions = 9152;
inline constexpr int kRestoreOptionsForce = 9153;

// QXLInfo's attributes.
inline constexpr const char* kInfoName = "name";
inline constexpr const char* kInfoFlag = "flag";

}  // namespace QXL::recordtags
