// Where each item of the points being cloned takes its data from.
//
// A clone copies chosen points in time into a new archive, each made
// self-contained with respect to the points left out. Before anything is
// written, every chosen point's tree is classified item by item, oldest point
// first (an item can only lean on a point before its own):
//
//   own        its data lies in its own point's data area, and moves with it
//   referring  its data lies in an earlier chosen point, or is data an earlier
//              chosen point imports; it takes that data's new position
//   imported   its data lies in a point left out; it is copied into this point
//              (once per position: later items of this point or of later
//              points at the same position share the copy)
//   dropped    a deleted item whose data lies in a point left out: it is left
//              out of the clone with its subtree
//
// The marks live in the items' in-memory flags (Header::Item::FLAG_*); the
// records below list what the per-point work has to fix up afterwards.
#pragma once

#include <deque>
#include <map>
#include <utility>
#include <vector>

#include "archive/format/complex_offset.h"
#include "archive/format/errors.h"
#include "archive/format/item_tree.h"
#include "archive/points/pit.h"

namespace Archive {

struct ResolvedPit {
    PitImpl* point = nullptr;
    // Items of this point whose data lies in a point left out, by their old
    // position; one per position.
    std::map<ComplexOffset, Header::Item*> ImportedItems;
    // Items of later chosen points whose data lies in this point's data area,
    // by their old position.
    std::multimap<ComplexOffset, Header::Item*> ReferringItems;
    // (carrier, sharer): the carrier is one of ImportedItems; the sharer (of
    // this point or a later one) takes the carrier's new position once this
    // point is done.
    std::deque<std::pair<Header::Item*, Header::Item*>> ImportLinks;
    // The point's data area, half-open: [(PitOffset, 0), (HeaderOffset, 0)).
    std::pair<ComplexOffset, ComplexOffset> DataRange;

    template <class Range>
    static bool IsInRange(const ComplexOffset& position, const Range& range) {
        return range.first <= position && position < range.second;
    }
    bool IsInRange(const ComplexOffset& position) const { return IsInRange(position, DataRange); }
    // Empties the three containers; the point and the range stay.
    void Clear();
};

class PitsResolver {
  public:
    // One record per point of points (the chosen ones, oldest first) into
    // results. A point whose header cannot be read ends it with that point's
    // error, results left as they were.
    [[nodiscard]] static Error Resolve(const std::vector<PitImpl*>& points,
                                       std::vector<ResolvedPit>& results);
    // Classifies item and its subtree against the last record of results.
    static void ProcessItem(Header::Item* item, std::vector<ResolvedPit>& results);
};

}  // namespace Archive
