// The node file channel's tags, commands and limits, shared by its client
// (the container node) and its server (the backup node). The reference is
// docs/node-file-channel.md.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/agent/message_wire.h"

namespace QXA::Jqr91::channel {

// Tags.
inline constexpr int kTagCommand = 1770;    // text: the command name, first in every request
inline constexpr int kTagHandle = 1010;     // int32: the remote file's handle, -1 for none
inline constexpr int kTagName = 1156;       // text (open, create) or bytes (find_full_name)
inline constexpr int kTagOpenFlag = 1548;   // empty: the open flag is set
inline constexpr int kTagCreate = 1488;     // empty: "open" creates the file
inline constexpr int kTagNewHandle = 1404;  // int32: the handle of a file just opened
inline constexpr int kTagCount = 1024;      // int32 or int64 by command
inline constexpr int kTagData = 1307;       // bytes: file data
inline constexpr int kTagPosition = 1087;   // int64
inline constexpr int kTagStart = 1423;      // int64: start of a region
inline constexpr int kTagOldName = 1649;    // bytes: "rename" old name (UTF-16, terminated)
inline constexpr int kTagNewName = 1652;    // bytes: "rename" new name
inline constexpr int kTagResult = 1008;     // empty: the result marker
inline constexpr int kTagError = 1396;      // bytes: the serialised engine error

// Commands.
inline constexpr char kOpen[] = "open";
inline constexpr char kCreate[] = "create";
inline constexpr char kClose[] = "close";
inline constexpr char kRead[] = "read";
inline constexpr char kWrite[] = "write";
inline constexpr char kFlush[] = "flush";
inline constexpr char kRewind[] = "rewind";
inline constexpr char kTruncate[] = "truncate";
inline constexpr char kSize[] = "size";
inline constexpr char kSeek[] = "seek";
inline constexpr char kSeekRel[] = "seek_rel";
inline constexpr char kSeekEnd[] = "seek_end";
inline constexpr char kWritePadding[] = "write_padding_ioctl";
inline constexpr char kDismountFs[] = "dismount_fs_ioctl";
inline constexpr char kGetVolumeBounds[] = "get_volume_bounds_ioctl";
inline constexpr char kPreloadRegion[] = "preload_region_ioctl";
inline constexpr char kRename[] = "rename";
inline constexpr char kGetSectorSize[] = "get_sector_size";
inline constexpr char kFindFullName[] = "find_full_name";

inline constexpr int kNoHandle = -1;

// The message settings: every message's first is 0; a request's second is 2.
inline constexpr int kFirstSetting = 0;
inline constexpr int kRequestSecondSetting = 2;

// The most one "read" asks for, and the most one "write" carries (a larger
// Write is split); either fits in one frame with room to spare.
inline constexpr std::uint32_t kMaxTransfer = 0xF00000;
static_assert(kMaxTransfer + 0x1000 <= QXL::wire::kMaxFramePayload);

// The most files one transfer holds open at once.
inline constexpr int kMaxOpenFiles = 64;
// The longest name one entry of a folder may have, in bytes.
inline constexpr std::size_t kMaxNameBytes = 255;
// A "find_full_name" answer: the name and its zero byte within this many bytes.
inline constexpr std::size_t kMaxFullNameReply = 256;

}  // namespace QXA::Jqr91::channel
