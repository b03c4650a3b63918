// The fixed 32-bit ids of every interface of the system. They leave the
// process (callers outside the engine ask by id), so they never change.
#pragma once

#include <cstdint>

namespace Processor {

// One 32-bit interface id carried in an unsigned 64-bit value.
using iface_id = std::uint64_t;

namespace IfaceId {
inline constexpr iface_id Interface = 0x00000000;
inline constexpr iface_id BatchDummyInterface = 0xB6FB9A10;
inline constexpr iface_id Browser = 0xA3580210;
inline constexpr iface_id BrowserItem = 0x9E7B2E10;
inline constexpr iface_id ColorInterface = 0xA0E68610;
inline constexpr iface_id Commit = 0xACF68610;
inline constexpr iface_id Compare = 0xA4F68610;
inline constexpr iface_id CompareTree = 0xA4F0DA10;
inline constexpr iface_id Credential = 0x8C780610;
inline constexpr iface_id FileDevice = 0xA8731210;
inline constexpr iface_id FileHolder = 0xA0A71210;
inline constexpr iface_id FileHolderImplBase = 0xA2071210;
inline constexpr iface_id FileHolderImplIBase = 0x96071210;
inline constexpr iface_id FileHolderImplOBase = 0x9A071210;
inline constexpr iface_id FileRead = 0x8D071210;
inline constexpr iface_id FileSelection = 0x9D171210;
inline constexpr iface_id FileWrite = 0xA1571210;
inline constexpr iface_id FolderRead = 0x8D081210;
inline constexpr iface_id FolderWrite = 0xA1581210;
inline constexpr iface_id IconInterface = 0x98D0AE10;
inline constexpr iface_id IfaceContainer = 0xA0122E10;
inline constexpr iface_id ListenPool = 0x9B25BA10;
inline constexpr iface_id Listener = 0xAD15BA10;
inline constexpr iface_id MemberList = 0x9CF3BDE6;  // id only, no metaclass
inline constexpr iface_id Messenger = 0xA058BE10;
inline constexpr iface_id Operation = 0xAD093610;
inline constexpr iface_id Progress = 0xA2584A10;
inline constexpr iface_id ProgressCommit = 0xA0A78610;
inline constexpr iface_id ProgressHandler = 0x9CC50610;
inline constexpr iface_id PropertyRead = 0x9B0849E6;  // id only, no metaclass
inline constexpr iface_id RebootHandler = 0xA0A680F2;
inline constexpr iface_id Serializer = 0x9D03C610;
inline constexpr iface_id TextInterface = 0xADA3DA10;
}  // namespace IfaceId

}  // namespace Processor

namespace DaProcessor::IfaceId {
using Processor::iface_id;

inline constexpr iface_id ArchiveOperation = 0xA4D1AC64;
inline constexpr iface_id ArchivePit = 0xA365C864;
inline constexpr iface_id Backup = 0xA4918064;
inline constexpr iface_id BrowserItem = 0x9F658064;
inline constexpr iface_id Callback = 0x92070464;
inline constexpr iface_id CallbackHandler = 0xA0A00464;
inline constexpr iface_id Commit = 0xACF68464;
inline constexpr iface_id DaNativeBatch = 0x941B0064;
inline constexpr iface_id ImageArchive = 0x8301AC64;
inline constexpr iface_id Operation = 0xAD093464;
inline constexpr iface_id PitRegular = 0x8A785970;
inline constexpr iface_id Restore = 0xA168C064;

// Interfaces that the disk kit implements; the engine only asks for them.
inline constexpr iface_id Archive = 0xA8A0C064;
inline constexpr iface_id Autopart = 0xA0390C64;  // id only, no metaclass
inline constexpr iface_id BackupPlace = 0x9D248210;
inline constexpr iface_id Computer = 0xA1278464;
inline constexpr iface_id Disk = 0x93159864;
inline constexpr iface_id DiskSpace = 0xA3289864;
inline constexpr iface_id FreeSpace = 0xA3289064;
inline constexpr iface_id Holder = 0xA0672864;
inline constexpr iface_id MBR = 0xA1003C64;
inline constexpr iface_id Partition = 0x99684864;
inline constexpr iface_id Table = 0x9C01D864;
inline constexpr iface_id UnknownDiskSpace = 0xA2665C64;
}  // namespace DaProcessor::IfaceId
