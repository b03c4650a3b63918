// Selecting partitions: by id, by the kit's record (`holder`), by a
// directory of the file layer (`find_dir`), by number on the disk, and
// walking them.
#include "da_api/property_context.h"
#include "da_api/property_table.h"
#include "file/dir.h"
#include "file/ioctl_requests.h"
#include "platform/diskkit/snapshot_volumes.h"
#include "processor/utils/string.h"

namespace DaApi {

namespace {

da_value ReadId() {
    const std::uint32_t partition = Context().partition;
    if (partition == 0)
        SetThreadError(DA_ERROR_NO_PARTITION);
    return partition;
}

// 0 clears the partition; 1 names the partition of the partition operation
// being described.
da_value WriteId(da_value value) {
    if (value == 1) {
        const std::uint32_t worked_on = Context().operation.partition;
        SelectPartition(worked_on);
        if (worked_on == 0)
            SetThreadError(DA_ERROR_NO_OPERATION);
        return 0;
    }
    SelectPartition(value <= 0xFFFFFFFF ? static_cast<std::uint32_t>(value) : 0);
    if (value != 0 && Context().partition == 0)
        SetThreadError(DA_ERROR_NO_PARTITION);
    return 0;
}

da_value ReadHolder() {
    const std::uint32_t partition = Context().partition;
    if (partition == 0) {
        SetThreadError(DA_ERROR_NO_PARTITION);
        return 0;
    }
    return diskkit::Model().HolderOf(partition);
}

// The value is only compared with the kit's records, never followed.
da_value WriteHolder(da_value value) {
    const std::uint32_t partition = diskkit::Model().PartitionOfHolder(value);
    SelectPartition(partition);
    if (value != 0 && partition == 0)
        SetThreadError(DA_ERROR_NO_PARTITION);
    return 0;
}

// The partition that holds the directory, as the directory itself tells
// ("GSYP"): a partition id, or a device of the local computer. Another
// computer's device matches nothing here.
std::uint32_t PartitionOfDir(i_dir* dir) {
    // A folder a test made a volume of its own counts before its device.
    if (const file_char_t* path = dir->FullPath()) {
        std::string utf8;
        Processor::String(path).toUTF8String(utf8);
        if (const std::uint32_t test_volume = diskkit::TestVolumeOfPath(utf8))
            return test_volume;
    }
    get_system_path_ioctl request;
    dir->IOCTL(request);
    if (dir->Bad()) {
        dir->DiscardError();  // our request's failure, not the caller's
        return 0;
    }
    if (request.holder_id != 0)
        return diskkit::Model().GetPartition(request.holder_id).has_value() ? request.holder_id : 0;
    if (request.computer != nullptr)
        return 0;
    return diskkit::Model().PartitionOfDevice(request.device_major, request.device_minor);
}

da_value WriteFindDir(da_value value) {
    SelectPartition(value == 0 ? 0 : PartitionOfDir(reinterpret_cast<i_dir*>(value)));
    return 0;
}

// A partition's number on its disk is its place there, from 1; numbers
// above 65534 read as 0.
constexpr std::uint32_t kLastNumber = 65534;

da_value ReadCurrent() {
    const auto partition = NeedPartition();
    if (!partition.has_value())
        return 0;
    const auto disk = diskkit::Model().GetDisk(partition->disk);
    if (!disk.has_value())
        return 0;
    for (std::size_t i = 0; i < disk->partitions.size(); ++i) {
        if (disk->partitions[i] == partition->id)
            return i + 1 <= kLastNumber ? i + 1 : 0;
    }
    return 0;
}

da_value WriteCurrent(da_value value) {
    const auto disk = NeedDisk();
    if (!disk.has_value())
        return 0;
    const bool found = value >= 1 && value <= disk->partitions.size();
    SelectPartition(found ? disk->partitions[value - 1] : 0);
    if (!found)
        SetThreadError(DA_ERROR_NO_PARTITION);
    return 0;
}

// Entry v (0 to 3) of the partition table that holds the current partition:
// the stand-in's disks have one table, their partitions in order. Error 7,
// the selection unchanged, when there is no such entry.
da_value WriteSupIndex(da_value value) {
    const auto partition = NeedPartition();
    if (!partition.has_value())
        return 0;
    const auto disk = diskkit::Model().GetDisk(partition->disk);
    if (value > 3 || !disk.has_value() || value >= disk->partitions.size()) {
        SetThreadError(DA_ERROR_NO_PARTITION);
        return 0;
    }
    SelectPartition(disk->partitions[value]);
    return 0;
}

// The partition after `current` in `order` (the first when current is 0);
// nothing past the last.
void SelectAfter(const std::vector<std::uint32_t>& order, std::uint32_t current) {
    bool past_current = current == 0;
    for (const std::uint32_t id : order) {
        if (past_current) {
            SelectPartition(id);
            return;
        }
        past_current = id == current;
    }
    Context().partition = 0;
}

// On the current disk; its tree order is its disk order.
da_value WriteNextOnDisk(da_value) {
    const auto disk = NeedDisk();
    if (disk.has_value())
        SelectAfter(disk->partitions, Context().partition);
    return 0;
}

// Over every disk of the current computer; the stand-in sorts partitions in
// their disk order.
da_value WriteNextFull(da_value) {
    const auto computer = NeedComputer();
    if (!computer.has_value())
        return 0;
    std::vector<std::uint32_t> order;
    for (const std::uint32_t disk : computer->disks) {
        if (const auto info = diskkit::Model().GetDisk(disk))
            order.insert(order.end(), info->partitions.begin(), info->partitions.end());
    }
    const std::uint32_t current = Context().partition;
    const std::uint32_t disk = Context().disk;
    SelectAfter(order, current);
    if (Context().partition == 0)
        Context().disk = disk;  // past the last: the disk stays
    return 0;
}

}  // namespace

void AddSelectionProperties(property_table& table) {
    table[DAP_ID] = {family::partition_selection, &ReadId, &WriteId};
    table[DAP_CURRENT] = {family::partition_selection, &ReadCurrent, &WriteCurrent};
    table[DAP_SUP_INDEX] = {family::partition_selection, nullptr, &WriteSupIndex};
    table[DAP_NEXT_DISK] = {family::partition_selection, nullptr, &WriteNextOnDisk};
    table[DAP_NEXT_ITER] = {family::partition_selection, nullptr, &WriteNextOnDisk};
    table[DAP_NEXT_FULL] = {family::partition_selection, nullptr, &WriteNextFull};
    table[DAP_NEXT_SORT] = {family::partition_selection, nullptr, &WriteNextFull};
    table[DAP_HOLDER] = {family::partition_selection, &ReadHolder, &WriteHolder};
    table[DAP_FIND_DIR] = {family::partition_selection, nullptr, &WriteFindDir};
}

}  // namespace DaApi
