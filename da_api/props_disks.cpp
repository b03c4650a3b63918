// Disks: selecting them (by id, ordinal, BIOS or snapshot-driver number, and
// walking them) and their attributes, which need a current disk (error 3).
#include "da_api/property_context.h"
#include "da_api/property_table.h"

namespace DaApi {

namespace {

// The BIOS numbers of a computer's disks: 0x80 for its first disk, on.
constexpr std::uint32_t kFirstBiosNumber = 0x80;
constexpr std::uint32_t kSectorSize = 512;

da_value ReadCurDisk() {
    return NeedDisk().has_value() ? Context().disk : 0;
}

da_value WriteCurDisk(da_value value) {
    SelectDisk(value <= 0xFFFFFFFF ? static_cast<std::uint32_t>(value) : 0);
    if (value != 0 && Context().disk == 0)
        SetThreadError(DA_ERROR_NO_DISK);
    return 0;
}

// The current computer's disk whose ordinal (1-based) is `number`; error 19
// without a computer, 3 without such a disk.
void SelectByOrdinal(da_value number) {
    const auto computer = NeedComputer();
    if (!computer.has_value())
        return;
    const bool found = number >= 1 && number <= computer->disks.size();
    SelectDisk(found ? computer->disks[number - 1] : 0);
    if (!found)
        SetThreadError(DA_ERROR_NO_DISK);
}

da_value ReadOrdinal(std::uint32_t base) {
    const auto disk = NeedDisk();
    return disk.has_value() ? disk->number - 1 + base : 0;
}

// Without an earlier disk the walk starts at the first; past the last
// nothing is selected (the caller reads cur_disk 0).
da_value WriteDiskNext(da_value) {
    const auto computer = NeedComputer();
    if (!computer.has_value())
        return 0;
    const std::uint32_t current = Context().disk;
    bool past_current = current == 0;
    for (const std::uint32_t disk : computer->disks) {
        if (past_current) {
            SelectDisk(disk);
            return 0;
        }
        past_current = disk == current;
    }
    SelectDisk(0);
    return 0;
}

// The stand-in's computers have no easy-volume disk.
da_value ReadEasyVolDisk() {
    NeedDisk();
    return 0;
}

da_value WriteEasyVolDisk(da_value) {
    if (NeedComputer().has_value()) {
        SelectDisk(0);
        SetThreadError(DA_ERROR_NO_DISK);
    }
    return 0;
}

// No check is ever pending, and a check finds nothing.
da_value ReadDiskCheck() {
    return NeedDisk().has_value() ? 1 : 0;
}

da_value WriteDiskCheck(da_value) {
    NeedDisk();
    return 0;
}

// Locking succeeds and takes nothing; the disk reads locked afterwards.
da_value WriteDiskLock(da_value value) {
    if (!NeedDisk().has_value())
        return 0;
    WriteAttribute(object_kind::disk, DAP_DISK_LOCK, value != 0 ? 1 : 0);
    return 1;
}

da_value WriteDiskLockSkip(da_value) {
    return NeedDisk().has_value() ? 1 : 0;
}

// The stand-in knows no sectors of its partitions.
da_value WriteFindInterior(da_value) {
    if (NeedDisk().has_value()) {
        SelectPartition(0);
        SetThreadError(DA_ERROR_NO_PARTITION);
    }
    return 0;
}

da_value ReadDiskUnsup() {
    const auto disk = NeedDisk();
    return disk.has_value() ? disk->unsupported : 0;
}

da_value WriteDiskUnsup(da_value value) {
    if (NeedDisk().has_value())
        diskkit::Model().SetDiskUnsupported(Context().disk, static_cast<std::uint32_t>(value));
    return 0;
}

da_value ReadSectorSize() {
    const da_value written = ReadAttribute(object_kind::disk, DAP_SECTOR_SIZE);
    return ThreadError() != DA_ERROR_NONE ? 0 : written != 0 ? written : kSectorSize;
}

}  // namespace

void AddDiskProperties(property_table& table) {
    table[DAP_CUR_DISK] = {family::disk_selection, &ReadCurDisk, &WriteCurDisk};
    table[DAP_DISK_NUM] = {family::disk_selection, [] { return ReadOrdinal(1); },
                           [](da_value v) {
                               SelectByOrdinal(v);
                               return da_value{0};
                           }};
    table[DAP_DISK_BIOS_NUM] = {
        family::disk_selection, [] { return ReadOrdinal(kFirstBiosNumber); },
        [](da_value v) {
            SelectByOrdinal(v >= kFirstBiosNumber ? v - kFirstBiosNumber + 1 : 0);
            return da_value{0};
        }};
    // The snapshot driver numbers the disks as the computer orders them.
    table[DAP_DISK_FRZDRV_NUM] = {family::disk_selection, [] { return ReadOrdinal(0); },
                                  [](da_value v) {
                                      SelectByOrdinal(v + 1);
                                      return da_value{0};
                                  }};
    table[DAP_DISK_NEXT] = {family::disk_selection, nullptr, &WriteDiskNext};
    table[DAP_EASY_VOL_DISK] = {family::disk_selection, &ReadEasyVolDisk, &WriteEasyVolDisk};

    table[DAP_DISK_CHECK] = {family::disk, &ReadDiskCheck, &WriteDiskCheck};
    table[DAP_DISK_LOCK] = {family::disk, &ReadAttributeOf<object_kind::disk, DAP_DISK_LOCK>,
                            &WriteDiskLock};
    table[DAP_DISK_LOCK_SKIP] = {family::disk, nullptr, &WriteDiskLockSkip};
    table[DAP_FIND_INTERIOR] = {family::disk, nullptr, &WriteFindInterior};
    AddAttributes<object_kind::disk, true, DAP_DISK_DATA, DAP_LBA_FLAG, DAP_BACKUP_DISK,
                  DAP_DISK_BIOS_NUM_EMU, DAP_DISK_BIOS_NUM_EMU_ACTIVE, DAP_DISK_HAS_BIOS_NUM_EMU,
                  DAP_DISK_MIGRATED, DAP_LOCK_PART_STRUC, DAP_LINUX_IDE, DAP_MAX_CYL,
                  DAP_MAX_CYL_PTS, DAP_MAX_HEAD, DAP_MAX_SECT, DAP_SECTOR_SIZE>(table,
                                                                                family::disk);
    // The disk's hardware and interface values, 210 to 237 (216 its device
    // name), as the kit reports and sets them.
    Range<DAP_DISK_BIOS_EDD, DAP_DISK_UNSUP>::AddAttributes<object_kind::disk, true>(table,
                                                                                     family::disk);
    table[DAP_DISK_UNSUP] = {family::disk, &ReadDiskUnsup, &WriteDiskUnsup};
    table[DAP_SECTOR_SIZE].read = &ReadSectorSize;
    // The device name is read only.
    table[kDaPropertyDiskDevice].write = nullptr;
}

}  // namespace DaApi
