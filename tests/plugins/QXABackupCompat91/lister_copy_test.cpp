// The lister's copy-out over trees that say whatever an archive made by
// someone else can say: names that are not one component, links planted at
// the destination or above it, hard-link groups that lie, sizes that lie.
// Each time nothing outside the destination changes, and what lands inside
// it is what the tree holds.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "crafted_tree.h"
#include "node_process.h"
#include "platform/agent/last_error.h"
#include "plugins/QXABackupCompat91/lister/backup_lister.h"
#include "tests/support/fixture_tree.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using lister_test::CraftedEntry;
using lister_test::File;
using lister_test::Folder;
using lister_test::Link;
using node_test::ReadFile;
using node_test::WriteFile;
using Lister = QXA::Jqr91::QXABackupLister;

// A handle on a crafted folder, as opendir would give it.
std::unique_ptr<Lister::OpenDirHandle> HandleOn(std::vector<CraftedEntry>&& entries) {
    auto handle = std::make_unique<Lister::OpenDirHandle>();
    // The entries move into a shared const vector that the crafted folder is built from, so the
    // caller's vector is spent after the call. A test that needs the same entries twice has to
    // pass a copy.
    handle->dir = lister_test::NewCraftedDir(
        std::make_shared<const std::vector<CraftedEntry>>(std::move(entries)));
    return handle;
}

// A handle standing on the entry named name of a crafted folder.
std::unique_ptr<Lister::OpenDirHandle> HandleAt(std::vector<CraftedEntry>&& entries,
                                                const std::u16string& name) {
    auto handle = HandleOn(std::move(entries));
    // copyDirectoryItem and getFileContents work on the entry a handle stands on, so they need
    // this step, while copyDirectory is given a handle from HandleOn with no entry chosen. c_str()
    // ends at the first zero unit, so a name made by WithZero cannot be looked up here.
    handle->entry = handle->dir->GetIterator(name.c_str());
    return handle;
}

// Joins the two parts around a real zero unit. The zero is pushed by hand because a string built
// from a char16_t pointer stops at the first zero, so one literal holding the whole name would
// lose its tail.
std::u16string WithZero(const char16_t* before, const char16_t* after) {
    std::u16string name(before);
    name.push_back(u'\0');
    name += after;
    return name;
}

// Everything under a folder with its state (the fixture's comparison), as
// one text per item.
using Tree = std::map<std::string, std::string>;

// Turns a state into text so that two trees compare with a plain == and a failure prints readable
// values. Link target, contents digest and link group are included, so a changed byte or an added
// hard link shows even when size and time stay the same. Access time is not part of it.
std::string Describe(const test_fixture::item_state& s) {
    return std::to_string(s.mode) + " " + std::to_string(s.uid) + ":" + std::to_string(s.gid) + " " +
           std::to_string(s.size) + " " + std::to_string(s.mtime_ms) + " " + std::to_string(s.rdev) +
           " " + s.link_target + " " + s.contents_digest + " " + s.link_group;
}

// Puts a sibling folder next to the destination, so a link target such as ../sibling/victim, seen
// from inside dst, leads to a real file outside it. Tests take Outside() before a copy and compare
// it afterwards.
class ListerCopyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sibling_ = scratch_ / "sibling";
        destination_ = scratch_ / "dst";
        fs::create_directories(sibling_ + "/dir");
        fs::create_directories(destination_);
        WriteFile(sibling_ + "/victim", "precious");
        WriteFile(sibling_ + "/dir/inside", "precious too");
    }

    // The scratch folder without the destination.
    Tree Outside() {
        Tree outside;
        for (const auto& [path, state] : test_fixture::Snapshot(scratch_.Path())) {
            // The exact name and the prefix with its slash are tested apart, so a stray item named
            // "dst2" would still count as outside. rfind with position 0 is a starts-with test.
            if (path != "dst" && path.rfind("dst/", 0) != 0)
                outside.emplace(path, Describe(state));
        }
        return outside;
    }

    test::TempDir scratch_{"lister_copy"};
    std::string sibling_, destination_;
    // One lister for the whole test, because it remembers hard-link groups from one call to the
    // next. The table test makes a new one for each case instead.
    Lister lister_;
};

TEST_F(ListerCopyTest, HostileTreesNeverReachOutsideTheDestination) {
    // Cases use designated initialisers, so a case may leave out plant, check or result. An empty
    // function is skipped by the loop, and a missing result means success.
    struct Case {
        const char* name;
        std::vector<CraftedEntry> tree;
        // Prepares the destination before the copy.
        std::function<void(const std::string& sibling, const std::string& dst)> plant = {};
        // The value copyDirectory must return: 0, -6 for a name that is not one path component, or
        // an errno value such as ENOTDIR.
        int result = 0;
        // Checked on the destination afterwards.
        std::function<void(const std::string& dst)> check = {};
    };
    const Case cases[] = {
        {.name = "dot dot",
         .tree = {File(u"..", "evil")},
         .result = -6},
        {.name = "two components",
         .tree = {File(u"a/b", "evil")},
         .result = -6},
        {.name = "empty",
         .tree = {File(u"", "evil")},
         .result = -6},
        {.name = "a zero unit first",
         .tree = {File(WithZero(u"", u"victim"), "evil")},
         .result = -6},
        {.name = "a zero unit inside ends the name",
         .tree = {File(WithZero(u"a", u"/../../sibling/victim"), "data")},
         .result = 0,
         .check = [](const std::string& dst) { EXPECT_EQ(ReadFile(dst + "/a"), "data"); }},
        {.name = "a link planted at the destination",
         .tree = {File(u"victim", "replacement")},
         .plant = [](const std::string& sibling,
                     const std::string& dst) { fs::create_symlink(sibling + "/victim", dst + "/victim"); },
         .result = 0,
         .check =
             [](const std::string& dst) {
                 // Reading alone would not tell the two outcomes apart: data written through the
                 // link would also read back as "replacement". is_symlink looks at the path itself
                 // without following it.
                 EXPECT_FALSE(fs::is_symlink(dst + "/victim"));
                 EXPECT_EQ(ReadFile(dst + "/victim"), "replacement");
             }},
        {.name = "a link planted at a parent",
         .tree = {Folder(u"dir", {File(u"inside", "evil")})},
         .plant = [](const std::string& sibling,
                     const std::string& dst) { fs::create_symlink(sibling + "/dir", dst + "/dir"); },
         .result = 0,
         .check =
             [](const std::string& dst) {
                 EXPECT_FALSE(fs::is_symlink(dst + "/dir"));
                 EXPECT_EQ(ReadFile(dst + "/dir/inside"), "evil");
             }},
        {.name = "the destination itself is a link",
         .tree = {File(u"inside", "evil")},
         .plant =
             [](const std::string& sibling, const std::string& dst) {
                 // The destination is still an empty folder here, so remove can take it away and
                 // free the path for the link. The link leads to a real folder, yet ENOTDIR is
                 // expected: a destination that merely resolves to a directory is not enough.
                 fs::remove(dst);
                 fs::create_symlink(sibling + "/dir", dst);
             },
         .result = ENOTDIR},
        {.name = "a link then a folder of the same name",
         .tree = {Link(u"dup", u"../sibling/dir"), Folder(u"dup", {File(u"inside", "evil")})},
         .result = 0,
         .check = [](const std::string& dst) { EXPECT_EQ(ReadFile(dst + "/dup/inside"), "evil"); }},
        {.name = "a link then a file of the same name",
         .tree = {Link(u"dup", u"../sibling/victim"), File(u"dup", "evil")},
         .result = 0,
         .check =
             [](const std::string& dst) {
                 // Entries are copied in order, so the link is already in place when the file of
                 // the same name arrives. The file has to replace it, not be written through it.
                 EXPECT_FALSE(fs::is_symlink(dst + "/dup"));
                 EXPECT_EQ(ReadFile(dst + "/dup"), "evil");
             }},
        {.name = "a link to outside is only a link",
         .tree = {[] {
             // The odd owner and times are there to be noticed: if they were applied through the
             // link, the victim's uid or mtime would change and the Outside() comparison would
             // fail.
             CraftedEntry link = Link(u"out", u"../sibling/victim");
             link.uid = 4242;
             link.mtime = link.atime = 1000000;
             return link;
         }()},
         .result = 0,
         .check =
             [](const std::string& dst) {
                 EXPECT_EQ(fs::read_symlink(dst + "/out"), "../sibling/victim");
             }},
        {.name = "link count 2 and inode 0 are two files",
         .tree = {[] {
                      CraftedEntry e = File(u"one", "first");
                      e.links = 2;
                      return e;
                  }(),
                  [] {
                      CraftedEntry e = File(u"two", "second");
                      e.links = 2;
                      return e;
                  }()},
         .result = 0,
         .check =
             [](const std::string& dst) {
                 EXPECT_EQ(ReadFile(dst + "/one"), "first");
                 EXPECT_EQ(ReadFile(dst + "/two"), "second");
                 // A link count of 1 shows the two entries were not joined, although both claim
                 // two links and carry the same inode value. Inode 0 does not identify a group.
                 EXPECT_EQ(fs::hard_link_count(dst + "/one"), 1u);
             }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lister lister;
        // After the case where the destination is itself a link, remove_all deletes that link and
        // not the folder it leads to, so the sibling survives. The remove that follows finds
        // nothing then and simply returns false.
        fs::remove_all(destination_);
        fs::remove(destination_);
        fs::create_directories(destination_);
        if (c.plant)
            c.plant(sibling_, destination_);
        // Taken after plant, so that only what the copy does can make a difference.
        const Tree before = Outside();
        // The case is const and HandleOn consumes its argument, hence the copy of the tree.
        auto handle = HandleOn(std::vector<CraftedEntry>(c.tree));
        EXPECT_EQ(lister.copyDirectory(handle.get(), destination_), c.result);
        // A null handle or an empty destination also gives -6, so the message is checked to show
        // that the name was the cause.
        if (c.result == -6) {
            EXPECT_NE(std::string(QXL::getErrorMessage()).find("not one path component"),
                      std::string::npos);
        }
        EXPECT_EQ(Outside(), before);
        if (c.check)
            c.check(destination_);
    }
}

TEST_F(ListerCopyTest, HardLinksGoOnlyToCompleteCopiesThisListerMade) {
    // Both entries claim inode 7 with two links, which makes them one hard-link group to the
    // lister.
    CraftedEntry cut = File(u"first", "short");
    cut.claimed_size = 100;  // the data ends early: the copy fails
    cut.links = 2;
    cut.inode = 7;
    CraftedEntry member = File(u"second", "member data");
    member.links = 2;
    member.inode = 7;
    const Tree before = Outside();

    // The failed first copy leaves no entry: the member is a file of its own.
    auto failing = HandleAt({cut, member}, u"first");
    EXPECT_EQ(lister_.copyDirectoryItem(failing.get(), destination_ + "/first"), 407);
    auto second = HandleAt({cut, member}, u"second");
    ASSERT_EQ(lister_.copyDirectoryItem(second.get(), destination_ + "/second"), 0);
    EXPECT_EQ(ReadFile(destination_ + "/second"), "member data");
    // A count of 1 means this was written from its own data and not linked to the failed first
    // copy.
    EXPECT_EQ(fs::hard_link_count(destination_ + "/second"), 1u);

    // That copy is now the group's first; a later member links to it...
    auto third = HandleAt({member}, u"second");
    ASSERT_EQ(lister_.copyDirectoryItem(third.get(), destination_ + "/third"), 0);
    EXPECT_TRUE(fs::equivalent(destination_ + "/second", destination_ + "/third"));
    // ...but never once that path holds something else.
    fs::remove(destination_ + "/second");
    // The remembered path now leads to the victim. Linking to it unchecked would bring something
    // from outside into the copy.
    fs::create_symlink(sibling_ + "/victim", destination_ + "/second");
    auto fourth = HandleAt({member}, u"second");
    EXPECT_EQ(lister_.copyDirectoryItem(fourth.get(), destination_ + "/fourth"), -1);
    // symlink_status does not follow links, so even a dangling link left at this path would be
    // noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(destination_ + "/fourth")));
    EXPECT_EQ(Outside(), before);
}

TEST_F(ListerCopyTest, ContentsFollowTheRealDataNotTheClaimedSize) {
    CraftedEntry huge = File(u"huge", "ten bytes!");
    // Claims 1 TiB for 10 bytes of data.
    huge.claimed_size = file_off_t{1} << 40;
    auto handle = HandleAt({huge}, u"huge");
    // Starts with other contents, so the next check also shows that the result replaces the buffer
    // and is not appended to it.
    std::vector<char> buffer(3, 'x');
    ASSERT_EQ(lister_.getFileContents(handle.get(), buffer), 0);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "ten bytes!");
    // A capacity below 1 MiB shows that memory follows the data read and was not reserved from the
    // claim.
    EXPECT_LT(buffer.capacity(), std::size_t{1} << 20);

    // An empty entry reads nothing and leaves the buffer; a missing entry is -6.
    auto empty = HandleAt({File(u"empty", "")}, u"empty");
    EXPECT_EQ(lister_.getFileContents(empty.get(), buffer), 0);
    EXPECT_EQ(buffer.size(), 10u);
    Lister::OpenDirHandle none;
    EXPECT_EQ(lister_.getFileContents(&none, buffer), -6);

    // Data beyond the bound is refused, not cut short.
    std::vector<CraftedEntry> big(1);
    big[0].name = u"big";
    // One byte over the bound. The claim of 1 TiB cannot be what gets it refused, because the
    // first entry made the same claim and was read.
    big[0].data.assign(Lister::kMaxContentsBytes + 1, 'b');
    big[0].claimed_size = file_off_t{1} << 40;
    auto too_big = HandleAt(std::move(big), u"big");
    EXPECT_EQ(lister_.getFileContents(too_big.get(), buffer), 407);
    // Still the ten bytes from the first read: a refused read leaves the caller's buffer as it
    // was.
    EXPECT_EQ(buffer.size(), 10u);
}

TEST_F(ListerCopyTest, MetadataGoesOnTheCopyAndNeverThroughALink) {
    // The mode carries the setuid bit, which a change of owner can clear, so it has to be set
    // after the owner to survive.
    CraftedEntry file = File(u"file", "data", 04750);
    file.mtime = 1500000;  // 1500 s
    file.atime = 1600000;
    // The process's own ids, so that setting the owner is allowed without root.
    file.uid = ::geteuid();
    file.gid = ::getegid();
    CraftedEntry stale = File(u"stale", "old");  // unknown mode, no times
    stale.mode = kFileValueNotKnown;
    CraftedEntry fifo;
    fifo.name = u"fifo";
    fifo.type = FILE_TYPE_FIFO;
    fifo.mode = 0600;
    fifo.mtime = fifo.atime = 2000000;
    CraftedEntry link = Link(u"link", u"../sibling/victim");
    link.mtime = link.atime = 3000000;
    CraftedEntry odd = File(u"odd", "skipped");
    // An entry of this type is passed over without an error: the whole copy still returns 0 and
    // nothing is made for it.
    odd.type = FILE_TYPE_OTHER;
    const Tree before = Outside();
    // Neither made nor deep exists yet, so the copy also has to create the missing parents.
    auto handle = HandleOn({Folder(u"sub", {file, stale, fifo, link, odd}, 0700)});
    ASSERT_EQ(lister_.copyDirectory(handle.get(), destination_ + "/made/deep"), 0);

    const std::string sub = destination_ + "/made/deep/sub";
    struct stat st {};
    ASSERT_EQ(::lstat((sub + "/file").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 04750u);
    EXPECT_EQ(st.st_mtime, 1500);
    EXPECT_EQ(st.st_atime, 1600);
    ASSERT_EQ(::lstat((sub + "/stale").c_str(), &st), 0);
    // The umask can only be read by setting it, so it is set to 0 and put back at once. With a
    // umask of 077 the expected mode below is 0600, with 022 it stays 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);
    ASSERT_EQ(::lstat((sub + "/fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_mtime, 2000);
    ASSERT_EQ(::lstat((sub + "/link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // lstat reports the link's own time, 3000000 ms as 3000 s. That the victim kept its time is
    // covered by the Outside() comparison at the end.
    EXPECT_EQ(st.st_mtime, 3000);
    EXPECT_FALSE(fs::exists(sub + "/odd"));
    // The folder's own metadata comes after its contents.
    ASSERT_EQ(::lstat(sub.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(Outside(), before);
}

TEST_F(ListerCopyTest, FailuresStopTheCopyAndKeepWhatWasDone) {
    CraftedEntry cut = File(u"b-cut", "short");
    cut.claimed_size = 50;
    auto handle = HandleOn({File(u"a-good", "fine"), cut, File(u"c-never", "late")});
    // The entry that fails stands between a good one and one that is never reached, so the two
    // checks below show both sides: finished work stays, and nothing after the failure is begun.
    EXPECT_EQ(lister_.copyDirectory(handle.get(), destination_), 407);
    EXPECT_EQ(ReadFile(destination_ + "/a-good"), "fine");
    EXPECT_FALSE(fs::exists(destination_ + "/c-never"));

    CraftedEntry nameless = Link(u"l", u"");
    auto link = HandleOn({nameless});
    EXPECT_EQ(lister_.copyDirectory(link.get(), destination_), 409);
    EXPECT_NE(std::string(QXL::getErrorMessage()).find("Unable to determine link target"),
              std::string::npos);

    // Missing arguments are turned down with -6 before any copying.
    EXPECT_EQ(lister_.copyDirectory(nullptr, destination_), -6);
    EXPECT_EQ(lister_.copyDirectory(handle.get(), ""), -6);
    // A destination below a file cannot be made.
    EXPECT_EQ(lister_.copyDirectory(handle.get(), destination_ + "/a-good/below"), ENOTDIR);
}

}  // namespace
