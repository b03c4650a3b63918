// Selecting disks and partitions: by id, by the kit's record (`holder`) and
// by a directory of the file layer (`find_dir`).
#include "da_api/property_context.h"
#include "da_api/property_table.h"
#include "file/dir.h"
#include "file/ioctl_requests.h"

namespace DaApi {

namespace {

da_value ReadCurDisk() {
    const std::uint32_t disk = Context().disk;
    if (disk == 0)
        SetThreadError(DA_ERROR_NO_DISK);
    return disk;
}

da_value WriteCurDisk(da_value value) {
    SelectDisk(value <= 0xFFFFFFFF ? static_cast<std::uint32_t>(value) : 0);
    if (value != 0 && Context().disk == 0)
        SetThreadError(DA_ERROR_NO_DISK);
    return 0;
}

da_value ReadId() {
    const std::uint32_t partition = Context().partition;
    if (partition == 0)
        SetThreadError(DA_ERROR_NO_PARTITION);
    return partition;
}

// 0 clears the partition; 1 names the partition of the partition operation
// being described, which the stand-in never has.
da_value WriteId(da_value value) {
    if (value == 1) {
        SelectPartition(0);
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
    get_system_path_ioctl request;
    dir->IOCTL(request);
    if (dir->Bad()) {
        (void)dir->GetError();  // our request's failure, not the caller's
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

}  // namespace

void AddSelectionProperties(property_table& table) {
    table[DAP_CUR_DISK] = {family::disk_selection, &ReadCurDisk, &WriteCurDisk};
    table[DAP_ID] = {family::partition_selection, &ReadId, &WriteId};
    table[DAP_HOLDER] = {family::partition_selection, &ReadHolder, &WriteHolder};
    table[DAP_FIND_DIR] = {family::partition_selection, nullptr, &WriteFindDir};
}

}  // namespace DaApi
