/*
 * Closes the data stream of a cloned point and writes its header and tail behind it to the same
 * output. FinishClone keeps the order: end marker, flush, byte count, header, tail, second flush.
 * SaveHeader builds the new header in a fresh Header::Manager, whose tree CloneItems fills by
 * recursion. The infos list feeds the earlier points into that header and then gains this point's
 * entry, which is taken back if the tail cannot be written.
 */
#include "archive/clone/clone_finish.h"

#include "archive/data_area/async_writer.h"
#include "archive/format/signature.h"
#include "archive/format/title.h"
#include "archive/format/utility.h"
#include "archive/stream2x/old_stream_writer.h"
#include "file/file_error.h"

namespace Archive {

using Header::Item;

Error FinishClone(std::unique_ptr<Writer> writer, o_file& output, const CreateStruct& parameters,
                  const Header::Manager& source, std::int64_t pitOffset, std::uint32_t number,
                  std::int64_t copied, std::int64_t& outputPos, std::vector<PitInfo>& infos) {
    if (Common::Error error = Utility::MarkEndOfData(*writer); error.Code() != 0) {
        return error;
    }
    if (Common::Error error = writer->Flush(); error.Code() != 0) {
        return error;
    }
    // The count is complete only after the flush and has to be read before the writer is released.
    // The release in turn comes before a second writer starts on the same output.
    const std::int64_t written = writer->GetRawTarget()->GetWriteCount();
    writer.reset();
    std::unique_ptr<Writer> headerWriter =
        CreateOldAsyncStream(&output, DeflateLevel(parameters.level));
    if (headerWriter == nullptr) {
        return Common::Error(LINE_TAG, FILE_CREATE_ERROR);
    }
    std::int64_t headerOffset = 0;
    // With the point at 5000, 800 bytes copied and 200 written, the data length is 1000 and the
    // header is placed at 6000.
    if (Error error = SaveHeader(source, *headerWriter, pitOffset, written + copied, parameters,
                                 number, headerOffset, infos);
        error.Code() != 0) {
        return error;
    }
    FileWriter* tail = headerWriter->GetRawTarget();
    SavePitTail(*tail, headerOffset);
    if (Common::Error error = headerWriter->Flush(); error.Code() != 0) {
        // SaveHeader has already appended this point. Left in the list, the entry would be named
        // in later headers although the point is incomplete.
        infos.pop_back();
        return error;
    }
    if (tail->Bad()) {
        infos.pop_back();
        return tail->GetError();
    }
    // Header and tail went through the same raw target, so its count covers both.
    outputPos += tail->GetWriteCount() + written + copied;
    infos.back().EndOffset = outputPos;
    return {};
}

Error SaveHeader(const Header::Manager& source, Writer& headerWriter, std::int64_t pitOffset,
                 std::int64_t dataLength, const CreateStruct& parameters, std::uint32_t number,
                 std::int64_t& headerOffset, std::vector<PitInfo>& infos) {
    const Header::Title& from = source.GetTitle();
    auto title =
        std::make_unique<Header::Title>(from.GetDescription(), parameters.password, 0, pitOffset,
                                        number, from.GetBackupType(), parameters.level);
    title->SetTime(source.GetTime());
    Header::Manager header(std::move(title));
    CloneItems(header.GetTree(), source.GetTree());
    // At this moment infos holds the earlier points only. The new entry is appended after Save has
    // succeeded, so a failed header leaves the list as it was.
    header.SetPrevPitsInfo(infos);
    Common::Error error;
    if (!header.Save(&headerWriter, pitOffset + dataLength, headerOffset, error, false)) {
        return error;
    }
    PitInfo info;
    info.IncrementType = from.GetBackupType();
    info.Description = from.GetDescription();
    info.Number = number;
    info.Time = source.GetTime();
    info.PitOffset = pitOffset;
    info.HeaderOffset = headerOffset;
    infos.push_back(std::move(info));
    return {};
}

void CloneItems(Header::Slot* target, const Header::Slot* source) {
    if (source == nullptr) {
        return;
    }
    // The number includes dropped items, so it is an upper bound for what is inserted.
    target->BeforeInserting(static_cast<unsigned>(source->GetItems().size()));
    for (const std::unique_ptr<Item>& item : source->GetItems()) {
        if (item->IsFlagsSetted(Item::FLAG_LEFT_OUT)) {
            continue;
        }
        std::unique_ptr<Item> copy = item->Clone(false);
        copy->SetInodeId(item->GetInodeId());
        // The copy is moved away here, so the recursion below has to use the returned pointer as
        // its target.
        Item* placed = target->InsertItem(std::move(copy));
        if (!item->GetItems().empty()) {
            CloneItems(placed, item.get());
        }
    }
}

}  // namespace Archive
