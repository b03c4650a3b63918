// Reading the stored item tree. Records store an item's children before its
// own fields, so the tree is read with an explicit stack of open slots rather
// than by recursion: its depth is bounded by limits::kMaxTreeDepth, its width
// by the bytes that actually arrive.
#include <algorithm>

#include "archive/format/errors.h"
#include "archive/format/item_tree.h"
#include "archive/format/record_io.h"
#include "file/file_error.h"

namespace Archive::Header {

class TreeReader {
  public:
    TreeReader(RecordReader& reader, const Version& version) : reader_(reader), version_(version) {}

    // Reads the children of slot and, when self is given (an item whose
    // children slot is), self's own fields behind them.
    Common::Error Read(Slot& slot, Item* self) {
        if (kCurrentVersion < version_) {
            return MakeVersionViolationError(LINE_TAG, version_, kCurrentVersion);
        }
        if (!Open(slot, self)) {
            return Damage();
        }
        while (!stack_.empty()) {
            Frame& top = stack_.back();
            if (top.remaining == 0) {
                if (top.self != nullptr &&
                    !top.self->ReadOwnFields(reader_, version_, scratch_)) {
                    return Damage();
                }
                stack_.pop_back();
                continue;
            }
            --top.remaining;
            Item* child = top.slot->InsertItem(std::make_unique<Item>());
            if (!Open(*child, child)) {
                return Damage();
            }
        }
        return Common::Error();
    }

  private:
    struct Frame {
        Slot* slot;
        Item* self;
        std::uint32_t remaining;
    };

    // Reads slot's child count and makes it the innermost open slot.
    bool Open(Slot& slot, Item* self) {
        const std::uint32_t count = reader_.U32();
        if (!reader_.Good() || stack_.size() >= limits::kMaxTreeDepth) {
            return false;
        }
        slot.BeforeInserting(std::min<std::uint32_t>(count, limits::kMaxSlotReserve));
        stack_.push_back(Frame{&slot, self, count});
        return true;
    }

    static Common::Error Damage() { return Common::Error(LINE_TAG, FILE_CORRUPTED); }

    RecordReader& reader_;
    const Version version_;
    std::vector<Frame> stack_;
    Item::ReadScratch scratch_;
};

bool Item::ReadOwnFields(RecordReader& reader, const Version& version, ReadScratch& scratch) {
    // An empty string in the record leaves the target as it was.
    scratch.displayName.clear();
    scratch.archiverId.clear();
    (void)reader.String(name_);
    (void)reader.String(scratch.displayName);
    KeepDisplayName(scratch.displayName);
    modification_time_ = reader.I64();
    modification_crc_ = reader.U32();
    offset_.ZStreamOffset = reader.I64();
    if (version < kNewFormatVersion) {
        offset_.UnpackedOffset = 0;
    } else if (version < kWideOffsetVersion) {
        offset_.UnpackedOffset = reader.U32();
    } else {
        offset_.UnpackedOffset = reader.I64();
    }
    packed_end_ = offset_.ZStreamOffset;
    size_on_disk_ = reader.I64();
    file_type_ = reader.U32();
    status_ = reader.U32();
    if (version < kNewFormatVersion) {
        (void)reader.U32();
        if (version >= kPackedSizeVersion) {
            packed_end_ = WrappingAdd(packed_end_, reader.I64());
        }
    }
    if (version >= kInodeVersion) {
        inode_id_ = reader.U32();
        (void)reader.AnsiString(scratch.archiverId);
        if (!scratch.archiverId.empty()) {
            archiver_id_ = std::make_unique<std::string>(scratch.archiverId);
        }
    }
    if (version >= kNewFormatVersion && !security_.ReadFrom(reader)) {
        return false;
    }
    return reader.Good();
}

// The tree chunk is read by records alone and drained behind them, so it is
// read ahead in blocks rather than one read per field.
Slot::Slot(const Slot* parent, i_file* chunk, const Version& version, Common::Error& error)
    : parent_(parent) {
    RecordReader reader(*chunk, RecordReader::ReadAhead{});
    error = TreeReader(reader, version).Read(*this, nullptr);
}

Item::Item(const Slot* parent, i_file* chunk, const Version& version, Common::Error& error) {
    parent_ = parent;
    RecordReader reader(*chunk);
    error = TreeReader(reader, version).Read(*this, this);
}

Common::Error ReadTree(i_file& chunk, const Version& version, std::unique_ptr<Slot>* tree) {
    Common::Error error;
    auto read = std::make_unique<Slot>(nullptr, &chunk, version, error);
    if (error.Code() == 0) {
        *tree = std::move(read);
    } else {
        tree->reset();
    }
    return error;
}

}  // namespace Archive::Header
