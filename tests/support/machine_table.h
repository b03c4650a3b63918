// A machine for the disk kit stand-in's tests, as its mount table: two disks
// with two and one partitions, and one file system without a device; the
// second mount of /dev/sda2 is a bind mount of a folder in it.
#pragma once

namespace test {

inline constexpr const char* kMachineTable =
    "20 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
    "21 20 8:2 / /home rw,relatime - ext4 /dev/sda2 rw\n"
    "22 20 8:17 / /srv/my\\040data rw,relatime - xfs /dev/sdb1 rw\n"
    "23 20 0:30 / /tmp rw,relatime - tmpfs tmpfs rw\n"
    "24 20 8:2 /shared /mnt/bind rw,relatime - ext4 /dev/sda2 rw\n";

}  // namespace test
