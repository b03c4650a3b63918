// The order in which a restore reads the data area: which items it restores
// at all, and the streams their data begins in, walk order, for the stream
// read-ahead (archive/data_area/stream_prefetch.h).
//
// The walk (archive/restore/restorer.h) goes depth first through the tree and reads a
// file's, link's or device's data when it comes to the item, a split file's
// parts one after the other, and a folder's own record before its items (the
// backup wrote it just before them, mostly into the stream of the first). The
// plan is a guess that only speeds the restore up: a stream it leaves out or
// names wrongly is read by the restore itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/data_area/stream_prefetch.h"
#include "archive/format/item_tree.h"

namespace Archive {

// Items of these states are restored; the others are passed over with their
// subtrees.
bool IsRestorable(const Header::Item& item);

// The runs for the items below root that a restore walks to, in its order,
// each folder just before its items; items whose data begins in one stream
// share one run, and a stream an item's data makes longer than
// kMaxStreamBytes has none (it is never made whole).
std::vector<StreamPrefetcher::Run> PlanRestoreStreams(const Header::Slot& root);
// The same for item itself and the items below it (a walk that restores one
// item of a point: a selective restore).
std::vector<StreamPrefetcher::Run> PlanItemStreams(const Header::Item& item);
// The files of at least kLargeFile bytes at and below item, in the same
// order, at most most of them: those whose attributes a walk reads ahead
// (archive/item_data/attributes_ahead.h).
inline constexpr std::int64_t kLargeFile = std::int64_t{1} << 20;
std::vector<const Header::Item*> PlanLargeFiles(const Header::Item& item, std::size_t most);

}  // namespace Archive
