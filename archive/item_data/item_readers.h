// Readers of one item's data in a point in time's data area (archive/format/format.h,
// item data): its description record, then its per-file backup stream, or
// for a split file its numbered parts.
//
//   DataReader        the chunks of an ordinary item's stream, as the file
//                     layer's per-file restore reads them; it ends at the next
//                     header-level chunk (the next item's record, the end of
//                     the data), so a reader never runs into the next item
//   ItemStream        everything a restore needs of one item: the record read
//                     and checked, the item's stream (plain or joined from its
//                     parts) with its file data counted against the item's
//                     size, and a way back to the start for a retry
//   OpenFileStream    random access to a stored file's bytes (browsing a point
//                     in time, reading one file out of an archive)
//   Extract...        the attributes of a stored item without restoring it
//
// Why every opener makes its own cache and factory: a request opened for
// browsing lives as long as its caller keeps it, next to other requests on
// the same archive file, and a reader's cursor belongs to one request. A
// restore reads all its items through one cache and factory (ItemStream).
//
// Nothing read from the archive is trusted: a missing or damaged record, a
// record whose kind disagrees with the tree, a split file whose parts do not
// add up, a chunk that cannot be read where the stream should go on, or file
// data of another length than the item's size is FILE_CORRUPTED (0x4000D).
// The data area holds no check value of its own, so these are what tells a
// damaged item from a whole one: a damaged chunk must never read as the end
// of the stream, or a restore would write the item shortened and without the
// attributes that follow its data, and report success.
#pragma once

#include <cstdint>
#include <memory>

#include "archive/data_area/cached_file.h"
#include "archive/data_area/shared_reading.h"
#include "archive/format/chunk_stream.h"
#include "archive/item_data/file_desc.h"
#include "archive/item_data/readers_factory.h"
#include "common/error.h"
#include "file/file.h"
#include "file/file_backup.h"
#include "file/stored_item.h"
#include "file/windows_stream.h"

struct get_raw_extended_attributes_ioctl;

namespace Archive {

namespace Header {
class Item;
}

// The chunks of an item's per-file stream from a reader that stands behind
// the item's description record. Null without an error at the stream's end:
// the next item's record (dropped), the end of the data, or (in a 2.x
// stream) the end-of-data chunk or the title of the header behind the area.
// Null with the error set when the next chunk cannot be read:
// FILE_CORRUPTED (the cause nested) for damaged or cut data and for any
// other id (neither a stream kind nor one that may follow an item); the
// reader's own error for any other failure (never FILE_EOF, which a consumer
// would take for the end). Once null, it stays null.
class DataReader final : public file_backup_reader {
  public:
    // reader is not owned and outlives this.
    explicit DataReader(Reader& reader) noexcept : reader_(reader) {}
    i_file* NextChunk(char& kind) override;

  private:
    void Fail(const file_error& cause);

    Reader& reader_;
    bool ended_ = false;
};

// What an opened item's readers read through: their own read cache and
// factory over the archive file, or, in a walk that shares its reading
// (archive/data_area/shared_reading.h), over a handle of the sharing of their
// own, with its streams. Holds the sharing while it lives.
class ItemArchiveAccess {
  public:
    // archive (not owned) outlives this; shared may be null.
    ItemArchiveAccess(ri_file& archive, bool newFormat, std::shared_ptr<SharedReading> shared,
                      bool streams = true);
    ItemArchiveAccess(const ItemArchiveAccess&) = delete;
    ItemArchiveAccess& operator=(const ItemArchiveAccess&) = delete;
    // Null when none could be made.
    ReadersFactory* Factory() const noexcept { return factory_.get(); }

  private:
    // In this order: each outlives what reads through it.
    std::shared_ptr<SharedReading> shared_;
    std::unique_ptr<ri_file> handle_;
    CachedFile cache_;
    std::unique_ptr<ReadersFactory> factory_;
};

// One item's data opened for a restore.
class ItemStream {
  public:
    // Opens item's data through factory (which outlives the stream): reads and
    // checks its description record and stands on the first chunk of its
    // stream; stream stays null on failure: the factory's error when no
    // reader can be made, FILE_CORRUPTED for a missing or damaged record, a
    // record of another kind than the tree says (a split file is a split
    // record with as many parts as the tree holds).
    [[nodiscard]] static Common::Error Open(ReadersFactory& factory, const Header::Item& item,
                                            std::unique_ptr<ItemStream>* stream);
    ItemStream(const ItemStream&) = delete;
    ItemStream& operator=(const ItemStream&) = delete;
    ~ItemStream();

    // The item's per-file stream (plain or joined from the parts). Its file
    // data (kind-4 chunks, each counted to its end whether the consumer read
    // it or not) must add up to the item's size when the item is a file or
    // its stream holds file data: otherwise the stream ends in
    // FILE_CORRUPTED instead of at its last chunk. A stream that carries its
    // data as Windows records (kind 2) is not counted.
    file_backup_reader* Stream() const noexcept { return stream_.get(); }
    const FileDesc& Desc() const noexcept { return desc_; }
    // Back to the first chunk of the stream, for a retry from the start.
    [[nodiscard]] Common::Error Rewind();

  private:
    ItemStream(ReadersFactory& factory, const Header::Item& item);
    Common::Error Start();

    ReadersFactory& factory_;
    const Header::Item& item_;
    std::unique_ptr<Reader> reader_;
    std::unique_ptr<file_backup_reader> stream_;
    FileDesc desc_;
};

// A random-access file over a stored file's data, owning everything it reads
// through (its own cache and factory over archive, which outlives it). Null
// with error FILE_CORRUPTED when the item has no readable data (a folder's
// stream, a damaged record or chunk), with the cause nested when there is
// one. Reads and seeks fail with the view's error; data that ends before the
// item's size, or goes on beyond it, fails the read with FILE_CORRUPTED.
// shared (may be null): the archive is read through it instead, as a handle
// of the file's own, with the streams it shares (archive/data_area/shared_reading.h);
// the file keeps it.
std::unique_ptr<ri_file> OpenFileStream(ri_file& archive, const Header::Item& item, bool newFormat,
                                        Common::Error& error,
                                        std::shared_ptr<SharedReading> shared = nullptr);

// The item's attribute record (a split file's from its joined parts); the
// default record (owner and group -1) when its data cannot be read. Never
// null. shared, here and below: as for OpenFileStream.
// streams false: the shared reading's handle only, not its streams (a reader
// ahead of the walk leaves the walk's read-ahead as it is).
std::unique_ptr<restore_file_attributes> ExtractFileAttributes(
    ri_file& archive, const Header::Item& item, bool newFormat,
    const std::shared_ptr<SharedReading>& shared = nullptr, bool streams = true);
// The owner of the item's security stream; empty when none. Never null.
std::unique_ptr<restore_file_attributes_from_stream> ExtractFileAttributesFromStream(
    ri_file& archive, const Header::Item& item, bool newFormat,
    const std::shared_ptr<SharedReading>& shared = nullptr);
// Fills request with the item's stored extended attributes; unchanged when
// the item has none or its data cannot be read.
void ExtractExtendedAttributes(ri_file& archive, const Header::Item& item,
                               get_raw_extended_attributes_ioctl& request, bool newFormat,
                               const std::shared_ptr<SharedReading>& shared = nullptr);

}  // namespace Archive
