// The archive location made of a file name inside a directory: a local
// folder, or the proxy directory of the node file channel (a network drive,
// 132, for the speed limits and the no-cache path). The container backup
// uses no other location.
#pragma once

#include <cstdint>
#include <memory>

#include "processor/backup/stream.h"

namespace DaProcessor {

class ArchiveFile : public ImageStream {
  public:
    // Takes the directory over.
    ArchiveFile(ImageArchive* owner, std::unique_ptr<rio_dir> directory,
                const Processor::String& name);
    ~ArchiveFile() override;

    // Sends the credentials (SPWD) to network (132) and unknown (137)
    // drives only; unsupported (0x4000E) and already-there (0x40013)
    // answers count as logged on.
    bool Logon(const Processor::String& user, const Processor::String& password) override;
    // The directory's full path followed directly by the name.
    bool GetPath(Processor::String& path) const override;
    bool IsFixed() const override { return Drive() == FILE_TYPE_FIXED; }
    bool IsRemovable() const override {
        return Drive() == FILE_TYPE_FLOPPY || Drive() == FILE_TYPE_REMOVABLE;
    }
    bool IsNetwork() const override { return Drive() == FILE_TYPE_REMOTE; }
    bool IsDevice() const override { return false; }
    bool IsTape() const override { return Drive() == FILE_TYPE_TAPE; }
    bool IsCDRecorder() const override {
        return Drive() == FILE_TYPE_CDROM || Drive() == FILE_TYPE_CDRW;
    }
    bool IsHidden() const override { return false; }
    bool IsUnknown() const override { return Drive() == FILE_TYPE_UNKNOWN_DEVICE; }
    bool IsOSFiles() const override { return true; }
    std::int64_t GetWriteSpeed() override;

  protected:
    ArchiveOutput _CreateWriter(bool& append, std::int64_t split, Common::Error& error) override;
    std::unique_ptr<ri_file> _CreateReader(const PitGuid& pit, Common::Error& error) override;
    using ImageStream::_CreateReader;

  private:
    file_type Drive() const;
    void _SetWriteSpeed();

    std::unique_ptr<rio_dir> directory_;
    std::int64_t write_speed_ = 0;
};

}  // namespace DaProcessor
