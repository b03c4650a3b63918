/*
 * Makes holders for the computers, disks and partitions of the disk model and lets browsing move
 * to them. The factories look the id up first and answer null when the model has none, so an
 * object starts with an id that was known. From then on it keeps just the id: MakeCurrent writes
 * it to the property interface, and a number or letter is looked up again at each call.
 */
#include "processor/diskadm/disk_objects.h"

#include "da_api/da_property.h"
#include "platform/diskkit/kit_model.h"

namespace DaProcessor {

namespace {

class ComputerObject final : public virtual Computer {
    PROCESSOR_IMPLEMENTS(Computer)

  public:
    explicit ComputerObject(std::uint32_t id) : id_(id) {}

    bool MakeCurrent() override {
        // The lock covers both the write and the read-back, so another user of the lock cannot
        // select a different computer in between. The read-back is the test: an id that did not
        // take leaves another value there.
        const PropertyLock sequence;
        DaSetProperty(DAP_COMPUTER, id_);
        return DaGetProperty(DAP_COMPUTER) == id_;
    }
    std::uint32_t GetId() const override { return id_; }

  private:
    const std::uint32_t id_;
};

class DiskObject final : public virtual Disk {
    PROCESSOR_IMPLEMENTS(Disk)

  public:
    explicit DiskObject(std::uint32_t id) : id_(id) {}

    bool MakeCurrent() override {
        const PropertyLock sequence;
        DaSetProperty(DAP_CUR_DISK, id_);
        return DaGetProperty(DAP_CUR_DISK) == id_;
    }
    std::uint32_t GetId() const override { return id_; }
    std::uint32_t GetNumber() const override {
        const auto disk = diskkit::Model().GetDisk(id_);
        // 0 cannot be mistaken for a disk, since shown numbers start at 1.
        return disk.has_value() ? disk->number : 0;
    }

  private:
    const std::uint32_t id_;
};

class PartitionObject final : public virtual Partition {
    PROCESSOR_IMPLEMENTS(Partition)

  public:
    explicit PartitionObject(std::uint32_t id) : id_(id) {}

    bool MakeCurrent() override {
        const PropertyLock sequence;
        DaSetProperty(DAP_ID, id_);
        return DaGetProperty(DAP_ID) == id_;
    }
    std::uint32_t GetId() const override { return id_; }
    char GetLetter() const override {
        const auto partition = diskkit::Model().GetPartition(id_);
        return partition.has_value() ? partition->letter : 0;
    }

  private:
    const std::uint32_t id_;
};

}  // namespace

Processor::ResultRef<Holder> CreateComputerHolder(std::uint32_t computer) {
    if (!diskkit::Model().GetComputer(computer).has_value())
        return nullptr;
    return Processor::ResultRef<Holder>(new ComputerObject(computer));
}

Processor::ResultRef<Holder> CreateDiskHolder(std::uint32_t disk) {
    if (!diskkit::Model().GetDisk(disk).has_value())
        return nullptr;
    return Processor::ResultRef<Holder>(new DiskObject(disk));
}

Processor::ResultRef<Holder> CreatePartitionHolder(std::uint32_t partition) {
    if (!diskkit::Model().GetPartition(partition).has_value())
        return nullptr;
    return Processor::ResultRef<Holder>(new PartitionObject(partition));
}

Processor::ResultRef<Holder> CreateArchive(std::uint32_t computer, std::uint32_t point) {
    const auto info = diskkit::Model().GetComputer(computer);
    // An ordinary computer also answers null, even if one of its disks has this point.
    if (!info.has_value() || !info->archive)
        return nullptr;
    // The first disk with a matching point wins; a disk id the model no longer knows is skipped.
    for (const std::uint32_t disk : info->disks) {
        const auto d = diskkit::Model().GetDisk(disk);
        if (d.has_value() && d->point == point)
            return CreateDiskHolder(disk);
    }
    return nullptr;
}

}  // namespace DaProcessor
