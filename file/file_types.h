// Small value types shared by every tree of the file layer.
#pragma once

#include <cstdint>

// One UTF-16 code unit; names and paths are zero-terminated arrays of it.
using file_char_t = char16_t;
// A signed 64-bit byte count or position.
using file_off_t = std::int64_t;
// Milliseconds since 1970-01-01 00:00 UTC; 0 means not known.
using file_time_t = std::int64_t;

// Item type codes. Values below 128 are files, 128 and above folders. The
// enumeration is open: trees may report other values of the same ranges.
enum file_type : int {
    FILE_TYPE_REGULAR = 0,
    FILE_TYPE_CHAR_DEVICE = 1,
    FILE_TYPE_BLOCK_DEVICE = 2,
    FILE_TYPE_FIFO = 3,
    FILE_TYPE_SOCKET = 4,
    FILE_TYPE_SYMLINK = 5,
    // A further non-folder kind that no local tree produces; restored as a plain file.
    FILE_TYPE_OTHER = 6,

    FILE_TYPE_DIRECTORY = 128,
    // Device roots, the answers of i_dir::DriveType.
    FILE_TYPE_FLOPPY = 129,
    FILE_TYPE_REMOVABLE = 130,
    FILE_TYPE_FIXED = 131,
    FILE_TYPE_REMOTE = 132,
    FILE_TYPE_CDROM = 133,
    FILE_TYPE_CDRW = 134,
    FILE_TYPE_TAPE = 135,
    FILE_TYPE_RAMDISK = 136,
    FILE_TYPE_UNKNOWN_DEVICE = 137,
    // Special folders, the arguments of i_dir::OpenSpecialDir.
    FILE_TYPE_MACHINE_ROOT = 138,
    FILE_TYPE_NETWORK_ROOT = 139,
    // Folders of a network tree that the file holders tell apart (a host and
    // one of its shares); this system's own network tree lists its shares as
    // FILE_TYPE_NETWORK_SHARE.
    FILE_TYPE_NET_HOST = 141,
    FILE_TYPE_NET_SHARE = 142,
    FILE_TYPE_SYSTEM_CONFIG = 143,  // "/etc"
    FILE_TYPE_HOME = 144,           // the HOME environment variable
    FILE_TYPE_HOME_2 = 145,         // the same folder
    FILE_TYPE_NETWORK_SHARE = 146,  // type of the network-share roots
    FILE_TYPE_TEMP = 149,           // "/tmp"
    // Directory links of other trees (a junction, a directory symbolic link):
    // folders that stand for their target. No local tree reports them.
    FILE_TYPE_JUNCTION = 150,
    FILE_TYPE_DIR_SYMLINK = 151,
};

// True for the folder kinds (128 and above).
constexpr bool IsFolderType(file_type type) noexcept {
    return type >= FILE_TYPE_DIRECTORY;
}

// Result of i_dir::CompareDir.
enum dir_compare : int {
    DIR_COMPARE_SAME = 0,
    // The other directory lies inside this one (or this one is a root that
    // contains every directory of its tree).
    DIR_COMPARE_INSIDE = 1,
    DIR_COMPARE_UNRELATED = 2,
};

// Passed when creating items; a null pointer means the implementation's defaults.
struct file_access_internals {
    std::uint32_t kind = 0;
    std::uint32_t unix_mode = 0;
    // Create only: the name must be free. An existing item of that name, of
    // any kind (a link too), is left as it is and the create fails with
    // FILE_ALREADY_EXIST instead of truncating it. Callers that picked a
    // fresh temporary name rely on it: a name taken between their check and
    // the create is never written into.
    bool exclusive = false;
};

// Whether type is a device root (FILE_TYPE_FLOPPY ... FILE_TYPE_UNKNOWN_DEVICE).
inline constexpr bool IsDeviceType(file_type type) noexcept {
    return type >= FILE_TYPE_FLOPPY && type <= FILE_TYPE_UNKNOWN_DEVICE;
}

// The answer of iterator queries (DOS attributes, mode, owner, group) whose
// value is not known.
inline constexpr std::uint32_t kFileValueNotKnown = 0xFFFFFFFFu;

// Code that stores times together with the local time-zone offset relies on the
// zone being known; on this platform it always is.
inline bool TimeZoneIsKnown() noexcept {
    return true;
}
// Accepted and ignored.
inline void SetTimeZoneIsKnown(bool) noexcept {}
