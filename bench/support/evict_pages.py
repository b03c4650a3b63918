#!/usr/bin/env python3
"""Evicts the page-cache pages of files (and of every file below folders).

Usage: evict_pages.py PATH...

Each regular file is opened read-only and its pages dropped with
posix_fadvise(POSIX_FADV_DONTNEED), which needs no privilege. Dirty pages are
not dropped, so callers sync first. Only file data leaves the cache: the
inode and dentry caches stay warm.
"""
import os
import sys


def evict(path):
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK)
    except OSError:
        return
    try:
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    except OSError:
        pass
    finally:
        os.close(fd)


def main(paths):
    for path in paths:
        if os.path.isdir(path) and not os.path.islink(path):
            for folder, _, files in os.walk(path):
                for name in files:
                    full = os.path.join(folder, name)
                    if os.path.isfile(full) and not os.path.islink(full):
                        evict(full)
        elif os.path.isfile(path):
            evict(path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
