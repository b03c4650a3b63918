/*
 * Turns an item's name, kind and level into the bytes of a description record and back. Both Save
 * overloads get the bytes and block lengths from Encode and differ in where they send them: into
 * an open chunk, or out as a whole chunk of a writer. Read takes the fields in the same order, so
 * Encode and Read must change together.
 */
#include "archive/item_data/file_desc.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "archive/format/chunk_stream.h"
#include "archive/format/item_tree.h"
#include "archive/format/record_io.h"
#include "file/file.h"
#include "file/file_backup.h"

namespace Archive {

namespace {

void PutU32(unsigned char* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

}  // namespace

std::u16string SplitPartName(std::uint32_t number) {
    char text[16];
    std::snprintf(text, sizeof(text), SPLITTED_FILE_PART_PATTERN, static_cast<int>(number));
    return std::u16string(text, text + std::strlen(text));
}

FileDesc::FileDesc(const Header::Item& item, std::uint32_t level)
    : name_(item.GetName()), kind_(KindOf(item)), level_(level) {}

FileDescKind FileDesc::KindOf(const Header::Item& item) {
    if (item.IsSplitted()) {
        return FILE_DESC_SPLIT;
    }
    return item.IsFolder() ? FILE_DESC_FOLDER : FILE_DESC_PLAIN;
}

bool MayBeSplit(const Header::Item& item) {
    if (item.IsSplitted()) {
        return true;
    }
    // Children below an unchanged item that is not a folder are taken for parts of a split file; a
    // folder is ruled out because having children says nothing there.
    return item.GetStatus() == Header::Item::UNCHANGED && !item.IsFolder() &&
           !item.GetItems().empty();
}

// The record is four blocks: the name's length, its UTF-16 units (none for
// an empty name), the kind and the level.
Common::Error FileDesc::Encode(std::vector<unsigned char>& bytes,
                               std::array<unsigned, 4>& blocks) const {
    // Keeps the doubled length within 31 bits, so neither units nor units + 9 can wrap.
    if (name_.size() > 0x7FFFFFFF / 2) {
        return Common::Error(LINE_TAG, FILE_OUT_OF_MEMORY);
    }
    const auto units = static_cast<unsigned>(name_.size() * 2);
    blocks = {4, units, 1, 4};
    // The 9 is 4 for the count, 1 for the kind and 4 for the level. The name "ab" gives 13 bytes,
    // beginning 02 00 00 00 61 00 62 00.
    bytes.resize(units + 9);
    unsigned char* at = bytes.data();
    PutU32(at, static_cast<std::uint32_t>(name_.size()));
    at += 4;
    for (const char16_t unit : name_) {
        *at++ = static_cast<unsigned char>(unit & 0xFF);
        *at++ = static_cast<unsigned char>(unit >> 8);
    }
    *at++ = static_cast<unsigned char>(kind_);
    PutU32(at, level_);
    return Common::Error();
}

Common::Error FileDesc::Save(file_backup_stream* sink) const {
    std::vector<unsigned char> bytes;
    std::array<unsigned, 4> blocks{};
    if (Common::Error error = Encode(bytes, blocks); error.Code() != 0) {
        return error;
    }
    return WriteBlocks(*sink, bytes.data(), blocks);
}

Common::Error FileDesc::Save(Writer& writer, ComplexOffset* position,
                             std::vector<unsigned char>& scratch) const {
    std::array<unsigned, 4> blocks{};
    if (Common::Error error = Encode(scratch, blocks); error.Code() != 0) {
        return error;
    }
    return writer.WriteChunk(CHUNK_FILE_DESC, position, scratch.data(), blocks);
}

Common::Error FileDesc::Read(i_file* chunk) {
    RecordReader reader(*chunk);
    std::u16string name;
    const bool named = reader.String(name);
    const std::uint8_t kind = reader.U8();
    const std::uint32_t level = reader.U32();
    // A chunk that ran out of bytes counts as damage and goes on to the check below; other
    // failures pass on the chunk's own error.
    if (chunk->Bad() && !chunk->Empty()) {
        return chunk->GetError();
    }
    if (!named || !reader.Good() || kind > FILE_DESC_SPLIT) {
        chunk->DiscardError();
        return Common::Error(LINE_TAG, FILE_CORRUPTED);
    }
    name_ = std::move(name);
    kind_ = static_cast<FileDescKind>(kind);
    level_ = level;
    return Common::Error();
}

}  // namespace Archive
