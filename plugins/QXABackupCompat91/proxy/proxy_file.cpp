/*
 * Turns file operations into requests through client_, made under the link's lock, and takes the
 * client's last error as the file's own. A file that open() gave also keeps blocks read ahead and
 * two positions: position_, where the caller is, and remote_position_, where the backup node is,
 * or -1 once a failure leaves that unknown. A read served from a kept block moves only position_,
 * so RemoteTo has to bring the two together before a straight read or a write. A created file
 * passes its operations through without blocks or positions. The private helpers take no lock;
 * their callers hold it.
 */
#include "plugins/QXABackupCompat91/proxy/proxy_file.h"

#include <algorithm>
#include <cstring>

#include "file/file_error.h"
#include "file/ioctl_requests.h"
#include "plugins/QXABackupCompat91/errors/bridge_log.h"

namespace QXA::Jqr91 {

namespace {

using Hold = std::lock_guard<std::mutex>;

}  // namespace

// client_ is built from link_ and not from the parameter, which has been moved from by then, so
// link_ must stay declared before client_.
QXAProxyRIOFile::QXAProxyRIOFile(QXAProxyLinkSP link)
    : link_(std::move(link)), client_(link_->channel) {}

QXAProxyRIOFile::~QXAProxyRIOFile() {
    // The blocks' bytes go back to the shared count, which gives the link's other files the room.
    // link_ is destroyed only after this body, so the mutex outlives the guard.
    Hold hold(link_->exchange);
    DropBlocks();
    (void)client_.close();  // always -1: a close has no outcome to report
}

int QXAProxyRIOFile::open(const std::string& name, bool flag) {
    Hold hold(link_->exchange);
    const int opened = client_.open(name, flag);
    read_ahead_ = opened == 0;
    return opened;
}

int QXAProxyRIOFile::create(const std::string& name) {
    Hold hold(link_->exchange);
    return client_.create(name);
}

// Counts capacity and not size, the same figure BlockAtPosition added: a block cut down to what
// arrived still occupies its whole allocation.
void QXAProxyRIOFile::DropBlocks() {
    for (const Block& block : blocks_)
        link_->read_ahead_bytes -= block.bytes.capacity();
    blocks_.clear();
}

// After a failed seek position_ stays where it was, so the next read first moves the backup node
// back to it.
file_off_t QXAProxyRIOFile::Positioned(file_off_t at) {
    TakeOutcome();
    if (read_ahead_) {
        if (Good()) {
            position_ = remote_position_ = at;
        } else {
            remote_position_ = -1;  // the backup node's position is not known now
        }
    }
    return at;
}

bool QXAProxyRIOFile::RemoteTo(file_off_t at) {
    if (remote_position_ == at)
        return true;
    const file_off_t reached = client_.Seek(at);
    TakeOutcome();
    if (Bad()) {
        remote_position_ = -1;
        return false;
    }
    // A success that lands elsewhere counts as a failure, because reading on would return bytes of
    // another offset.
    if (reached != at) {
        remote_position_ = -1;
        SetError(Common::Error(LINE_TAG, FILE_SEEK_ERROR, "the backup node sought elsewhere"));
        return false;
    }
    remote_position_ = at;
    return true;
}

void QXAProxyRIOFile::ReadThrough(char* buffer, unsigned size, unsigned& got) {
    got = 0;
    if (!RemoteTo(position_))
        return;
    client_.Read(buffer, size, got);
    TakeOutcome();
    // Bytes that arrived before a failure still move the caller's position; only the node's
    // becomes unknown.
    position_ += got;
    remote_position_ = Good() ? position_ : -1;
}

const QXAProxyRIOFile::Block* QXAProxyRIOFile::BlockAtPosition(bool& no_room) {
    no_room = false;
    for (auto block = blocks_.begin(); block != blocks_.end(); ++block) {
        if (position_ >= block->start &&
            position_ < block->start + static_cast<file_off_t>(block->bytes.size())) {
            // splice relinks the node without copying its data, and the last block in the list is
            // thereby the one to reuse next.
            blocks_.splice(blocks_.begin(), blocks_, block);  // most recently used
            return &blocks_.front();
        }
    }
    // A new block from the position on: the oldest one's room when this file
    // keeps its share or the link's budget is spent, else new room within
    // the budget.
    Block fresh;
    fresh.start = position_;
    // With blocks of 1 MiB and a budget of 32 MiB, two files holding 16 each spend it all. A third
    // file with no block gets no_room, while one that has a block reuses its own and never takes
    // another file's.
    if (blocks_.size() >= kReadAheadBlocks ||
        (link_->read_ahead_bytes + kReadAheadBlock > kReadAheadBudget && !blocks_.empty())) {
        // The old allocation leaves the count here and is added again after the resize, so reuse
        // does not count it twice.
        fresh.bytes = std::move(blocks_.back().bytes);
        link_->read_ahead_bytes -= fresh.bytes.capacity();
        blocks_.pop_back();
    } else if (link_->read_ahead_bytes + kReadAheadBlock > kReadAheadBudget) {
        no_room = true;
        return nullptr;
    }
    fresh.bytes.resize(kReadAheadBlock);
    link_->read_ahead_bytes += fresh.bytes.capacity();
    unsigned got = 0;
    if (RemoteTo(fresh.start)) {
        client_.ReadSome(fresh.bytes.data(), kReadAheadBlock, got);
        TakeOutcome();
        remote_position_ = Good() ? fresh.start + got : -1;
    }
    if (Bad() || got == 0) {
        // A failure, or the end of the file: nothing kept.
        link_->read_ahead_bytes -= fresh.bytes.capacity();
        return nullptr;
    }
    // Shrinking keeps the capacity, so the count stays right, and a size below kReadAheadBlock
    // tells Read that this block met the end of the file.
    fresh.bytes.resize(got);
    blocks_.push_front(std::move(fresh));
    return &blocks_.front();
}

void QXAProxyRIOFile::Read(void* buffer, unsigned size, unsigned& got) {
    Hold hold(link_->exchange);
    got = 0;
    if (!read_ahead_) {
        client_.Read(buffer, size, got);
        TakeOutcome();
        return;
    }
    auto* out = static_cast<char*>(buffer);
    if (size >= kReadAheadBlock) {
        ReadThrough(out, size, got);
        return;
    }
    // The error must be clear before the loop, since BlockAtPosition tests Bad() and a hit sets no
    // outcome of its own.
    ClearError();  // a read served from the blocks asks nothing and succeeds
    // A read may cross from one block into the next. When a later fetch fails, got keeps the bytes
    // already copied and the error is set beside them.
    while (got < size) {
        bool no_room = false;
        const Block* block = BlockAtPosition(no_room);
        if (no_room) {
            unsigned rest = 0;
            ReadThrough(out + got, size - got, rest);
            got += rest;
            return;
        }
        if (block == nullptr)
            return;  // the end of the file, or a failure (the error says which)
        const auto offset = static_cast<std::size_t>(position_ - block->start);
        const auto piece =
            static_cast<unsigned>(std::min<std::size_t>(block->bytes.size() - offset, size - got));
        std::memcpy(out + got, block->bytes.data() + offset, piece);
        got += piece;
        position_ += piece;
        // Stops without a request that could only find the end: a 500-byte read at the start of a
        // 300-byte block returns 300. A block of full length says nothing about the end, so the
        // loop goes on.
        if (block->bytes.size() < kReadAheadBlock && offset + piece == block->bytes.size())
            return;  // the end of the file, as the block found it
    }
}

void QXAProxyRIOFile::Write(const void* data, unsigned size, unsigned& put) {
    Hold hold(link_->exchange);
    put = 0;
    if (read_ahead_) {
        DropBlocks();
        if (!RemoteTo(position_))
            return;
    }
    client_.Write(data, size, put);
    TakeOutcome();
    if (read_ahead_) {
        position_ += put;
        remote_position_ = Good() ? position_ : -1;
    }
}

void QXAProxyRIOFile::Flush() {
    Hold hold(link_->exchange);
    DropBlocks();
    client_.Flush();
    TakeOutcome();
}

void QXAProxyRIOFile::Truncate(file_off_t length) {
    Hold hold(link_->exchange);
    DropBlocks();
    client_.Truncate(length);
    TakeOutcome();
}

void QXAProxyRIOFile::Rewind() {
    Hold hold(link_->exchange);
    client_.Rewind();
    (void)Positioned(0);
}

file_off_t QXAProxyRIOFile::Size() {
    Hold hold(link_->exchange);
    const file_off_t size = client_.Size();
    TakeOutcome();
    return size;
}

file_off_t QXAProxyRIOFile::Seek(file_off_t position) {
    Hold hold(link_->exchange);
    return Positioned(client_.Seek(position));
}

file_off_t QXAProxyRIOFile::SeekRel(file_off_t offset) {
    Hold hold(link_->exchange);
    if (!read_ahead_)
        return Positioned(client_.SeekRel(offset));
    // From where the engine is, which the backup node may have left behind.
    if (remote_position_ < 0)
        return Positioned(client_.Seek(position_ + offset));
    // For example, after a block read from 0 the node is at 1048576 and the caller at 100;
    // SeekRel(50) sends -1048426, which lands on 150.
    return Positioned(client_.SeekRel(offset + (position_ - remote_position_)));
}

file_off_t QXAProxyRIOFile::SeekEnd(file_off_t offset) {
    Hold hold(link_->exchange);
    return Positioned(client_.SeekEnd(offset));
}

void QXAProxyRIOFile::IOCTL(ioctl_argument& request) {
    const auto log = QXA_LOGGER("virtual void QXA::Jqr91::QXAProxyRIOFile::IOCTL(ioctl_argument&)");
    log.put(4, "Calling [%s]", log.signature());
    Hold hold(link_->exchange);
    switch (request.tag) {
        case preload_region_ioctl::kTag: {
            auto& region = static_cast<preload_region_ioctl&>(request);
            client_.PreloadRegionIOCTL(region.start, region.length);
            break;
        }
        case get_volume_bounds_ioctl::kTag: {
            auto& bounds = static_cast<get_volume_bounds_ioctl&>(request);
            client_.GetVolumeBoundsIOCTL(bounds.start, bounds.size);
            break;
        }
        case write_padding_ioctl::kTag: {
            auto& padding = static_cast<write_padding_ioctl&>(request);
            unsigned value = padding.written;
            client_.WritePaddingIOCTL(value);
            padding.written = value;
            break;
        }
        case dismount_fs_ioctl::kTag:
            client_.DismountFsIOCTL();
            break;
        // Returns before TakeOutcome, which would replace this refusal with the outcome of an
        // earlier request.
        default:
            log.put(2, "Unknown IOCTL requested: %lu", static_cast<unsigned long>(request.tag));
            SetError(LINE_TAG, FILE_UNSUPPORTED);
            return;
    }
    TakeOutcome();
}

}  // namespace QXA::Jqr91
