// An archive as the engine handles it, and the operations that work on one.
//
// An archive operation (a backup, a restore) is at once an operation of the
// operations framework and an archive: the caller selects and opens the
// archive through the same object that it prepares and runs. The operations
// of these interfaces come with the archive code.
#pragma once

#include "processor/diskadm/da_operation.h"
#include "processor/utils/browser.h"

namespace DaProcessor {

class ImageArchive : public virtual Processor::Interface {
    PROCESSOR_INTERFACE(ImageArchive, IfaceId::ImageArchive)
};

class ArchiveOperation : public virtual Operation, public virtual ImageArchive {
    PROCESSOR_INTERFACE(ArchiveOperation, IfaceId::ArchiveOperation, Operation, ImageArchive)
};

// The query of the backup and the restore operation, which derive virtually
// from their implementation class Impl: their own id first. The engine-batch
// companion (Processor::BatchDummyInterface) is answered only while the
// operation runs through the disk kit's batch, never when it works on a file
// archive (Self::IsFileOperation()), whatever Impl would say. Every other id
// is answered as Impl answers it.
template <class Self, class Impl>
QueryResult QueryArchiveOperation(const Self* self, Processor::iface_id id) {
    if (id == Self::kInterfaceId)
        return Processor::query_cast<Self>(self);
    if (id == Processor::IfaceId::BatchDummyInterface) {
        if (self->IsFileOperation())
            return QueryResult::Null;
        return Processor::query_cast<Processor::BatchDummyInterface>(self);
    }
    return Processor::QueryBase<Impl>(self, id);
}

}  // namespace DaProcessor

// Declares the id, the metaclass and the query above for the backup or the
// restore operation class Name.
#define PROCESSOR_ARCHIVE_OPERATION(Name, Id, Impl)                            \
    PROCESSOR_INTERFACE_CLASS(Name, Id)                                        \
    ::QueryResult _QueryInterface(::Processor::iface_id id) const override {   \
        return ::DaProcessor::QueryArchiveOperation<Name, Impl>(this, id);     \
    }
