#!/usr/bin/env python3
"""Evicts the page-cache pages of every regular file below the given paths.

Each file is opened and posix_fadvise(POSIX_FADV_DONTNEED) is asked for its
whole length: its clean pages are dropped (pages not yet written back stay,
which does not matter for data sets written long before). This needs no privilege,
unlike /proc/sys/vm/drop_caches, but only evicts file contents: the inode and
directory-entry caches stay warm, so a walk of the metadata stays fast.

    evict_pages.py PATH...
"""
import os
import sys


def evict(path):
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK)
    except OSError:
        return 0
    try:
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    except OSError:
        return 0
    finally:
        os.close(fd)
    return 1


def main(paths):
    count = 0
    for top in paths:
        if os.path.isfile(top):
            count += evict(top)
            continue
        for folder, _, files in os.walk(top):
            for name in files:
                full = os.path.join(folder, name)
                if os.path.isfile(full) and not os.path.islink(full):
                    count += evict(full)
    return count


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    main(sys.argv[1:])
