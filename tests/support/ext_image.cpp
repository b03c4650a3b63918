/*
 * Turns a folder into an ext4 image by running mkfs.ext4, and checks a file tree read through the
 * directory interface against that folder. The check walks the tree recursively into a map keyed
 * by path, works out the hard-link groups from inode ids once the walk is over, and compares the
 * result with a fresh snapshot of the folder. Because the snapshot is taken at comparison time,
 * the folder must stay unchanged after the image is made.
 */
#include "tests/support/ext_image.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "file/dir_iterator.h"
#include "file/unix/file_name_encoding.h"
#include "tests/support/fixture_tree.h"

extern char** environ;

namespace test_ext {

namespace {

// A name that cannot be converted becomes a visible marker, so it fails as a path or link mismatch
// instead of building a string from null.
std::string Native(const file_char_t* name) {
    const auto native = FileNameToNative(name);
    return native ? std::string(native.get()) : std::string("<unconvertible>");
}

// Must give the same text as Digest in fixture_tree.cpp, since the two are compared as strings:
// same start value, same multiplier, printed in decimal. The block size does not affect the
// result.
std::string DigestOf(ri_file& file) {
    unsigned long long hash = 14695981039346656037ull;
    std::vector<unsigned char> block(1 << 16);
    for (;;) {
        unsigned got = 0;
        file.Read(block.data(), static_cast<unsigned>(block.size()), got);
        if (file.Bad() || got == 0) {
            break;
        }
        for (unsigned i = 0; i < got; ++i) {
            hash = (hash ^ block[i]) * 1099511628211ull;
        }
    }
    EXPECT_TRUE(file.Good());
    return std::to_string(hash);
}

// The inode and link count stay beside the state because a link group can be named only when the
// paths are known in order.
struct Seen {
    test_fixture::item_state state;
    long long inode = 0;
    unsigned links = 0;
};

// Adds the items below dir to out, with paths relative to the tree's root, whose prefix is empty.
// A fatal failure here ends just this level of the recursion.
void Walk(ri_dir& dir, const std::string& prefix, std::map<std::string, Seen>& out) {
    std::unique_ptr<i_dir::iterator> it(dir.GetIterator());
    ASSERT_TRUE(it) << prefix;
    for (; it->Good(); it->Next()) {
        const std::string name = Native(it->FileName());
        const std::string path = prefix.empty() ? name : prefix + "/" + name;
        if (path == "lost+found") {
            continue;  // made by mkfs, not by the folder
        }
        Seen& seen = out[path];
        // The value has to include the file type bits, as it is compared with st_mode and tested
        // with S_ISDIR later.
        seen.state.mode = it->UnixPermissions();
        seen.state.uid = it->OwnerID();
        seen.state.gid = it->GroupID();
        seen.state.mtime_ms = it->ModificationTime();
        seen.inode = it->InodeId();
        seen.links = it->HardLinkCount();
        const file_type type = it->FileType();
        // Size and digest are filled in for regular files alone, matching what Snapshot does, so
        // other kinds compare equal on those fields.
        if (type == FILE_TYPE_REGULAR) {
            seen.state.size = it->Size();
            std::unique_ptr<ri_file> file(dir.OpenI(it.get(), true));
            EXPECT_TRUE(file) << path;
            if (file) {
                seen.state.contents_digest = DigestOf(*file);
            }
        }
        if (type == FILE_TYPE_SYMLINK) {
            const file_char_t* target = it->SymbolicLinkTarget();
            EXPECT_NE(target, nullptr) << path;
            seen.state.link_target = target ? Native(target) : "";
        }
        if (type == FILE_TYPE_CHAR_DEVICE || type == FILE_TYPE_BLOCK_DEVICE) {
            seen.state.rdev = makedev(it->DeviceMajor(), it->DeviceMinor());
        }
        if (type == FILE_TYPE_DIRECTORY) {
            std::unique_ptr<ri_dir> sub(dir.OpenDir(it.get()));
            EXPECT_TRUE(sub) << path;
            if (sub) {
                Walk(*sub, path, out);
            }
        }
    }
    // The loop ends as soon as Good is false; Empty must then hold, so that stopping for another
    // reason is not taken for the end of the folder.
    EXPECT_TRUE(it->Empty()) << prefix;
}

}  // namespace

// The list must not be empty, since its first entry names the program, looked up on PATH when it
// has no slash. The child inherits this process's output and environment.
int RunProgram(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    // A program killed by a signal has no exit status and also answers -1.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

void MakeExtImage(const std::string& folder, const std::string& image, const std::string& size) {
    // /sbin is not on every user's PATH.
    const std::string mkfs = ::access("/sbin/mkfs.ext4", X_OK) == 0 ? "/sbin/mkfs.ext4" : "mkfs.ext4";
    ASSERT_EQ(RunProgram({mkfs, "-q", "-F", "-t", "ext4", "-d", folder, image, size}), 0)
        << "mkfs.ext4 (package e2fsprogs, scripts/deps.sh) failed for " << image;
}

void ExpectTreeMatches(ri_dir* root, const std::string& folder) {
    ASSERT_NE(root, nullptr);
    std::map<std::string, Seen> seen;
    Walk(*root, "", seen);
    // Hard-link groups as the snapshot names them: the first path in order.
    std::map<long long, std::string> firstOfInode;
    // The map runs in path order and emplace keeps an existing entry, so the first path of an
    // inode names the group: deep/third, links/first and links/second all get "deep/third".
    for (auto& [path, item] : seen) {
        if (!S_ISDIR(item.state.mode) && item.links > 1) {
            item.state.link_group = firstOfInode.emplace(item.inode, path).first->second;
        }
    }
    auto want = test_fixture::Snapshot(folder);
    // The walk does not record the root itself, which Snapshot lists as ".".
    want.erase(".");
    // Equal counts, plus finding each wanted path below, rule out extra items as well as missing
    // ones.
    ASSERT_EQ(seen.size(), want.size());
    for (const auto& [path, expected] : want) {
        SCOPED_TRACE(path);
        ASSERT_EQ(seen.count(path), 1u);
        const test_fixture::item_state& got = seen.at(path).state;
        EXPECT_EQ(got.mode, expected.mode) << std::oct << got.mode << " vs " << expected.mode;
        EXPECT_EQ(got.uid, expected.uid);
        EXPECT_EQ(got.gid, expected.gid);
        EXPECT_EQ(got.size, expected.size);
        EXPECT_EQ(got.contents_digest, expected.contents_digest);
        // mkfs.ext4 -d keeps whole seconds only.
        const long long second = expected.mtime_ms - ((expected.mtime_ms % 1000) + 1000) % 1000;
        // The expected time is rounded down, also before 1970: 1500000001123 becomes
        // 1500000001000, and -1500 becomes -2000.
        EXPECT_EQ(got.mtime_ms, second);
        EXPECT_EQ(got.link_target, expected.link_target);
        EXPECT_EQ(got.rdev, expected.rdev);
        EXPECT_EQ(got.link_group, expected.link_group);
    }
}

}  // namespace test_ext
