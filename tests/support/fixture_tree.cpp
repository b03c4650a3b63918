/*
 * Builds a folder tree with many kinds of items and metadata, and compares trees through snapshots
 * that map each relative path to its state. A test fills a source with MakeFixtureTree, has it
 * copied, and passes both folders to ExpectSameTree, which relies on names the fixture creates.
 * SnapshotDifferences instead compares two snapshots already taken and returns text, for callers
 * that expect some changes. Device nodes and foreign owners are part of the tree only when the
 * process runs as root.
 */
#include "tests/support/fixture_tree.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

namespace test_fixture {

namespace fs = std::filesystem;

namespace {

// The mode is set with fchmod after the write, so the umask cannot narrow it. A failed assertion
// returns from this helper, not from its caller.
void Write(const std::string& path, const std::string& contents, mode_t mode = 0644) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
    ASSERT_EQ(::fchmod(fd, mode), 0);
    ::close(fd);
}

// Sets access and modification time alike. Links are not followed, so a link gets its own time and
// a dangling one works too.
void SetTime(const std::string& path, long long seconds, long nanoseconds) {
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

}  // namespace

bool IsRoot() {
    return ::geteuid() == 0;
}

// The root folder must exist and not yet hold these names, since mkdir, link and symlink fail on
// existing ones. Contents come first, then modes and owners, and times near the end, because
// writing a file or adding an entry to a folder changes its modification time.
void MakeFixtureTree(const std::string& root) {
    const auto at = [&](const std::string& name) { return root + "/" + name; };
    std::string pattern(1 << 20, '\0');
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // A fixed formula gives the same bytes on each run, starting 0, 187, 119. Neighbouring
        // bytes differ enough for a shifted or lost block to show in the digest.
        pattern[i] = static_cast<char>((i * 2654435761u) >> 13);
    }
    Write(at("small.txt"), "hello\n");
    Write(at("empty"), "");
    Write(at("one-mib.bin"), pattern, 0640);
    // Not valid UTF-8, and the longest name a component may have.
    Write(at("latin-\xE9-name"), "latin");
    std::string long_name;
    // The limit counts bytes, not characters: 127 two-byte characters and the final "x" make 255.
    for (int i = 0; i < 127; ++i) {
        long_name += "\xC3\xA9";
    }
    long_name += "x";
    Write(at(long_name), "long");
    // A sparse file: 256 MiB with data at both ends and in the middle.
    {
        const int fd = ::open(at("sparse").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "start", 5, 0), 5);
        ASSERT_EQ(::pwrite(fd, "middle", 6, 100 << 20), 6);
        // Raises the size from 100 MiB and 6 bytes to 256 MiB without writing, so the file ends in
        // a hole.
        ASSERT_EQ(::ftruncate(fd, 256 << 20), 0);
        ::close(fd);
    }
    // Deep folders.
    std::string deep = "deep";
    ASSERT_EQ(::mkdir(at(deep).c_str(), 0755), 0);
    // The path grows in place, so each parent exists before its child. The last folder lies 354
    // characters below the root, longer than a single name may be.
    for (int level = 0; level < 40; ++level) {
        deep += "/level-" + std::to_string(level);
        ASSERT_EQ(::mkdir(at(deep).c_str(), 0750), 0);
    }
    Write(at(deep + "/bottom"), "bottom");
    // Hard-link group of three across folders.
    ASSERT_EQ(::mkdir(at("links").c_str(), 0755), 0);
    Write(at("links/first"), "shared contents", 0600);
    ASSERT_EQ(::link(at("links/first").c_str(), at("links/second").c_str()), 0);
    // This third name sorts before both names in links, so the group is known as "deep/third" in a
    // snapshot.
    ASSERT_EQ(::link(at("links/first").c_str(), at("deep/third").c_str()), 0);
    // Symbolic links: relative, absolute, dangling, to a folder.
    ASSERT_EQ(::symlink("../small.txt", at("links/relative").c_str()), 0);
    ASSERT_EQ(::symlink("/etc/hostname", at("links/absolute").c_str()), 0);
    ASSERT_EQ(::symlink("missing/target", at("links/dangling").c_str()), 0);
    ASSERT_EQ(::symlink("../deep", at("links/folder").c_str()), 0);
    // Special files.
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0620), 0);
    // mkfifo applies the umask: with 022, mode 0620 would come out as 0600. The chmod restores the
    // group's write bit.
    ASSERT_EQ(::chmod(at("fifo").c_str(), 0620), 0);
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const std::string socket_path = at("socket");
        // A root too long for the address field, terminator included, leaves the socket out
        // instead of failing. Source and copy then both lack it.
        if (socket_path.size() < sizeof address.sun_path) {
            std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
            ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        }
        ::close(fd);
    }
    // A sticky, world-writable folder and a read-only folder with contents.
    ASSERT_EQ(::mkdir(at("sticky").c_str(), 0755), 0);
    ASSERT_EQ(::chmod(at("sticky").c_str(), 01777), 0);
    // Stays writable for now: without root's rights nothing could be created inside once the mode
    // is 0555.
    ASSERT_EQ(::mkdir(at("read-only").c_str(), 0755), 0);
    Write(at("read-only/inside"), "inside", 0444);
    ASSERT_EQ(::mkdir(at("read-only/sub").c_str(), 0755), 0);
    if (IsRoot()) {
        ASSERT_EQ(::mknod(at("null-device").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
        // Minor 300 does not fit in 8 bits, so a copy that kept only the low byte would show 44.
        ASSERT_EQ(::mknod(at("block-device").c_str(), S_IFBLK | 0660, makedev(7, 300)), 0);
        ASSERT_EQ(::chmod(at("null-device").c_str(), 0666), 0);
        ASSERT_EQ(::chmod(at("block-device").c_str(), 0660), 0);
        // Owners, set-id bits (after the owner, which would clear them), and
        // the owner of a link itself.
        Write(at("setuid"), "#!/bin/sh\n");
        ASSERT_EQ(::chown(at("setuid").c_str(), 1234, 5678), 0);
        ASSERT_EQ(::chmod(at("setuid").c_str(), 06755), 0);
        ASSERT_EQ(::lchown(at("links/relative").c_str(), 4321, 8765), 0);
        ASSERT_EQ(::chown(at("read-only").c_str(), 1111, 2222), 0);
    }
    // Times: items first, then every folder bottom-up, links themselves too.
    long long second = 1500000000;
    std::vector<std::string> folders;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        // is_directory follows links, so the second test keeps links/folder among the items. The
        // iterator does not descend through that link either.
        if (it->is_directory() && !it->is_symlink()) {
            folders.push_back(it->path());
        } else {
            // Each path gets its own second, so times swapped between items show. Names of one
            // hard-link group share an inode and end with the last time set.
            SetTime(it->path(), ++second, 123456789);
        }
    }
    // The iterator lists a folder before its contents, so going backwards reaches subfolders
    // before their parents.
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
        SetTime(*folder, ++second, 987654321);
    }
    ASSERT_EQ(::chmod(at("read-only/sub").c_str(), 0500), 0);
    ASSERT_EQ(::chmod(at("read-only").c_str(), 0555), 0);
    SetTime(at("read-only"), ++second, 0);
    // The iterator never yields the root itself, so its time is set separately.
    SetTime(root, ++second, 0);
}

// Must stay in step with DigestOf in ext_image.cpp, whose text is compared with this one.
static std::string Digest(const std::string& path) {
    // A running 64-bit FNV-1a over the bytes, read in blocks.
    std::ifstream in(path, std::ios::binary);
    unsigned long long hash = 14695981039346656037ull;
    std::vector<char> block(1 << 16);
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        // The last read usually comes up short and sets the fail state, yet gcount still tells how
        // many bytes it delivered; the tail is hashed before the loop ends.
        for (std::streamsize i = 0; i < in.gcount(); ++i) {
            // Without the cast, a byte such as 0xE9 would be sign-extended where char is signed
            // and flip the upper bits of the hash.
            hash = (hash ^ static_cast<unsigned char>(block[i])) * 1099511628211ull;
        }
    }
    return std::to_string(hash);
}

// The root itself enters as the empty path and is stored as ".". Groups are keyed by inode number
// without the device, so the tree has to lie on one file system.
std::map<std::string, item_state> Snapshot(const std::string& root) {
    std::map<std::string, item_state> items;
    std::map<ino_t, std::string> inodes;
    std::vector<std::string> paths = {""};
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        // Lexically: fs::relative would follow a symbolic link to outside.
        paths.push_back(it->path().lexically_relative(root).string());
    }
    // Sorting makes a group's name independent of the order in which the system lists folders.
    std::sort(paths.begin(), paths.end());
    for (const std::string& relative : paths) {
        const std::string path = relative.empty() ? root : root + "/" + relative;
        struct stat status;
        EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
        item_state& item = items[relative.empty() ? "." : relative];
        item.mode = status.st_mode;
        item.uid = status.st_uid;
        item.gid = status.st_gid;
        // Nanoseconds are cut to milliseconds: 1500000001 s and 123456789 ns give 1500000001123.
        item.mtime_ms =
            static_cast<long long>(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000;
        // Sizes of folders and other kinds depend on the file system, so they are not recorded.
        if (S_ISREG(status.st_mode)) {
            item.size = status.st_size;
            item.contents_digest = Digest(path);
        }
        if (S_ISLNK(status.st_mode)) {
            item.link_target = fs::read_symlink(path).string();
        }
        if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) {
            item.rdev = status.st_rdev;
        }
        // Folders are left out because their link count can reflect subfolders. The first path
        // seen with an inode becomes the group's name for the later ones.
        if (!S_ISDIR(status.st_mode) && status.st_nlink > 1) {
            item.link_group = inodes.emplace(status.st_ino, relative).first->second;
        }
    }
    return items;
}

void ExpectSameTree(const std::string& source, const std::string& target) {
    const auto before = Snapshot(source);
    const auto after = Snapshot(target);
    std::set<std::string> names_before;
    std::set<std::string> names_after;
    for (const auto& [name, item] : before) {
        names_before.insert(name);
    }
    for (const auto& [name, item] : after) {
        names_after.insert(name);
    }
    // Fatal, so that the lookups by name below cannot throw.
    ASSERT_EQ(names_before, names_after);
    for (const auto& [name, want] : before) {
        SCOPED_TRACE(name);
        const item_state& got = after.at(name);
        EXPECT_EQ(got.mode, want.mode) << std::oct << got.mode << " vs " << want.mode;
        EXPECT_EQ(got.uid, want.uid);
        EXPECT_EQ(got.gid, want.gid);
        EXPECT_EQ(got.size, want.size);
        EXPECT_EQ(got.contents_digest, want.contents_digest);
        EXPECT_EQ(got.mtime_ms, want.mtime_ms);
        EXPECT_EQ(got.link_target, want.link_target);
        EXPECT_EQ(got.rdev, want.rdev);
        EXPECT_EQ(got.link_group, want.link_group);
    }
    // Comparing the two sides would also pass if neither recorded a group, so one known group is
    // checked by name.
    EXPECT_EQ(before.at("links/first").link_group, "deep/third");

    // Holes stay holes: the copied sparse file uses about what it holds.
    struct stat sparse;
    ASSERT_EQ(::lstat((target + "/sparse").c_str(), &sparse), 0);
    // st_blocks counts units of 512 bytes. The limit of 1 MiB leaves room for a few blocks of data
    // but not for the 256 MiB the file spans.
    EXPECT_LT(sparse.st_blocks * 512, 1 << 20);
}

// Lists missing and differing paths in path order, then the added ones; an empty result means no
// difference was found.
std::vector<std::string> SnapshotDifferences(const std::map<std::string, item_state>& want,
                                             const std::map<std::string, item_state>& got) {
    std::vector<std::string> lines;
    for (const auto& [path, state] : want) {
        const auto found = got.find(path);
        if (found == got.end()) {
            lines.push_back("missing " + path);
            continue;
        }
        const item_state& other = found->second;
        // Folder times are not compared, since adding or removing an entry changes them.
        if (state.mode != other.mode || state.uid != other.uid || state.gid != other.gid ||
            state.size != other.size || state.rdev != other.rdev || state.link_target != other.link_target ||
            state.contents_digest != other.contents_digest || state.link_group != other.link_group ||
            (!S_ISDIR(state.mode) && state.mtime_ms != other.mtime_ms))
            lines.push_back("differs " + path);
    }
    for (const auto& entry : got) {
        if (want.count(entry.first) == 0)
            lines.push_back("added " + entry.first);
    }
    return lines;
}

}  // namespace test_fixture
