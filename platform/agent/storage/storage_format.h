// The layout of the backup storage on disk, shared by its writer and its
// reader (the reference is docs/backup-storage.md).
//
//   STORAGE/EID/TIME/          the backup's folder: what the node file channel
//                              writes and serves
//   STORAGE/EID/TIME.record/   the backup's records, out of the channel's reach:
//     entry                    node EID (tag kEntryNode, text) and state
//                              (tag kEntryState, int: kStateCreated,
//                              kStateTransfer, kStateFilled)
//     serializer               the serializer data block
//     metadata                 the metadata block
//     info                     the information record (QXLInfo at the root)
//
// Every record file is one message-tree frame (platform/agent/tree/tree_wire.h)
// of at most kMaxRecordFile bytes; a larger or malformed file is unreadable.
// EID is a GUID's text form, TIME the UTC creation time as 14 digits
// (%Y%m%d%H%M%S); a backup's id is "EID/TIME".
#pragma once

#include <cstddef>

namespace QXL::storagefmt {

inline constexpr const char* kRecordSuffix = ".record";
inline constexpr const char* kEntryFile = "entry";
inline constexpr const char* kSerializerFile = "serializer";
inline constexpr const char* kMetadataFile = "metadata";
inline constexpr const char* kInfoFile = "info";

inline constexpr int kEntryNode = 1;
inline constexpr int kEntryState = 2;

// Made by create; the archive transfer has not started.
inline constexpr int kStateCreated = 0;
// The transfer started and the record was not filled yet: unfinished, rolled
// back at the next start of the node.
inline constexpr int kStateTransfer = 1;
// The record was filled: a finished backup.
inline constexpr int kStateFilled = 2;

// The serializer data's backup type; 0 is a full backup.
inline constexpr int kTagBackupType = 1007;
// In an increment's serializer data: the id of its chain's full backup.
inline constexpr int kTagBaseId = 1498;

inline constexpr std::size_t kMaxRecordFile = 4u << 20;
inline constexpr std::size_t kTimeDigits = 14;

}  // namespace QXL::storagefmt
