// An existing archive continued with new volumes for a further point in time:
// one file that reads the old payload and writes new payload after it.
//
// The old volumes are never touched: new payload goes into new volumes
// numbered after the last one, and the new last volume's trailer lists the
// sizes of all volumes. The old last volume keeps its own trailer, which
// readers ignore once a higher volume carries one. Until the new volumes are
// flushed, the archive reads exactly as before; an appender destroyed without
// a successful Flush removes the volumes it added.
//
// Reader part, writer part and appender share one sticky error. Writes and
// Flush close the old volume files first (their media may have to make room);
// reads reopen them on demand. Archives of the older plain-named-last layout
// are not continued (FILE_UNSUPPORTED), and an appended archive cannot be cut
// (Truncate: FILE_UNSUPPORTED).
#pragma once

#include <memory>

#include "backup/archive_reader.h"
#include "backup/archive_writer.h"

namespace backupmedia {

class MultiFileArchiveAppender : public rio_file,
                                 public MultiFileArchiveReader,
                                 public MultiFileArchiveWriter {
  public:
    // Owns dir (for reading), file space (for writing) and both callbacks.
    MultiFileArchiveAppender(ri_dir* dir, std::unique_ptr<ExtendedFileSpace> filespace,
                             const file_char_t* name,
                             std::unique_ptr<MultiFileArchiveCallBack> readCallback,
                             std::unique_ptr<MultiFileArchiveCallBack> writeCallback, bool silent);

    using i_file::Read;
    using o_file::Write;
    void Read(void* buffer, unsigned size, unsigned& got) override;
    void Write(const void* data, unsigned size, unsigned& written) override;
    void Truncate(file_off_t length) override;
    void Flush() override;
    // The reader's requests first, then the writer's.
    void IOCTL(ioctl_argument& request) override;
    // Opens the existing archive and continues it.
    void InitArchive() override;

    file_off_t Size() override { return MultiFileArchiveReader::Size(); }
    file_off_t Seek(file_off_t position) override { return MultiFileArchiveReader::Seek(position); }
    file_off_t SeekRel(file_off_t offset) override {
        return MultiFileArchiveReader::SeekRel(offset);
    }
    file_off_t SeekEnd(file_off_t offset) override {
        return MultiFileArchiveReader::SeekEnd(offset);
    }
};

}  // namespace backupmedia

// The archive `name` below dir (borrowed) opened for continuing, or null with
// error set. Nothing on the medium changes before the first write. Owns both
// callbacks in every case.
std::unique_ptr<rio_file> AppendMultiFileArchive(
    rio_dir* dir, const file_char_t* name, std::unique_ptr<MultiFileArchiveCallBack> readCallback,
    std::unique_ptr<MultiFileArchiveCallBack> writeCallback,
    const MultiFileArchiveParameters& parameters, Common::Error& error);
