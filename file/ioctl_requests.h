// The request records of the file layer's control requests (file/ioctl.h).
//
// Each record derives from the ioctl_base of its four letters and appends its
// fields; fields the answerer fills are preset as shown, and keep their presets
// when nobody answers. Pointers passed in are borrowed. Output buffers (GREA,
// GRSQ) and objects (GRIF) pass to the requester only when the request was
// answered. Times are milliseconds since 1970; names are zero-terminated UTF-16.
//
// The local tree answers: posix_dir STME, GSYP, SYFS, FSDR and CBKP; posix_file
// SFTM, SFOW, SFMD, GOFS, FDAT, RDAH and UIOC.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file/file_types.h"
#include "file/ioctl.h"

class Mutex;  // common/mutex.h
class file_backup_reader;
class file_backup_writer;
class backup_callback;
class file_identifier;
class nocache_dir;
class ri_file;
struct ComputerIdentifier;  // the disk kit's identity of a machine

// BKUP: back the item up yourself (the directory of a backup source).
struct backup_file_ioctl : ioctl_base<'B', 'K', 'U', 'P'> {
    file_backup_writer* writer = nullptr;
    backup_callback* callback = nullptr;
    std::uint32_t flags = 0;
    const file_identifier* item = nullptr;  // null: the directory itself
    // As backup_file_params::held_warnings.
    std::vector<std::u16string>* held_warnings = nullptr;
};

// CBKP: may the item be backed up (BackupFile on a clone of this directory)
// on another thread while the asker goes on using this directory and the
// rest of the tree on its own? Success: yes, and the tree has made the item
// independent of whatever the asker's thread still holds (a listing it was
// found in). Any error, FILE_UNSUPPORTED when nobody answers: no, back it up
// on the asking thread. A directory answers only when it is target itself
// (its most derived object, dynamic_cast<const void*>), so a wrapper that
// forwards every request to the tree it wraps never answers for that tree:
// the wrapper may keep state of its own that only one thread may touch.
struct concurrent_backup_ioctl : ioctl_base<'C', 'B', 'K', 'P'> {
    const file_identifier* item = nullptr;
    const void* target = nullptr;
};

// RSTR: restore the item yourself (the target directory of a restore).
struct restore_file_ioctl : ioctl_base<'R', 'S', 'T', 'R'> {
    file_backup_reader* reader = nullptr;
    backup_callback* callback = nullptr;
    std::uint32_t flags = 0;
    const file_char_t* name = nullptr;
};

// PDRN: rename source to target later (a restored file that cannot replace its
// target now).
struct pend_rename_ioctl : ioctl_base<'P', 'D', 'R', 'N'> {
    const file_char_t* source = nullptr;
    const file_char_t* target = nullptr;
};

// STME: set the times of an item of the directory, without following a link.
struct set_time_ioctl : ioctl_base<'S', 'T', 'M', 'E'> {
    const file_char_t* name = nullptr;
    file_time_t modification_time = 0;
    file_time_t creation_time = 0;
    file_time_t access_time = 0;
};

// SFTM: set the times of an open file.
struct set_file_time_ioctl : ioctl_base<'S', 'F', 'T', 'M'> {
    file_time_t modification_time = 0;
    file_time_t creation_time = 0;
    file_time_t access_time = 0;
};

// SFOW: set the owner and group of an open file (on the open descriptor: no
// name is resolved again).
struct set_file_owner_ioctl : ioctl_base<'S', 'F', 'O', 'W'> {
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
};

// SFMD: set the permission bits of an open file, as SFOW does the owner.
struct set_file_mode_ioctl : ioctl_base<'S', 'F', 'M', 'D'> {
    std::uint32_t mode = 0;
};

// GOFS: the size, modification time and volume of an open file, read from
// the open object itself (whatever its name leads to now).
struct get_open_file_state_ioctl : ioctl_base<'G', 'O', 'F', 'S'> {
    file_off_t size = 0;                // out
    file_time_t modification_time = 0;  // out
    // out: the volume that holds the file (as sync_volume_ioctl's query tells
    // a directory's); 0 when it is not known.
    std::uint64_t volume = 0;
};

// GUFL: the unix file flags of an iterator's item.
struct get_unix_flags_ioctl : ioctl_base<'G', 'U', 'F', 'L'> {
    std::uint32_t flags = 0xFFFFFFFFu;  // out; stays when nobody answers
};

// SUFL: set the unix file flags of an item.
struct set_unix_flags_ioctl : ioctl_base<'S', 'U', 'F', 'L'> {
    const file_char_t* name = nullptr;
    std::uint32_t flags = 0;
};

// GRIF: a random-access view of a stream; the stream itself, whose ownership
// passes to the requester.
struct get_ri_file_ioctl : ioctl_base<'G', 'R', 'I', 'F'> {
    file_off_t size = 0;      // out
    ri_file* file = nullptr;  // out
};

// GREA: the raw extended attributes of an iterator's item.
struct get_raw_extended_attributes_ioctl : ioctl_base<'G', 'R', 'E', 'A'> {
    char* data = nullptr;  // out; new[] by the answerer, then the requester's
    std::uint32_t size = 0;
    std::uint32_t found = 0;  // 1 when attributes were found
};

// GRSQ: the raw security descriptor of an iterator's item.
struct get_raw_security_ioctl : ioctl_base<'G', 'R', 'S', 'Q'> {
    char* descriptor = nullptr;  // out; new[] by the answerer, then the requester's
    std::uint32_t size = 0;
};

// SRSQ: set the raw security descriptor of an item.
struct set_raw_security_ioctl : ioctl_base<'S', 'R', 'S', 'Q'> {
    const file_char_t* name = nullptr;
    const char* descriptor = nullptr;
    std::uint32_t size = 0;
};

// CMPR: switch compression on or off.
struct compress_ioctl : ioctl_base<'C', 'M', 'P', 'R'> {
    std::uint8_t on = 1;
};

// CRPT: switch encryption of an item on or off.
struct crypt_ioctl : ioctl_base<'C', 'R', 'P', 'T'> {
    const file_char_t* name = nullptr;
    std::uint8_t on = 1;
};

// ALCM: an allocation-map query of the disk kit's drivers.
struct get_alloc_map_ioctl : ioctl_base<'A', 'L', 'C', 'M'> {
    std::int64_t first = 0;   // in
    std::int64_t second = 0;  // in
    std::int64_t result = 0;  // out
};

// GSYP: the volume that holds a directory.
struct get_system_path_ioctl : ioctl_base<'G', 'S', 'Y', 'P'> {
    std::uint32_t holder_id = 0;             // out; 0 = none
    ComputerIdentifier* computer = nullptr;  // out; null = the local machine
    const void* volume_key = nullptr;        // out; opaque
    std::uint32_t device_major = 0;          // out
    std::uint32_t device_minor = 0;          // out
};

// UIOC: a raw device control on an open file.
struct unix_ioctl_request : ioctl_base<'U', 'I', 'O', 'C'> {
    std::int32_t request = 0;    // in
    std::uint64_t argument = 0;  // in
    std::int32_t result = 0;     // out
    std::int32_t error = 0;      // out; errno, written only when result is not 0
};

// NCDR: the unbuffered view of a directory, owned by the directory.
struct nocache_dir_ioctl : ioctl_base<'N', 'C', 'D', 'R'> {
    nocache_dir* dir = nullptr;  // out
};

// WPAD: write the padding before a new point in time.
struct write_padding_ioctl : ioctl_base<'W', 'P', 'A', 'D'> {
    std::uint32_t written = 0;  // out: padding bytes written
};

// GVBN: the volume that holds the current read position.
struct get_volume_bounds_ioctl : ioctl_base<'G', 'V', 'B', 'N'> {
    std::int64_t start = 0;  // out
    std::int64_t size = 0;   // out
};

// GVCN: the number of volumes.
struct get_volume_count_ioctl : ioctl_base<'G', 'V', 'C', 'N'> {
    std::uint32_t count = 0;  // out
};

// PRLD: the region that will be read next.
struct preload_region_ioctl : ioctl_base<'P', 'R', 'L', 'D'> {
    std::int64_t start = 0;
    std::int64_t length = 0;
};

// DMNT: dismount the file system or eject the medium.
struct dismount_fs_ioctl : ioctl_base<'D', 'M', 'N', 'T'> {};

// SPLT: volume size and write speed of a multi-volume writer.
struct set_split_ioctl : ioctl_base<'S', 'P', 'L', 'T'> {
    std::uint8_t silent_media_allowed = 0;
    std::int64_t volume_size = 0x7FFFFFFFFFFFFFFF;  // no splitting
    std::int64_t write_speed = 0;
};

// SWLK: a lock to take around volume writes; null takes it back.
struct set_write_lock_ioctl : ioctl_base<'S', 'W', 'L', 'K'> {
    Mutex* lock = nullptr;
};

// GFTM: two values of the archive's volume data.
struct get_file_time_ioctl : ioctl_base<'G', 'F', 'T', 'M'> {
    std::uint64_t first = 0;   // out
    std::uint64_t second = 0;  // out
};

// SPWD: credentials for the item about to be opened.
struct set_password_ioctl : ioctl_base<'S', 'P', 'W', 'D'> {
    const file_char_t* user = nullptr;
    const file_char_t* password = nullptr;
    const file_char_t* item = nullptr;  // may be null
};

// SYFS: write every modified file of the volume that holds the directory to
// the medium (syncfs), so that a run of restores made without a flush per
// file is durable before its items take their final names. With query set the directory only answers whether it can (nothing
// is written). A sync reports a failed write-back of the volume since the
// directory's first SYFS (a query too): a caller that asks before it writes
// hears of every failure of its writes.
struct sync_volume_ioctl : ioctl_base<'S', 'Y', 'F', 'S'> {
    std::uint8_t query = 0;  // in
    // out, for a query: the volume (as get_open_file_state_ioctl tells a
    // file's); 0 when it is not known.
    std::uint64_t volume = 0;
};

// FDAT: write the data of an open file to the medium (fdatasync), so that a
// restore can make its own files durable without waiting for every other
// writer of the volume. With start set the file's dirty pages are only sent
// on their way (nothing waits): a batch of files is started first and then
// waited for one by one, so that their writes overlap.
struct flush_data_ioctl : ioctl_base<'F', 'D', 'A', 'T'> {
    std::uint8_t start = 0;  // in
};

// RDAH: start reading a range of an open file into memory ahead of its
// reader, without waiting for it: a hint, so a reader on another node does not
// wait for the medium at every block it asks for. Nothing read later depends
// on it. The answerer never reads beyond the file's end: it clips the range
// there and reports what it asked for. Never sent over the node file channel.
struct read_ahead_ioctl : ioctl_base<'R', 'D', 'A', 'H'> {
    file_off_t start = 0;   // in
    file_off_t length = 0;  // in
    file_off_t asked = 0;   // out: the bytes of the range inside the file
};

// SHRD: a walk that opens item after item of a point in time (browsing it, a
// selective restore) is coming: the archive's readers may read ahead and
// share what they inflate. A directory of an archive's point answers; a
// refusal only means the walk reads as before.
struct share_item_reading_ioctl : ioctl_base<'S', 'H', 'R', 'D'> {};

// PLNR: the walk is about to read the item an iterator of such a point
// stands on, and everything below it, in the point's order: the shared
// reading may read it ahead as a plan (after SHRD; a refusal changes
// nothing but the speed).
struct plan_item_reading_ioctl : ioctl_base<'P', 'L', 'N', 'R'> {};

// FSDR: write the entries of a folder to the medium (fsync of the folder):
// the item called name of the directory, which must be a real folder (not a
// link to one), or, with name null, the directory itself. A restore does it
// for the folders it made and those it renamed into, so that the names it
// gave are durable. With query set the directory only answers whether it can.
struct sync_folder_ioctl : ioctl_base<'F', 'S', 'D', 'R'> {
    const file_char_t* name = nullptr;  // in
    std::uint8_t query = 0;             // in
};
