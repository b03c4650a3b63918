// A hint from a caller that walks a tree while a listing memo records on its
// thread (file/listing_memo.h) and reads every entry's status on the way (the
// backup's byte total): while a ListingPrefetch lives on a thread, a few
// worker threads it owns read the folders below the ones that walk lists
// ahead of it, each as a whole record (the entries as listed and every
// entry's status), so the walk's own thread finds most folders read and
// makes next to no system call for them. The total is still computed by the
// walk, on the calling thread, in its own order; only the reads move.
//
// What the walk takes, and when (file/unix/listing_prefetcher.h): a listing
// made on the walk's thread takes a prefetched record of its folder only
// while the folder's identity (device and inode) and its modification and
// status change times are those the record was read with, and adopts it
// into the memo as its own recording, so the walk that replays the memo sees
// what it would have seen had the first walk read the folder itself. A
// folder that changed since it was prefetched is read afresh. A status read
// a little earlier is as if the entry changed right after it was read.
//
// What the workers may open: only a folder named in a folder already read
// (by the walk or a worker), opened relative to that folder's descriptor
// without following a link (O_NOFOLLOW, O_DIRECTORY), so nothing outside the
// walked tree is opened; a folder the walk will not enter (excluded) may be
// read for nothing. Their errors are never reported: the walk's own read of
// such a folder reports them.
//
// Bounded: the records waiting to be taken and the memo share the memo's
// byte budget (past it the workers stop and the walk reads as without a
// prefetch), the queue of folders to read and the descriptors held for it
// are capped. Only a hint, per thread, no process-wide state: a tree that
// knows no prefetch ignores it, and nothing a listing returns changes. The
// scope's end stops the workers and joins them, whatever ended the walk (an
// error, a cancel); records not taken are dropped. Scopes nest; the
// innermost one holds.
#pragma once

#include <memory>

class ListingMemo;
class listing_prefetcher;

class ListingPrefetch {
  public:
    static constexpr unsigned kMaxWorkers = 4;

    // kMaxWorkers, or fewer so that a processor stays for the walk; 0 on one
    // processor.
    static unsigned DefaultWorkers() noexcept;

    // Prefetches for the listings that record into memo on this thread; with
    // no workers (or none that could start) there is no prefetch.
    explicit ListingPrefetch(std::shared_ptr<ListingMemo> memo,
                             unsigned workers = DefaultWorkers()) noexcept;
    // Stops and joins the workers.
    ~ListingPrefetch();
    ListingPrefetch(const ListingPrefetch&) = delete;
    ListingPrefetch& operator=(const ListingPrefetch&) = delete;

    // The prefetch of the listings made now on this thread; null when there
    // is none.
    static listing_prefetcher* Current() noexcept;

  private:
    ListingPrefetch* previous_;
    std::unique_ptr<listing_prefetcher> prefetcher_;
};
