// The engine's handle on one archive: where it lives, its password and the
// credentials of its location, opening it for reading or writing, and the
// point in time a restore reads.
//
// Why one class: the backup and the restore are archives themselves (an
// archive operation derives from this), so whoever drives an operation
// selects, opens and closes its archive through the same object. The
// archive's bytes are reached through its stream (stream.h), which it owns.
//
// Passwords and credentials are secrets: they are never logged, never put
// into an event or a summary, and their storage is wiped when they are
// replaced or the archive goes. The printable (encoded) forms exist for
// callers that store settings in that form; they are a reversible scramble,
// not protection.
//
// An archive is used by one thread at a time, the operation's or the
// lister's; only an operation's Cancel comes from another thread, and the
// operations meet it under Lock(). The property interface that opening an
// image archive uses is process-wide: every sequence that changes the
// current computer runs inside a CurrentSection.
#pragma once

#include <cstdint>
#include <memory>

#include "common/error.h"
#include "common/mutex.h"
#include "processor/backup/file_imager.h"
#include "processor/backup/imager.h"
#include "processor/backup/pits_browser.h"
#include "processor/backup/stream.h"
#include "processor/utils/iterator.h"

struct ComputerIdentifier;
class rio_dir;

namespace DaProcessor {

class BackupPlace;

// Chooses the iterator over an archive's points: a file archive's reader
// lists its own, an opened image archive is walked through the engine's
// point properties.
class PitsBrowser : public Processor::Browser {
  public:
    std::unique_ptr<Processor::Browser::Iterator> _CreateIterator(
        const Processor::Interface* object) override;
};

class ImageArchiveImpl;

// Walks the points of one archive; the caller keeps the archive alive while
// it walks.
class ArchivePitsIterator final : public Processor::InterfaceIterator {
  public:
    explicit ArchivePitsIterator(ImageArchiveImpl* archive);
    void prev() override;
    void next() override;
    bool valid() const override;
    Processor::ResultRef<Processor::Interface> Current() const override;
    // The current point; empty when the walk has ended.
    Processor::AutoRef<ArchivePit> Pit() const;

  private:
    ImageArchiveImpl* archive_;
    std::unique_ptr<Processor::Browser::Iterator> points_;
    mutable Processor::AutoRef<ArchivePit> current_;
};

class ImageArchiveImpl : public virtual ImageArchive {
    PROCESSOR_IMPLEMENTS(ImageArchive)

  public:
    // computer: the machine whose files hold the archive; null is this one.
    // The stand-in kit has no identity records to copy, so the caller keeps
    // a non-null identifier alive as long as the archive.
    explicit ImageArchiveImpl(const ComputerIdentifier* computer = nullptr);
    ~ImageArchiveImpl() override;
    ImageArchiveImpl(const ImageArchiveImpl&) = delete;
    ImageArchiveImpl& operator=(const ImageArchiveImpl&) = delete;

    // Selecting the location; each first forgets the old one.
    // The archive file `name` (a path) inside directory; a null directory
    // is the machine's tree. False when the file's folder cannot be opened.
    virtual bool SelectArchive(const Processor::String& name, rio_dir* directory);
    // The kit's media locations (service partition, places, recorders,
    // storage servers): this system's kit has none, so nothing is selected.
    virtual bool SelectArchiveHidden();
    virtual bool SelectArchive(BackupPlace* place, bool flag);
    virtual bool SelectArchive(const RecorderInfo* info, const Processor::String& name);
    // Message 1009 when there are no recorders, 1010 when none has the id.
    virtual bool SelectArchiveDevice(const Processor::String& id);
    bool _FillRecorderList(RecorderList& list) override;
    virtual void ClearArchive() { _CloseArchive(); }
    void _CloseArchive() override;

    // Credentials. The setters wipe what they replace.
    virtual void SetPassword(const Processor::String& password);
    virtual bool SetNetUsername(const Processor::String& user);
    virtual bool SetNetPassword(const Processor::String& password);
    // False when no password is set.
    virtual bool GetPassword(Processor::String& out) const;
    // The stored value, else the stream's; false when neither has one.
    virtual bool GetNetUsername(Processor::String& out) const;
    virtual bool GetNetPassword(Processor::String& out) const;
    virtual bool SetEncodedPassword(const Processor::String& text);
    virtual bool SetEncodedNetUsername(const Processor::String& text);
    virtual bool SetEncodedNetPassword(const Processor::String& text);
    virtual bool GetEncodedPassword(Processor::String& out) const;
    virtual bool GetEncodedNetUsername(Processor::String& out) const;
    virtual bool GetEncodedNetPassword(Processor::String& out) const;
    // Hands password to a reader or builder: empty as (null, 0), anything
    // else as the low byte of each UTF-16 unit. The target's answer.
    bool _SetPassword(PasswordProtected* target, const Processor::String& password) const;
    // Whether password fits the open reader or builder.
    virtual bool CheckPassword(const Processor::String& password);
    // Whether the open reader or builder refuses the empty password; it is
    // left with the archive's own password.
    virtual bool IsEncrypted();
    PasswordProtected* _GetPasswordProtected() const;

    // Opening and closing.
    open_result OpenRead() override;
    open_result OpenWrite() override;
    open_result GetOpenState() const override;
    void Close() override;
    virtual bool NetLogon();
    Common::Error GetLastFileError() const { return last_file_error_; }
    std::uint32_t GetDuration() const override { return 1000; }

    // Points in time. A file archive that lacks the GUID selects its
    // newest point (index 0).
    virtual bool SelectPitUID(const PitGuid& guid);
    const PitGuid& GetPitUID() const { return pit_guid_; }
    std::uint64_t GetPitTime() const { return pit_time_; }
    bool IsPitValid() const { return !pit_guid_.IsNull(); }
    virtual unsigned GetPit();
    // A new walk over the points (owned by the caller); needs a selection.
    std::unique_ptr<ArchivePitsIterator> GetPitsIterator();
    // At least two points.
    virtual bool HasPits();
    virtual bool IsEmpty();
    // The archive computer of an opened image archive, with the point's
    // index in pit; without one, an internal-error message and 0.
    unsigned GetComputer(unsigned& pit) const;
    const ComputerIdentifier* GetComputer() const { return computer_; }
    void _ValidateArchiveComputer();
    bool _RefreshArchivePit();

    // Location queries: false (or empty) without a stream.
    bool IsArchiveInOSFile() const { return stream_ && stream_->IsOSFiles(); }
    bool IsArchiveOnUnknownDrive() const { return stream_ && stream_->IsUnknown(); }
    bool IsArchiveOnFixedDrive() const { return stream_ && stream_->IsFixed(); }
    bool IsArchiveOnRemovable() const { return stream_ && stream_->IsRemovable(); }
    bool IsArchiveOnNetwork() const { return stream_ && stream_->IsNetwork(); }
    bool IsArchiveOnDevice() const { return stream_ && stream_->IsDevice(); }
    bool IsArchiveOnTape() const { return stream_ && stream_->IsTape(); }
    bool IsArchiveOnCDRecorder() const { return stream_ && stream_->IsCDRecorder(); }
    bool IsArchiveOnHidden() const { return stream_ && stream_->IsHidden(); }
    bool IsArchiveOnStorserv() const { return stream_ && stream_->IsStorserv(); }
    bool IsArchiveOnPlace() const { return IsArchiveOnHidden(); }
    bool GetArchivePath(Processor::String& out) const { return stream_ && stream_->GetPath(out); }
    bool _GetArchiveDisplayName(Processor::String& out) const override {
        return GetArchivePath(out);
    }
    bool GetArchiveFileName(Processor::String& out) const {
        return stream_ && stream_->GetName(out);
    }
    // This system's locations carry no device record.
    bool GetArchiveDeviceInfo(RecorderInfo* info) const;

    // Settings the backup and the restore keep here.
    IncrementType GetStoredIncrementType() const { return increment_type_; }
    void StoreIncrementType(IncrementType type) { increment_type_ = type; }
    void SetSplitSize(long long size) { split_size_ = size; }
    long long GetSplitSize() const { return split_size_; }
    bool GetProcessSecurity() const { return process_security_; }
    const Processor::String& GetSelectedName() const { return selected_name_; }

    ImageStream* _GetArchive() const { return stream_.get(); }
    // The lock the operations take around their file processes.
    Common::Mutex& Lock() const { return lock_; }

    // What every archive answers for the settings no location here uses.
    static constexpr long long kNoSplit = 0x7FFFFFFFFFFFFFFFLL;

  protected:
    // For tests and locations made elsewhere: the stream becomes this one.
    void _SetStream(std::unique_ptr<ImageStream> stream, const Processor::String& name);
    // The operations keep the error of a failed run here too, for whoever
    // reports it after the run.
    void SetLastFileError(const Common::Error& error) { last_file_error_ = error; }

  private:
    Processor::String password_;
    Processor::String net_user_;
    Processor::String net_password_;
    unsigned computer_handle_ = 0;
    unsigned pit_index_ = 0;
    bool process_security_ = true;
    std::unique_ptr<ImageStream> stream_;
    std::unique_ptr<PitsBrowser> browser_;
    const ComputerIdentifier* computer_;
    Processor::String selected_name_;
    IncrementType increment_type_ = INCREMENT_FULL;
    long long split_size_ = kNoSplit;
    Common::Error last_file_error_;
    std::uint64_t pit_time_ = 0;
    PitGuid pit_guid_;
    mutable Common::Mutex lock_;
};

}  // namespace DaProcessor
