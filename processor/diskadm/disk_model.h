// The disk kit's objects as the engine sees them: the machine and its
// archives, disks, and the spaces on a disk, down to partitions and free
// space, and the places where archives can be kept.
//
// The disk kit implements these; the engine only asks its objects for them by
// id (a computer answers Holder, a partition DiskSpace and Holder). The
// stand-in's objects (processor/diskadm/disk_objects.h) stand for the
// computers, disks and partitions of its model, by their ids.
#pragma once

#include <cstdint>

#include "processor/utils/browser.h"

namespace DaProcessor {

class Holder : public virtual Processor::Interface {
    PROCESSOR_INTERFACE(Holder, IfaceId::Holder)

    // Makes this object the current one of its kind in the property
    // interface (computer, disk or partition), so that browsing lists its
    // children; false when the model no longer has it.
    virtual bool MakeCurrent() = 0;
    // The object's id in the disk model.
    virtual std::uint32_t GetId() const = 0;
    // The name summaries show for the object (appended to out); false when
    // the kit gives it none.
    virtual bool GetDisplayName(Processor::String& /*out*/) const { return false; }
};

class Computer : public virtual Holder {
    PROCESSOR_INTERFACE(Computer, IfaceId::Computer, Holder)
};

// The kit's archive computer (DaProcessor::Archive) has a header of its own,
// processor/diskadm/archive_computer.h: see there why.

class Disk : public virtual Holder {
    PROCESSOR_INTERFACE(Disk, IfaceId::Disk, Holder)

    // The number under which the disk is shown, from 1.
    virtual std::uint32_t GetNumber() const = 0;
};

class DiskSpace : public virtual Holder {
    PROCESSOR_INTERFACE(DiskSpace, IfaceId::DiskSpace, Holder)
};

class FreeSpace : public virtual DiskSpace {
    PROCESSOR_INTERFACE(FreeSpace, IfaceId::FreeSpace, DiskSpace)
};

class MBR : public virtual DiskSpace {
    PROCESSOR_INTERFACE(MBR, IfaceId::MBR, DiskSpace)
};

class Partition : public virtual DiskSpace {
    PROCESSOR_INTERFACE(Partition, IfaceId::Partition, DiskSpace)

    // The partition's drive letter as the kit reports it (any case), 0 for none.
    virtual char GetLetter() const = 0;
};

class Table : public virtual DiskSpace {
    PROCESSOR_INTERFACE(Table, IfaceId::Table, DiskSpace)
};

class UnknownDiskSpace : public virtual DiskSpace {
    PROCESSOR_INTERFACE(UnknownDiskSpace, IfaceId::UnknownDiskSpace, DiskSpace)
};

// A place where archives can be kept (a folder, a medium, a server), listed
// as an item of the kit's browser.
class BackupPlace : public Processor::BrowserItem {
    PROCESSOR_INTERFACE(BackupPlace, IfaceId::BackupPlace, Processor::BrowserItem)
};

}  // namespace DaProcessor
