// One archive file read by every item reader of a walk that opens item after
// item (browsing a point in time, a selective restore through the lister):
// their reads go through one shared source with its read-ahead
// (archive/data_area/shared_source.h) and their unpackers share whole streams,
// inflated ahead of them (archive/data_area/stream_cache.h).
//
// Why one object: the read-ahead reads the archive file on other threads, so
// once it exists nothing may read that file but through it. Each reader
// takes a handle of its own (NewHandle) and keeps the sharing alive while it
// reads; the archive file outlives them all.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "archive/data_area/shared_source.h"
#include "archive/data_area/stream_cache.h"
#include "file/file.h"

namespace Archive {

class SharedReading {
  public:
    // archive (not owned) outlives the sharing and its handles.
    explicit SharedReading(ri_file& archive) : source_(&archive), streams_(source_) {}
    SharedReading(const SharedReading&) = delete;
    SharedReading& operator=(const SharedReading&) = delete;

    // A handle over the archive with its own position and error.
    std::unique_ptr<ri_file> NewHandle() { return std::make_unique<SharedSource::View>(source_); }
    StreamSupply& Streams() noexcept { return streams_; }
    // The streams the walk will read next, in its order (StreamCache::Plan).
    void Plan(std::vector<StreamPrefetcher::Run> runs) { streams_.Plan(std::move(runs)); }

  private:
    SharedSource source_;   // declared first: it outlives the cache's read-ahead
    StreamCache streams_;
};

}  // namespace Archive
