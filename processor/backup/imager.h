// An archive as the engine handles it, and the operations that work on one.
//
// An archive operation (a backup, a restore) is at once an operation of the
// operations framework and an archive: the caller selects and opens the
// archive through the same object that it prepares and runs.
//
// ImageArchive is what the archive's location, the volume layer's callbacks
// and the operations see of an archive: its write-speed settings, the answers
// it gives when a volume cannot be opened, read or written, and opening and
// closing. The settings live here, so every archive keeps them the same way;
// how an archive is selected and opened belongs to the class behind it.
//
// The volume layer asks the archive before it gives up on a volume (the
// Display*Message hooks): an answer of success means "try again" (or go on),
// a failure gives up with that error. The archive's own hooks hand the error
// back, declining every question, so no volume operation is ever retried or
// turned into another one behind the caller's back; a class that can really
// ask somebody overrides them.
#pragma once

#include <cstdint>

#include "backup/archive_parameters.h"
#include "common/error.h"
#include "platform/diskkit/recorder_info.h"
#include "processor/diskadm/da_operation.h"
#include "processor/utils/browser.h"
#include "processor/utils/string.h"

namespace DaProcessor {

class ImageArchive : public virtual Processor::Interface {
    PROCESSOR_INTERFACE(ImageArchive, IfaceId::ImageArchive)

  public:
    // What a backup adds. Not the archive layer's numbering (there 0 is
    // incremental and 2 full), nor that of a point's type.
    enum IncrementType : std::uint32_t {
        INCREMENT_FULL = 0,
        INCREMENT_INCREMENTAL = 1,
        INCREMENT_DIFFERENTIAL = 2,
    };

    // How a speed limit counts: a percentage, or (any other value) KiB per
    // second.
    enum SpeedLimitMode : std::uint32_t {
        SPEED_LIMIT_PERCENT = 0,
        SPEED_LIMIT_ABSOLUTE = 1,
    };

    // The outcome of OpenRead, OpenWrite and Open, and the state GetOpenState
    // reports.
    enum open_result : std::int32_t {
        OPEN_OK = 0,
        OPEN_BAD_PASSWORD = 1,   // the password was refused
        OPEN_NOT_SELECTED = 2,   // no archive selected
        OPEN_CREATE_FAILED = 3,  // no reader or builder; the last file error tells why
        OPEN_PIT_NOT_FOUND = 4,  // the selected point in time is not in the archive
        OPEN_LOGON_FAILED = 5,   // logon to the location failed
        OPEN_NOT_OPEN = 6,       // GetOpenState only
    };

    // What the archive holds, once it is known.
    enum ArchiveKind : std::uint32_t {
        KIND_FILE = 0,     // a file archive
        KIND_IMAGE = 1,    // a partition-image archive
        KIND_UNKNOWN = 2,  // not opened yet, and no backup has said
    };

    // Write-speed settings. A percentage limit above 99 means no limit.
    virtual void SetDiskSpeedLimitMode(SpeedLimitMode mode) { diskSpeedMode_ = mode; }
    virtual SpeedLimitMode GetDiskSpeedLimitMode() const { return diskSpeedMode_; }
    virtual void SetNetSpeedLimitMode(SpeedLimitMode mode) { netSpeedMode_ = mode; }
    virtual SpeedLimitMode GetNetSpeedLimitMode() const { return netSpeedMode_; }
    virtual std::uint32_t GetDiskSpeedLimit() const { return diskSpeedLimit_; }
    virtual void SetDiskSpeedLimit(std::uint32_t limit) { diskSpeedLimit_ = limit; }
    virtual std::uint32_t GetNetSpeedLimit() const { return netSpeedLimit_; }
    virtual void SetNetSpeedLimit(std::uint32_t limit) { netSpeedLimit_ = limit; }
    // When true, an archive on the network is written through the cache
    // rather than the directory's unbuffered files.
    virtual bool GetCacheNetworkWrite() const { return cacheNetworkWrite_; }
    virtual void SetCacheNetworkWrite(bool cache) { cacheNetworkWrite_ = cache; }
    virtual bool GetSilentMediaAllowed() const { return false; }

    // The volume layer's questions (see the top of this file). `volume` is
    // what the volume layer passes along; the default answers ignore it.
    virtual Common::Error DisplayOpenMessage(Common::Error error) { return error; }
    virtual Common::Error DisplayReadMessage(unsigned volume, Common::Error error) {
        (void)volume;
        return error;
    }
    virtual Common::Error DisplayWriteMessage(unsigned volume, Common::Error error) {
        (void)volume;
        return error;
    }

    virtual open_result OpenRead() = 0;
    virtual open_result OpenWrite() = 0;
    virtual open_result Open() { return OpenRead(); }
    virtual open_result GetOpenState() const = 0;
    // Drops the reader or builder; the selection stays.
    virtual void Close() = 0;
    // In the operations framework's unit.
    virtual std::uint32_t GetDuration() const { return 1000; }
    // The location as the user knows it; false when nothing is selected.
    virtual bool _GetArchiveDisplayName(Processor::String& out) const = 0;
    // Appends the recording devices an archive could be selected on; true
    // when the list is not empty.
    virtual bool _FillRecorderList(RecorderList& list) = 0;
    // Forgets the selected location with its reader or builder.
    virtual void _CloseArchive() = 0;

    ArchiveKind GetArchiveKind() const { return kind_; }
    bool IsFileArchive() const { return kind_ == KIND_FILE; }
    bool IsImageArchive() const { return kind_ == KIND_IMAGE; }

  protected:
    // Set when the archive is opened, or when a backup says what it writes.
    void SetArchiveKind(ArchiveKind kind) { kind_ = kind; }

  private:
    ArchiveKind kind_ = KIND_UNKNOWN;
    SpeedLimitMode netSpeedMode_ = SPEED_LIMIT_PERCENT;
    SpeedLimitMode diskSpeedMode_ = SPEED_LIMIT_PERCENT;
    std::uint32_t netSpeedLimit_ = 100;
    std::uint32_t diskSpeedLimit_ = 100;
    bool cacheNetworkWrite_ = false;
};

// The volume layer's callback, reporting to an archive. The archive outlives
// it: the volume layer that owns the callback belongs to the archive's
// location.
class ArchiveCallBack : public MultiFileArchiveCallBack {
  public:
    explicit ArchiveCallBack(ImageArchive* archive) : archive_(archive) {}

  protected:
    ImageArchive* archive_;
};

// Questions about reading a volume go to the archive's DisplayReadMessage.
class BackupReadCallback : public ArchiveCallBack {
  public:
    using ArchiveCallBack::ArchiveCallBack;
    Common::Error DisplayMessage(unsigned volume, Common::Error error) override {
        return archive_->DisplayReadMessage(volume, error);
    }
};

// Questions about writing a volume go to the archive's DisplayWriteMessage.
class BackupWriteCallback : public ArchiveCallBack {
  public:
    using ArchiveCallBack::ArchiveCallBack;
    Common::Error DisplayMessage(unsigned volume, Common::Error error) override {
        return archive_->DisplayWriteMessage(volume, error);
    }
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
#define PROCESSOR_ARCHIVE_OPERATION(Name, Id, Impl)                          \
    PROCESSOR_INTERFACE_CLASS(Name, Id)                                      \
    ::QueryResult _QueryInterface(::Processor::iface_id id) const override { \
        return ::DaProcessor::QueryArchiveOperation<Name, Impl>(this, id);   \
    }
