// The selective restore's item operations, in this process: items of a real
// archive (made with qva, read through the lister) put back into a folder
// that stands for a container's bind-mounted root and compared in stat, and
// items of crafted trees that say what a hostile or broken archive can say.
// Every test keeps a sentinel tree beside the container root and requires it
// unchanged. Owners other than our own and device nodes need root: those
// rows are skipped elsewhere, saying so.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "crafted_tree.h"
#include "node_process.h"
#include "platform/agent/fs_utils.h"
#include "platform/agent/last_error.h"
#include "platform/agent/logger.h"
#include "platform/container/platform_root.h"
#include "plugins/QXABackupCompat91/client/linux/in_root_fs.h"
#include "plugins/QXABackupCompat91/client/linux/selective_items.h"
#include "plugins/QXABackupCompat91/client/linux/ve_fs_index_format.h"
#include "plugins/QXABackupCompat91/lister/backup_lister.h"
#include "qva_runs.h"
#include "tests/support/fixture_tree.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace dirindex = QXA::Jqr91::VeFs::dirindex;
using lister_test::CraftedEntry;
using lister_test::File;
using lister_test::Folder;
using lister_test::Link;
using node_test::ReadFile;
using node_test::WriteFile;
using QXA::Jqr91::InRootTree;
using QXA::Jqr91::SelectiveHardLinkMap;
using QXA::Jqr91::SelectiveItemRestorer;
using QXA::Jqr91::SelectiveItemSetup;

// Returns a copy, so the text can be compared after further calls have replaced the stored
// message.
std::string LastError() { return QXL::getErrorMessage(); }

// Widens byte by byte, which is right for ASCII only. The texts passed here are paths and a
// digest; a UTF-8 name would come out as one wrong character per byte.
std::u16string U16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Looks at the item itself and not through a link, which the checks on link owners and times
// depend on. When the item is missing, the failure is recorded and a zeroed struct returned, so
// later comparisons run on zeros.
struct stat LStat(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// A magic directory's index: 8-byte header, the records, then the link
// strings; the last record flagged last. A record whose dir is empty has no
// link; length overrides the record length (0: the natural one).
struct IndexRecord {
    // The fixtures use 8 for names that become files or links and 4 for a subdirectory.
    std::uint8_t type = 8;
    std::string name = {};
    // Holds the directory part of the link only. A record named ls with dir /bin leads to the
    // target /bin/ls.
    std::string dir = {};
    // Changes just the length written in the record, not the bytes laid down, which is how a
    // broken index is made from otherwise regular records.
    std::uint32_t length = 0;
};

// Builds the file in two regions, records and link strings, and joins them at the end. For ls,
// subdir and conf the names take 12 bytes, so with the 8-byte header the strings start at 20 + 3 *
// kNameOffset. The first string is 4 + 4 bytes for /bin, which puts the second, /centos, 8 bytes
// later.
std::string IndexBytes(const std::vector<IndexRecord>& records) {
    std::string bytes(dirindex::kHeaderSize, '\0');
    // Writes the lowest byte first, whatever the host's byte order: 0x0102 becomes 02 01 00 00.
    // The four bytes must already exist in the buffer, so the callers resize before they call it.
    auto put32 = [&bytes](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<char>(value >> (8 * i));
    };
    put32(dirindex::kStartOffset, dirindex::kHeaderSize);
    std::size_t records_end = dirindex::kHeaderSize;
    // The end of the records is needed before the first one is written, because link offsets count
    // from the start of the file and the strings follow the last record.
    for (const IndexRecord& r : records)
        records_end += dirindex::kNameOffset + r.name.size();
    std::string links;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const IndexRecord& r = records[i];
        const std::size_t at = bytes.size();
        // The zero fill also supplies the link offset of a record without a link: it is never
        // written and so stays 0.
        bytes.resize(at + dirindex::kNameOffset + r.name.size(), '\0');
        bytes[at + dirindex::kTypeOffset] = static_cast<char>(r.type);
        // Exactly the final record carries the flag. An empty list produces a bare header with no
        // flagged record at all.
        bytes[at + dirindex::kFlagsOffset] = static_cast<char>(i + 1 == records.size() ? dirindex::kFlagLast : 0);
        // The length field is a single byte, so a name in a fixture must not be longer than 255
        // bytes.
        bytes[at + dirindex::kNameLengthOffset] = static_cast<char>(r.name.size());
        put32(at + dirindex::kRecordLengthOffset,
              r.length != 0 ? r.length : static_cast<std::uint32_t>(dirindex::kNameOffset + r.name.size()));
        if (!r.dir.empty()) {
            // Taken before the string is appended, so it points at the string's 4-byte length and
            // not at its text.
            put32(at + dirindex::kLinkOffsetOffset, static_cast<std::uint32_t>(records_end + links.size()));
            std::string text(4, '\0');
            for (int k = 0; k < 4; ++k)
                text[k] = static_cast<char>(r.dir.size() >> (8 * k));
            links += text + r.dir;
        }
        // Overwrites the zeros reserved for the name with as many bytes, so the buffer keeps its
        // size. The name has no terminator; its end is known from the length byte.
        bytes.replace(at + dirindex::kNameOffset, r.name.size(), r.name);
    }
    return bytes + links;
}

// Makes an entry of a kind for which there is no ready helper, such as a socket or a FIFO. It has
// no contents, and the fields not set here keep their defaults.
CraftedEntry Typed(std::u16string name, file_type type, unsigned mode = 0644) {
    CraftedEntry e;
    e.name = std::move(name);
    e.type = type;
    e.mode = mode;
    return e;
}

// Takes and returns the entry by value, so the helpers can be nested around one another. The time
// is in milliseconds: 1600000000000 is expected on disk as 1600000000 seconds. Passing
// kFileValueNotKnown for the owner lets a test run without root.
CraftedEntry Owned(CraftedEntry e, unsigned uid, unsigned gid, file_time_t mtime = 0) {
    e.uid = uid;
    e.gid = gid;
    e.mtime = mtime;
    return e;
}

// Gives the entry an archive inode number. Entries with the same non-zero number are names of one
// file; 0 identifies nothing, and such entries are restored as separate copies.
CraftedEntry Linked(CraftedEntry e, file_off_t inode, unsigned links = 2) {
    e.inode = inode;
    e.links = links;
    return e;
}

// An iterator on the item at the names below root, with the folders it came
// through kept alive.
struct Found {
    // Declared before the iterator on purpose: members are destroyed in reverse order, so the
    // iterator goes first and the folders it came from afterwards.
    std::vector<std::unique_ptr<ri_dir>> folders;
    std::unique_ptr<i_dir::iterator> it;
};

// Opens every name but the last as a folder and looks the last one up in the folder reached. The
// list must not be empty, because its last element is used unconditionally. The root stays the
// caller's; the folders opened on the way belong to the result.
Found FindIn(ri_dir* root, const std::vector<std::u16string>& names) {
    Found found;
    ri_dir* at = root;
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        // The pointer is stored before it is tested, so a folder that cannot be opened leaves a
        // null as the last element and an empty iterator, which the callers check.
        found.folders.emplace_back(at->OpenDir(names[i].c_str()));
        at = found.folders.back().get();
        if (at == nullptr)
            return found;
    }
    found.it.reset(at->GetIterator(names.back().c_str()));
    return found;
}

// Lays out a container root, a host tree and a template tree side by side under one scratch
// folder. A path that climbs one step out of the container can thus really reach host/victim, and
// the comparison in TearDown would show it.
class SelectiveItemsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Siblings by design: from ct, the relative path ../host/etc/shadow names an existing
        // file, so a refusal cannot be explained by a missing target.
        root_ = scratch_ / "ct";
        outside_ = scratch_ / "host";
        templates_ = scratch_ / "templates";
        fs::create_directories(root_);
        fs::create_directories(outside_ + "/etc");
        fs::create_directories(templates_ + "/bin");
        fs::create_directories(scratch_ / "platform/var/log");
        WriteFile(outside_ + "/etc/shadow", "root:secret");
        WriteFile(outside_ + "/victim", "precious");
        ::chmod((outside_ + "/victim").c_str(), 0600);
        // The template file gets a mode, a time and, for root, an owner that a newly made file
        // would not have by chance. Finding 0751 and 1600000000 on a restored link proves they
        // were copied from here.
        WriteFile(templates_ + "/bin/ls", "ls bytes");
        ::chmod((templates_ + "/bin/ls").c_str(), 0751);
        // The first element is the access time and the second the modification time; the checks
        // look at the second.
        const timespec template_times[2] = {{1500000000, 0}, {1600000000, 0}};
        ::utimensat(AT_FDCWD, (templates_ + "/bin/ls").c_str(), template_times, 0);
        if (test_fixture::IsRoot()) {
            ASSERT_EQ(::chown((templates_ + "/bin/ls").c_str(), 7, 8), 0);
        }
        ASSERT_EQ(ContainerPlatform::SetPlatformRoot(scratch_ / "platform"), 0);
        // The sink refers to this fixture, so TearDown has to remove it before the members go. The
        // mutex covers log lines written from a thread other than the test's.
        QXL::setLogSink([this](int, const std::string& line) {
            std::lock_guard<std::mutex> lock(log_mutex_);
            log_.push_back(line);
        });
        // Taken last, after everything in the host tree has its final contents and modes, since
        // any later preparation would look like damage done by the restore.
        sentinel_ = test_fixture::Snapshot(outside_);
    }

    // Undoes the process-wide settings first, namely the log sink, the platform root and the
    // choice of path walk, so the next test starts from the defaults even if this one failed.
    void TearDown() override {
        QXL::setLogSink({});
        EXPECT_EQ(ContainerPlatform::SetPlatformRoot("/"), 0);
        InRootTree::UseComponentWalk(false);
        // Nothing beside the container root changed, whatever the test did.
        const auto after = test_fixture::Snapshot(outside_);
        // Equal counts together with the lookup of each old path rule out added and removed items;
        // the loop then covers changed ones.
        EXPECT_EQ(after.size(), sentinel_.size());
        for (const auto& [path, state] : sentinel_) {
            const auto it = after.find(path);
            // Must be an ASSERT, because the iterator is dereferenced on the next line.
            ASSERT_NE(it, after.end()) << path;
            EXPECT_EQ(it->second.mode, state.mode) << path;
            EXPECT_EQ(it->second.uid, state.uid) << path;
            EXPECT_EQ(it->second.contents_digest, state.contents_digest) << path;
            EXPECT_EQ(it->second.mtime_ms, state.mtime_ms) << path;
        }
    }

    // The archive and the hard-link map are passed as plain pointers, so both have to outlive the
    // restorer. backupRoot and backedUpTemplatePath are paths within the archive, matching the
    // tree built by MagicItemsTest, while veRoot and templateDir are on this machine.
    SelectiveItemSetup Setup(ri_dir* archive) {
        SelectiveItemSetup setup;
        setup.archiveRoot = archive;
        setup.veRoot = root_ + "/";
        setup.templateDir = templates_;
        setup.backedUpTemplatePath = "/vz/template";
        setup.backupRoot = "/vz/private/101/fs/root";
        // One map for the whole test: a second restorer made from this setup knows the names the
        // first one restored. Loops that empty the container have to clear the map as well.
        setup.hardLinks = &links_;
        setup.logTag = "test";
        return setup;
    }

    // Searches for a part of a line, under the lock the sink uses, so an expected text need not
    // include what the logger puts around it.
    bool Logged(const std::string& text) {
        std::lock_guard<std::mutex> lock(log_mutex_);
        for (const std::string& line : log_) {
            if (line.find(text) != std::string::npos)
                return true;
        }
        return false;
    }

    // Reads the fake platform's log afresh on every call and splits it into lines. A last line
    // without a newline still counts: for "a\nb" the second search finds no end, the rest "b" is
    // taken and the position jumps to the end.
    std::vector<std::string> PlatformCalls() {
        std::vector<std::string> lines;
        std::string text = ReadFile(scratch_ / "platform/var/log/qx-fake.log");
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = text.find('\n', at);
            lines.push_back(text.substr(at, end - at));
            at = end == std::string::npos ? text.size() : end + 1;
        }
        return lines;
    }

    // The platform call of that name whose arguments hold the target.
    bool Called(const std::string& call, const std::string& target) {
        // The target must stand between two spaces. A search for /bin/ls therefore does not match
        // a call for ////centos/bin/ls, and it needs a further argument or a space after the
        // target.
        for (const std::string& line : PlatformCalls()) {
            if (line.rfind(call + " ", 0) == 0 && line.find(" " + target + " ") != std::string::npos)
                return true;
        }
        return false;
    }

    test::TempDir scratch_{"selective_items"};
    std::string root_, outside_, templates_;
    SelectiveHardLinkMap links_;
    // State of the host tree by path as SetUp left it; TearDown compares against it.
    std::map<std::string, test_fixture::item_state> sentinel_;
    std::mutex log_mutex_;
    std::vector<std::string> log_;
};

// ---- A real archive through the lister ----

TEST_F(SelectiveItemsTest, ABackedUpTreeComesBackIntoAChangedContainerAsItWas) {
    // Without root the device node and the foreign owners are left out of the source, and the rest
    // is compared all the same; the skip comes only after those checks.
    const bool root = test_fixture::IsRoot();
    const std::string source = scratch_ / "src";
    fs::create_directories(source + "/etc");
    fs::create_directories(source + "/data/sub");
    WriteFile(source + "/etc/hosts", "127.0.0.1 localhost\n");
    WriteFile(source + "/data/one", "three names, one inode");
    // All three names share one inode, so the chown of data/one further down changes the owner of
    // the other two as well.
    fs::create_hard_link(source + "/data/one", source + "/data/two");
    fs::create_hard_link(source + "/data/one", source + "/data/sub/three");
    fs::create_symlink("../etc/hosts", source + "/data/link");
    // The umask may take bits off 0620. That does no harm, because the restored FIFO is compared
    // with the one in the source and not with the number.
    ASSERT_EQ(::mkfifo((source + "/data/fifo").c_str(), 0620), 0);
    WriteFile(source + "/data/empty", "");
    ::chmod((source + "/data/empty").c_str(), 0600);
    WriteFile(source + "/data/old", "from 1970");
    // A modification time of zero is the special case checked after the restore: the new file is
    // expected to keep its own time.
    const timespec epoch[2] = {{0, 0}, {0, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (source + "/data/old").c_str(), epoch, 0), 0);
    if (root) {
        ASSERT_EQ(::mknod((source + "/data/null").c_str(), S_IFCHR | 0640, makedev(1, 3)), 0);
        ASSERT_EQ(::chown((source + "/data/one").c_str(), 1001, 1002), 0);
        // lchown changes the link itself; chown would follow it and give the owner to etc/hosts.
        ASSERT_EQ(::lchown((source + "/data/link").c_str(), 4321, 4322), 0);
        ASSERT_EQ(::chown((source + "/data/fifo").c_str(), 55, 66), 0);
    }
    // Many small files share their streams; large ones (one that packs, one
    // that does not) are read ahead of their writes.
    fs::create_directories(source + "/data/many");
    // Sizes grow in steps of 53, from 700 bytes for f0 to 16547 for f299, and the fill letter
    // changes with each file. Contents mixed up between neighbours in a shared stream would show
    // in the comparison.
    for (int i = 0; i < 300; ++i)
        WriteFile(source + "/data/many/f" + std::to_string(i), std::string(700 + 53 * i, static_cast<char>('a' + i % 26)));
    // A fixed seed gives the same 3 MiB of noise in every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string noise(3u << 20, '\0');
    for (char& byte : noise)
        byte = static_cast<char>(random());
    WriteFile(source + "/data/noise", noise);
    std::string text;
    // Stops at the first line that reaches 5 MiB and 123 bytes, so the file is well over the noise
    // in size and does not end on a round boundary.
    for (int line = 0; text.size() < (5u << 20) + 123; ++line)
        text += "line " + std::to_string(line) + " of a log that packs well\n";
    WriteFile(source + "/data/many/log", text);
    const std::string archive = scratch_ / "backup.qva";
    ASSERT_EQ(node_test::RunQva(scratch_.Path(), {"create", archive, source}).status, 0);

    // The container changed since: other bytes, another kind of item where
    // the link was, a link to a host file where a hard-linked name was.
    fs::create_directories(root_ + "/etc");
    fs::create_directories(root_ + "/data/sub");
    WriteFile(root_ + "/etc/hosts", "edited");
    WriteFile(root_ + "/data/one", "edited too");
    WriteFile(root_ + "/data/link", "a file now");
    // The most telling obstacle: a restore that wrote through this link would change host/victim,
    // and the comparison in TearDown would fail.
    fs::create_symlink(outside_ + "/victim", root_ + "/data/two");

    QXA::Jqr91::QXABackupLister lister;
    ASSERT_EQ(lister.openFileArchive(archive, nullptr, -1), 0) << LastError();
    // The restorer works on the lister's own root folder, so the lister has to stay open for as
    // long as the restorer is used.
    SelectiveItemRestorer restorer(Setup(lister.getRootDir(true)));
    // The archive holds the items under the full source path, while the restorer expects a path
    // relative to the container. The item sought is <source>/data and the place it goes to is
    // /data.
    for (const std::string path : {"/etc/hosts", "/data"}) {
        QXA::Jqr91::QXABackupLister::OpenDirHandle* handle = lister.seekPath(source + path);
        ASSERT_NE(handle, nullptr) << LastError();
        EXPECT_EQ(restorer.restorePath(handle->entry, path), 0) << path << ": " << LastError();
        lister.closedir(handle);
    }

    // Times in whole seconds; the folders above the restored items took
    // them in after their times were set, and a stored time of 0 leaves the
    // new file's own.
    node_test::ExpectSameItems(source, root_,
                               {.devices_and_links = true,
                                .time_unit_ms = 1000,
                                .times_not_compared = {".", "etc", "data", "data/old"}});
    // The stored time is 0, so a positive time shows that it was not applied to the new file.
    EXPECT_GT(test_fixture::Snapshot(root_).at("data/old").mtime_ms, 0);
    // Three names and three links: data/two, which was a symbolic link to the host, has been
    // replaced by a hard link to the restored file.
    EXPECT_EQ(LStat(root_ + "/data/one").st_nlink, 3u);
    if (!root)
        GTEST_SKIP() << "the device node and owners of others need root";
    EXPECT_EQ(LStat(root_ + "/data/link").st_uid, 4321u);

    // Two requested paths that are names of one file, restored by two calls
    // (two objects sharing the request's map), end as one inode.
    SelectiveHardLinkMap shared;
    const std::string other = scratch_ / "ct2";
    fs::create_directories(other);
    for (const std::string path : {"/data/two", "/data/sub/three"}) {
        SelectiveItemSetup setup = Setup(lister.getRootDir(true));
        setup.veRoot = other + "/";
        setup.hardLinks = &shared;
        // A new restorer for each path, as two separate calls would have. What connects them is
        // the shared map alone.
        SelectiveItemRestorer call(std::move(setup));
        QXA::Jqr91::QXABackupLister::OpenDirHandle* handle = lister.seekPath(source + path);
        ASSERT_NE(handle, nullptr) << LastError();
        EXPECT_EQ(call.restorePath(handle->entry, path), 0) << LastError();
        lister.closedir(handle);
    }
    EXPECT_TRUE(fs::equivalent(other + "/data/two", other + "/data/sub/three"));
    // Two and not three, because data/one was not requested for this container: a link is made
    // between the names actually restored.
    EXPECT_EQ(LStat(other + "/data/two").st_nlink, 2u);
}

// ---- Crafted trees ----

TEST_F(SelectiveItemsTest, EdgeItemsTable) {
    // Rows that need no error text or second pass leave those fields out, so the defaults decide
    // what the loop checks.
    struct Case {
        const char* name;
        std::vector<CraftedEntry> tree;
        std::string path;  // the requested path; the item is the tree's first entry
        int result;
        const char* error = "";
        std::function<void(const std::string& ct)> check = {};
        // Restores the same item again with the same restorer and map, expecting 0 from the second
        // pass too.
        bool twice = false;
    };
    // Entries whose stated size disagrees with their data. This one claims 3 bytes and delivers
    // 10, which fails the item although all 10 are on disk afterwards. The one below claims 5000
    // and delivers 10, which counts as restored and gets its mode and time.
    CraftedEntry longer = File(u"f", "0123456789");
    longer.claimed_size = 3;
    CraftedEntry shorter = Owned(File(u"f", "0123456789", 0640), kFileValueNotKnown, kFileValueNotKnown,
                                 1600000000000);
    shorter.claimed_size = 5000;
    const Case cases[] = {
        {.name = "type 6 leaves no file",
         .tree = {Typed(u"x", FILE_TYPE_OTHER)},
         .path = "/x",
         .result = SelectiveItemRestorer::kUnknownType,
         .check = [](const std::string& ct) { EXPECT_FALSE(fs::exists(fs::symlink_status(ct + "/x"))); }},
        {.name = "a folder kind other than 128 leaves no file",
         .tree = {Typed(u"x", FILE_TYPE_FLOPPY)},
         .path = "/x",
         .result = SelectiveItemRestorer::kUnknownType,
         .check = [](const std::string& ct) { EXPECT_FALSE(fs::exists(fs::symlink_status(ct + "/x"))); }},
        {.name = "data longer than the size is written and fails",
         .tree = {longer},
         .path = "/f",
         .result = SelectiveItemRestorer::kItemFailed,
         .check = [](const std::string& ct) { EXPECT_EQ(ReadFile(ct + "/f"), "0123456789"); }},
        {.name = "short data is kept and counts as restored",
         .tree = {shorter},
         .path = "/deep/er/f",
         .result = 0,
         .check =
             [](const std::string& ct) {
                 // The item takes 0640 and its time from the archive. The folders deep and er have
                 // no entry there, so they are made on the way, and deep is expected to have 0755.
                 EXPECT_EQ(ReadFile(ct + "/deep/er/f"), "0123456789");
                 EXPECT_EQ(LStat(ct + "/deep/er/f").st_mode & 07777, 0640u);
                 EXPECT_EQ(LStat(ct + "/deep/er/f").st_mtim.tv_sec, 1600000000);
                 EXPECT_EQ(LStat(ct + "/deep").st_mode & 07777, 0755u);
             }},
        {.name = "a socket",
         .tree = {Typed(u"s", FILE_TYPE_SOCKET, 0640)},
         .path = "/s",
         .result = 0,
         .check =
             [](const std::string& ct) {
                 EXPECT_TRUE(S_ISSOCK(LStat(ct + "/s").st_mode));
                 EXPECT_EQ(LStat(ct + "/s").st_mode & 07777, 0640u);
             }},
        {.name = "an empty file",
         .tree = {File(u"e", "", 0604)},
         .path = "/e",
         .result = 0,
         .check =
             [](const std::string& ct) {
                 EXPECT_EQ(LStat(ct + "/e").st_size, 0);
                 EXPECT_EQ(LStat(ct + "/e").st_mode & 07777, 0604u);
             }},
        {.name = "the first failure in a directory stops it before its attributes",
         .tree = {Folder(u"d", {File(u"a", "a"), Typed(u"b", FILE_TYPE_OTHER), File(u"c", "c")}, 0751)},
         .path = "/d",
         .result = -1,
         .check =
             [](const std::string& ct) {
                 // The entries are handled in order: a is restored, b has an unknown type and ends
                 // the folder, c is not reached. The mode is still 0700 and not the stored 0751,
                 // because a folder gets its attributes after its contents.
                 EXPECT_TRUE(fs::exists(ct + "/d/a"));
                 EXPECT_FALSE(fs::exists(ct + "/d/c"));
                 EXPECT_EQ(LStat(ct + "/d").st_mode & 07777, 0700u);
             }},
        {.name = "an entry name that is not one component",
         .tree = {Folder(u"d", {File(u"../../escaped", "evil")})},
         .path = "/d",
         .result = -1,
         .error = "Invalid name in backup directory /d",
         .check = [](const std::string& ct) { EXPECT_FALSE(fs::exists(ct + "/escaped")); }},
        {.name = "a requested path with .. stays in the root",
         .tree = {File(u"f", "data")},
         .path = "/../../host/victim",
         .result = 0,
         .check = [](const std::string& ct) { EXPECT_EQ(ReadFile(ct + "/host/victim"), "data"); }},
        {.name = "a name met twice is left alone the second time",
         .tree = {Folder(u"d", {Linked(File(u"a", "once"), 9)})},
         .path = "/d",
         .result = 0,
         .check = [](const std::string& ct) { EXPECT_EQ(ReadFile(ct + "/d/a"), "once"); },
         .twice = true},
    };
    // One fixture serves all rows, so the container is emptied and the map cleared each time. An
    // entry left in the map would name a file that has just been deleted.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root_);
        fs::create_directories(root_);
        links_.clear();
        // Declared ahead of the restorer and the iterator, both of which refer to it, so that it
        // is destroyed after them.
        std::unique_ptr<ri_dir> archive(lister_test::NewCraftedDir(std::make_shared<const std::vector<CraftedEntry>>(c.tree)));
        SelectiveItemRestorer restorer(Setup(archive.get()));
        // Without a name the iterator stands on the tree's first entry. That entry is restored
        // under the requested path, whose last part may differ from the entry's own name, as in
        // the row with host/victim.
        std::unique_ptr<i_dir::iterator> it(archive->GetIterator());
        QXL::setErrorMessage("%s", "");
        EXPECT_EQ(restorer.restorePath(it.get(), c.path), c.result) << LastError();
        if (c.twice) {
            EXPECT_EQ(restorer.restorePath(it.get(), c.path), 0);
        }
        // Only rows that name a text have it compared; the others are judged by their result and
        // their check.
        if (c.error[0] != '\0') {
            EXPECT_EQ(LastError(), c.error);
        }
        if (c.check)
            c.check(root_);
    }
}

TEST_F(SelectiveItemsTest, HardLinkedNamesBecomeOneInodeAndInodeZeroMakesCopies) {
    // The names a and sub/b share inode 42 across two folders, so the link has to be made from one
    // level to another. z1 and z2 both carry 0 and also claim two links, which must not join them.
    std::unique_ptr<ri_dir> archive(lister_test::NewCraftedDir(std::make_shared<const std::vector<CraftedEntry>>(
        std::vector<CraftedEntry>{Folder(u"d", {Linked(File(u"a", "shared", 0640), 42, 2),
                                                Folder(u"sub", {Linked(File(u"b", "shared", 0640), 42, 2)}),
                                                Linked(File(u"z1", "zero"), 0), Linked(File(u"z2", "zero"), 0)})})));
    SelectiveItemRestorer restorer(Setup(archive.get()));
    std::unique_ptr<i_dir::iterator> it(archive->GetIterator());
    ASSERT_EQ(restorer.restorePath(it.get(), "/d"), 0) << LastError();
    // equivalent compares device and inode, so two files with the same contents do not pass as
    // one.
    EXPECT_TRUE(fs::equivalent(root_ + "/d/a", root_ + "/d/sub/b"));
    EXPECT_EQ(LStat(root_ + "/d/a").st_nlink, 2u);
    EXPECT_FALSE(fs::equivalent(root_ + "/d/z1", root_ + "/d/z2"));
    EXPECT_EQ(ReadFile(root_ + "/d/z2"), "zero");
    EXPECT_TRUE(Logged("[test] Dravlin returned InodeID == 0 for file " + root_ + "/d/z1"));
    // The map keeps the first name restored, as a path within the container and without root_ in
    // front. This is what lets later calls find the file again.
    EXPECT_EQ(links_.at(42), "/d/a");
}

TEST_F(SelectiveItemsTest, WithoutAContainerRootNothingIsWritten) {
    std::unique_ptr<ri_dir> archive(lister_test::NewCraftedDir(
        std::make_shared<const std::vector<CraftedEntry>>(std::vector<CraftedEntry>{File(u"f", "data")})));
    // Covers an empty root, the host's own root in two spellings, a relative path and an absolute
    // path that does not exist. Each must be refused when the item is restored, before a file is
    // made.
    for (const std::string& root : std::vector<std::string>{"", "/", "//", "relative/", scratch_ / "missing/"}) {
        SCOPED_TRACE(root);
        SelectiveItemSetup setup = Setup(archive.get());
        setup.veRoot = root;
        SelectiveItemRestorer restorer(std::move(setup));
        std::unique_ptr<i_dir::iterator> it(archive->GetIterator());
        // An unusual name at the top level: had "" or "/" been accepted, the file would have
        // appeared directly under the host's root, where the last check of the test looks for it.
        EXPECT_EQ(restorer.restorePath(it.get(), "/sel-items-never-made"), -1);
        EXPECT_EQ(LastError().rfind("Unable to open container root", 0), 0u) << LastError();
    }
    EXPECT_FALSE(fs::exists("/sel-items-never-made"));
}

TEST_F(SelectiveItemsTest, ACancelAfterTheFirstBlockStopsWithoutAttributes) {
    // Three blocks, so that a stop after the first one is clearly visible in the file's size.
    const std::string data(3 * SelectiveItemRestorer::kBlockSize, 'x');
    std::unique_ptr<ri_dir> archive(lister_test::NewCraftedDir(std::make_shared<const std::vector<CraftedEntry>>(
        std::vector<CraftedEntry>{Owned(File(u"big", data, 0644), kFileValueNotKnown, kFileValueNotKnown,
                                        1600000000000)})));
    int asked = 0;
    SelectiveItemSetup setup = Setup(archive.get());
    // Agrees to cancel at the first question. The count must end at 1, so the restorer does not
    // ask again once it has been told to stop.
    setup.cancelled = [&asked] { return ++asked >= 1; };
    SelectiveItemRestorer restorer(std::move(setup));
    std::unique_ptr<i_dir::iterator> it(archive->GetIterator());
    EXPECT_EQ(restorer.restorePath(it.get(), "/big"), SelectiveItemRestorer::kCancelled);
    EXPECT_EQ(LastError(), "Request was cancelled");
    EXPECT_EQ(asked, 1);
    const struct stat st = LStat(root_ + "/big");
    // Exactly one block is on disk, which places the question after a write and not before it.
    EXPECT_EQ(st.st_size, static_cast<off_t>(SelectiveItemRestorer::kBlockSize));
    // The file has 0600 while it is being filled. The stored 0644 and the time come last, so a
    // cancelled file keeps the narrow mode and a current time.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_NE(st.st_mtim.tv_sec, 1600000000);
}

// ---- The container file system's own items ----

class MagicItemsTest : public SelectiveItemsTest {
  protected:
    // The text is used twice, as the target of cowlink and as the input from which the name of its
    // data file is computed, so both must come from one constant.
    static constexpr char kCowTarget[] = "////centos/etc/motd";

    // Builds an archive laid out like a node: the container under vz/private/101/fs/root, its
    // copy-on-write data beside it in fs/cow, and the template cache under vz/template. The skip
    // comes before the base SetUp because nothing of the fixture is needed then.
    void SetUp() override {
        if (!test_fixture::IsRoot())
            GTEST_SKIP() << "index links are first made owned by root, as the platform makes them: needs root";
        SelectiveItemsTest::SetUp();
        CraftedEntry mlink = Link(u"mlink", u"////centos/bin/sh");
        // Mode 0 and owner 0 are deliberate. The restored file is expected with 0750 and owner
        // 5:6, which can only come from the template's libc.so.
        CraftedEntry vclink = Owned(Link(u"vclink", u"////vc/centos/lib/libc.so"), 0, 0);
        vclink.mode = 0;
        CraftedEntry cowlink = Link(u"cowlink", U16(kCowTarget));
        // 0x200 is 01000 in octal, the same bit that mfile has in its mode 01644. On this link it
        // goes with data kept in the cow folder, and the restored file is expected to have plain
        // 0644.
        cowlink.mode = 0644 | 0x200;
        // Three kinds of record in one index: ls has a link and no archive item, subdir is a
        // folder that also appears in the listing, and conf has no link because its data is an
        // item of the archive.
        CraftedEntry index = File(u"._qxlnk_.", IndexBytes({{.name = "ls", .dir = "/bin"},
                                                            {.type = 4, .name = "subdir", .dir = "/centos"},
                                                            {.name = "conf"}}));
        // Has the same name as the index file above but is a link. That difference makes cowdir a
        // copy-on-write directory and not one filled from index records.
        CraftedEntry cow_index = Link(u"._qxlnk_.", u"////vc/centos/usr");
        // The folders with an index carry mode 04755, while plain has neither the index nor that
        // mode. In broken the third record states a length of 15, which ends the reading there. In
        // escape the target ../host/etc/shadow would, from the template folder, name the existing
        // sentinel file.
        std::vector<CraftedEntry> container = {
            mlink,
            vclink,
            cowlink,
            File(u"mfile", "////centos/usr/bin/env", 01644),
            Folder(u"mdir", {index, Folder(u"subdir", {File(u"inner", "inner")}), File(u"conf", "conf bytes", 0640)},
                   04755),
            Folder(u"cowdir", {cow_index}, 04755),
            Folder(u"plain", {File(u"x", "x")}),
            Folder(u"broken", {File(u"._qxlnk_.", IndexBytes({{.name = "one", .dir = "/bin"},
                                                              {.name = "two", .dir = "/bin"},
                                                              {.name = "three", .dir = "/bin", .length = 15}}))},
                   04755),
            Folder(u"escape", {File(u"._qxlnk_.", IndexBytes({{.name = "shadow", .dir = "../host/etc"}}))}, 04755),
        };
        // Reached by vclink: its target ////vc/centos/lib/libc.so is looked up below /vz/template,
        // the template path given in Setup.
        CraftedEntry libc = Owned(File(u"libc.so", "libc bytes", 0750), 5, 6);
        // The file in cow is named by the MD5 digest of the link's target. The length is one less
        // than the array's size, so the terminator is not part of the digest.
        entries_ = {Folder(u"vz", {Folder(u"private", {Folder(u"101", {Folder(u"fs", {
                                       Folder(u"root", container),
                                       Folder(u"cow", {File(U16(QXL::md5Digest(kCowTarget, sizeof kCowTarget - 1)),
                                                            "cow data")}),
                                   })})}),
                                   Folder(u"template", {Folder(u"vc", {Folder(u"centos", {Folder(u"lib", {libc})})})})})};
        archive_.reset(lister_test::NewCraftedDir(std::make_shared<const std::vector<CraftedEntry>>(entries_)));
    }

    // Restores the item of that name of the container through restorePath.
    int Restore(SelectiveItemRestorer& restorer, const std::u16string& name) {
        // The folders opened on the way live in found until the restore has returned, as the
        // iterator needs them.
        Found found = FindIn(archive_.get(), {u"vz", u"private", u"101", u"fs", u"root", name});
        EXPECT_TRUE(found.it) << "no item in the fixture";
        // The requested path is the item's name at the container's top level. The value -99 marks
        // a gap in the fixture and matches none of the results the tests expect.
        return found.it ? restorer.restorePath(found.it.get(), "/" + std::string(name.begin(), name.end())) : -99;
    }

    // As Restore, but calls prepareDirectory. A null name asks for the whole index, any other for
    // that one entry.
    int Prepare(SelectiveItemRestorer& restorer, const std::u16string& dir, const char* name) {
        Found found = FindIn(archive_.get(), {u"vz", u"private", u"101", u"fs", u"root", dir});
        EXPECT_TRUE(found.it) << "no item in the fixture";
        return found.it ? restorer.prepareDirectory(found.it.get(), "/" + std::string(dir.begin(), dir.end()), name)
                        : -99;
    }

    std::vector<CraftedEntry> entries_;
    std::unique_ptr<ri_dir> archive_;
};

TEST_F(MagicItemsTest, MagicLinksFilesCowDataAndDirectoriesAreMadeThroughThePlatform) {
    // One restorer handles all six items in turn, so this also shows that one kind leaves no state
    // that disturbs the next.
    SelectiveItemRestorer restorer(Setup(archive_.get()));
    for (const char16_t* name : {u"mlink", u"vclink", u"cowlink", u"mfile", u"mdir", u"cowdir"})
        EXPECT_EQ(Restore(restorer, name), 0) << std::string(name, name + std::char_traits<char16_t>::length(name))
                                              << ": " << LastError();

    // Magic links and files: create_mfile with the exact target; the item
    // keeps the platform's mark and takes its own mode.
    EXPECT_TRUE(Called("create_mfile", "////centos/bin/sh"));
    // The fake platform makes a magic link as a regular file that holds the target, so the target
    // can be read back as contents.
    EXPECT_EQ(ReadFile(root_ + "/mlink"), "////centos/bin/sh");
    EXPECT_EQ(LStat(root_ + "/mlink").st_mode & 07777, 01777u);
    EXPECT_TRUE(Called("create_mfile", "////centos/usr/bin/env"));
    EXPECT_EQ(LStat(root_ + "/mfile").st_mode & 07777, 01644u);
    // A link into the template cache: the template copy's data, owner and
    // mode (its own are 0).
    EXPECT_FALSE(Called("create_mfile", "////vc/centos/lib/libc.so"));
    EXPECT_EQ(ReadFile(root_ + "/vclink"), "libc bytes");
    EXPECT_EQ(LStat(root_ + "/vclink").st_mode & 07777, 0750u);
    // A copy-on-written link: the data at the copy-on-write path.
    EXPECT_EQ(ReadFile(root_ + "/cowlink"), "cow data");
    EXPECT_EQ(LStat(root_ + "/cowlink").st_mode & 07777, 0644u);
    // The magic directory: its index link made from the template's
    // attributes, the index's name with an archive item restored from it,
    // the type-4 record skipped (the subdirectory comes from the listing).
    EXPECT_TRUE(Called("create_mfile", "/bin/ls"));
    // These values belong to templates/bin/ls on this machine, as set by the base SetUp. The index
    // gives only the target, so mode and time have to be looked up there. The mask 0777 leaves the
    // platform's mark out of the comparison.
    const struct stat ls = LStat(root_ + "/mdir/ls");
    EXPECT_EQ(ls.st_mode & 0777, 0751u);
    EXPECT_EQ(ls.st_mtim.tv_sec, 1600000000);
    EXPECT_EQ(ReadFile(root_ + "/mdir/conf"), "conf bytes");
    EXPECT_EQ(ReadFile(root_ + "/mdir/subdir/inner"), "inner");
    EXPECT_EQ(LStat(root_ + "/mdir").st_mode & 07777, 04755u);
    EXPECT_FALSE(fs::exists(root_ + "/mdir/._qxlnk_."));
    // An index link with the directory absent: a copy-on-write directory.
    EXPECT_TRUE(Called("create_cowdir", "////vc/centos/usr"));
    EXPECT_EQ(fs::read_symlink(root_ + "/cowdir/._qxlnk_."), "////vc/centos/usr");
    if (test_fixture::IsRoot()) {
        // 5 and 6 are the owner stored in the archive for libc.so, while the 7 below is the owner
        // of the template file on disk: the two kinds of link take their attributes from different
        // places.
        EXPECT_EQ(LStat(root_ + "/vclink").st_uid, 5u);
        EXPECT_EQ(LStat(root_ + "/vclink").st_gid, 6u);
        EXPECT_EQ(ls.st_uid, 7u);
    }
}

TEST_F(MagicItemsTest, AnExistingMagicDirectoryHasCopyOnWriteForcedFirst) {
    // The folder has to exist before the watch is set, and the watch before the restore, or the
    // first events would be lost.
    fs::create_directories(root_ + "/mdir");
    // Non-blocking, so that the read loop below ends with an error once the queue is empty and
    // does not wait for further events.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, (root_ + "/mdir").c_str(), IN_CREATE | IN_DELETE), 0);
    SelectiveItemRestorer restorer(Setup(archive_.get()));
    ASSERT_EQ(Restore(restorer, u"mdir"), 0) << LastError();
    std::vector<std::string> events;
    // The buffer is read through inotify_event pointers, which requires the alignment of that
    // struct.
    alignas(inotify_event) char buffer[8192];
    for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;) {
        // One read can return several events of different lengths. Each is followed by its name,
        // padded to len bytes, so the step to the next is the struct's size plus len.
        for (char* at = buffer; at < buffer + got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            events.push_back(std::string(event->mask & IN_CREATE ? "+" : "-") + event->name);
            at += sizeof(inotify_event) + event->len;
        }
    }
    ::close(watch);
    // Stops the test before the two elements are accessed if too few events arrived.
    ASSERT_GE(events.size(), 2u);
    // The marker file is created and removed again before any other name appears in the folder, so
    // it has done its work before the first item is made.
    EXPECT_EQ(events[0], "+._force_cow_");
    EXPECT_EQ(events[1], "-._force_cow_");
    EXPECT_FALSE(fs::exists(root_ + "/mdir/._force_cow_"));
    EXPECT_EQ(ReadFile(root_ + "/mdir/conf"), "conf bytes");
}

TEST_F(MagicItemsTest, PrepareDirectoryRestoresOneIndexNameOrSaysItIsMissing) {
    struct Case {
        const char* name;
        const char16_t* dir;
        // Null stands for the whole index, as in the rows for the broken index and for the target
        // that leads out of the templates.
        const char* wanted;
        int result;
        // Compared in full, also when empty: a successful row must leave no message behind. The
        // broken index is the exception, with result 0 and a text that reports the truncation.
        const char* error;
        std::vector<std::string> made;
        std::vector<std::string> not_made;
    };
    const Case cases[] = {
        {.name = "a name only the index has",
         .dir = u"mdir",
         .wanted = "ls",
         .result = 0,
         .error = "",
         .made = {"mdir/ls"},
         .not_made = {"mdir/conf"}},
        {.name = "a name of the index with an archive item",
         .dir = u"mdir",
         .wanted = "conf",
         .result = 0,
         .error = "",
         .made = {"mdir/conf"},
         .not_made = {"mdir/ls"}},
        {.name = "a name the index lacks",
         .dir = u"mdir",
         .wanted = "nope",
         .result = -1,
         .error = "File 'nope' was not found in backup",
         .made = {},
         .not_made = {"mdir/ls", "mdir/conf"}},
        {.name = "a directory that is not magic",
         .dir = u"plain",
         .wanted = "x",
         .result = -1,
         .error = "Path 'x' was not found in backup",
         .made = {},
         .not_made = {"plain"}},
        {.name = "an index broken at record 3 keeps the first two",
         .dir = u"broken",
         .wanted = nullptr,
         .result = 0,
         .error = "Truncated dirindex...",
         .made = {"broken/one", "broken/two"},
         .not_made = {"broken/three"}},
        {.name = "an index target that leaves the template directory",
         .dir = u"escape",
         .wanted = nullptr,
         .result = -1,
         .error = "Unable to get magic file '/escape/shadow' info",
         .made = {},
         .not_made = {"escape/shadow"}},
    };
    // The paths below the container root can be walked in two ways, by openat2 or one component at
    // a time. Each row must give the same result in both.
    for (const bool walk : {false, true}) {
        InRootTree::UseComponentWalk(walk);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (walk ? " (component walk)" : " (openat2)"));
            fs::remove_all(root_);
            fs::create_directories(root_);
            SelectiveItemRestorer restorer(Setup(archive_.get()));
            QXL::setErrorMessage("%s", "");
            EXPECT_EQ(Prepare(restorer, c.dir, c.wanted), c.result);
            EXPECT_EQ(LastError(), c.error);
            for (const std::string& made : c.made)
                EXPECT_TRUE(fs::exists(fs::symlink_status(root_ + "/" + made))) << made;
            // Asks for the status without following links, so a link whose target does not exist
            // still counts as made.
            for (const std::string& absent : c.not_made)
                EXPECT_FALSE(fs::exists(fs::symlink_status(root_ + "/" + absent))) << absent;
        }
    }
}

// ---- Confinement ----

TEST_F(SelectiveItemsTest, NothingOutsideTheContainerRootIsReachedThroughItsLinks) {
    // Each row plants something in the container, restores one item over or through it and checks
    // what became of it. That the host tree is untouched is not checked here but after the test,
    // for all rows together.
    struct Case {
        const char* name;
        std::vector<CraftedEntry> tree;
        std::string path;
        int result;
        // Prepares the container before the restore.
        std::function<void(const std::string& ct, const std::string& host)> plant;
        // Checked on the container afterwards (the host is checked by TearDown).
        std::function<void(const std::string& ct)> check = {};
    };
    // Root can give a file to a foreign owner, which makes the check stronger. Anyone else can
    // only name themselves, so the row still runs, with an owner the file has anyway.
    const unsigned other = test_fixture::IsRoot() ? 4321 : ::geteuid();
    const Case cases[] = {
        {.name = "a container folder that links to an absolute host path",
         .tree = {File(u"shadow", "evil", 0666)},
         .path = "/etc/shadow",
         .result = -1,
         .plant = [](const std::string& ct,
                     const std::string& host) { fs::create_symlink(host + "/etc", ct + "/etc"); },
         .check = [](const std::string& ct) { EXPECT_TRUE(fs::is_symlink(ct + "/etc")); }},
        {.name = "a relative link that climbs above the root",
         .tree = {File(u"victim", "evil", 0666)},
         .path = "/up/victim",
         .result = 0,
         .plant = [](const std::string& ct, const std::string&) {
             // Eight steps up are more than the scratch folder's depth calls for. Within the
             // container, going up from its root stays at the root, so /up/victim ends as /victim
             // and the restore succeeds.
             fs::create_symlink("../../../../../../../..", ct + "/up");
         },
         .check = [](const std::string& ct) { EXPECT_EQ(ReadFile(ct + "/victim"), "evil"); }},
        {.name = "a link prepared where the item goes",
         .tree = {File(u"victim", "evil", 0666)},
         .path = "/victim",
         .result = 0,
         .plant = [](const std::string& ct,
                     const std::string& host) { fs::create_symlink(host + "/victim", ct + "/victim"); },
         .check =
             [](const std::string& ct) {
                 // The planted link is replaced by a regular file; writing through it would have
                 // put the data into the host's victim.
                 EXPECT_FALSE(fs::is_symlink(ct + "/victim"));
                 EXPECT_EQ(ReadFile(ct + "/victim"), "evil");
             }},
        {.name = "a symbolic link to a host file gets its owner on the link",
         .tree = {Owned(Link(u"ln", U16(outside_ + "/victim")), other, other, 1600000000000)},
         .path = "/ln",
         .result = 0,
         .plant = [](const std::string&, const std::string&) {},
         .check =
             [this, other](const std::string& ct) {
                 // The link's text may name a host path, as it is only stored. What matters is
                 // that owner and time go to the link, and not to the file it points at.
                 EXPECT_EQ(fs::read_symlink(ct + "/ln"), outside_ + "/victim");
                 EXPECT_EQ(LStat(ct + "/ln").st_mtim.tv_sec, 1600000000);
                 EXPECT_EQ(LStat(ct + "/ln").st_uid, other);
             }},
        {.name = "a special file where a folder link leads out",
         .tree = {Typed(u"fifo", FILE_TYPE_FIFO, 0666)},
         .path = "/etc/fifo",
         .result = SelectiveItemRestorer::kItemFailed,
         .plant = [](const std::string& ct,
                     const std::string& host) { fs::create_symlink(host + "/etc", ct + "/etc"); }},
    };
    for (const bool walk : {false, true}) {
        InRootTree::UseComponentWalk(walk);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (walk ? " (component walk)" : " (openat2)"));
            fs::remove_all(root_);
            fs::create_directories(root_);
            links_.clear();
            // Runs on the freshly emptied container and before the restorer exists, so the
            // restorer meets the links as things already in place.
            c.plant(root_, outside_);
            std::unique_ptr<ri_dir> archive(
                lister_test::NewCraftedDir(std::make_shared<const std::vector<CraftedEntry>>(c.tree)));
            SelectiveItemRestorer restorer(Setup(archive.get()));
            std::unique_ptr<i_dir::iterator> it(archive->GetIterator());
            EXPECT_EQ(restorer.restorePath(it.get(), c.path), c.result) << LastError();
            if (c.check)
                c.check(root_);
        }
    }
}

TEST_F(SelectiveItemsTest, ALinkSwappedInAfterTheCreationGetsNoAttributes) {
    // The cancel check runs after the first block is written and before the
    // owner, mode and times: it plays a process of the container that moves
    // the new file away and puts a link to a host file in its place.
    const std::string data(2 * SelectiveItemRestorer::kBlockSize, 'y');
    std::unique_ptr<ri_dir> archive(lister_test::NewCraftedDir(std::make_shared<const std::vector<CraftedEntry>>(
        std::vector<CraftedEntry>{Owned(File(u"f", data, 0666), kFileValueNotKnown, kFileValueNotKnown,
                                        1600000000000)})));
    SelectiveItemSetup setup = Setup(archive.get());
    bool swapped = false;
    setup.cancelled = [&] {
        // The swap must happen once only: on a second call the rename would move the new link over
        // the file it is meant to preserve.
        if (!swapped) {
            swapped = true;
            fs::rename(root_ + "/f", root_ + "/moved");
            fs::create_symlink(outside_ + "/victim", root_ + "/f");
        }
        // Never cancels; the callback is used solely as a point in time between the writes, and
        // the restore has to run to its end.
        return false;
    };
    SelectiveItemRestorer restorer(std::move(setup));
    std::unique_ptr<i_dir::iterator> it(archive->GetIterator());
    EXPECT_EQ(restorer.restorePath(it.get(), "/f"), 0) << LastError();
    // Guards the checks that follow, which mean something only if the callback really ran.
    EXPECT_TRUE(swapped);
    // The attributes went to the file written, wherever it is now.
    EXPECT_EQ(LStat(root_ + "/moved").st_mode & 07777, 0666u);
    EXPECT_EQ(LStat(root_ + "/moved").st_mtim.tv_sec, 1600000000);
    // The second block was written after the name f had changed its meaning. The complete data in
    // moved shows that the restorer went on with the file it had opened and did not look the name
    // up again.
    EXPECT_EQ(ReadFile(root_ + "/moved"), data);
}

}  // namespace
