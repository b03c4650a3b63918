// Stand-in for the disk kit's model of the machine: its computers, their disks
// and the partitions on them, as the engine's property interface selects and
// reads them.
//
// The local computer (id 1) is built from the mount table: each mounted
// device (one st_dev) is one partition, whatever its file system, placed on a
// disk named after the block device it comes from ("/dev/sda1" on "sda",
// "/dev/nvme0n1p2" on "nvme0n1"); file systems without a block device (tmpfs,
// proc, overlay, ...) share one disk named "none". A partition keeps its id
// for the life of the process, even across unloading and loading the
// computer: ids are handed out per st_dev, from 2 upwards, because the
// property interface gives the ids 0 and 1 a meaning of their own. A
// partition's volume index is its id.
//
// Image-archive computers are added by whoever opens an archive (its points
// in time become disks of the computer, each carrying its point's index);
// they get ids from 2 upwards.
//
// Nothing here restarts the machine, takes a lock on a volume or writes to a
// disk: the operations that would do so in a real kit succeed and do nothing.
//
// Thread-safe: every call takes the model's own lock. The addresses of
// partition records and of point-in-time records stay valid until their
// computer is unloaded or closed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace diskkit {

inline constexpr std::uint32_t kLocalComputerId = 1;
inline constexpr std::uint32_t kNoPoint = 0xFFFFFFFF;

struct partition_info {
    std::uint32_t id = 0;
    std::uint32_t disk = 0;
    std::uint32_t computer = 0;
    std::uint64_t device = 0;  // st_dev of the mounted file system
    std::string mount_point;   // where it is mounted; the shallowest mount of the device
    std::string source;        // what is mounted, e.g. "/dev/sda1" or "tmpfs"
    std::string fs_type;       // e.g. "ext4"
    char letter = 0;           // none unless set: drive letters are not this platform's
    std::uint32_t image = 0xFFFFFFFF;  // image archives: the partition's image index
};

struct disk_info {
    std::uint32_t id = 0;
    std::uint32_t computer = 0;
    std::uint32_t number = 0;  // 1-based, in the computer's disk order
    std::string name;          // "sda", "none", ...
    std::uint32_t unsupported = 0;
    std::uint32_t point = kNoPoint;  // image archives: the index of the disk's point in time
    std::vector<std::uint32_t> partitions;
};

// One point in time of an image-archive computer, as its image reader gives it.
// A test opens such a computer from a table of these (AddArchiveComputer), so
// the point properties answer without a real image reader.
struct point_info {
    std::uint32_t index = 0;
    std::array<std::uint8_t, 16> uuid{};
    // The description's bytes as the reader keeps them: 0xFF 0xFE and
    // little-endian UTF-16 ending in a zero unit, or BOCU-1 ending in a zero
    // byte. The property hands out their address.
    std::string description;
    std::uint32_t time = 0;  // seconds since 1970
    std::uint32_t type = 0;  // the reader's backup type
    // The image indexes of the partitions stored with the point; each becomes
    // a partition of the point's disk, in this order.
    std::vector<std::uint32_t> partitions;
};

struct computer_info {
    std::uint32_t id = 0;
    bool local = false;
    bool archive = false;
    std::uint32_t error = 0;  // the kit's computer error code; 0 = usable
    std::vector<std::uint32_t> disks;
};

// One line of the mount table: the device number, the mount point and what is
// mounted there.
struct mount_entry {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::string root;  // the part of the file system that is mounted
    std::string mount_point;
    std::string fs_type;
    std::string source;
};

// The lines of a /proc/self/mountinfo text; lines it cannot read are left
// out. Escaped characters ("\040") are decoded.
std::vector<mount_entry> ParseMountInfo(std::string_view text);

// The disk that a mount source lies on: "sda" for "/dev/sda1", "none" for a
// source that is not a device path.
std::string DiskNameOfSource(std::string_view source);

class model {
  public:
    // Loads the local computer when it is not loaded: reads the mount table
    // (the override text when one is set, else /proc/self/mountinfo). False
    // when the table cannot be read; the computer is then not loaded.
    bool LoadLocalComputer(unsigned startup_flags);
    // Unloads every computer, the local one and the archives.
    void UnloadComputers();
    // Removes one computer (an archive, or the local one); false when there
    // is no such computer.
    bool CloseComputer(std::uint32_t id);

    // Adds an image-archive computer with one disk per point in time, in the
    // order given, each with the point's partitions; answers its id.
    std::uint32_t AddArchiveComputer(std::vector<point_info> points);
    // Who opened archive computers hears of each one that goes (closed or
    // unloaded), after it has left the model, so it can release what it
    // keeps for it. One listener for the process; null: none.
    using closed_listener = void (*)(std::uint32_t computer);
    void SetClosedListener(closed_listener listener);

    // The computers, local first, then the archives in the order they were added.
    std::vector<std::uint32_t> Computers() const;
    std::optional<computer_info> GetComputer(std::uint32_t id) const;
    std::optional<disk_info> GetDisk(std::uint32_t id) const;
    std::optional<partition_info> GetPartition(std::uint32_t id) const;
    // A point in time of an archive computer, by index; null when there is
    // none. The record stays valid until the computer goes.
    const point_info* FindPoint(std::uint32_t computer, std::uint32_t index) const;

    // The partition of the local computer that holds the device; 0 when none.
    std::uint32_t PartitionOfDevice(std::uint32_t major, std::uint32_t minor) const;
    // The volume index (= partition id) of the local volume that holds the
    // existing directory `path`; 0 when it cannot be found.
    std::uint32_t VolIndexByDir(const std::string& path) const;

    // The address of a partition's record, as the property `holder` carries
    // it; 0 when there is no such partition.
    std::uint64_t HolderOf(std::uint32_t partition) const;
    // The partition whose record lies at `address`; 0 when none does. The
    // address is only compared, never followed.
    std::uint32_t PartitionOfHolder(std::uint64_t address) const;

    // The kit's answers to operations the stand-in does not carry out.
    // Taking new start-up flags: accepted unless a test said otherwise.
    bool RefreshStartupFlags(std::uint32_t computer, unsigned flags);
    void EnableFileSystem(const char* name);
    std::vector<std::string> EnabledFileSystems() const;

    // Test side.
    // The mount table to read instead of the real one; empty: the real one.
    void SetMountTableText(std::string text);
    // Computers refuse new start-up flags while this is set.
    void SetRefuseStartupFlags(bool refuse);
    // Gives a disk an "unsupported" code, a computer an error code.
    void SetDiskUnsupported(std::uint32_t disk, std::uint32_t code);
    void SetComputerError(std::uint32_t computer, std::uint32_t code);
    // Gives a partition a drive letter (0: none), as another platform's kit
    // would report it.
    void SetPartitionLetter(std::uint32_t partition, char letter);
};

// The process-wide model.
model& Model();

}  // namespace diskkit
