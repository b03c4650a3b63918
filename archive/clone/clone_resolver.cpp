/*
 * Sorts items of the chosen points by comparing their data positions with the data ranges recorded
 * so far. Resolve appends a point's record before walking that point's tree, so ProcessItem can
 * take the last record as the item's own point and those before it as the earlier points. The
 * outcome goes partly into the items' flags and status and partly into the records, which reach
 * the caller only once every point has been walked.
 */
#include "archive/clone/clone_resolver.h"

namespace Archive {

using Header::Item;

void ResolvedPit::Clear() {
    ImportedItems.clear();
    ReferringItems.clear();
    ImportLinks.clear();
}

Error PitsResolver::Resolve(const std::vector<PitImpl*>& points,
                            std::vector<ResolvedPit>& results) {
    std::vector<ResolvedPit> working;
    working.reserve(points.size());
    for (PitImpl* point : points) {
        ResolvedPit& record = working.emplace_back();
        record.point = point;
        record.DataRange = {ComplexOffset(point->GetInfo().PitOffset, 0),
                            ComplexOffset(point->GetInfo().HeaderOffset, 0)};
        Header::Manager* header = point->GetHeader();
        if (header == nullptr) {
            return point->GetError();
        }
        Header::Slot* tree = header->GetTree();
        if (tree == nullptr) {
            return header->GetTreeError();
        }
        for (const std::unique_ptr<Item>& item : tree->GetItems()) {
            ProcessItem(item.get(), working);
        }
    }
    results.swap(working);
    return {};
}

void PitsResolver::ProcessItem(Item* item, std::vector<ResolvedPit>& results) {
    ResolvedPit& current = results.back();
    const ComplexOffset position = item->GetOffset();
    if (!current.IsInRange(position)) {
        item->SetFlags(Item::FLAG_DATA_OUTSIDE, Item::FLAG_DATA_OUTSIDE);
        // The current record marks the end of the search. With ranges [100, 200) and [500, 600),
        // an item of the second point at 150 goes to the first record, while one at 300 finds no
        // holder and falls through to the import search.
        const auto earlier = results.end() - 1;
        auto holder = results.begin();
        while (holder != earlier && !holder->IsInRange(position)) {
            ++holder;
        }
        if (holder != earlier) {
            holder->ReferringItems.emplace(position, item);
        } else {
            // Data of a point left out: copied once, into the first chosen
            // point that needs it; every later item at that position (a hard
            // link of the same point, or an item of a later point) shares it.
            auto importer = results.begin();
            for (; importer != results.end(); ++importer) {
                if (auto found = importer->ImportedItems.find(position);
                    found != importer->ImportedItems.end()) {
                    // The link is stored with the record that holds the carrier, which may be an
                    // earlier point's, because the new position becomes known when that point is
                    // done.
                    importer->ImportLinks.emplace_back(found->second, item);
                    if (importer == earlier && item->GetStatus() == Item::CHANGED) {
                        item->SetStatus(Item::UNCHANGED);
                    }
                    break;
                }
            }
            if (importer == results.end()) {
                // A deleted item gets here only if no record imports its position yet; otherwise
                // it was linked above. Returning skips its children, so nothing below it is marked
                // or recorded.
                if (item->GetStatus() == Item::REMOVED ||
                    item->GetStatus() == Item::REMOVED_BEFORE) {
                    item->SetFlags(Item::FLAG_LEFT_OUT, Item::FLAG_LEFT_OUT);
                    return;
                }
                if (item->GetStatus() == Item::CHANGED) {
                    item->SetStatus(Item::UNCHANGED);
                }
                item->SetFlags(Item::FLAG_DATA_TAKEN_OVER, Item::FLAG_DATA_TAKEN_OVER);
                current.ImportedItems.emplace(position, item);
            }
        }
    }
    for (const std::unique_ptr<Item>& child : item->GetItems()) {
        ProcessItem(child.get(), results);
    }
}

}  // namespace Archive
