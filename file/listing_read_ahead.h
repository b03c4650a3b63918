// A hint from a caller that reads the regular files of the listings it walks
// in listing order, one after another (the backup's walk): while a
// ListingReadAhead lives on a thread, the listings the local tree makes on
// that thread ask the kernel to start reading the next few regular files
// ahead of the entry the listing stands on. A walk over many small files from
// a cold cache then finds their contents on the way instead of waiting for the
// disk once per file.
//
// The calls that read ahead run on a thread the scope owns
// (file/unix/read_ahead_worker.h), not on the walk's: the scope starts it and
// joins it when it ends, whatever ended the walk (an error, a cancel), and a
// listing that outlives the scope lists on without reading ahead. Only a
// hint, per thread, so concurrent requests never see each other's: a tree
// that cannot read ahead ignores it, nothing a listing returns changes, and
// where the thread cannot start there is no read-ahead. The read-ahead is
// bounded (file/unix/posix_dir_iterators.h says by how much) and never opens
// anything but a regular file named in the listed folder, without following a
// link. Scopes nest; the innermost one holds.
#pragma once

#include <memory>

class read_ahead_worker;

class ListingReadAhead {
  public:
    explicit ListingReadAhead(bool on = true) noexcept;
    // Stops and joins the scope's thread.
    ~ListingReadAhead();
    ListingReadAhead(const ListingReadAhead&) = delete;
    ListingReadAhead& operator=(const ListingReadAhead&) = delete;

    // Whether listings made now on this thread read ahead.
    static bool Active() noexcept;
    // The thread that listings made now on this thread hand their names to;
    // null when they do not read ahead.
    static std::shared_ptr<read_ahead_worker> Worker() noexcept;

  private:
    ListingReadAhead* previous_;
    std::shared_ptr<read_ahead_worker> worker_;
};
