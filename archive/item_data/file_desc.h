// The description record that opens every item's data in the data area
// (CHUNK_FILE_DESC, archive/format/format.h): the item's name in the tree, what
// follows the record (plain item, folder, split file) and the item's depth.
// The backup writes one per item with data, the restore and the cloning read
// it to find where an item begins and how to read on.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/format/format.h"
#include "common/error.h"

class i_file;
class file_backup_stream;

namespace Archive {

class Writer;
struct ComplexOffset;

namespace Header {
class Item;
}

class FileDesc {
  public:
    FileDesc() = default;
    FileDesc(std::u16string name, FileDescKind kind, std::uint32_t level)
        : name_(std::move(name)), kind_(kind), level_(level) {}
    // The record of a tree item: its name (not its display name), split
    // (status 5) before folder.
    FileDesc(const Header::Item& item, std::uint32_t level);

    // The kind a tree item's record carries.
    static FileDescKind KindOf(const Header::Item& item);

    // Writes the record into a chunk as four blocks (three for an empty
    // name), each from the sink's own CreateRawData. FILE_OUT_OF_MEMORY when
    // a block cannot be had from a good sink; the sink's error (taken from it)
    // when it failed.
    [[nodiscard]] Common::Error Save(file_backup_stream* sink) const;
    // Writes the record as a whole chunk of writer, in the same four blocks
    // (Writer::WriteChunk); position as CreateChunk's. scratch holds the
    // record's bytes meanwhile (kept by the caller for the next record).
    [[nodiscard]] Common::Error Save(Writer& writer, ComplexOffset* position,
                                     std::vector<unsigned char>& scratch) const;
    // Reads a record from the chunk: FILE_CORRUPTED when the chunk ends early,
    // the name is longer than the reader limit or the kind is unknown (the
    // record is then unchanged); the chunk's error when it failed.
    [[nodiscard]] Common::Error Read(i_file* chunk);

    const std::u16string& GetFileName() const noexcept { return name_; }
    FileDescKind GetKind() const noexcept { return kind_; }
    std::uint32_t GetLevel() const noexcept { return level_; }

  private:
    // The record's bytes and the lengths of its blocks.
    [[nodiscard]] Common::Error Encode(std::vector<unsigned char>& bytes,
                                       std::array<unsigned, 4>& blocks) const;

    std::u16string name_;
    FileDescKind kind_ = FILE_DESC_PLAIN;
    std::uint32_t level_ = 0;
};

// Whether the tree lets item's data be a split file's, so that a record of
// kind 2 (FILE_DESC_SPLIT) is what it expects: the point that stored the data
// says SPLITTED; a later point's merge gives the file UNCHANGED like any entry
// that did not change and keeps its parts below it, and only the record still
// tells. A record of another kind is read as what it says unless the tree
// says SPLITTED.
bool MayBeSplit(const Header::Item& item);

// The name of a split file's part number (from 1): SPLITTED_FILE_PART_PATTERN,
// eight digits at least.
std::u16string SplitPartName(std::uint32_t number);

}  // namespace Archive
