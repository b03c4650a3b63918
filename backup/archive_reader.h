// An archive stored as one file or as volume files (backup/volume_format.h),
// read as one seekable file of its payload stream.
//
// Opening (InitArchive) finds the volume set: the file under the given name,
// the last volume (the highest one that carries a trailer) and its size
// table. Afterwards volume files open when a read needs them and stay open;
// a read that spans volumes takes what the open ones hold first (up to 32
// volumes ahead), then opens the missing ones in order, closing every open
// volume and asking the callback whenever one cannot be found, so that
// removable media are asked for only when needed.
//
// Requests answered: PRLD (open the volumes of a region in advance), GVBN (the
// payload range that the open volumes around the position cover: read-ahead
// stays inside it), GVCN (number of volumes), DMNT (close all volumes), GFTM
// (modification time of the plain-named last volume of the older layout, and
// magic << 32 | archive id). The reader's error is sticky; every read gives 0
// bytes after a failure until the caller takes the error.
//
// Everything read from the volumes is checked before use: headers, the
// trailer, and the size table (every prefix sum within INT64_MAX); violations
// are FILE_CORRUPTED.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "backup/archive_name.h"
#include "backup/archive_parameters.h"
#include "backup/volume_format.h"
#include "file/dir.h"
#include "file/file.h"

namespace backupmedia {

class MultiFileArchiveReader : public ri_file, public ArchiveNameGenerator {
  public:
    // Owns dir and callback (may be null).
    MultiFileArchiveReader(ri_dir* dir, const file_char_t* name,
                           std::unique_ptr<MultiFileArchiveCallBack> callback);
    ~MultiFileArchiveReader() override;

    using i_file::Read;
    void Read(void* buffer, unsigned size, unsigned& got) override;
    // Finds the volume set; the error tells the outcome. Must succeed before
    // any other use.
    virtual void InitArchive();
    file_off_t Size() override;
    // None of the seeks checks its argument; a read outside the payload gives
    // 0 bytes.
    file_off_t Seek(file_off_t position) override;
    file_off_t SeekRel(file_off_t offset) override;
    file_off_t SeekEnd(file_off_t offset) override;
    void IOCTL(ioctl_argument& request) override;

    // Closes every open volume file; they reopen on demand.
    void CloseVolumes();

    // What the appender continues.
    std::uint32_t Magic() const { return magic_; }
    std::uint32_t ArchiveId() const { return archive_id_; }
    std::uint32_t VolumeCount() const { return volume_count_; }
    // Payload position where volume index i begins; i == VolumeCount(): the total.
    std::uint64_t VolumeStart(std::uint32_t index) const { return offsets_[index]; }

  protected:
    // One volume file by name in the directory; the reader's error tells why not.
    virtual ri_file* OpenVolumeFile(const file_char_t* name);

  private:
    // Opens volume index (number index + 1) and checks its header.
    void OpenVolume(std::uint32_t index);
    // Opens the volume and checks it for a trailer: its payload area, or 0
    // with the error set.
    std::int64_t CheckLastVolume(std::uint32_t index);
    // The index of the volume that holds a payload position below the total.
    std::uint32_t FindVolume(std::uint64_t position) const;
    // Reads size bytes of an open volume at a payload position.
    unsigned DoRead(unsigned char* buffer, std::uint32_t index, std::uint64_t position,
                    unsigned size);
    bool IsOpen(std::uint32_t index) const { return volumes_.count(index) != 0; }
    // Reads a header from a file just opened: false with the error set when
    // fewer than 12 bytes came.
    bool ReadHeader(ri_file& file, BackupVolumeHeader& header);
    // The numbered layout: the volume set around the volume opened first.
    void FindNumberedSet(std::uint32_t index, bool plain_name_used, std::int64_t& area);
    // The older layout: its plain-named last volume.
    void FindLastNamedSet(std::uint32_t index, std::int64_t& area);
    // Reads the size table of the last volume into the start positions.
    void ReadSizeTable(std::int64_t area);

    std::unique_ptr<ri_dir> dir_;
    std::uint32_t archive_id_ = 0;
    std::int64_t position_ = 0;
    std::uint64_t last_read_end_ = 0;
    std::uint32_t volume_count_ = 0;
    // Start of each volume in the payload stream, then the total.
    std::vector<std::uint64_t> offsets_;
    std::map<std::uint32_t, std::unique_ptr<ri_file>> volumes_;
    std::unique_ptr<MultiFileArchiveCallBack> callback_;
    std::int64_t file_time_ = 0;
    std::uint32_t magic_ = 0;
};

}  // namespace backupmedia

// The archive `name` (below dir, which is borrowed) read as one file, or null
// with error set. Owns callback in every case.
std::unique_ptr<ri_file> OpenMultiFileArchive(ri_dir* dir, const file_char_t* name,
                                              std::unique_ptr<MultiFileArchiveCallBack> callback,
                                              Common::Error& error);
