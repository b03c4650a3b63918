// Archives in the layout before 3.0, written by the tests: item data in the
// old chunk stream, a header of a 2.0 title (no descriptions of earlier
// points, so a reader finds them only by walking back) with the old item
// records (no security record; a spare word and the packed size instead).
//
// Two ways to get one: OldArchive writes points of an empty tree at chosen
// offsets, for the walk back; Downgrade rewrites a whole current archive of
// real per-file streams point by point, so that what a restore gets from the
// old archive can be compared with what it gets from the current one.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive/data_area/cached_file.h"
#include "archive/data_area/readers_provider.h"
#include "archive/format/format.h"
#include "archive/format/item_tree.h"
#include "archive/format/record_io.h"
#include "archive/format/signature.h"
#include "archive/format/utility.h"
#include "archive/open/essence.h"
#include "archive/stream2x/old_stream_writer.h"
#include "tests/file/memory_file.h"

namespace old_archive {

using Archive::Header::Item;

// The fields of an old title that the tests choose.
struct OldTitle {
    std::uint32_t number = 0;
    std::int64_t pitOffset = 0;
    std::int64_t time = 0;
    std::u16string description = u"old";
    std::uint32_t type = Archive::FULL;
    std::int64_t headerOffset = 0;
};

inline void SaveTitle(Archive::Writer& writer, const OldTitle& fields) {
    std::unique_ptr<Archive::FileWriter> chunk;
    ASSERT_EQ(writer.CreateChunk(chunk, Archive::CHUNK_HEADER_TITLE, nullptr).Code(), 0u);
    Archive::RecordWriter title(*chunk);
    title.U32(2);  // version 2.0
    title.U32(0);
    for (int i = 0; i < 8; ++i) {
        title.U32(0);  // quantities
    }
    title.U64(0);
    title.U64(0);
    title.U32(fields.number);
    title.I64(fields.pitOffset);
    title.I64(fields.time);
    title.String(fields.description);
    title.U32(0);  // password check value
    title.U32(fields.type);
    title.U32(2);  // level
    title.I64(fields.headerOffset);
    EXPECT_TRUE(title.Flush());
}

// Where an item's data lies in the old archive: its first chunk and the bytes
// up to the next item.
struct Placed {
    std::int64_t at = 0;
    std::int64_t packed = 0;
};
using Placements = std::map<Archive::ComplexOffset, Placed>;

// The old item record: children first, then the fields; positions through
// placed (an item whose data was never placed keeps offset 0).
inline void SaveItems(Archive::RecordWriter& out, const Archive::Header::Slot& slot,
                      const Placements& placed) {
    out.U32(static_cast<std::uint32_t>(slot.GetItems().size()));
    for (const auto& item : slot.GetItems()) {
        SaveItems(out, *item, placed);
        const auto found = placed.find(item->GetOffset());
        const Placed where = found != placed.end() ? found->second : Placed{};
        out.String(item->GetName());
        out.String(item->GetDisplayName());
        out.I64(item->GetModificationTime());
        out.U32(item->GetModificationCrc());
        out.I64(where.at);
        out.I64(item->GetSizeOnDisk());
        out.U32(item->GetFileType());
        out.U32(item->GetStatus());
        out.U32(0);  // the spare word
        out.I64(where.packed);
        out.U32(item->GetInodeId());
        out.AnsiString(item->GetArchiverId());
    }
}

// The header of one point (title, tree, end) and its tail, from the output's
// end.
inline void SaveHeader(file_test::memory_file& out, OldTitle title,
                       const Archive::Header::Slot& tree, const Placements& placed) {
    title.headerOffset = static_cast<std::int64_t>(out.Bytes().size());
    out.SeekEnd(0);
    auto writer = Archive::CreateOldAsyncStream(&out, 1);
    SaveTitle(*writer, title);
    std::unique_ptr<Archive::FileWriter> chunk;
    ASSERT_EQ(writer->CreateChunk(chunk, Archive::CHUNK_HEADER_TREE, nullptr).Code(), 0u);
    {
        Archive::RecordWriter record(*chunk);
        SaveItems(record, tree, placed);
        EXPECT_TRUE(record.Flush());
    }
    ASSERT_EQ(writer->CreateChunk(chunk, Archive::CHUNK_HEADER_END, nullptr).Code(), 0u);
    const unsigned char zero = 0;
    chunk->Write(chunk->CreateRawDataCopy(&zero, 1));
    chunk.reset();
    ASSERT_EQ(writer->Flush().Code(), 0u);
    Archive::SavePitTail(*writer->GetRawTarget(), title.headerOffset);
    ASSERT_EQ(writer->Flush().Code(), 0u);
}

struct OldPoint {
    std::uint32_t number;
    std::int64_t pitOffset;  // -1: where the point really begins
};

// Points of an empty data area and an empty tree; a point's time is
// 1000 * (number + 1).
inline std::string OldArchive(const std::vector<OldPoint>& points) {
    file_test::memory_file out;
    for (const OldPoint& point : points) {
        const auto start = static_cast<std::int64_t>(out.Bytes().size());
        SaveHeader(out,
                   {.number = point.number,
                    .pitOffset = point.pitOffset < 0 ? start : point.pitOffset,
                    .time = 1000 * (point.number + 1),
                    .type = point.number == 0 ? Archive::FULL : Archive::INCREMENTAL},
                   Archive::Header::Slot(), {});
    }
    return out.Bytes();
}

// Copies the chunks of the item at position of source (its description chunk
// and its own chunks) to the output's end, each item through a writer of its
// own so that its place is known.
inline Placed CopyItem(Archive::ReadersProvider& source, const Archive::ComplexOffset& position,
                       file_test::memory_file& out) {
    Placed placed{.at = static_cast<std::int64_t>(out.Bytes().size())};
    out.SeekEnd(0);
    auto reader = source.GetReader(position);
    EXPECT_NE(reader, nullptr);
    if (reader == nullptr) {
        return placed;
    }
    auto writer = Archive::CreateOldAsyncStream(&out, 1);
    std::string buffer(1 << 16, '\0');
    for (bool first = true;; first = false) {
        char id = 0;
        std::unique_ptr<i_file> chunk = reader->NextChunk(id);
        const auto kind = static_cast<unsigned char>(id);
        if (chunk == nullptr || chunk->Bad() || kind == Archive::CHUNK_END_OF_DATA ||
            (!first && kind > 100)) {
            break;
        }
        std::unique_ptr<Archive::FileWriter> copy;
        EXPECT_EQ(writer->CreateChunk(copy, id, nullptr).Code(), 0u);
        for (unsigned got = 1; got != 0;) {
            chunk->Read(buffer.data(), static_cast<unsigned>(buffer.size()), got);
            if (got != 0) {
                copy->Write(copy->CreateRawDataCopy(buffer.data(), got));
            }
        }
    }
    EXPECT_EQ(writer->Flush().Code(), 0u);
    writer.reset();
    placed.packed = static_cast<std::int64_t>(out.Bytes().size()) - placed.at;
    return placed;
}

// The current archive in payload, every point rewritten in the old layout
// with the same items and the same per-file streams; items of later points
// that share data with earlier ones keep sharing it.
inline std::string Downgrade(const std::string& payload) {
    file_test::memory_file source(payload);
    Common::Error error;
    auto essence = Archive::Open(&source, &error);
    EXPECT_NE(essence, nullptr) << error.Code();
    if (essence == nullptr) {
        return {};
    }
    unsigned count = 0;
    EXPECT_EQ(essence->GetPitNumber(&count).Code(), 0u);
    Archive::CachedFile cache(&source);
    Archive::ReadersProvider provider(&cache);
    file_test::memory_file out;
    Placements placed;
    for (unsigned number = 0; number < count; ++number) {
        const Archive::Header::Manager* header = nullptr;
        error = essence->GetRestoreHeader(number, &header);
        EXPECT_NE(header, nullptr) << error.Code();
        if (header == nullptr) {
            return {};
        }
        const Archive::Header::Title& title = header->GetTitle();
        const auto start = static_cast<std::int64_t>(out.Bytes().size());
        // Every item whose data lies in this point's area, once per position
        // (the members of a hard-link group share one), in tree order.
        const std::function<void(const Archive::Header::Slot&)> copy =
            [&](const Archive::Header::Slot& slot) {
                for (const auto& item : slot.GetItems()) {
                    const Archive::ComplexOffset& at = item->GetOffset();
                    if (at.ZStreamOffset >= title.GetPitOffset() &&
                        at.ZStreamOffset < title.GetHeaderOffset() && placed.count(at) == 0) {
                        placed[at] = CopyItem(provider, at, out);
                    }
                    copy(*item);
                }
            };
        copy(*header->GetTree());
        {
            out.SeekEnd(0);
            auto writer = Archive::CreateOldAsyncStream(&out, 1);
            EXPECT_EQ(Archive::Utility::MarkEndOfData(*writer).Code(), 0u);
            EXPECT_EQ(writer->Flush().Code(), 0u);
        }
        SaveHeader(out,
                   {.number = number,
                    .pitOffset = start,
                    .time = header->GetTime(),
                    .description = header->GetDescription(),
                    .type = title.GetBackupType()},
                   *header->GetTree(), placed);
    }
    return out.Bytes();
}

}  // namespace old_archive
