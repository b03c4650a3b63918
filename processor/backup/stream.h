// The location of an archive: where its volumes lie and the engine objects
// that read or write them.
//
// A stream turns an archive name at a place into a file-archive reader or
// builder (or, through the partition-image seam, an image reader or
// builder) over the volume layer's files, knows the kind of medium it lies
// on, logs on to it and works out its write-speed limit. It holds at most
// one reader kind or one builder kind at a time: CreateReader and
// CreateBuilder begin by destroying what it held.
//
// Questions go to the owning archive's hooks (DisplayOpenMessage,
// DisplayWriteMessage), which answer with an error: success means try again
// or go on. The archive's own hooks decline every question, so a missing
// base archive or a failing medium ends the attempt.
//
// The owner is held weakly: the stream keeps the archive alive only while
// one of its calls runs. A stream is used on the thread of the operation
// that owns its archive; the `cancel_flag` it raises after a failed append
// is that operation's (the property belongs to the calling thread, or to the
// operation's own flag bound to it), so it never stops another request.
#pragma once

#include <cstdint>
#include <memory>

#include "common/error.h"
#include "common/guid.h"
#include "file/dir.h"
#include "file/file.h"
#include "processor/backup/file_imager.h"
#include "processor/backup/image_seams.h"
#include "processor/backup/imager.h"
#include "processor/gc/weak_ref.h"
#include "processor/utils/string.h"

namespace DaProcessor {

class ImageStream {
  public:
    explicit ImageStream(ImageArchive* owner);
    ImageStream(const ImageStream&) = delete;
    ImageStream& operator=(const ImageStream&) = delete;
    virtual ~ImageStream();

    virtual bool Logon(const Processor::String& user, const Processor::String& password);
    virtual bool GetPath(Processor::String& path) const;
    virtual bool IsFixed() const = 0;
    virtual bool IsRemovable() const = 0;
    virtual bool IsNetwork() const = 0;
    virtual bool IsDevice() const = 0;
    virtual bool IsTape() const = 0;
    virtual bool IsCDRecorder() const = 0;
    virtual bool IsHidden() const = 0;
    virtual bool IsUnknown() const { return false; }
    virtual bool IsReference() const { return false; }
    virtual bool IsStorserv() const { return false; }
    virtual bool IsOSFiles() const { return false; }
    virtual bool CanProtected() const { return true; }
    virtual void RemoveFromBackup() {}
    // Empties the stream without deleting it, so the archive can be opened
    // again: deletes what it owns and forgets the writer.
    virtual void Close();
    virtual bool GetUsername(Processor::String& user) const;
    virtual bool GetPassword(Processor::String& password) const;
    // The volume layer's write speed (0 none, -1..-99 percent, bytes/s).
    virtual std::int64_t GetWriteSpeed();

    // Opens the archive for reading: a file-archive reader, or, for a file
    // that is not a file archive, an image reader. error is the archive's
    // last file error.
    bool CreateReader(const PitGuid& pit, Common::Error& error);
    // Opens the archive for writing a point of type (0 full, 1 incremental,
    // 2 differential); split is the volume size.
    bool CreateBuilder(unsigned type, std::int64_t split, Common::Error& error);
    // Changes the volume size of the current writer; false without one or
    // when the writer refuses.
    bool SetSplitOptions(std::int64_t split);
    // 1 a builder, else 0 a reader, else 2.
    int GetStatus() const;
    void Destroy();
    void DestroyBuilder();
    // Hand the image reader (builder) to the engine, which owns it from then on.
    BackupImageReader* CatchReader();
    BackupImageBuilder* CatchBuilder();

    void SetName(const Processor::String& name) { name_ = name; }
    bool GetName(Processor::String& name) const {
        name = name_;
        return !name_.isEmpty();
    }
    const Processor::String& _GetName() const { return name_; }
    Processor::AutoRef<ImageArchive> _GetOwner() const;

    BackupImageBuilder* GetBuilder() const { return image_builder_.get(); }
    BackupImageReader* GetReader() const { return image_reader_.get(); }
    FileBackupBuilder* GetFileBackupBuilder() const { return file_builder_.get(); }
    FileBackupReader* GetFileBackupReader() const { return file_reader_.get(); }
    bool IsCaught() const { return caught_; }

  protected:
    // The writer of the archive's volumes; append comes back false when the
    // location made a new archive instead. Empty output on failure.
    virtual ArchiveOutput _CreateWriter(bool& append, std::int64_t split,
                                        Common::Error& error) = 0;
    // An image builder over output (message 1002 on failure).
    virtual std::unique_ptr<BackupImageBuilder> _CreateBuilder(ArchiveOutput& output,
                                                               bool append);
    virtual std::unique_ptr<FileBackupBuilder> _CreateFileBackupBuilder(ArchiveOutput& output,
                                                                        unsigned type,
                                                                        Common::Error& error);
    // The archive as one readable file; null with a failure in error.
    virtual std::unique_ptr<ri_file> _CreateReader(const PitGuid& pit, Common::Error& error) = 0;
    // An image reader over file (message 1021 on failure).
    virtual std::unique_ptr<BackupImageReader> _CreateReader(std::unique_ptr<ri_file>& file);
    virtual std::unique_ptr<FileBackupReader> _CreateFileBackupReader(
        std::unique_ptr<ri_file>& file);

  private:
    Processor::WeakRef<ImageArchive> owner_;
    std::unique_ptr<BackupImageBuilder> image_builder_;
    std::unique_ptr<BackupImageReader> image_reader_;
    std::unique_ptr<FileBackupBuilder> file_builder_;
    std::unique_ptr<FileBackupReader> file_reader_;
    o_file* writer_ = nullptr;  // under the current builder, which owns it
    Processor::String name_;
    bool caught_ = false;
};

}  // namespace DaProcessor
