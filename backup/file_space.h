// Where the volume writer creates its volume files.
//
// The writer never creates volume files in a directory directly: it asks a
// file space to create, close, remove and rename them, and for the session,
// eject and format steps that removable media need. The file space also says
// how big a volume may get, in which units (sector size) and from which buffer
// alignment it must be written, and how much padding a medium needs.
//
// Every operation leaves its outcome in the file space's sticky error
// (file/file_object.h); the writer takes it with GetError after each call.
//
// FileSpaceWrapper is the file space over a writable directory: volume files
// are the directory's files behind the write limiters of
// backup/write_limiters.h; with a split size a volume ends once it reaches it,
// and the next one follows without a question.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backup/archive_parameters.h"
#include "backup/network_time.h"
#include "backup/volume_claim.h"
#include "backup/volume_format.h"
#include "file/dir.h"
#include "file/file.h"

namespace backupmedia {

class SizeLimitator;

class ExtendedFileSpace : public virtual file_object {
  public:
    virtual void OpenSession() {}
    virtual void CloseSession() {}
    virtual void Eject() = 0;
    // A new volume file that may take between minSize and maxSize bytes; null
    // with the error set.
    virtual o_file* Create(const file_char_t* name, file_off_t minSize, file_off_t maxSize) = 0;
    // Deletes the file; true when the next volume may follow on the same
    // medium without a question.
    virtual bool Close(o_file* file) = 0;
    virtual void Remove(const file_char_t* name) = 0;
    virtual void Rename(const file_char_t* from, const file_char_t* to) = 0;
    // The write granularity; a power of two.
    virtual unsigned GetSectorSize() const = 0;
    virtual unsigned GetBufferAlignment() const { return 1; }
    virtual bool NeedPadding() const { return false; }
    virtual unsigned PaddingSize() { return 0; }
    virtual unsigned PaddingSizeAtEOF(unsigned size) const { return 0; }
    virtual bool RenameBeforeClose() const { return false; }
    virtual bool RenameIsExpensive() const { return false; }
    // FILE_UNSUPPORTED.
    virtual void FormatDisk();
    // The largest volume the file space takes under that name; kNoLimit.
    virtual file_off_t MaxFileSize(const file_char_t* name, bool last) { return volume::kNoLimit; }
    // What stands under name (backup/volume_claim.h); FILE_UNSUPPORTED when
    // the file space cannot read its folder. A file space that can also
    // creates its volume files exclusively.
    [[nodiscard]] virtual Common::Error Probe(const file_char_t* name, volume_probe* out);
    // The names in the folder; FILE_UNSUPPORTED as for Probe.
    [[nodiscard]] virtual Common::Error ListNames(std::vector<std::u16string>* names);
};

class FileSpaceWrapper : public ExtendedFileSpace {
  public:
    explicit FileSpaceWrapper(o_dir* dir);
    ~FileSpaceWrapper() override;

    // Sends the directory DMNT and ignores the answer.
    void Eject() override;
    o_file* Create(const file_char_t* name, file_off_t minSize, file_off_t maxSize) override;
    // True when the volume ended at the split size.
    bool Close(o_file* file) override;
    void Remove(const file_char_t* name) override;
    void Rename(const file_char_t* from, const file_char_t* to) override;
    unsigned GetSectorSize() const override { return 1; }
    file_off_t MaxFileSize(const file_char_t* name, bool last) override;
    // SPLT sets split size and write speed; other requests go to the directory.
    void IOCTL(ioctl_argument& request) override;
    // Through the readable view, when one was given.
    [[nodiscard]] Common::Error Probe(const file_char_t* name, volume_probe* out) override;
    [[nodiscard]] Common::Error ListNames(std::vector<std::u16string>* names) override;

    // The same folder as the wrapper's directory, seen for reading (borrowed;
    // it lives as long as the directory): names are then checked before a
    // volume takes them and volume files are created exclusively.
    void SetReadableView(ri_dir* view) { readable_view_ = view; }

    // Rounded down to whole sectors.
    void SetSplitSize(std::int64_t size);
    void SetWriteSpeed(std::int64_t speed) { write_speed_ = speed; }
    // The clock of the speed limiters of files created from now on; tests use
    // their own. Not owned.
    void SetClock(LimiterClock& clock) { clock_ = &clock; }

  protected:
    virtual o_file* DoCreate(const file_char_t* name);
    // Bytes the volume may take on the medium; kNoLimit here. Clears the error.
    virtual file_off_t FreeSpace();

    o_dir& Dir() { return *dir_; }

  private:
    std::unique_ptr<o_dir> dir_;
    ri_dir* readable_view_ = nullptr;
    std::int64_t split_size_ = volume::kNoLimit;
    std::int64_t write_speed_ = 0;
    LimiterClock* clock_;
    // The outermost limiter of the file most recently created, for Close.
    SizeLimitator* created_ = nullptr;
};

// A wrapper over a directory whose free space (minus a reserve) limits volumes.
class FileSpaceWrapperWithReserve : public FileSpaceWrapper {
  public:
    static constexpr file_off_t kReserve = 0x80000;

    explicit FileSpaceWrapperWithReserve(rio_dir* dir);

  protected:
    // The directory's free space minus kReserve; FILE_DISK_FULL and 0 below it.
    file_off_t FreeSpace() override;

  private:
    rio_dir* readable_;  // the same object as the wrapper's directory
};

// Volume files created through the directory's unbuffered view ("NCDR"), in
// whole sectors of the view from buffers aligned to them.
template <class T>
class FileSpaceWrapperNoCache : public T {
  public:
    using Directory =
        std::conditional_t<std::is_same_v<T, FileSpaceWrapperWithReserve>, rio_dir, o_dir>;

    // A wrapper that owns dir, or null for a null dir. With noCache the
    // directory is asked for its unbuffered view; a directory without one gives
    // a plain T.
    static T* Create(Directory* dir, bool noCache);

    FileSpaceWrapperNoCache(Directory* dir, nocache_dir* view)
        : T(dir), view_(view), sector_(view->GetSectorSize()) {}

    unsigned GetSectorSize() const override { return sector_; }
    unsigned GetBufferAlignment() const override { return sector_; }

  protected:
    o_file* DoCreate(const file_char_t* name) override;

  private:
    nocache_dir* view_;  // the directory itself, seen through its view
    unsigned sector_;
};

// The file space of a new or continued archive over dir (owned; deleted when
// no file space results): unbuffered when parameters.NoCache and the directory
// offers it, with the parameters' split size and write speed.
ExtendedFileSpace* CreateFileSpaceWrapper(o_dir* dir, const MultiFileArchiveParameters& parameters);
// The same over a folder it can also read: with the names check and
// exclusive volume files.
ExtendedFileSpace* CreateFileSpaceWrapper(rio_dir* dir, const MultiFileArchiveParameters& parameters);
// The same over a directory whose free space minus 512 KiB limits volumes.
ExtendedFileSpace* CreateFileSpaceWrapperWithReserve(rio_dir* dir, long long splitSize);

}  // namespace backupmedia
