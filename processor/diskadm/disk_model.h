// The disk kit's objects as the engine sees them: the machine and its
// archives, disks, and the spaces on a disk, down to partitions and free
// space, and the places where archives can be kept.
//
// The disk kit implements these; the engine only asks its objects for them by
// id (a computer answers Holder, a partition DiskSpace and Holder). The
// operations come with the framework's stand-in for the kit.
#pragma once

#include "processor/utils/browser.h"

namespace DaProcessor {

class Holder : public virtual Processor::Interface {
    PROCESSOR_INTERFACE(Holder, IfaceId::Holder)
};

class Computer : public virtual Holder {
    PROCESSOR_INTERFACE(Computer, IfaceId::Computer, Holder)
};

// An archive that the kit has opened as a computer of its own.
class Archive : public virtual Computer {
    PROCESSOR_INTERFACE(Archive, IfaceId::Archive, Computer)
};

class Disk : public virtual Holder {
    PROCESSOR_INTERFACE(Disk, IfaceId::Disk, Holder)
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
