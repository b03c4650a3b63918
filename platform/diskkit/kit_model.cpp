/*
 * Builds and answers for a tree of computers, disks and partitions, linked by ids and kept in
 * process-wide maps behind one mutex. Loading the local computer parses the mount table, gives
 * each device number a partition id and groups partitions under disks named from the mount source;
 * archive computers are built from a caller's table of points instead. Queries mostly return
 * copies, but point records and partition addresses refer to the stored objects and last only as
 * long as their computer. Removal goes through one helper under the lock, and the close listener
 * is called after the lock is released.
 */
#include "platform/diskkit/kit_model.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "platform/diskkit/snapshot_volumes.h"

namespace diskkit {

namespace {

constexpr std::uint32_t kFirstPartitionId = 2;  // 0 and 1 mean something to `id`
constexpr std::size_t kMountTableLimit = 16 << 20;

// The points sit behind unique_ptr so that neither growth of the vector nor moving the whole
// record into the map changes the addresses FindPoint gives out.
struct computer_record {
    computer_info info;
    std::vector<std::unique_ptr<point_info>> points;  // archives; stable addresses
};

// The lock guards all the other fields. Each id in `order` has an entry in `computers`, and the
// disks and partitions listed by a computer are found in the maps below it; code that adds or
// removes must keep these in step.
struct model_state {
    mutable std::mutex lock;
    std::map<std::uint32_t, computer_record> computers;
    std::vector<std::uint32_t> order;  // computers in list order
    std::map<std::uint32_t, disk_info> disks;
    std::map<std::uint32_t, std::unique_ptr<partition_info>> partitions;

    // Ids stay with their device and disk name for the life of the process.
    std::map<std::uint64_t, std::uint32_t> device_ids;
    // Holds the local computer's disks only; archive disks take fresh numbers from next_disk_id
    // and are not looked up by name.
    std::map<std::string, std::uint32_t> local_disk_ids;
    // Shared by local and archive partitions, so an id never means one of each.
    std::uint32_t next_partition_id = kFirstPartitionId;
    std::uint32_t next_disk_id = 1;
    std::uint32_t next_computer_id = kLocalComputerId + 1;

    model::closed_listener on_closed = nullptr;
    std::string mount_table_override;
    bool refuse_flags = false;
    std::vector<std::string> file_systems;

    // The caller must hold the lock. Works from the leaves up, since the disk list lives in the
    // record erased last. Erasing a computer also frees its points, which ends the pointers from
    // FindPoint. The id maps for devices and disk names are left alone, so a later load gives the
    // same ids.
    void RemoveComputer(std::uint32_t id) {
        const auto found = computers.find(id);
        if (found == computers.end())
            return;
        for (const std::uint32_t disk : found->second.info.disks) {
            if (const auto d = disks.find(disk); d != disks.end()) {
                for (const std::uint32_t p : d->second.partitions)
                    partitions.erase(p);
                disks.erase(d);
            }
        }
        computers.erase(found);
        order.erase(std::remove(order.begin(), order.end(), id), order.end());
    }
};

// Never destroyed: property calls may still reach the model while the static
// objects of the process are being destroyed.
// Destroyed when the library that holds it is unloaded (or at exit), so that
// a plug-in loaded and unloaded again leaves nothing behind.
model_state& ModelState() {
    static model_state state;
    return state;
}

// "\040" and the like, as the kernel escapes blanks in the table.
std::string Unescape(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        // The length test makes sure three characters follow the backslash; a shorter or non-octal
        // tail is copied as it stands. For "\040" the digits give 0 << 6 | 4 << 3 | 0 = 32, a
        // blank.
        if (field[i] == '\\' && i + 3 < field.size() &&
            std::all_of(field.begin() + i + 1, field.begin() + i + 4,
                        [](char c) { return c >= '0' && c <= '7'; })) {
            out += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) |
                                     (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

bool ReadMountTable(std::string& text) {
    std::ifstream in("/proc/self/mountinfo");
    if (!in)
        return false;
    std::ostringstream all;
    // Reads to the end of the stream rather than asking for a size, since files under /proc
    // generally report a size of 0.
    all << in.rdbuf();
    text = all.str();
    // An empty table counts as a failure, as does one above the limit.
    return !text.empty() && text.size() <= kMountTableLimit;
}

bool AllDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::vector<mount_entry> ParseMountInfo(std::string_view text) {
    std::vector<mount_entry> entries;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);

        // id parent major:minor root mount-point options [optional...] - type source options
        std::vector<std::string_view> fields;
        while (!line.empty()) {
            // A run of blanks yields no empty fields, so the indexes used below count real words
            // only.
            const std::size_t blank = line.find(' ');
            if (blank != 0)
                fields.push_back(line.substr(0, blank));
            line = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
        }
        // The number of optional fields varies, so the type and source are found relative to the
        // "-" and not by a fixed index. Six fields must come before it and two after it.
        const auto dash = std::find(fields.begin(), fields.end(), std::string_view("-"));
        if (fields.size() < 6 || dash == fields.end() || fields.end() - dash < 3 ||
            dash - fields.begin() < 6) {
            continue;
        }
        const std::string_view device = fields[2];
        const std::size_t colon = device.find(':');
        // At most nine digits are let through on either side of the colon. The largest, 999999999,
        // fits 32 bits, so stoul below neither throws nor loses anything in the cast.
        if (colon == std::string_view::npos || !AllDigits(device.substr(0, colon)) ||
            !AllDigits(device.substr(colon + 1)) || colon > 9 || device.size() - colon > 10) {
            continue;
        }
        mount_entry entry;
        entry.major = static_cast<std::uint32_t>(std::stoul(std::string(device.substr(0, colon))));
        entry.minor = static_cast<std::uint32_t>(std::stoul(std::string(device.substr(colon + 1))));
        // Unescaped only after the split, because a decoded blank would otherwise break one path
        // into two fields.
        entry.root = Unescape(fields[3]);
        entry.mount_point = Unescape(fields[4]);
        entry.fs_type = Unescape(dash[1]);
        entry.source = Unescape(dash[2]);
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::string DiskNameOfSource(std::string_view source) {
    constexpr std::string_view kDev = "/dev/";
    if (source.substr(0, kDev.size()) != kDev || source.size() == kDev.size())
        return "none";
    // Takes what follows the last slash, so "/dev/mapper/root" is treated as "root".
    std::string name(source.substr(source.rfind('/') + 1));
    // Becomes the index where the trailing digits start: 3 for "sda1", 8 for "nvme0n1p2".
    std::size_t digits = name.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1])))
        --digits;
    if (digits == name.size() || digits == 0)
        return name;  // no partition number: the whole device
    // nvme0n1p2, mmcblk0p1: the number follows a 'p' that follows a digit.
    if (digits >= 2 && name[digits - 1] == 'p' &&
        std::isdigit(static_cast<unsigned char>(name[digits - 2]))) {
        return name.substr(0, digits - 1);
    }
    // sda1, vdb2, xvda1: a letter names the disk, the digits the partition.
    for (const std::string_view prefix : {"sd", "hd", "vd", "xvd"}) {
        if (name.compare(0, prefix.size(), prefix) == 0 && digits > prefix.size())
            return name.substr(0, digits);
    }
    return name;
}

bool model::LoadLocalComputer(unsigned) {
    model_state& s = ModelState();
    std::lock_guard<std::mutex> hold(s.lock);
    // Loading twice changes nothing; a changed mount table is seen only after the computer has
    // been unloaded or closed.
    if (s.computers.count(kLocalComputerId) != 0)
        return true;
    std::string text = s.mount_table_override;
    // Fails before any state is touched, so the call can simply be repeated.
    if (text.empty() && !ReadMountTable(text))
        return false;

    computer_record local;
    local.info.id = kLocalComputerId;
    local.info.local = true;
    for (const mount_entry& entry : ParseMountInfo(text)) {
        const std::uint64_t device = makedev(entry.major, entry.minor);
        // operator[] creates a 0 for a device not seen before, and 0 is never handed out, so it
        // marks "no id yet". A device known from an earlier load gets its old id back.
        auto& id = s.device_ids[device];
        if (id == 0)
            id = s.next_partition_id++;
        if (const auto known = s.partitions.find(id); known != s.partitions.end()) {
            // Another mount of the same device: keep the mount of its root,
            // and of two such the shallower.
            partition_info& p = *known->second;
            // Only the mount point may change here; the source, type and disk stay those of the
            // device's first line. With the root of a device mounted at "/mnt/data" and then at
            // "/srv", "/srv" is kept.
            if (entry.root == "/" && entry.mount_point.size() < p.mount_point.size())
                p.mount_point = entry.mount_point;
            continue;
        }
        const std::string disk_name = DiskNameOfSource(entry.source);
        auto& disk_id = s.local_disk_ids[disk_name];
        if (disk_id == 0)
            disk_id = s.next_disk_id++;
        disk_info& disk = s.disks[disk_id];
        // A disk just created by operator[] still has id 0 and is filled in once; later partitions
        // on the same disk only join its list. The number is its place in this load, so unlike the
        // id it can differ after a reload.
        if (disk.id == 0) {
            disk.id = disk_id;
            disk.computer = kLocalComputerId;
            disk.name = disk_name;
            disk.number = static_cast<std::uint32_t>(local.info.disks.size() + 1);
            local.info.disks.push_back(disk_id);
        }
        disk.partitions.push_back(id);
        auto p = std::make_unique<partition_info>();
        p->id = id;
        p->disk = disk_id;
        p->computer = kLocalComputerId;
        p->device = device;
        p->mount_point = entry.mount_point;
        p->source = entry.source;
        p->fs_type = entry.fs_type;
        s.partitions.emplace(id, std::move(p));
    }
    s.computers.emplace(kLocalComputerId, std::move(local));
    // Put in front even when archives were added earlier, which keeps the local computer first in
    // the list.
    s.order.insert(s.order.begin(), kLocalComputerId);
    return true;
}

void model::UnloadComputers() {
    model_state& s = ModelState();
    std::vector<std::uint32_t> archives;
    closed_listener listener = nullptr;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        // Archive ids are collected before the removal, as the records that tell archives from the
        // local computer are gone afterwards.
        for (const std::uint32_t id : s.order) {
            if (s.computers.at(id).info.archive)
                archives.push_back(id);
        }
        // Ends because RemoveComputer takes the id out of `order`, which moves the next one to the
        // front.
        while (!s.order.empty())
            s.RemoveComputer(s.order.front());
        // Copied under the lock, so a change of listener meanwhile cannot disturb the calls below.
        listener = s.on_closed;
    }
    // Outside the lock: the listener may ask the model again.
    for (const std::uint32_t id : archives) {
        if (listener != nullptr)
            listener(id);
    }
}

bool model::CloseComputer(std::uint32_t id) {
    model_state& s = ModelState();
    closed_listener listener = nullptr;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        const auto found = s.computers.find(id);
        if (found == s.computers.end())
            return false;
        // Only archives are announced; closing the local computer leaves the pointer null. The
        // call comes after the block, since the mutex is not recursive and a listener that asks
        // the model would block.
        if (found->second.info.archive)
            listener = s.on_closed;
        s.RemoveComputer(id);
    }
    if (listener != nullptr)
        listener(id);
    return true;
}

void model::SetClosedListener(closed_listener listener) {
    model_state& s = ModelState();
    std::lock_guard<std::mutex> hold(s.lock);
    s.on_closed = listener;
}

std::uint32_t model::AddArchiveComputer(std::vector<point_info> points) {
    model_state& s = ModelState();
    std::lock_guard<std::mutex> hold(s.lock);
    computer_record archive;
    archive.info.id = s.next_computer_id++;
    archive.info.archive = true;
    // Each point becomes one disk and each of its image indexes one partition with a fresh id. If
    // the next partition id is 5, points with images {0, 1} and {0} get partitions 5 and 6 on the
    // first disk and 7 on the second.
    for (point_info& point : points) {
        disk_info disk;
        disk.id = s.next_disk_id++;
        disk.computer = archive.info.id;
        disk.number = static_cast<std::uint32_t>(archive.info.disks.size() + 1);
        disk.name = "archive";
        disk.point = point.index;
        for (const std::uint32_t image : point.partitions) {
            auto p = std::make_unique<partition_info>();
            p->id = s.next_partition_id++;
            p->disk = disk.id;
            p->computer = archive.info.id;
            p->source = "image";
            p->image = image;
            disk.partitions.push_back(p->id);
            s.partitions.emplace(p->id, std::move(p));
        }
        archive.info.disks.push_back(disk.id);
        s.disks.emplace(disk.id, std::move(disk));
        // Must be the last use of the point in this pass: the move empties its partition list,
        // which the loop above has read.
        archive.points.push_back(std::make_unique<point_info>(std::move(point)));
    }
    // Taken out before the record is moved into the map, as it is needed again for the order and
    // the result.
    const std::uint32_t id = archive.info.id;
    s.computers.emplace(id, std::move(archive));
    s.order.push_back(id);
    return id;
}

std::vector<std::uint32_t> model::Computers() const {
    model_state& s = ModelState();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.order;
}

std::optional<computer_info> model::GetComputer(std::uint32_t id) const {
    model_state& s = ModelState();
    std::lock_guard<std::mutex> hold(s.lock);
    const auto found = s.computers.find(id);
    if (found == s.computers.end())
        return std::nullopt;
    return found->second.info;
}

std::optional<disk_info> model::GetDisk(std::uint32_t id) const {
    model_state& s = ModelState();
    std::lock_guard<std::mutex> hold(s.lock);
    const auto found = s.disks.find(id);
    if (found == s.disks.end())
        return std::nullopt;
    return found->second;
}

std::optional<partition_info> model::GetPartition(std::uint32_t id) const {
    {
        model_state& s = ModelState();
        std::lock_guard<std::mutex> hold(s.lock);
        const auto found = s.partitions.find(id);
        // A partition of the model wins over a test folder with the same id. The lock ends with
        // this block, so the folder lookup runs without it.
        if (found != s.partitions.end())
            return *found->second;
    }
    // A folder a test made a volume of its own: on no disk of the model.
    if (const std::optional<std::string> folder = TestVolumeFolder(id)) {
        partition_info test;
        // The disk stays 0, which no disk of the model has, as disk ids start at 1.
        test.id = id;
        test.computer = kLocalComputerId;
        test.mount_point = *folder;
        test.source = "test";
        test.fs_type = "test";
        return test;
    }
    return std::nullopt;
}

const point_info* model::FindPoint(std::uint32_t computer, std::uint32_t index) const {
    model_state& s = ModelState();
    std::lock_guard<std::mutex> hold(s.lock);
    const auto found = s.computers.find(computer);
    if (found == s.computers.end())
        return nullptr;
    for (const auto& point : found->second.points) {
        // The first match wins if two points carry the same index. The pointer outlives the lock,
        // so the caller must not use it once the computer may be closed.
        if (point->index == index)
            return point.get();
    }
    return nullptr;
}

std::uint32_t model::PartitionOfDevice(std::uint32_t major, std::uint32_t minor) const {
    model_state& s = ModelState();
    std::lock_guard<std::mutex> hold(s.lock);
    const auto id = s.device_ids.find(makedev(major, minor));
    // The device map keeps its entries after an unload, so the partition must also exist now;
    // otherwise the caller would get an id that GetPartition cannot resolve.
    if (id == s.device_ids.end() || s.partitions.count(id->second) == 0)
        return 0;
    return id->second;
}

std::uint32_t model::VolIndexByDir(const std::string& path) const {
    struct stat status;
    // stat follows symbolic links, so a link to a directory answers for the volume of its target.
    // The lock is not held here; PartitionOfDevice takes it for the lookup.
    if (path.empty() || ::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return 0;
    return PartitionOfDevice(major(status.st_dev), minor(status.st_dev));
}

std::uint64_t model::HolderOf(std::uint32_t partition) const {
    model_state& s = ModelState();
    std::lock_guard<std::mutex> hold(s.lock);
    const auto found = s.partitions.find(partition);
    if (found == s.partitions.end())
        return 0;
    // The record is owned through a unique_ptr, so this address does not move while other
    // partitions come and go.
    return reinterpret_cast<std::uintptr_t>(found->second.get());
}

std::uint32_t model::PartitionOfHolder(std::uint64_t address) const {
    if (address == 0)
        return 0;
    model_state& s = ModelState();
    std::lock_guard<std::mutex> hold(s.lock);
    // The map is keyed by id, so finding an address takes a walk over the partitions, archive ones
    // included.
    for (const auto& [id, record] : s.partitions) {
        if (reinterpret_cast<std::uintptr_t>(record.get()) == address)
            return id;
    }
    return 0;
}

bool model::RefreshStartupFlags(std::uint32_t computer, unsigned) {
    model_state& s = ModelState();
    std::lock_guard<std::mutex> hold(s.lock);
    // The flags themselves are not looked at or stored; the answer depends on the computer being
    // present and on the refusal switch.
    return s.computers.count(computer) != 0 && !s.refuse_flags;
}

void model::EnableFileSystem(const char* name) {
    model_state& s = ModelState();
    std::lock_guard<std::mutex> hold(s.lock);
    // Compares the characters, not the pointers, so enabling a name twice keeps one entry at its
    // first position. The name must not be null, as it is read as a C string.
    if (std::find(s.file_systems.begin(), s.file_systems.end(), name) == s.file_systems.end())
        s.file_systems.emplace_back(name);
}

std::vector<std::string> model::EnabledFileSystems() const {
    model_state& s = ModelState();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.file_systems;
}

void model::SetMountTableText(std::string text) {
    model_state& s = ModelState();
    std::lock_guard<std::mutex> hold(s.lock);
    // Takes effect at the next load; a local computer already loaded keeps the partitions it has.
    s.mount_table_override = std::move(text);
}

void model::SetRefuseStartupFlags(bool refuse) {
    model_state& s = ModelState();
    std::lock_guard<std::mutex> hold(s.lock);
    s.refuse_flags = refuse;
}

void model::SetDiskUnsupported(std::uint32_t disk, std::uint32_t code) {
    model_state& s = ModelState();
    std::lock_guard<std::mutex> hold(s.lock);
    // An unknown id is ignored without a word. The code lives in the disk's record, so a reload,
    // which builds a new record, starts again at 0.
    if (const auto found = s.disks.find(disk); found != s.disks.end())
        found->second.unsupported = code;
}

void model::SetComputerError(std::uint32_t computer, std::uint32_t code) {
    model_state& s = ModelState();
    std::lock_guard<std::mutex> hold(s.lock);
    // Seen by later GetComputer calls only; copies already handed out keep the old code.
    if (const auto found = s.computers.find(computer); found != s.computers.end())
        found->second.info.error = code;
}

void model::SetPartitionLetter(std::uint32_t partition, char letter) {
    model_state& s = ModelState();
    std::lock_guard<std::mutex> hold(s.lock);
    // Works for local and archive partitions alike, and like the disk code it is lost when the
    // computer is unloaded.
    if (const auto found = s.partitions.find(partition); found != s.partitions.end())
        found->second->letter = letter;
}

// The object has no fields; the data lives in ModelState, so another model object would answer the
// same.
model& Model() {
    static model instance;
    return instance;
}

}  // namespace diskkit
