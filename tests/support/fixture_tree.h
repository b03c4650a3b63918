// The fixture tree of the backup-stream tests: a tree with everything a
// user's tree can hold (files of every size, a sparse file, names that are not
// valid UTF-8 and the longest name, deep folders, a hard-link group, symbolic
// links of every kind, a FIFO, a socket, sticky and read-only folders, and as
// root device nodes, owners and set-id bits), and the comparison of two trees
// item by item with plain system calls: type, mode, owner, size, content,
// modification time (milliseconds, the stream's precision), link target,
// device numbers and hard-link groups.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace test_fixture {

bool IsRoot();

// Fills root, an existing empty folder. Times are set last, folders after
// their contents. Fails the test (fatally) when an item cannot be made.
void MakeFixtureTree(const std::string& root);

struct item_state {
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    off_t size = 0;
    long long mtime_ms = 0;
    dev_t rdev = 0;
    std::string link_target;
    std::string contents_digest;
    std::string link_group;  // the first path (in order) sharing the inode
};

// Every item under root (root itself as "."), by relative path.
std::map<std::string, item_state> Snapshot(const std::string& root);

// The two trees hold the same items with the same states; holes of the sparse
// file of the fixture stayed holes in the target.
void ExpectSameTree(const std::string& source, const std::string& target);

// What differs between two snapshots, one line per item ("missing P",
// "added P", "differs P"): every field, the modification time of folders
// excepted (moving a tree into place may touch them). Empty when the same.
std::vector<std::string> SnapshotDifferences(const std::map<std::string, item_state>& want,
                                             const std::map<std::string, item_state>& got);

}  // namespace test_fixture
