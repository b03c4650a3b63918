#include "archive/browse/split_file_view.h"

#include <algorithm>
#include <new>
#include <utility>

#include "archive/data_area/cached_file.h"
#include "archive/item_data/item_readers.h"
#include "archive/item_data/readers_factory.h"
#include "file/backup_stream.h"
#include "file/file_error.h"
#include "file/stored_item.h"
#include "file/windows_stream.h"

namespace Archive {

namespace {

// The first data chunk (kind 4, or kind 2 of Windows records) of the joined
// stream of a split file: read forward, started again for a seek back.
class JoinedChunk final : public ri_file {
  public:
    using i_file::Read;

    // stream (not owned) outlives the chunk; size is the item's size.
    JoinedChunk(ItemStream& stream, file_off_t size) : stream_(stream), size_(size) {}

    // Stands on the data chunk from the stream's start; its kind, or 0 when
    // the stream holds none or cannot be read (the error then set).
    char Start() {
        chunk_.reset();
        at_ = 0;
        // The stream stands on its first chunk when it was just opened.
        if (std::exchange(started_, true)) {
            if (Common::Error error = stream_.Rewind(); error.Code() != 0) {
                SetError(error);
                return 0;
            }
        }
        file_backup_reader* reader = stream_.Stream();
        for (;;) {
            char kind = 0;
            std::unique_ptr<i_file> chunk(reader->NextChunk(kind));
            if (chunk == nullptr) {
                if (reader->Bad()) {
                    SetError(reader->GetError());
                }
                return 0;
            }
            if (kind == CHUNK_FILE_DATA ||
                kind == CHUNK_BACKUP_STREAMS) {
                chunk_ = std::move(chunk);
                return kind;
            }
        }
    }

    void Read(void* buffer, unsigned size, unsigned& got) override {
        got = 0;
        if (Bad() || chunk_ == nullptr || size == 0) {
            return;
        }
        chunk_->Read(buffer, size, got);
        at_ += got;
        if (chunk_->Bad()) {
            const file_error error = chunk_->GetError();
            if (error.Code() != FILE_EOF) {
                SetError(error);
            }
        }
    }
    // The chunk's length is known only once it has been read: the item's
    // size stands in for it.
    file_off_t Size() override { return size_; }
    file_off_t Seek(file_off_t position) override {
        if (Bad()) {
            return at_;
        }
        if (position < 0) {
            SetError(LINE_TAG, FILE_SEEK_ERROR);
            return at_;
        }
        if (position < at_ && Start() == 0) {
            if (Good()) {
                SetError(LINE_TAG, FILE_CORRUPTED);  // it was there before
            }
            return at_;
        }
        char skipped[4096];
        while (at_ < position && Good()) {
            unsigned got = 0;
            Read(skipped,
                 static_cast<unsigned>(std::min<file_off_t>(position - at_, sizeof skipped)), got);
            if (got == 0) {
                break;  // the data ends before position
            }
        }
        return at_;
    }
    file_off_t SeekRel(file_off_t offset) override {
        file_off_t target = 0;
        if (__builtin_add_overflow(at_, offset, &target)) {
            SetError(LINE_TAG, FILE_SEEK_ERROR);
            return at_;
        }
        return Seek(target);
    }
    file_off_t SeekEnd(file_off_t) override {
        SetError(LINE_TAG, FILE_UNSUPPORTED);
        return at_;
    }

  private:
    ItemStream& stream_;
    const file_off_t size_;
    std::unique_ptr<i_file> chunk_;
    file_off_t at_ = 0;
    bool started_ = false;
};

// What OpenSplitFile hands out: the view over the data, and everything the
// view reads through, destroyed in the reverse order.
class SplitFileView final : public ri_file {
  public:
    using i_file::Read;

    SplitFileView(ri_file& archive, bool newFormat, std::shared_ptr<SharedReading> shared)
        : access_(archive, newFormat, std::move(shared)), factory_(access_.Factory()) {}
    ~SplitFileView() override {
        view_.reset();
        stream_.reset();
    }

    Common::Error Open(const Header::Item& item) {
        if (factory_ == nullptr) {
            return Common::Error(LINE_TAG, FILE_OUT_OF_MEMORY);
        }
        const Common::Error error = ItemStream::Open(*factory_, item, &stream_);
        if (stream_ == nullptr) {
            return error;
        }
        const file_off_t size = item.GetSizeOnDisk();
        if (stream_->Desc().GetKind() != FILE_DESC_SPLIT) {
            // The tree allowed a split file, the record says plain.
            view_ = CreateBackupedFileReader(stream_->Stream(), size);
        } else {
            auto chunk = std::make_unique<JoinedChunk>(*stream_, size);
            const char kind = chunk->Start();
            if (chunk->Bad()) {
                return chunk->GetError();
            }
            if (kind == CHUNK_FILE_DATA) {
                view_ = std::move(chunk);
            } else if (kind == CHUNK_BACKUP_STREAMS) {
                view_.reset(new (std::nothrow) NTBackupStreamData(std::move(chunk), size, nullptr));
                if (view_ == nullptr) {
                    return Common::Error(LINE_TAG, FILE_OUT_OF_MEMORY);
                }
            } else {
                view_ = std::make_unique<EmptyFile>();
            }
        }
        // No data at all: a file that was empty reads as such, anything else
        // has lost its data.
        if (view_->Bad()) {
            return view_->GetError();
        }
        if (size != 0 && dynamic_cast<EmptyFile*>(view_.get()) != nullptr) {
            return Common::Error(LINE_TAG, FILE_CORRUPTED);
        }
        return Common::Error();
    }

    void Read(void* buffer, unsigned size, unsigned& got) override {
        view_->Read(buffer, size, got);
        TakeError();
    }
    file_off_t Size() override {
        const file_off_t size = view_->Size();
        TakeError();
        return size;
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

    ItemArchiveAccess access_;  // first: everything below reads through it
    ReadersFactory* factory_;
    std::unique_ptr<ItemStream> stream_;
    std::unique_ptr<ri_file> view_;
};

}  // namespace

std::unique_ptr<ri_file> OpenSplitFile(ri_file& archive, const Header::Item& item, bool newFormat,
                                       Common::Error& error, std::shared_ptr<SharedReading> shared) {
    auto view = std::make_unique<SplitFileView>(archive, newFormat, std::move(shared));
    if (Common::Error opened = view->Open(item); opened.Code() != 0) {
        error = Common::Error(LINE_TAG, FILE_CORRUPTED);
        if (opened.Code() != FILE_CORRUPTED) {
            error.AddSuberror(opened);
        }
        return nullptr;
    }
    error = Common::Error();
    return view;
}

}  // namespace Archive
