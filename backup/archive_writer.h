// The output file of a new or continued archive: the archive format writes
// its byte stream here, and the writer stores it as volumes
// (backup/volume_format.h) in a file space (backup/file_space.h).
//
// Bytes gather in the write cache (backup/archive_cache.h) and reach volume
// files only in whole sectors of the file space, in pieces of at most 4 MiB,
// from buffers aligned as the file space asks; every volume starts with its
// header. A new volume starts when bytes must leave the cache and none is
// open: unless the medium is known to be ready, the file space ejects it and
// the callback is asked for the next one (success: go on; FILE_FORMAT_MEDIUM:
// format first; another error: stop with it). A volume ends when the medium
// takes no more (a short write) or at the file space's size limit.
//
// Flush ends the archive: the rest of the stream, zero padding to a whole
// sector and the trailer go into the last volume; when they do not fit, the
// volume is closed as a normal one and one more volume takes the rest. A
// single volume is created under the name with index 1 and renamed to the
// plain name once complete; several volumes keep their numbered names.
// Creating an archive under an existing name replaces that archive: its
// volumes are removed when the first new volume is created. Only that
// archive's own volumes go (backup/volume_claim.h): where the file space can
// read its folder, a name held by anything else (an unrelated file, another
// archive's volume) stops the writer before it writes, and no volume file is
// written into or renamed over what it did not check. A writer destroyed
// without a successful Flush removes every volume it made.
//
// Requests: SWLK (a lock held around each volume write), SPLT (silent media,
// split size, write speed), WPAD (fill the current volume's padding with zero
// bytes, answered with how many reached it), GSYP (the file space, else the
// cache's folder); others go to the file space.
//
// Bad input from the file space (a volume that takes too little, a size limit
// below what the last volume needs) ends the write with an error.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backup/archive_cache.h"
#include "backup/archive_name.h"
#include "backup/archive_parameters.h"
#include "backup/file_space.h"
#include "backup/volume_format.h"
#include "common/mutex.h"
#include "file/dir.h"
#include "file/file.h"

namespace backupmedia {

class MultiFileArchiveReader;

class MultiFileArchiveWriter : public o_file, public ArchiveNameGenerator {
  public:
    // Owns file space and callback (may be null). silent: take the medium that
    // is present for the first volume.
    MultiFileArchiveWriter(std::unique_ptr<ExtendedFileSpace> filespace, const file_char_t* name,
                           std::unique_ptr<MultiFileArchiveCallBack> callback, bool silent);
    ~MultiFileArchiveWriter() override;

    using o_file::Write;
    void Write(const void* data, unsigned size, unsigned& written) override;
    void Flush() override;
    void IOCTL(ioctl_argument& request) override;

    // Continues the opened archive: its names, archive id and volume sizes;
    // its volumes are kept whatever happens. Before the first write. The
    // names after its last volume must be free or hold volumes of this
    // archive (an append that never finished); otherwise the writer fails.
    void SetReader(MultiFileArchiveReader* reader);
    // A new archive: the plain name and the numbered names up to the first
    // free number (every_number: all numbered names in the folder, for an
    // archive that may need any of them) must be free or hold volumes of one
    // archive, the one being replaced; otherwise the writer's error names
    // the first file in the way.
    void ClaimNames(bool every_number);

  private:
    // Writes whole sectors of the cache into the open volume, first starting
    // one when none is open. False: stop (the user refused, or a write failed
    // after bytes reached the volume). True: go on, even with an error, which
    // the caller shows with the next question.
    bool FlushCache(bool last, Common::Error error);
    bool StartVolume(bool last, const Common::Error& error);
    bool WriteVolume(bool last);
    // Puts trailer material (null data: zero bytes) at the end of the stream.
    bool WriteExtra(const void* data, std::uint64_t size, const Common::Error& error,
                    bool& flushed);
    // One attempt of Flush: false when it has to stop, done when finished.
    bool FlushAttempt(bool& done);
    std::uint32_t CacheFree() const;
    // Renames the single volume from index 1 to the plain name; the volume
    // keeps its numbered name when the file space cannot rename.
    void RenameToPlainName();
    // Removes the volume file that carries name index n; the file space's error.
    Common::Error RemoveVolumeName(std::uint32_t n);
    // Makes name free for a volume: a volume of the replaced or continued
    // archive goes, anything else is an error. Success when the file space
    // cannot tell.
    [[nodiscard]] Common::Error ClaimName(const file_char_t* name);
    // ClaimNames' search; the error that stops the writer.
    [[nodiscard]] Common::Error FindReplacedArchive(bool every_number);
    // Before the first volume of a new archive: the volumes of the archive it
    // replaces go.
    [[nodiscard]] Common::Error RemoveReplacedArchive();

    std::unique_ptr<ExtendedFileSpace> file_space_;
    std::unique_ptr<MultiFileArchiveCallBack> callback_;
    Mutex* write_lock_ = nullptr;
    std::unique_ptr<o_file> file_;  // the open volume, as the file space made it
    std::uint32_t index_ = 0;       // volumes completed
    std::uint32_t name_index_ = 0;  // of the open or last opened volume file
    std::uint32_t kept_volumes_ = 0;
    std::int64_t position_ = 0;  // bytes in the open volume, header included
    std::vector<std::uint64_t> volume_sizes_;
    // Name index of each completed volume file.
    std::vector<std::uint32_t> volume_names_;
    BackupVolumeHeader header_;
    std::uint32_t min_volume_size_ = volume::kMinVolumeSize;
    std::int64_t max_volume_size_ = volume::kNoLimit;
    std::uint32_t sector_size_;
    std::int64_t cache_size_ = volume::kMaxPieceSize;
    ArchiveCache cache_;
    bool session_open_ = false;
    bool medium_ready_;
    // The volume file takes hints to start writing its pages to the medium
    // (cleared at its first refusal).
    bool write_back_ = true;
    // Names were checked (the file space reads its folder); owner_id_: the
    // archive whose volumes may be replaced, when owner_known_.
    bool names_checked_ = false;
    bool owner_known_ = false;
    std::uint32_t owner_id_ = 0;
    // The replaced archive's volume files, removed with the first new volume.
    std::vector<std::u16string> replaced_;
};

}  // namespace backupmedia

// A new archive `name` below dir (borrowed), or null. Owns callback in every
// case. A writer whose names are taken by files it may not replace comes
// back bad, with the error that names the file (ClaimNames).
std::unique_ptr<o_file> CreateMultiFileArchive(rio_dir* dir, const file_char_t* name,
                                               std::unique_ptr<MultiFileArchiveCallBack> callback,
                                               const MultiFileArchiveParameters& parameters);
