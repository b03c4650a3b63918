// The archive lister in this process: opening a local file archive by point,
// a snapshot of a test volume and (without an image reader) a partition
// image; what stat says of an entry; paths that try to leave the root; and
// a subtree copied out of a real archive, compared item by item.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "backup/archive_writer.h"
#include "crafted_tree.h"
#include "file/unix/posix_dir.h"
#include "node_process.h"
#include "platform/agent/last_error.h"
#include "platform/agent/logger.h"
#include "platform/diskkit/snapshot_volumes.h"
#include "plugins/QXABackupCompat91/lister/backup_lister.h"
#include "processor/backup/image_seams.h"
#include "qva_runs.h"
#include "resizer/kit/archive_seams.h"
#include "tests/support/ext_image.h"
#include "tests/support/fixture_tree.h"
#include "tests/support/image_forge.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using lister_test::CraftedEntry;
using node_test::ReadFile;
using node_test::WriteFile;
using Lister = QXA::Jqr91::QXABackupLister;

// Hands out the engine's current error text, which the tests both compare exactly and print when
// an assertion fails.
std::string LastError() {
    return QXL::getErrorMessage();
}

// A local archive of a small tree with two points: the second after an edit.
class LocalArchiveTest : public ::testing::Test {
  protected:
    // Builds the two points in a strict order: tree, create, edits, append. The assertions depend
    // on the sizes: sub/one holds 13 bytes in the first point and 22 in the second, sub/gone
    // exists only in the first and sub/new only in the second.
    void SetUp() override {
        source_ = scratch_ / "src";
        archive_ = scratch_ / "archive.qva";
        fs::create_directories(source_ + "/sub/deeper");
        WriteFile(source_ + "/sub/one", "first version");
        WriteFile(source_ + "/sub/gone", "removed later");
        WriteFile(source_ + "/sub/deeper/linked", "shared bytes");
        // Two names for one inode, so that the copy test can tell a restored hard link from two
        // files with equal bytes.
        fs::create_hard_link(source_ + "/sub/deeper/linked", source_ + "/sub/pair");
        // The target is relative, so the link inside a copied tree leads to the copy's own file
        // and not back to the source.
        fs::create_symlink("deeper/linked", source_ + "/sub/link");
        ASSERT_EQ(::mkfifo((source_ + "/sub/fifo").c_str(), 0640), 0);
        // Making a device node needs privileges. The copy test asks the same question before it
        // looks for the node, so both conditions must stay alike.
        if (test_fixture::IsRoot()) {
            ASSERT_EQ(::mknod((source_ + "/sub/device").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
        }
        ::chmod((source_ + "/sub/one").c_str(), 0640);
        // The first point must be taken before the edits below, since it is the one that still has
        // sub/gone and the short sub/one.
        ASSERT_EQ(node_test::RunQva(scratch_.Path(), {"create", archive_, source_}).status, 0);
        fs::remove(source_ + "/sub/gone");
        WriteFile(source_ + "/sub/one", "second version, longer");
        WriteFile(source_ + "/sub/new", "added");
        ASSERT_EQ(node_test::RunQva(scratch_.Path(), {"append", archive_, source_}).status, 0);
    }

    test::TempDir scratch_{"lister_browse"};
    std::string source_, archive_;
};

// Points count from the newest as well as from the oldest: with two of them, -1 and 0 both open
// the second, 1 opens the first and 2 the second again. Index 3 is past the end and has to fail
// rather than fall back to some point.
TEST_F(LocalArchiveTest, EachPointOpensByItsIndexAndNoOtherDoes) {
    struct Case {
        int index;
        bool has_gone;
        long long one_size;
    };
    const Case cases[] = {
        {.index = -1, .has_gone = false, .one_size = 22},
        {.index = 0, .has_gone = false, .one_size = 22},
        {.index = 1, .has_gone = true, .one_size = 13},
        {.index = 2, .has_gone = false, .one_size = 22},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        // A fresh lister for each index, so no case can pass on an archive left open by the one
        // before.
        Lister lister;
        ASSERT_EQ(lister.openFileArchive(archive_, nullptr, c.index), 0) << LastError();
        // A file archive gives a root for both values of the flag; a snapshot and a partition
        // image give one only for false, as the later tests check.
        EXPECT_NE(lister.getRootDir(false), nullptr);
        EXPECT_NE(lister.getRootDir(true), nullptr);
        QXL::stat_t st{};
        ASSERT_EQ(lister.stat(source_ + "/sub/one", st), 0) << LastError();
        EXPECT_EQ(st.st_size, c.one_size);
        EXPECT_EQ(st.st_mode, S_IFREG | 0640u);
        // Only success or failure counts here, so the result is reduced to a bool and no
        // particular error code is required of a missing file.
        EXPECT_EQ(lister.stat(source_ + "/sub/gone", st) == 0, c.has_gone);
    }
    Lister beyond;
    EXPECT_EQ(beyond.openFileArchive(archive_, nullptr, 3), -1);
    EXPECT_EQ(LastError(), "Can't set archive index");
    Lister missing;
    EXPECT_EQ(missing.openFileArchive(scratch_ / "none.qva", nullptr, -1), -1);
    EXPECT_EQ(LastError(), "Can't open archive " + (scratch_ / "none.qva"));
}

// Opens the newest point, which matches the source folder as the fixture left it. That is why the
// copy can be compared with the live tree instead of a saved list.
TEST_F(LocalArchiveTest, ASubtreeCopiesOutWithLinksNodesAndMetadata) {
    Lister lister;
    ASSERT_EQ(lister.openFileArchive(archive_, nullptr, -1), 0) << LastError();
    const std::string target = scratch_ / "out";
    fs::create_directories(target);
    // seekPath gives a handle positioned on the item itself, which the copy then takes as its
    // start. The caller has to give it back through closedir.
    Lister::OpenDirHandle* handle = lister.seekPath(source_ + "/sub");
    ASSERT_NE(handle, nullptr) << LastError();
    // The target is the full new name of the item, not the folder to put it in; only its parent
    // was created beforehand.
    ASSERT_EQ(lister.copyDirectoryItem(handle, target + "/sub"), 0) << LastError();
    lister.closedir(handle);

    node_test::ExpectSameItems(source_ + "/sub", target + "/sub");
    // True only if both names are the same file on disk, so equal contents in two separate files
    // would not pass.
    EXPECT_TRUE(fs::equivalent(target + "/sub/pair", target + "/sub/deeper/linked"));
    EXPECT_EQ(fs::read_symlink(target + "/sub/link"), "deeper/linked");
    EXPECT_TRUE(fs::is_fifo(target + "/sub/fifo"));
    if (test_fixture::IsRoot()) {
        struct stat st {};
        // lstat looks at the entry itself, so a link put in place of the node would not pass as a
        // device.
        ASSERT_EQ(::lstat((target + "/sub/device").c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
        EXPECT_EQ(st.st_rdev, makedev(1, 3));
    }

    // Reading and walking the same point.
    ri_file* file = lister.openFile(source_ + "/sub/new");
    ASSERT_NE(file, nullptr);
    char bytes[16] = {};
    // The buffer is larger than the file: 16 bytes are asked for and 5 come back, so a short count
    // marks the end and is no error.
    EXPECT_EQ(lister.readFile(file, bytes, sizeof bytes), 5u);
    EXPECT_EQ(std::string(bytes, 5), "added");
    lister.closeFile(file);
    std::string target_text;
    // The last component is not followed: the handle stands on the link, which is what lets its
    // target text be read.
    Lister::OpenDirHandle* link = lister.seekPath(source_ + "/sub/link");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(lister.getLinkTarget(link, target_text), 0);
    EXPECT_EQ(target_text, "deeper/linked");
    lister.closedir(link);
}

TEST_F(LocalArchiveTest, APartitionImageNeedsAnImageReader) {
    // No image reader registered in this process: the seam answers 0x4000E.
    DaProcessor::SetImageArchiveFactories({});
    Lister lister;
    // The archive file itself exists, so the failure comes from the absent reader and not from a
    // wrong path.
    EXPECT_EQ(lister.openPartitionBackup(archive_, nullptr, -1), -1);
    EXPECT_NE(LastError().find("Can't create backup reader"), std::string::npos) << LastError();
    // After a failed open no half-built root may remain for a caller to browse.
    EXPECT_EQ(lister.getRootDir(false), nullptr);
}

// Uses crafted entries instead of an archive, so each field can be set freely. Times are in
// milliseconds and come out as whole seconds: 1500 and 1999 both give 1, and -1500 gives -1, not
// -2. The file type comes from the entry's type even where, as for 0640, the mode has no type
// bits.
TEST(ListerStat, EntriesBecomePosixRecords) {
    struct Case {
        const char* name;
        CraftedEntry entry;
        mode_t mode;
        time_t mtime;
    };
    CraftedEntry plain = lister_test::File(u"f", "12345", 0640);
    plain.mtime = 1500;
    plain.uid = 12;
    plain.gid = 34;
    plain.links = 3;
    // With permissions not known, the record gets 0777 rather than the bits of the marker value.
    CraftedEntry unknown = lister_test::File(u"f", "", kFileValueNotKnown);
    unknown.mtime = 1999;
    CraftedEntry folder = lister_test::Folder(u"f", {}, 040755);
    folder.mtime = -1500;  // before 1970: truncated toward zero
    CraftedEntry device;
    device.name = u"f";
    device.type = FILE_TYPE_BLOCK_DEVICE;
    device.mode = 060600;
    const Case cases[] = {
        {.name = "0640", .entry = plain, .mode = S_IFREG | 0640, .mtime = 1},
        {.name = "unknown permissions", .entry = unknown, .mode = S_IFREG | 0777, .mtime = 1},
        {.name = "folder", .entry = folder, .mode = S_IFDIR | 0755, .mtime = -1},
        {.name = "block device", .entry = device, .mode = S_IFBLK | 0600, .mtime = 0},
    };
    Lister lister;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lister::OpenDirHandle handle;
        // The handle is filled by hand with a directory of one entry. Reading uses that entry up,
        // so every case needs a new directory.
        handle.dir = lister_test::NewCraftedDir(
            std::make_shared<const std::vector<CraftedEntry>>(std::vector<CraftedEntry>{c.entry}));
        // readdir has to come first: it makes the entry current, and stat and getname then
        // describe that entry.
        ASSERT_EQ(lister.readdir(&handle), 0);
        QXL::stat_t st{};
        st.st_ino = 99;  // left as the caller set it
        ASSERT_EQ(lister.stat(&handle, st), 0);
        EXPECT_EQ(st.st_mode, c.mode);
        EXPECT_EQ(st.st_mtime, c.mtime);
        EXPECT_EQ(st.st_ino, 99u);
        EXPECT_EQ(std::string(lister.getname(&handle)), "f");
        EXPECT_EQ(lister.readdir(&handle), -1);
    }
    // The fields of the first case.
    Lister::OpenDirHandle handle;
    handle.dir = lister_test::NewCraftedDir(
        std::make_shared<const std::vector<CraftedEntry>>(std::vector<CraftedEntry>{plain}));
    QXL::stat_t st{};
    // Before the first readdir there is no current entry to describe, and stat answers -6 instead
    // of a record of zeros.
    EXPECT_EQ(lister.stat(&handle, st), -6);  // no entry yet
    ASSERT_EQ(lister.readdir(&handle), 0);
    ASSERT_EQ(lister.stat(&handle, st), 0);
    EXPECT_EQ(st.st_size, 5);
    EXPECT_EQ(st.st_uid, 12u);
    EXPECT_EQ(st.st_gid, 34u);
    EXPECT_EQ(st.st_nlink, 3u);
    std::string target = "kept";
    // A regular file has no target: the call fails with the same -6 and must leave the caller's
    // string alone.
    EXPECT_EQ(lister.getLinkTarget(&handle, target), -6);
    EXPECT_EQ(target, "kept");
}

// Each pair is an input type and the value expected for it. Besides the mapped values, the table
// probes their edges: -1, 7, 127, 137 and 150 lie just outside and give 0, while 138, 143 and 149
// all give 4.
TEST(ListerStat, FileTypesConvertByTheTable) {
    struct Case {
        int type;
        int agent;
    };
    const Case cases[] = {
        {0, 8},    {1, 2},    {2, 6},    {3, 1},    {4, 12},   {5, 10},   {6, 10},  {7, 0},
        {127, 0},  {128, 4},  {129, 16}, {130, 16}, {131, 17}, {132, 17}, {133, 19}, {134, 19},
        {135, 16}, {136, 20}, {137, 0},  {138, 4},  {143, 4},  {149, 4},  {150, 0},  {-1, 0},
    };
    const Lister lister;
    for (const Case& c : cases)
        EXPECT_EQ(lister.convertFileType(c.type), c.agent) << c.type;
}

// A scratch folder registered as a volume stands in for a real one. It holds two links meant to
// lead astray: one to a folder inside the volume and one to the root of the host.
class SnapshotListerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        volume_folder_ = scratch_ / "volume";
        fs::create_directories(volume_folder_ + "/inner");
        WriteFile(volume_folder_ + "/x", "on the volume");
        WriteFile(volume_folder_ + "/inner/y", "inner");
        fs::create_symlink(volume_folder_ + "/inner", volume_folder_ + "/linkdir");
        fs::create_symlink("/", volume_folder_ + "/host");
        volume_ = diskkit::AddTestVolume(volume_folder_);
    }
    // The registration lives outside the fixture, so it has to be undone here before the scratch
    // folder goes away.
    void TearDown() override { diskkit::RemoveTestVolume(volume_); }

    test::TempDir scratch_{"lister_snapshot"};
    std::string volume_folder_;
    std::uint32_t volume_ = 0;
};

// Although the snapshot is asked for by the path of a subfolder, it covers the whole volume: "/x"
// lies beside that folder and is still found, and "inner/y" is resolved from the volume's root.
TEST_F(SnapshotListerTest, ASnapshotIsARootAndPathsStayInsideIt) {
    Lister lister;
    ASSERT_EQ(lister.openSnapshot(volume_folder_ + "/inner"), 0) << LastError();
    EXPECT_NE(lister.getRootDir(false), nullptr);
    EXPECT_EQ(lister.getRootDir(true), nullptr);
    // One open lister holds exactly one snapshot of the volume.
    EXPECT_EQ(diskkit::SnapshotsAlive(volume_), 1u);

    struct Case {
        const char* path;
        int result = 0;
        long long size = 0;
    };
    // A step up from the root stays at the root, so "inner/../../x" goes inner, root, root, x.
    // Links in the middle of a path are not followed, not even linkdir, whose target is inside the
    // volume. "/etc/passwd" starts at the volume's root, where there is no etc, so the host's file
    // is out of reach.
    const Case cases[] = {
        {.path = "/x", .result = 0, .size = 13},
        {.path = "x", .result = 0, .size = 13},
        {.path = "/../../x", .result = 0, .size = 13},
        {.path = "inner/../../x", .result = 0, .size = 13},
        {.path = "inner/y", .result = 0, .size = 5},
        {.path = "linkdir/y", .result = -11},
        {.path = "host/etc/passwd", .result = -11},
        {.path = "/etc/passwd", .result = -11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        QXL::stat_t st{};
        EXPECT_EQ(lister.stat(c.path, st), c.result);
        if (c.result == 0) {
            EXPECT_EQ(st.st_size, c.size);
        }
    }
    EXPECT_EQ(lister.opendir("linkdir"), nullptr);
    EXPECT_EQ(lister.seekPath("/host/etc/passwd"), nullptr);
    // The text is a slash, a backslash and a slash: separators alone, with no name between them,
    // mean the root.
    Lister::OpenDirHandle* root = lister.opendir("/\\/");
    ASSERT_NE(root, nullptr);
    int entries = 0;
    while (lister.readdir(root) == 0)
        ++entries;
    // The entries are x, inner, linkdir and host. Links are listed although they are not followed,
    // and "." and ".." are not counted.
    EXPECT_EQ(entries, 4);
    lister.closedir(root);
}

// The two failures have different texts: a folder that does not exist is reported with its path,
// while a snapshot that the volume refuses is reported without one.
TEST_F(SnapshotListerTest, AFailedSnapshotIsSaid) {
    Lister missing;
    EXPECT_EQ(missing.openSnapshot(volume_folder_ + "/none"), -1);
    EXPECT_EQ(LastError(), "Can't open directory to snapshot " + volume_folder_ + "/none");
    diskkit::SetSnapshotFailure(volume_, true);
    Lister lister;
    EXPECT_EQ(lister.openSnapshot(volume_folder_), -1);
    EXPECT_EQ(LastError(), "Can't create snapshot");
    // An empty stack has no directory to open and gives null.
    EXPECT_EQ(Lister::openDirStack({}), nullptr);
}

}  // namespace

namespace {

namespace fs = std::filesystem;
using node_test::ReadFile;
using node_test::WriteFile;
using Lister = QXA::Jqr91::QXABackupLister;

// A partition-image archive written through the volume layer: a point, a
// disk and an ext partition holding a small tree.
class PartitionImageListerTest : public ::testing::Test {
  protected:
    // The image is built from the tree first, then wrapped in an archive. Registering the readers
    // is what makes openPartitionBackup work here, in contrast to the earlier test that clears
    // them.
    void SetUp() override {
        const std::string tree = scratch_ / "tree";
        fs::create_directories(tree + "/dir");
        WriteFile(tree + "/dir/data.bin", std::string(5000, 'd'));
        WriteFile(tree + "/hello.txt", "hello\n");
        const std::string image = scratch_ / "fs.img";
        // An ASSERT inside a helper leaves only that helper. The wrapper stops the setup too, so
        // that no archive is made from a missing image.
        ASSERT_NO_FATAL_FAILURE(test_ext::MakeExtImage(tree, image, "4M"));

        ASSERT_NO_FATAL_FAILURE(WriteArchive(u"image.pia", ReadFile(image), nullptr));
        resizer::kit::RegisterImageArchiveSeams();
    }

    // name in the scratch folder: an archive of partition (a password when
    // not null).
    void WriteArchive(const char16_t* name, const std::string& partitionBytes,
                      const char* password) {
        // The order of the calls sets the index of each image: the point is 0, the disk 1 and the
        // partition 2. The tests below rely on these numbers.
        test_support::ImageForge forge;
        forge.AddPoint(1700000000, 0, test_support::Bocu1(u"ext"), 0);
        test_support::ForgedDisk disk;
        disk.image = std::string(32 * 512, '\0');
        forge.AddDisk(disk);
        test_support::ForgedPartition partition;
        partition.image = partitionBytes;
        partition.params.type = resizer::FS_EXT3;
        forge.AddPartition(partition);
        if (password != nullptr) {
            // The password has to be set before Finish, which produces the bytes that are written
            // out below.
            forge.List().SetPassword(password, static_cast<unsigned>(std::string(password).size()));
        }
        const std::string bytes = forge.Finish();

        posix_dir folder(scratch_.Path());
        MultiFileArchiveParameters parameters;
        std::unique_ptr<o_file> archive = CreateMultiFileArchive(&folder, name, nullptr, parameters);
        ASSERT_NE(archive, nullptr);
        archive->Write(bytes.data(), static_cast<unsigned>(bytes.size()));
        // Stream errors are kept in the object and not thrown, so the state is checked after the
        // write and again after the flush, where buffered data may still fail.
        ASSERT_TRUE(archive->Good());
        archive->Flush();
        ASSERT_TRUE(archive->Good());
    }
    // The factories are shared by the whole process. Clearing them keeps this fixture from
    // changing what later tests see.
    void TearDown() override { DaProcessor::SetImageArchiveFactories({}); }

    test::TempDir scratch_{"lister_image"};
};

// Index -1 takes the last image, which is the partition because it was added last. Paths then
// start at the root of its file system, with or without a leading slash.
TEST_F(PartitionImageListerTest, TheLastImageIsItsPartitionsFileSystem) {
    Lister lister;
    ASSERT_EQ(lister.openPartitionBackup(scratch_ / "image.pia", nullptr, -1), 0) << LastError();
    EXPECT_EQ(lister.getRootDir(true), nullptr);
    QXL::stat_t st{};
    ASSERT_EQ(lister.stat("/dir/data.bin", st), 0) << LastError();
    EXPECT_EQ(st.st_size, 5000);
    std::vector<char> contents;
    Lister::OpenDirHandle* hello = lister.seekPath("hello.txt");
    ASSERT_NE(hello, nullptr);
    // The vector gets the file's exact bytes with no terminator, hence the string is built from
    // its two ends.
    ASSERT_EQ(lister.getFileContents(hello, contents), 0);
    EXPECT_EQ(std::string(contents.begin(), contents.end()), "hello\n");
    lister.closedir(hello);

    // Image 1 is the disk, 3 is beyond the list: neither is a partition.
    for (const int index : {1, 3}) {
        Lister other;
        EXPECT_EQ(other.openPartitionBackup(scratch_ / "image.pia", nullptr, index), -1);
        EXPECT_EQ(LastError(), "Can not get Virtual Partition");
    }
}

// The lister gives no password: a protected archive shows no images, so no
// partition is there to browse, and the log says so.
TEST_F(PartitionImageListerTest, AProtectedArchiveShowsNoImages) {
    // Uses the file system image that SetUp left in the scratch folder, so the password is the
    // only difference from the readable archive.
    ASSERT_NO_FATAL_FAILURE(
        WriteArchive(u"protected.pia", ReadFile(scratch_ / "fs.img"), "geheim"));
    std::vector<std::string> lines;
    // The sink holds a reference to the local vector. It must be removed before the vector goes
    // out of scope, or a later log line would write into a dead object.
    QXL::setLogSink([&lines](int, const std::string& line) { lines.push_back(line); });
    Lister lister;
    // The result is kept and checked only after the sink is gone, so no assertion can leave the
    // test with the sink still installed.
    const int opened = lister.openPartitionBackup(scratch_ / "protected.pia", nullptr, -1);
    QXL::setLogSink({});
    EXPECT_EQ(opened, -1);
    EXPECT_EQ(LastError(), "Can not get Virtual Partition");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                // Only the end of the line is compared, which leaves room for any
                                // prefix the logger adds. The count of 0 shows that the list was
                                // empty, not that the index was wrong.
                                return line.ends_with(
                                    "Failed to select partition. count=0, index=-1");
                            }),
              1);
    QXL::stat_t st{};
    // A lister whose open failed has nothing to look in, so a path that exists in the image must
    // not be found.
    EXPECT_NE(lister.stat("/hello.txt", st), 0);
}

}  // namespace
