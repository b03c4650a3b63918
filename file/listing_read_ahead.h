// A hint from a caller that reads the regular files of the listings it walks
// in listing order, one after another (the backup's walk): while a
// ListingReadAhead lives on a thread, the listings the local tree makes on
// that thread ask the kernel to start reading the next few regular files
// ahead of the entry the listing stands on. A walk over many small files from
// a cold cache then finds their contents on the way instead of waiting for the
// disk once per file.
//
// Only a hint, per thread, so concurrent requests never see each other's: a
// tree that cannot read ahead ignores it, and nothing a listing returns
// changes. The read-ahead is bounded (file/unix/posix_dir_iterators.h says by
// how much) and never opens anything but a regular file named in the listed
// folder, without following a link. Scopes nest; the innermost one holds.
#pragma once

class ListingReadAhead {
  public:
    explicit ListingReadAhead(bool on = true) noexcept;
    ~ListingReadAhead();
    ListingReadAhead(const ListingReadAhead&) = delete;
    ListingReadAhead& operator=(const ListingReadAhead&) = delete;

    // Whether listings made now on this thread read ahead.
    static bool Active() noexcept;

  private:
    bool previous_;
};
