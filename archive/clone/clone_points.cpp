// The work on one point of a clone: its data moved byte for byte, inflated
// and deflated again, or converted from the old chunk streams.
#include <deque>
#include <map>

#include "archive/clone/clone_finish.h"
#include "archive/clone/clone_relocate.h"
#include "archive/clone/cloner.h"
#include "archive/data_area/async_writer.h"
#include "archive/data_area/readers_provider.h"
#include "archive/format/items_enumerator.h"
#include "archive/stream2x/old_stream_reader.h"
#include "file/file_error.h"

namespace Archive {

using Header::Item;

namespace {

// A dropped item takes its subtree with it: the walks that meet one go on behind its children.
bool IsDropped(const Item& item) {
    return item.IsFlagsSetted(Item::FLAG_LEFT_OUT);
}
// Together with IsImported this splits the items with outside data in two. A referring item just
// follows data written elsewhere, while an imported one has its data written into this point. An
// item without FLAG_DATA_OUTSIDE is the point's own.
bool IsReferring(const Item& item) {
    return item.IsFlagsSetted(Item::FLAG_DATA_OUTSIDE) &&
           !item.IsFlagsSetted(Item::FLAG_DATA_TAKEN_OVER);
}
bool IsImported(const Item& item) {
    return item.IsFlagsSetted(Item::FLAG_DATA_OUTSIDE) &&
           item.IsFlagsSetted(Item::FLAG_DATA_TAKEN_OVER);
}

// An item whose data this point does not write: a dropped one (with its
// subtree) or one that refers to data outside. Counts it as done and moves the
// walk past it; false for every other item.
bool PassedOver(ItemsEnumerator& walk, Item*& item, std::int64_t& progress, Slider& slider) {
    const bool dropped = IsDropped(*item);
    if (!dropped && !IsReferring(*item)) {
        return false;
    }
    // The progress has to grow by as much as the walk skips: the whole subtree for a dropped item,
    // the item alone for a referring one, whose children are still visited.
    progress += dropped ? item->CalcItemsSizeOnDisk() : item->GetSizeOnDisk();
    slider.SetCurrentPos(progress);
    item = walk.Next(dropped);
    return true;
}

// Every item listed under old in the point's referring items takes position.
// The list stays as it is: a failed point is tried again from the same record
// (the clone keeps no copy of it), and a second hand-over under one old
// position (hard links) gives the same position again.
void HandOver(const ResolvedPit& point, const ComplexOffset& old, const ComplexOffset& position) {
    // Several items may refer to one old position, so the whole range of equal keys is updated.
    // The keys stay old positions; only the items behind them change.
    auto [from, to] = point.ReferringItems.equal_range(old);
    for (auto at = from; at != to; ++at) {
        at->second->SetOffset(position);
    }
}

// Copies the position of the item that carries the data to the one that shares it. The callers run
// this after their flush, since a carrier's position is not final before that.
void ApplyImportLinks(ResolvedPit& point) {
    for (const auto& [carrier, sharer] : point.ImportLinks) {
        sharer->SetOffset(carrier->GetOffset());
    }
}

// Null stands for a missing header as well as a missing tree; the callers then return the point's
// own error.
Header::Slot* TreeOf(const ResolvedPit& point) {
    Header::Manager* header = point.point->GetHeader();
    return header != nullptr ? header->GetTree() : nullptr;
}

// Where an own item's data went, by its old position: items of the point that
// share data (hard links) share its one new copy.
struct Moved {
    ComplexOffset old;
    // Points to storage that the writer fills, so the value may be read only after a successful
    // flush.
    ComplexOffset* slot;
};

}  // namespace

Error NewCloner::ProcessResolvedPit(unsigned number, ResolvedPit& point, std::int64_t& progress) {
    return IsRawCopy(*point.point) ? ProcessResolvedPitWithoutRecompress(number, point, progress)
                                   : ProcessResolvedPitWithRecompress(number, point, progress);
}

Error NewCloner::ProcessResolvedPitWithRecompress(unsigned number, ResolvedPit& point,
                                                  std::int64_t& progress) {
    if (output_->Bad()) {
        return output_->GetError();
    }
    ReadersProvider provider(CachedInput.get());
    if (provider.Bad()) {
        return provider.GetError();
    }
    // The writer completes positions in the slots on its own thread: they
    // must outlive it, also when the point fails.
    std::deque<ComplexOffset> slots;
    std::unique_ptr<Writer> writer = CreateAsyncStream(output_, DeflateLevel(parameters_.level));
    // Taken before anything is written. It is the base for the new positions and later the pit
    // offset of the finished point.
    const std::int64_t start = OutputPos;
    Header::Slot* tree = TreeOf(point);
    if (tree == nullptr) {
        return point.point->GetError();
    }
    Slider& slider = GetSlider();
    // Maps an old position to the slot of its new copy, so that data shared by hard links is read
    // and written once.
    std::map<ComplexOffset, ComplexOffset*> written;
    std::vector<Moved> own;
    ItemsEnumerator walk(tree);
    for (Item* item = walk.Get(); item != nullptr;) {
        if (PassedOver(walk, item, progress, slider)) {
            continue;
        }
        // Copied before the target is set, because for an imported item the target is the item's
        // own offset, and the reader still needs the old value.
        const ComplexOffset old = item->GetOffset();
        ComplexOffset* target = nullptr;
        if (IsImported(*item)) {
            // Imported items get no entry in own. The second walk passes over items with
            // FLAG_DATA_OUTSIDE, so an entry here would shift the index for those after it.
            target = &item->GetOffsetStorage();
        } else if (auto done = written.find(old); done != written.end()) {
            // A sharer gets an entry as well, pointing to the slot that exists already. Its size
            // still counts as progress although no data is moved.
            own.push_back({old, done->second});
            progress += item->GetSizeOnDisk();
            slider.SetCurrentPos(progress);
            item = walk.Next(false);
            continue;
        } else {
            // A deque keeps its elements in place when it grows at the end, so the pointers given
            // to the writer and stored in own stay valid; a vector could move them.
            target = &slots.emplace_back(start, 0);
            own.push_back({old, target});
            written.emplace(old, target);
        }
        *target = ComplexOffset(start, 0);
        std::unique_ptr<Reader> reader = provider.GetReader(old);
        if (reader == nullptr || provider.Bad()) {
            return provider.Bad() ? provider.GetError() : Common::Error(LINE_TAG, FILE_CORRUPTED);
        }
        if (Error error = RelocateItemData(*item, *reader, *writer, target, slider, progress, false,
                                           &provider);
            error.Code() != 0) {
            return error;
        }
        item = walk.Next(false);
    }
    // The positions in the slots can be read once this returns without error. Until then the own
    // items keep their old positions.
    if (Common::Error error = writer->Flush(); error.Code() != 0) {
        return error;
    }
    // Second walk: the own items in the same order as the slots.
    std::size_t next = 0;
    ItemsEnumerator again(tree);
    for (Item* item = again.Get(); item != nullptr;) {
        if (IsDropped(*item)) {
            item = again.Next(true);
            continue;
        }
        if (!item->IsFlagsSetted(Item::FLAG_DATA_OUTSIDE)) {
            // The index fits because both walks visit the items in the same order and leave out
            // the same ones. For A, a hard link B to A, and C, own holds the slots 0, 0 and 1, so
            // B receives the position of A.
            const Moved& moved = own[next++];
            item->SetOffset(*moved.slot);
            HandOver(point, moved.old, *moved.slot);
        }
        item = again.Next(false);
    }
    ApplyImportLinks(point);
    // The copied length is 0, since all data of this point went through the writer.
    return FinishClone(std::move(writer), *output_, parameters_, *point.point->GetHeader(), start,
                       number, 0, OutputPos, PitsInfo);
}

Error NewCloner::ProcessResolvedPitWithoutRecompress(unsigned number, ResolvedPit& point,
                                                     std::int64_t& progress) {
    if (output_->Bad()) {
        return output_->GetError();
    }
    const std::int64_t start = OutputPos;
    const std::int64_t from = point.DataRange.first.ZStreamOffset;
    const std::int64_t length = point.DataRange.second.ZStreamOffset - from;
    Slider& slider = GetSlider();
    // Goes straight to the output and has to be finished before the writer for imported data
    // starts, as that data follows the raw bytes.
    if (Error error = CopyRawRange(*CachedInput, from, length, *output_, slider, progress);
        error.Code() != 0) {
        return error;
    }
    if (output_->Bad()) {
        return output_->GetError();
    }
    ReadersProvider provider(CachedInput.get());
    if (provider.Bad()) {
        return provider.GetError();
    }
    std::unique_ptr<Writer> writer = CreateAsyncStream(output_, DeflateLevel(parameters_.level));
    for (const auto& [old, item] : point.ImportedItems) {
        // The base lies behind the raw bytes: with start 5000 and length 800 it is 5800.
        // Overwriting the item's position loses nothing, as the map's key still holds the old one.
        item->GetOffsetStorage() = ComplexOffset(start + length, 0);
        std::unique_ptr<Reader> reader = provider.GetReader(old);
        if (reader == nullptr || provider.Bad()) {
            return provider.Bad() ? provider.GetError() : Common::Error(LINE_TAG, FILE_CORRUPTED);
        }
        if (Error error = RelocateItemData(*item, *reader, *writer, &item->GetOffsetStorage(),
                                           slider, progress, false, &provider);
            error.Code() != 0) {
            return error;
        }
    }
    if (Common::Error error = writer->Flush(); error.Code() != 0) {
        return error;
    }
    // Shifts the point's own items only. The items that refer to this data are moved separately
    // below, by the distance the raw range travelled.
    CorrectItemsOffset(*point.point, start);
    const std::int64_t delta = from - start;
    for (const auto& [old, item] : point.ReferringItems) {
        // Only the position in the packed stream changes, because the bytes were copied unchanged.
        // With from 9000 and start 5000, delta is 4000 and 9300 becomes 5300.
        ComplexOffset moved = item->GetOffset();
        moved.ZStreamOffset -= delta;
        item->SetOffset(moved);
    }
    ApplyImportLinks(point);
    return FinishClone(std::move(writer), *output_, parameters_, *point.point->GetHeader(), start,
                       number, length, OutputPos, PitsInfo);
}

Error Converter::ProcessResolvedPit(unsigned number, ResolvedPit& point, std::int64_t& progress) {
    if (output_->Bad()) {
        return output_->GetError();
    }
    std::unique_ptr<Writer> writer = CreateAsyncStream(output_, DeflateLevel(parameters_.level));
    const std::int64_t start = OutputPos;
    Header::Slot* tree = TreeOf(point);
    if (tree == nullptr) {
        return point.point->GetError();
    }
    Slider& slider = GetSlider();
    std::vector<std::pair<ComplexOffset, Item*>> moved;
    std::map<ComplexOffset, Item*> written;
    std::vector<std::pair<Item*, Item*>> sharers;
    ItemsEnumerator walk(tree);
    for (Item* item = walk.Get(); item != nullptr;) {
        if (PassedOver(walk, item, progress, slider)) {
            continue;
        }
        const ComplexOffset old = item->GetOffset();
        // An imported item is converted by itself even when its old position is already in the
        // map.
        if (auto done = written.find(old); done != written.end() && !IsImported(*item)) {
            // The pair is only noted here. The carrier's position is not final before the flush,
            // so the sharer takes it over afterwards.
            sharers.emplace_back(done->second, item);
            progress += item->GetSizeOnDisk();
            slider.SetCurrentPos(progress);
            item = walk.Next(false);
            continue;
        }
        // Each converted item gets a reader of its own, limited to its packed size. Such a stream
        // may simply run out after the last chunk, which is why RelocateItemData is called with
        // endAllowed set.
        std::unique_ptr<ReaderImpl2> reader =
            OpenOldStream(CachedInput.get(), old.ZStreamOffset, item->GetPackedSize());
        if (reader == nullptr) {
            return Common::Error(LINE_TAG, FILE_CREATE_ERROR);
        }
        item->GetOffsetStorage().ZStreamOffset = start;
        if (Error error = RelocateItemData(*item, *reader, *writer, &item->GetOffsetStorage(),
                                           slider, progress, true, reader.get());
            error.Code() != 0) {
            return error;
        }
        // The item's offset storage has been overwritten by now, so the old position is kept
        // beside it for the hand-over after the flush.
        moved.emplace_back(old, item);
        written.emplace(old, item);
        item = walk.Next(false);
    }
    if (Common::Error error = writer->Flush(); error.Code() != 0) {
        return error;
    }
    for (const auto& [old, item] : moved) {
        HandOver(point, old, item->GetOffset());
    }
    // Sharers come after the flush but before the import links, so an import link whose carrier is
    // itself a sharer picks up the new position.
    for (const auto& [carrier, sharer] : sharers) {
        sharer->SetOffset(carrier->GetOffset());
    }
    ApplyImportLinks(point);
    return FinishClone(std::move(writer), *output_, parameters_, *point.point->GetHeader(), start,
                       number, 0, OutputPos, PitsInfo);
}

}  // namespace Archive
