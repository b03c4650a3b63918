/*
 * Stores a backup stream as a vector of kind-and-bytes chunks and plays it back as files. On the
 * way in, CreateChunk appends an empty chunk and returns a sink that fills it until the sink is
 * deleted. On the way out, NextChunk wraps each stored chunk in a file that shares ownership of
 * the whole vector.
 */
#include "file/memory_backup_stream.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "common/assert.h"
#include "file/ioctl_requests.h"

// Its lifetime is the time the chunk is open: the constructor sets the writer's chunk_open_ and
// the destructor clears it, which lets CreateChunk work again.
class memory_backup_writer::sink : public file_backup_stream {
  public:
    sink(memory_backup_writer& writer, std::string& bytes) noexcept
        : writer_(writer), bytes_(bytes) {
        writer_.chunk_open_ = true;
    }
    ~sink() override { writer_.chunk_open_ = false; }

    void Write(std::unique_ptr<raw_data> block) override {
        if (Bad() || block == nullptr || block->GetLength() == 0) {
            return;
        }
        // Written as a subtraction so that nothing can wrap: bytes_ never exceeds limit_. With a
        // limit of 10 and 7 bytes counted, a block of 3 fits and one of 4 is refused whole.
        if (block->GetLength() > writer_.limit_ - writer_.bytes_) {
            writer_.overflowed_ = true;
            SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
            return;
        }
        writer_.bytes_ += block->GetLength();
        try {
            bytes_.append(static_cast<const char*>(block->GetData()), block->GetLength());
        } catch (const std::bad_alloc&) {
            SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
        }
    }

  private:
    memory_backup_writer& writer_;
    // Points into the last element of the writer's chunks_. It stays valid because CreateChunk,
    // which could move the elements, refuses while this sink lives.
    std::string& bytes_;
};

memory_backup_writer::~memory_backup_writer() {
    QVA_ASSERT(!chunk_open_);
}

file_backup_stream* memory_backup_writer::CreateChunk(char kind) {
    if (chunk_open_) {
        SetError(LINE_TAG, FILE_WRITE_ERROR);
        return nullptr;
    }
    try {
        chunks_.push_back(memory_backup_chunk{kind, {}});
    } catch (const std::bad_alloc&) {
        SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
        return nullptr;
    }
    auto* made = new (std::nothrow) sink(*this, chunks_.back().bytes);
    if (made == nullptr) {
        SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
    }
    return made;
}

memory_backup_chunks memory_backup_writer::TakeChunks() noexcept {
    QVA_ASSERT(!chunk_open_);
    bytes_ = 0;
    return std::exchange(chunks_, {});
}

namespace {

// One chunk's bytes as a random-access file.
class memory_chunk_file : public ri_file {
  public:
    // bytes_ is bound through the member chunks_, because the parameter has been moved from by
    // then. That needs chunks_ declared before bytes_. The shared pointer keeps the string alive
    // after the reader is gone.
    memory_chunk_file(std::shared_ptr<const memory_backup_chunks> chunks, std::size_t index)
        : chunks_(std::move(chunks)), bytes_((*chunks_)[index].bytes) {}

    using i_file::Read;

    void Read(void* buffer, unsigned size, unsigned& got) override {
        got = 0;
        if (Bad()) {
            return;
        }
        // Seek accepts positions past the end, where the plain difference would wrap; such a read
        // gets 0 bytes. With 10 bytes stored and position 8, a read of 5 gets 2 and leaves the
        // position at 10.
        const std::size_t left = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
        got = static_cast<unsigned>(std::min<std::size_t>(size, left));
        if (got != 0) {
            std::memcpy(buffer, bytes_.data() + position_, got);
        }
        position_ += got;
    }
    file_off_t Seek(file_off_t position) override {
        if (position < 0) {
            SetError(LINE_TAG, FILE_SEEK_ERROR);
            return 0;
        }
        position_ = static_cast<std::size_t>(position);
        return position;
    }
    file_off_t SeekRel(file_off_t offset) override {
        return Seek(static_cast<file_off_t>(position_) + offset);
    }
    file_off_t SeekEnd(file_off_t offset) override {
        return Seek(static_cast<file_off_t>(bytes_.size()) + offset);
    }
    file_off_t Size() override { return static_cast<file_off_t>(bytes_.size()); }
    void IOCTL(ioctl_argument& request) override {
        if (request.tag != get_ri_file_ioctl::kTag || Bad()) {
            ri_file::IOCTL(request);
            return;
        }
        // The view is this object itself, not a copy: it is valid only while the chunk file lives,
        // and reads through it move the same position.
        auto& view = static_cast<get_ri_file_ioctl&>(request);
        view.size = static_cast<file_off_t>(bytes_.size());
        view.file = this;
    }

  private:
    std::shared_ptr<const memory_backup_chunks> chunks_;
    const std::string& bytes_;
    std::size_t position_ = 0;
};

}  // namespace

memory_backup_reader::memory_backup_reader(memory_backup_chunks chunks)
    // Not make_shared: its type tag is a unique symbol, which would keep the
    // library from ever being unloaded.
    : chunks_(new memory_backup_chunks(std::move(chunks))) {}

i_file* memory_backup_reader::NextChunk(char& kind) {
    if (next_ >= chunks_->size()) {
        return nullptr;
    }
    auto* chunk = new (std::nothrow) memory_chunk_file(chunks_, next_);
    if (chunk == nullptr) {
        SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
        return nullptr;
    }
    // kind and next_ change only once the file exists, so after a failed allocation next_ still
    // names the same chunk.
    kind = (*chunks_)[next_].kind;
    ++next_;
    return chunk;
}

memory_backup_chunks memory_backup_reader::TakeChunks() noexcept {
    memory_backup_chunks taken;
    // Each chunk file holds a share of the vector, so a count of 1 means that no file still refers
    // to the strings about to be moved.
    if (chunks_.use_count() == 1) {
        // The reader made the vector itself, as a non-const object; it is
        // left empty.
        taken = std::move(*const_cast<memory_backup_chunks*>(chunks_.get()));
        next_ = 0;
    }
    return taken;
}
