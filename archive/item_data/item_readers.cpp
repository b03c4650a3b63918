#include "archive/item_data/item_readers.h"

#include "archive/format/format.h"
#include "archive/format/item_tree.h"
#include "archive/item_data/split_reader.h"
#include "file/file_types.h"
#include "file/ioctl_requests.h"

namespace Archive {

namespace {

// The highest chunk id of a per-file stream's kinds; ids above are the data
// area's own (CHUNK_FILE_DESC, CHUNK_END_OF_DATA and the header's).
constexpr unsigned kLastStreamKind = 99;

// The kind of record the tree says the item's data begins with.
FileDescKind ExpectedKind(const Header::Item& item) {
    return FileDesc::KindOf(item);
}

}  // namespace

i_file* DataReader::NextChunk(char& kind) {
    std::unique_ptr<i_file> chunk = reader_.NextChunk(kind);
    if (chunk == nullptr || chunk->Bad() || static_cast<unsigned char>(kind) > kLastStreamKind) {
        return nullptr;
    }
    return chunk.release();
}

ItemStream::ItemStream(ReadersFactory& factory, const Header::Item& item)
    : factory_(factory), item_(item) {}

ItemStream::~ItemStream() {
    // The stream's chunks and the split reader use the reader: they go first.
    stream_.reset();
    reader_.reset();
}

std::unique_ptr<ItemStream> ItemStream::Open(ReadersFactory& factory, const Header::Item& item,
                                             Common::Error& error) {
    std::unique_ptr<ItemStream> stream(new ItemStream(factory, item));
    error = stream->Start();
    if (error.Code() != 0) {
        return nullptr;
    }
    return stream;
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
    if (split) {
        const auto parts = static_cast<std::uint32_t>(item_.GetItems().size());
        stream_ = std::make_unique<SplitFileReader>(*reader_, parts);
    } else {
        stream_ = std::make_unique<DataReader>(*reader_);
    }
    return Common::Error();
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

    BackupStreamData(ri_file& archive, bool newFormat)
        : cache_(&archive), factory_(CreateReadersFactory(cache_, newFormat)) {}
    ~BackupStreamData() override {
        view_.reset();
        data_.reset();
        reader_.reset();
    }

    // Stands behind the item's record; false when there is none.
    bool Open(const Header::Item& item) {
        reader_ = factory_->GetReader(item.GetOffset(), item.GetPackedSize());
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
    void SetView(std::unique_ptr<ri_file> view, file_off_t size) {
        view_ = std::move(view);
        size_ = size;
    }

    void Read(void* buffer, unsigned size, unsigned& got) override {
        view_->Read(buffer, size, got);
        TakeError();
    }
    // The data chunk does not know its length before it has been read: the
    // item's size stands in for it then.
    file_off_t Size() override {
        const file_off_t size = view_->Size();
        TakeError();
        return size != 0 ? size : size_;
    }
    file_off_t Seek(file_off_t position) override {
        const file_off_t at = view_->Seek(position);
        TakeError();
        return at;
    }
    file_off_t SeekRel(file_off_t offset) override {
        const file_off_t at = view_->SeekRel(offset);
        TakeError();
        return at;
    }
    file_off_t SeekEnd(file_off_t offset) override {
        const file_off_t at = view_->SeekEnd(offset);
        TakeError();
        return at;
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

    CachedFile cache_;
    std::unique_ptr<ReadersFactory> factory_;
    std::unique_ptr<Reader> reader_;
    std::unique_ptr<DataReader> data_;
    std::unique_ptr<ri_file> view_;
    file_off_t size_ = 0;
};

std::unique_ptr<BackupStreamData> FillDataReader(ri_file& archive, const Header::Item& item,
                                                 bool newFormat) {
    auto data = std::make_unique<BackupStreamData>(archive, newFormat);
    if (!data->Open(item)) {
        return nullptr;
    }
    return data;
}

}  // namespace

std::unique_ptr<ri_file> OpenFileStream(ri_file& archive, const Header::Item& item, bool newFormat,
                                        Common::Error& error) {
    error = Common::Error();
    std::unique_ptr<BackupStreamData> data;
    // A split file's data lies in its parts, a folder has none.
    if (!item.IsSplitted() && !item.IsFolder()) {
        data = FillDataReader(archive, item, newFormat);
    }
    if (data == nullptr) {
        error = Common::Error(LINE_TAG, FILE_CORRUPTED);
        return nullptr;
    }
    std::unique_ptr<ri_file> view = CreateBackupedFileReader(data->Data(), item.GetSizeOnDisk());
    // An item without a data chunk gives an empty view: a file that was
    // empty reads as such, anything else has no data to read.
    if (view == nullptr || view->Bad() ||
        (item.GetSizeOnDisk() != 0 && dynamic_cast<EmptyFile*>(view.get()) != nullptr)) {
        error = Common::Error(LINE_TAG, FILE_CORRUPTED);
        if (view != nullptr && view->Bad()) {
            error.AddSuberror(view->GetError());
        }
        return nullptr;
    }
    data->SetView(std::move(view), item.GetSizeOnDisk());
    return data;
}

namespace {

// One item's stream for reading its attributes, split files joined from their
// parts, with its own cache and factory over the archive.
class AttributeSource {
  public:
    AttributeSource(ri_file& archive, const Header::Item& item, bool newFormat)
        : cache_(&archive), factory_(CreateReadersFactory(cache_, newFormat)) {
        Common::Error error;
        stream_ = ItemStream::Open(*factory_, item, error);
    }
    // Null when the item's data cannot be read.
    file_backup_reader* Stream() const { return stream_ != nullptr ? stream_->Stream() : nullptr; }

  private:
    CachedFile cache_;
    std::unique_ptr<ReadersFactory> factory_;
    std::unique_ptr<ItemStream> stream_;
};

}  // namespace

std::unique_ptr<restore_file_attributes> ExtractFileAttributes(ri_file& archive,
                                                               const Header::Item& item,
                                                               bool newFormat) {
    AttributeSource source(archive, item, newFormat);
    if (source.Stream() == nullptr) {
        return std::make_unique<restore_file_attributes>();
    }
    return FillRestoreFileAttributes(source.Stream());
}

std::unique_ptr<restore_file_attributes_from_stream> ExtractFileAttributesFromStream(
    ri_file& archive, const Header::Item& item, bool newFormat) {
    AttributeSource source(archive, item, newFormat);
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
                               get_raw_extended_attributes_ioctl& request, bool newFormat) {
    AttributeSource source(archive, item, newFormat);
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
