#include "archive/item_data/item_readers.h"

#include <utility>

#include "archive/format/format.h"
#include "archive/format/item_tree.h"
#include "archive/item_data/split_reader.h"
#include "file/backup_stream.h"
#include "file/file_types.h"
#include "file/ioctl_requests.h"

namespace Archive {

namespace {

// The item's stream ends at the data area's own ids (CHUNK_FILE_DESC,
// CHUNK_END_OF_DATA and the header's).
bool EndsItemStream(char id) {
    return static_cast<unsigned char>(id) >= kFirstHeaderChunkId;
}

// Where an item's stream ends must be something that follows an item: the
// next item's record, and in a 2.x stream also the end-of-data chunk or the
// header's title (the 3.x reader ends at the end of the data by itself).
// Damage that shifts the unpacked bytes leaves any id behind an item's data,
// and the archive's other ids must not pass for the stream's end. (The next
// record itself is not read: damage to it is the next item's, and this
// one's own data is whole.)
bool MayEndItemStream(char id, const Reader& reader) {
    return id == CHUNK_FILE_DESC ||
           (reader.RunsIntoHeader() && (id == CHUNK_END_OF_DATA || id == CHUNK_HEADER_TITLE));
}

// A chunk of the item's own; an id that is neither this nor the end of the
// stream is damage (a stream that skipped it would lose what it holds).
bool IsItemChunk(char id) {
    const auto value = static_cast<unsigned char>(id);
    return value >= kFirstItemChunkId && value <= kLastItemChunkId;
}

// The kind of record the tree says the item's data begins with.
FileDescKind ExpectedKind(const Header::Item& item) {
    return FileDesc::KindOf(item);
}

}  // namespace

i_file* DataReader::NextChunk(char& kind) {
    if (ended_ || Bad()) {
        return nullptr;
    }
    std::unique_ptr<i_file> chunk = reader_.NextChunk(kind);
    if (chunk == nullptr) {
        ended_ = true;
        // The end of the data, or (the 2.x reader) a failure.
        if (const file_error failure = reader_.Failure(); failure.Code() != 0) {
            Fail(failure);
        }
        return nullptr;
    }
    if (chunk->Bad()) {
        ended_ = true;
        Fail(chunk->GetError());
        return nullptr;
    }
    if (EndsItemStream(kind)) {
        ended_ = true;
        if (!MayEndItemStream(kind, reader_)) {
            Fail(file_error(LINE_TAG, FILE_CORRUPTED));
        }
        return nullptr;
    }
    if (!IsItemChunk(kind)) {
        ended_ = true;
        Fail(file_error(LINE_TAG, FILE_CORRUPTED));
        return nullptr;
    }
    return chunk.release();
}

void DataReader::Fail(const file_error& cause) {
    if (cause.Code() == FILE_CORRUPTED) {
        SetError(cause);
        return;
    }
    if (cause.Code() != FILE_EOF) {
        SetError(cause);  // not damage: an error of the archive's file, kept as it is
        return;
    }
    // Data that ends where the stream goes on is cut.
    file_error corrupted(LINE_TAG, FILE_CORRUPTED);
    corrupted.AddSuberror(cause);
    SetError(corrupted);
}

namespace {

// An item's stream with its file data counted: each kind-4 chunk is handed
// out through a counting view and read to its end before the next chunk, and
// at the stream's end the count must be the item's size.
class CountedStream final : public file_backup_reader {
  public:
    // checked: the count is compared with size even when no kind-4 chunk
    // comes (a file whose data chunk is missing).
    CountedStream(std::unique_ptr<file_backup_reader> stream, std::int64_t size,
                  bool checked) noexcept
        : stream_(std::move(stream)), size_(size), checked_(checked) {}

    i_file* NextChunk(char& kind) override;

  private:
    class DataChunk;

    // Reads what is left of the current kind-4 chunk; false with the error set.
    bool FinishData();

    std::unique_ptr<file_backup_reader> stream_;
    std::unique_ptr<i_file> data_;  // the current kind-4 chunk
    file_error data_failure_;       // what it failed with, read through its view
    std::uint64_t serial_ = 0;      // of the chunk handed out last
    std::int64_t counted_ = 0;
    const std::int64_t size_;
    bool checked_;
    bool windows_records_ = false;
    bool ended_ = false;
};

// The view of a kind-4 chunk handed out: reads through the stream's chunk
// while it is the current one, and counts what it reads.
class CountedStream::DataChunk final : public i_file {
  public:
    using i_file::Read;

    DataChunk(CountedStream& owner, std::uint64_t serial) noexcept
        : owner_(owner), serial_(serial) {}

    void Read(void* buffer, unsigned size, unsigned& got) override {
        got = 0;
        if (Bad()) {
            return;
        }
        if (owner_.serial_ != serial_ || owner_.data_ == nullptr) {
            SetError(LINE_TAG, FILE_READ_ERROR);  // the stream has moved on
            return;
        }
        owner_.data_->Read(buffer, size, got);
        owner_.counted_ += got;
        if (owner_.data_->Bad()) {
            owner_.data_failure_ = owner_.data_->GetError();
            owner_.data_.reset();
            SetError(owner_.data_failure_);
        }
    }

  private:
    CountedStream& owner_;
    const std::uint64_t serial_;
};

i_file* CountedStream::NextChunk(char& kind) {
    if (ended_ || Bad()) {
        return nullptr;
    }
    ++serial_;
    if (!FinishData()) {
        ended_ = true;
        return nullptr;
    }
    std::unique_ptr<i_file> chunk(stream_->NextChunk(kind));
    if (chunk == nullptr) {
        ended_ = true;
        if (stream_->Bad() && !stream_->Empty()) {
            SetError(stream_->GetError());
        } else if (checked_ && !windows_records_ && counted_ != size_) {
            // Data that inflated without an error, but not the item's.
            SetError(LINE_TAG, FILE_CORRUPTED);
        }
        return nullptr;
    }
    if (!IsItemChunk(kind)) {
        // The plain reader refuses such ids itself; a split file's joined
        // stream holds whatever kind byte its bytes say.
        ended_ = true;
        SetError(LINE_TAG, FILE_CORRUPTED);
        return nullptr;
    }
    if (kind == CHUNK_BACKUP_STREAMS) {
        windows_records_ = true;
    }
    if (kind != CHUNK_FILE_DATA) {
        return chunk.release();
    }
    checked_ = true;
    data_ = std::move(chunk);
    return new DataChunk(*this, serial_);
}

bool CountedStream::FinishData() {
    if (data_failure_.Code() != 0) {
        SetError(data_failure_);
        return false;
    }
    if (data_ == nullptr) {
        return true;
    }
    unsigned char rest[backup_stream::kDataBlockSize];
    for (;;) {
        unsigned got = 0;
        data_->Read(rest, sizeof rest, got);
        counted_ += got;
        if (data_->Bad()) {
            SetError(data_->GetError());
            data_.reset();
            return false;
        }
        if (got == 0) {
            break;
        }
    }
    data_.reset();
    return true;
}

// Whether the tree says the item's stream carries its bytes as file data.
bool HoldsFileData(const Header::Item& item) {
    const auto type = static_cast<file_type>(item.GetFileType());
    return !item.IsFolder() && (type == FILE_TYPE_REGULAR || type == FILE_TYPE_OTHER);
}

}  // namespace

ItemStream::ItemStream(ReadersFactory& factory, const Header::Item& item)
    : factory_(factory), item_(item) {}

ItemStream::~ItemStream() {
    // The stream's chunks and the split reader use the reader: they go first.
    stream_.reset();
    reader_.reset();
}

Common::Error ItemStream::Open(ReadersFactory& factory, const Header::Item& item,
                               std::unique_ptr<ItemStream>* stream) {
    std::unique_ptr<ItemStream> opened(new ItemStream(factory, item));
    const Common::Error error = opened->Start();
    if (error.Code() == 0) {
        *stream = std::move(opened);
    } else {
        stream->reset();
    }
    return error;
}

Common::Error ItemStream::Start() {
    stream_.reset();
    reader_ = factory_.GetReader(item_.GetOffset(), item_.GetPackedSize());
    if (reader_ == nullptr) {
        Common::Error error = factory_.GetError();
        return error.Code() != 0 ? error : Common::Error(LINE_TAG, FILE_CORRUPTED);
    }
    char id = 0;
    std::unique_ptr<i_file> record = reader_->NextChunk(id);
    if (record == nullptr || id != CHUNK_FILE_DESC) {
        return Common::Error(LINE_TAG, FILE_CORRUPTED);
    }
    FileDesc desc;
    if (Common::Error error = desc.Read(record.get()); error.Code() != 0) {
        Common::Error corrupted(LINE_TAG, FILE_CORRUPTED);
        corrupted.AddSuberror(error);
        return corrupted;
    }
    record.reset();
    // A folder's record may say plain: only a split file's kind changes how
    // the data is read, so only that must agree with the tree (which holds a
    // split file of an earlier point as unchanged).
    const bool split = desc.GetKind() == FILE_DESC_SPLIT;
    if (split ? !MayBeSplit(item_) : ExpectedKind(item_) == FILE_DESC_SPLIT) {
        return Common::Error(LINE_TAG, FILE_CORRUPTED);
    }
    desc_ = std::move(desc);
    std::unique_ptr<file_backup_reader> stream;
    if (split) {
        const auto parts = static_cast<std::uint32_t>(item_.GetItems().size());
        stream = std::make_unique<SplitFileReader>(*reader_, parts);
    } else {
        stream = std::make_unique<DataReader>(*reader_);
    }
    stream_ = std::make_unique<CountedStream>(std::move(stream), item_.GetSizeOnDisk(),
                                              HoldsFileData(item_));
    return Common::Error();
}

ItemArchiveAccess::ItemArchiveAccess(ri_file& archive, bool newFormat, std::shared_ptr<SharedReading> shared,
                                     bool streams)
    : shared_(std::move(shared)),
      handle_(shared_ != nullptr ? shared_->NewHandle() : nullptr),
      cache_(handle_ != nullptr ? handle_.get() : &archive),
      factory_(CreateReadersFactory(cache_, newFormat)) {
    if (factory_ != nullptr && shared_ != nullptr && streams) {
        factory_->SetSupply(&shared_->Streams());
    }
}

Common::Error ItemStream::Rewind() {
    return Start();
}

namespace {

// What OpenFileStream hands out: the view over the item's data chunk, and
// everything the view reads through, destroyed in the reverse order.
class BackupStreamData final : public ri_file {
  public:
    using i_file::Read;

    BackupStreamData(ri_file& archive, bool newFormat, std::shared_ptr<SharedReading> shared)
        : access_(archive, newFormat, std::move(shared)), factory_(access_.Factory()) {}
    ~BackupStreamData() override {
        view_.reset();
        data_.reset();
        reader_.reset();
    }

    // Stands behind the item's record; false when there is none.
    bool Open(const Header::Item& item) {
        start_ = item.GetOffset();
        packed_ = item.GetPackedSize();
        if (factory_ == nullptr) {
            return false;
        }
        reader_ = factory_->GetReader(start_, packed_);
        if (reader_ == nullptr) {
            return false;
        }
        char id = 0;
        std::unique_ptr<i_file> record = reader_->NextChunk(id);
        if (record == nullptr || id != CHUNK_FILE_DESC) {
            return false;
        }
        record.reset();
        data_ = std::make_unique<DataReader>(*reader_);
        return true;
    }
    DataReader* Data() const noexcept { return data_.get(); }
    // records: the view presents Windows records (kind 2) rather than the
    // data chunk itself.
    void SetView(std::unique_ptr<ri_file> view, file_off_t size, bool records) {
        view_ = std::move(view);
        size_ = size;
        checked_ = records;
    }

    // The data must end exactly at the item's size: a view that gives out
    // early, or goes on beyond it, reads damaged data. Once the data has been
    // read to its end, the rest of the item's stream is read too.
    void Read(void* buffer, unsigned size, unsigned& got) override {
        got = 0;
        if (Bad()) {
            return;
        }
        view_->Read(buffer, size, got);
        TakeError();
        at_ += got;
        if (Good() && (at_ > size_ || (got < size && at_ != size_))) {
            SetError(LINE_TAG, FILE_CORRUPTED);
        }
        if (Good() && at_ == size_ && !checked_) {
            CheckTheRest();
        }
    }
    // The data chunk does not know its length before it has been read: the
    // item's size stands in for it then.
    file_off_t Size() override {
        const file_off_t size = view_->Size();
        TakeError();
        return size != 0 ? size : size_;
    }
    file_off_t Seek(file_off_t position) override {
        at_ = view_->Seek(position);
        TakeError();
        return at_;
    }
    file_off_t SeekRel(file_off_t offset) override {
        at_ = view_->SeekRel(offset);
        TakeError();
        return at_;
    }
    file_off_t SeekEnd(file_off_t offset) override {
        at_ = view_->SeekEnd(offset);
        TakeError();
        return at_;
    }
    void Rewind() override { Seek(0); }
    void IOCTL(ioctl_argument& request) override {
        view_->IOCTL(request);
        TakeError();
    }

  private:
    void TakeError() {
        if (view_->Bad()) {
            SetError(view_->GetError());
        }
    }

    // Damage that still inflates can shift the bytes of the data chunk and
    // leave its length: what follows it is then no longer well formed. So,
    // as a restore does, the item's stream is read on from the data chunk's
    // end to its own, through a reader of its own (the view stays usable: it
    // is at its end, and a seek back starts its chunk over). The view must
    // also be at its end, or the data goes on beyond the item's size.
    void CheckTheRest() {
        checked_ = true;
        unsigned char more = 0;
        unsigned got = 0;
        view_->Read(&more, 1, got);
        TakeError();
        if (Bad()) {
            return;
        }
        if (got != 0) {
            SetError(LINE_TAG, FILE_CORRUPTED);
            return;
        }
        const ComplexOffset from = reader_->GetPos();
        std::int64_t left = 0;  // no bound
        if (packed_ > 0) {
            left = start_.ZStreamOffset + packed_ - from.ZStreamOffset;
            if (left <= 0) {
                return;  // a bounded stream that ends with the data
            }
        }
        std::unique_ptr<Reader> tail = factory_->GetReader(from, left);
        if (tail == nullptr) {
            file_error error(LINE_TAG, FILE_CORRUPTED);
            if (factory_->Bad()) {
                error.AddSuberror(factory_->GetError());
            }
            SetError(error);
            return;
        }
        DataReader rest(*tail);
        char kind = 0;
        while (std::unique_ptr<i_file> chunk{rest.NextChunk(kind)}) {
        }
        if (rest.Bad()) {
            SetError(rest.GetError());
        }
    }

    ItemArchiveAccess access_;  // first: everything below reads through it
    ReadersFactory* factory_;
    std::unique_ptr<Reader> reader_;
    std::unique_ptr<DataReader> data_;
    std::unique_ptr<ri_file> view_;
    file_off_t size_ = 0;
    file_off_t at_ = 0;     // the view's position
    bool checked_ = false;  // the rest of the stream was read, or is not to be
    ComplexOffset start_;
    std::int64_t packed_ = 0;
};

std::unique_ptr<BackupStreamData> FillDataReader(ri_file& archive, const Header::Item& item,
                                                 bool newFormat, std::shared_ptr<SharedReading> shared) {
    auto data = std::make_unique<BackupStreamData>(archive, newFormat, std::move(shared));
    if (!data->Open(item)) {
        return nullptr;
    }
    return data;
}

}  // namespace

std::unique_ptr<ri_file> OpenFileStream(ri_file& archive, const Header::Item& item, bool newFormat,
                                        Common::Error& error, std::shared_ptr<SharedReading> shared) {
    error = Common::Error();
    std::unique_ptr<BackupStreamData> data;
    // A split file's data lies in its parts, a folder has none.
    if (!item.IsSplitted() && !item.IsFolder()) {
        data = FillDataReader(archive, item, newFormat, std::move(shared));
    }
    if (data == nullptr) {
        error = Common::Error(LINE_TAG, FILE_CORRUPTED);
        return nullptr;
    }
    std::unique_ptr<ri_file> view = CreateBackupedFileReader(data->Data(), item.GetSizeOnDisk());
    // An item without a data chunk gives an empty view: a file that was
    // empty reads as such, anything else has no data to read. A chunk that
    // could not be read on the way is damage whatever the size.
    if (view == nullptr || view->Bad() || data->Data()->Bad() ||
        (item.GetSizeOnDisk() != 0 && dynamic_cast<EmptyFile*>(view.get()) != nullptr)) {
        error = Common::Error(LINE_TAG, FILE_CORRUPTED);
        if (view != nullptr && view->Bad()) {
            error.AddSuberror(view->GetError());
        } else if (data->Data()->Bad()) {
            error.AddSuberror(data->Data()->GetError());
        }
        return nullptr;
    }
    const bool records = dynamic_cast<NTBackupStreamData*>(view.get()) != nullptr;
    data->SetView(std::move(view), item.GetSizeOnDisk(), records);
    return data;
}

namespace {

// One item's stream for reading its attributes, split files joined from their
// parts, with its own cache and factory over the archive.
class AttributeSource {
  public:
    AttributeSource(ri_file& archive, const Header::Item& item, bool newFormat,
                    const std::shared_ptr<SharedReading>& shared, bool streams = true)
        : access_(archive, newFormat, shared, streams) {
        // An unreadable stream is told by Stream() answering null.
        if (access_.Factory() != nullptr) {
            ItemStream::Open(*access_.Factory(), item, &stream_).DiscardError();
        }
    }
    // Null when the item's data cannot be read.
    file_backup_reader* Stream() const { return stream_ != nullptr ? stream_->Stream() : nullptr; }

  private:
    ItemArchiveAccess access_;
    std::unique_ptr<ItemStream> stream_;
};

}  // namespace

std::unique_ptr<restore_file_attributes> ExtractFileAttributes(
    ri_file& archive, const Header::Item& item, bool newFormat,
    const std::shared_ptr<SharedReading>& shared, bool streams) {
    AttributeSource source(archive, item, newFormat, shared, streams);
    if (source.Stream() == nullptr) {
        return std::make_unique<restore_file_attributes>();
    }
    return FillRestoreFileAttributes(source.Stream());
}

std::unique_ptr<restore_file_attributes_from_stream> ExtractFileAttributesFromStream(
    ri_file& archive, const Header::Item& item, bool newFormat,
    const std::shared_ptr<SharedReading>& shared) {
    AttributeSource source(archive, item, newFormat, shared);
    if (source.Stream() != nullptr) {
        try {
            return FillRestoreFileAttributesFromStream(source.Stream());
        } catch (const file_error&) {
            // A damaged security stream reads as none.
        }
    }
    return std::make_unique<restore_file_attributes_from_stream>();
}

void ExtractExtendedAttributes(ri_file& archive, const Header::Item& item,
                               get_raw_extended_attributes_ioctl& request, bool newFormat,
                               const std::shared_ptr<SharedReading>& shared) {
    AttributeSource source(archive, item, newFormat, shared);
    if (source.Stream() == nullptr) {
        return;
    }
    try {
        static_cast<void>(GetExtendedAttributesFromStream(source.Stream(), &request));
    } catch (const file_error&) {
        // Damaged attributes leave the request as it was.
    }
}

}  // namespace Archive
