// Partition attributes: values of the current partition, its volume handler
// and its file system, which need a current partition (error 7). The
// stand-in reports what the mount table tells (a mounted volume with a file
// system, its letter) and keeps what is written; the file-system figures it
// does not know read 0.
#include "da_api/property_context.h"
#include "da_api/property_table.h"

namespace DaApi {

namespace {

// A value every mounted partition of the stand-in has.
template <da_value Value>
da_value ReadMounted() {
    return NeedPartition().has_value() ? Value : 0;
}

da_value ReadLetter() {
    const auto partition = NeedPartition();
    return partition.has_value() ? static_cast<unsigned char>(partition->letter) : 0;
}

da_value WriteLetter(da_value value) {
    if (NeedPartition().has_value()) {
        const char letter = value <= 0x7F ? static_cast<char>(value) : 0;
        diskkit::Model().SetPartitionLetter(Context().partition, letter);
    }
    return 0;
}

da_value ReadNumber() {
    const auto partition = NeedPartition();
    if (!partition.has_value())
        return 0;
    const auto disk = diskkit::Model().GetDisk(partition->disk);
    for (std::size_t i = 0; disk.has_value() && i < disk->partitions.size(); ++i) {
        if (disk->partitions[i] == partition->id)
            return i + 1;
    }
    return 0;
}

da_value ReadFsErrorText() {
    static const char16_t kNoError[] = u"No error";
    return NeedPartition().has_value() ? reinterpret_cast<std::uintptr_t>(kNoError) : 0;
}

// The checks find nothing; fast_check and flush_cache have nothing to redo.
da_value WriteNeedingPartition(da_value) {
    NeedPartition();
    return 0;
}

// 1 locks with the kit's lock kind 1, above 1 with kind 8, 0 unlocks; the
// stand-in takes no lock and succeeds.
da_value WriteLock(da_value value) {
    if (!NeedPartition().has_value())
        return 0;
    WriteAttribute(object_kind::partition, DAP_LOCK, value == 0 ? 0 : value == 1 ? 1 : 8);
    return 1;
}

// A directory's location flags: the stand-in's volumes are plain local ones.
da_value WriteVolUnsupPs(da_value) {
    return 0;
}

}  // namespace

void AddPartitionProperties(property_table& table) {
    const family group = family::partition;
    AddAttributes<object_kind::partition, true, DAP_ACTIVE, DAP_FLAG, DAP_HIDDEN, DAP_LABEL,
                  DAP_TYPE, DAP_USER_DATA, DAP_VOL_SYSTEM_RESTORE, DAP_INDEX, DAP_BACKUP_PART,
                  DAP_RESTORED, DAP_MOUNT_LETTER>(table, group);
    table[DAP_LETTER] = {group, &ReadLetter, &WriteLetter};
    table[DAP_LOCK] = {group, &ReadAttributeOf<object_kind::partition, DAP_LOCK>, &WriteLock};
    for (const da_property property : {DAP_CHECK, DAP_FAST_CHECK, DAP_FLUSH_CACHE})
        table[property] = {group, nullptr, &WriteNeedingPartition};
    table[DAP_VOL_UNSUP_PS] = {group, nullptr, &WriteVolUnsupPs};

    // Read only.
    AddAttributes<object_kind::partition, false, DAP_PATH, DAP_ADV_BOOT, DAP_DEVS_BLK,
                  DAP_DEVS_CHAR, DAP_DIRS, DAP_EXT_PART_START, DAP_FAT, DAP_FAT_TYPE, DAP_FIFOS,
                  DAP_FILES, DAP_FS_ERROR, DAP_FS_SIZE, DAP_FS_WARNINGS, DAP_INODE, DAP_INODES,
                  DAP_INODES_FREE, DAP_JOURNAL, DAP_LDM_VOL_GUID, DAP_LETTER_FLAGS, DAP_LINKS_HARD,
                  DAP_LINKS_SYM, DAP_OS_UNLOCKED, DAP_ROOT_USED, DAP_SAFE_SHRINK_SIZE, DAP_SERNUM,
                  DAP_SOCKETS, DAP_STRUCT_ERRS, DAP_UNUSABLE_FS, DAP_USEFUL, kDaPropertyUsefulHigh,
                  kDaPropertyCanSnapshot, kDaPropertyWriteCounterHigh>(table, group);
    Range<DAP_BLOCKS, DAP_BLOCKS_FREE_DYN>::AddAttributes<object_kind::partition, false>(table,
                                                                                         group);
    Range<DAP_IS_CREATABLE, DAP_IS_VOLUME>::AddAttributes<object_kind::partition, false>(table,
                                                                                         group);
    Range<DAP_OPT_EXT2_LARGE_FILE, DAP_OPT_EXT2_RESIZE_INODE>::AddAttributes<object_kind::partition,
                                                                             false>(table, group);
    Range<DAP_VOL_DEVNAME, DAP_VOL_WRITE_COUNTER>::AddAttributes<object_kind::partition, false>(
        table, group);
    table[DAP_CAN_MOUNT].read = &ReadMounted<1>;
    table[DAP_IS_PARTITION].read = &ReadMounted<1>;
    table[DAP_IS_VOLUME].read = &ReadMounted<1>;
    table[DAP_IS_TYPE_PRESENT].read = &ReadMounted<1>;
    table[DAP_NUMBER] = {group, &ReadNumber, nullptr};
    table[DAP_FS_ERROR_TEXT] = {group, &ReadFsErrorText, nullptr};
}

}  // namespace DaApi
