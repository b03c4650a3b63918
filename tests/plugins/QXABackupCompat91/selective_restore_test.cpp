// The selective restore's prototype in this process against the platform
// stand-in: initRestore's refusals (each before the lock, mount or bind it
// must not take), the container's state (mounted by the tool and unmounted
// at finish, or left alone), the bind mount and its release, and the walk
// over the requested paths through the lister on a real archive, with the
// item operations recording what they are given.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "file/unix/os_files.h"
#include "platform/agent/last_error.h"
#include "platform/container/locks/env_lock.h"
#include "platform/container/registry/registry.h"
#include "platform/container/runner/exec.h"
#include "plugins/QXABackupCompat91/client/linux/container_blocks.h"
#include "plugins/QXABackupCompat91/client/linux/selective_restore_prototype.h"
#include "qva_runs.h"
#include "tests/support/fake_platform_root.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Selective = QXA::Jqr91::QXASelectiveRestoreDeserializerLocalLinuxPrototype;
using SelectiveSP = QXL::intrusive_ptr<Selective>;

// Prototype() uses this id by default, and the last test also hands it to the whole restore, so
// that both requests name the same backup of 101.
const char kBackupId101[] = "0b6f1c8e-0000-4000-8000-000000000101/2026-12-17T10:00:00";

// Makes the missing folders first and replaces an existing file's content in place, so a test can
// both build a tree and edit a file that is already in it.
void WriteText(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Compares path with the second field of each mount table line as plain text: "tmpfs /p/root/101
// tmpfs rw 0 0" matches only "/p/root/101". A trailing slash or an unresolved symbolic link never
// matches, so callers pass mountPoint() and not veRoot(), which ends in "/".
bool Mounted(const std::string& path) {
    std::ifstream mounts("/proc/self/mounts");
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line);
        std::string source, target;
        fields >> source >> target;
        if (target == path) {
            return true;
        }
    }
    return false;
}

// A channel end that only records its close.
class ClosingChannel : public QXL::QXLChannelEndPrototype {
  public:
    // Both directions fail, so a walk that succeeds with this channel has read its archive from
    // the place the test supplied and not through the channel.
    int send(std::unique_ptr<QXL::QXLMessage>) override { return -1; }
    int receive(std::unique_ptr<QXL::QXLMessage>&) override { return -1; }
    void close() override { closed_ = true; }
    bool isClosed() const override { return closed_; }

  private:
    bool closed_ = false;
};

// Item operations that record each call ("restore PATH NAME", "prepare
// PARENT|NAME"); a path in fail fails with "item failed", a name in index
// is found by prepareDirectory.
class RecordingItems : public QXA::Jqr91::SelectiveItemOperations {
  public:
    // The call list is borrowed: it belongs to the test and must stay alive while the walk runs.
    // The two sets are taken over by value.
    RecordingItems(std::vector<std::string>* calls, std::set<std::string> fail, std::set<std::string> index)
        : calls_(calls), fail_(std::move(fail)), index_(std::move(index)) {}
    int restorePath(i_dir::iterator* it, const std::string& path) override {
        std::string name;
        // Keeps the low byte of each 16-bit unit, which is exact for the ASCII names used here. A
        // null file name gives an empty name.
        for (const char16_t* c = it->FileName(); c != nullptr && *c != 0; ++c) {
            name.push_back(static_cast<char>(*c));
        }
        // Recorded before the failure is decided, so a failing path still shows up as the last
        // call of its case.
        calls_->push_back("restore " + path + " " + name);
        if (fail_.count(path) != 0) {
            QXL::setErrorMessage("item failed");
            // Deliberately a value other than 0 and -1: the walk is expected to answer -1 whatever
            // non-zero code an item returns, while keeping the item's error text.
            return 2503;
        }
        return 0;
    }
    // Called for a name that the opened folder does not list. The path is the parent without a
    // trailing slash, so a name directly under the root has an empty parent and is recorded as
    // "prepare |missing". The index is matched by name alone, under any parent.
    int prepareDirectory(i_dir::iterator*, const std::string& path, const char* name) override {
        calls_->push_back("prepare " + path + "|" + name);
        if (index_.count(name) == 0) {
            // The walk puts its own text over this one: for "/missing" the test expects "Path
            // '/missing' was not found in backup".
            QXL::setErrorMessage("File '%s' was not found in backup", name);
            return -1;
        }
        return 0;
    }

  private:
    std::vector<std::string>* calls_;
    std::set<std::string> fail_;
    std::set<std::string> index_;
};

// Each test gets a fresh platform root with container 101 and its own scratch folder. Tests that
// need a real mount skip themselves without root; the refusal and failed-bind tests run for any
// user.
class SelectiveRestoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        WriteSettings(true);
        fs::create_directories(platform_ / "template");
        private101_ = platform_.AddContainer(101, 3, 4);
        root101_ = platform_ / "root/101";
        // Only a name at this point, nothing creates the folder. Data() reads the member when it
        // is called, so a test that archives another tree must assign backupRoot_ before it builds
        // its block.
        backupRoot_ = scratch_ / "ct";
    }

    // Truncates the file, so each call replaces all earlier settings. "$VEID" is written literally
    // and left to the reader of the settings. Without the TEMPLATE line initRestore is expected to
    // answer 402.
    void WriteSettings(bool with_template) {
        std::ofstream settings(ContainerPlatform::NodeSettingsPath(), std::ios::trunc);
        if (with_template) {
            settings << "TEMPLATE=\"" << platform_.Path() << "/template\"\n";
        }
        settings << "VE_PRIVATE=\"" << platform_.Path() << "/private/$VEID\"\nVE_ROOT=\"" << platform_.Path()
                 << "/root/$VEID\"\n";
    }

    // The node data block of a layout-4 backup of 101 recorded at backupRoot_.
    QXL::QXLAnyData Data(bool with_root = true) const {
        // An empty root stands for "not recorded": DataOf then leaves out value 1549, which
        // initRestore refuses as "Broken backup data".
        return DataOf(101, private101_, with_root ? backupRoot_ : std::string());
    }
    // The same of container veid; no 1549 for an empty root.
    static QXL::QXLAnyData DataOf(long long veid, const std::string& private_area, const std::string& root) {
        QXL::QXLAnyData block(1307);
        QXL::QXLTreeIterator cursor = block.getIterator();
        cursor.putValue(veid, 1002);
        cursor.putValue(4, 1223);
        cursor.putValue(private_area, 1550);
        cursor.putValue(std::string("/template"), 1226);
        if (!root.empty()) {
            cursor.putValueBase64(root, 1549);  // as the container's backup writes it
        }
        return block;
    }

    // With with_params false the prototype is initialised with a null record. init() still answers
    // 0, so refusing the missing record is left to initRestore. backup_id is only read when there
    // is a record.
    static SelectiveSP Prototype(const std::vector<std::string>& paths, bool with_params = true,
                                 const char* backup_id = kBackupId101) {
        SelectiveSP selective(new Selective({}));
        std::shared_ptr<QXL::QXLSelectiveRestoreDeserializerParams> params;
        if (with_params) {
            params = std::make_shared<QXL::QXLSelectiveRestoreDeserializerParams>();
            params->backupId = backup_id;
            params->paths.assign(paths.begin(), paths.end());
        }
        // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that
        // returns void.
        EXPECT_EQ(selective->init(nullptr, params), 0);
        return selective;
    }

    // Matches whole lines only, and the log grows until a test removes it. A test that cares which
    // request ran a command must clear the log first.
    bool LogHas(const std::string& line) const {
        for (const std::string& each : platform_.LogLines()) {
            if (each == line) {
                return true;
            }
        }
        return false;
    }

    // Nothing named "101-tmp..." beside the container roots.
    bool NoMountPointLeft() const {
        // Bind mount points are made in the same folder as the container roots, so the scan covers
        // that folder alone: "101" passes, a name such as "101-tmpAb" does not.
        for (const auto& entry : fs::directory_iterator(platform_ / "root")) {
            if (entry.path().filename().string().find("-tmp") != std::string::npos) {
                return false;
            }
        }
        return true;
    }

    static bool IsRoot() { return ::geteuid() == 0; }

    test::FakePlatformRoot platform_{QX_PLATFORM_FAKE_PATH};
    test::TempDir scratch_{"qx_selective"};
    std::string private101_, root101_, backupRoot_;
};

TEST_F(SelectiveRestoreTest, InitRestoreRefusalsTakeNothingTheyMustNot) {
    // The cases use designated initialisers, which must follow the order of these fields. A field
    // added here has to be placed in the same order in the cases that set it.
    struct Case {
        const char* name;
        std::vector<std::string> paths;
        bool params = true;
        bool template_dir = true;
        const char* settings = nullptr;  // replaces the settings file
        bool recorded_root = true;
        std::vector<std::string> failures = {};
        int code;
        const char* text;
        bool locked;                 // the lock is held until finish
        bool umount_at_finish = false;
    };
    // The first six cases are refused before the lock, so their log must stay empty. The last two
    // get past it and need finish() to let go. A failure entry holds the exit code, the command
    // line and the output, separated by tabs: code 0 with empty output makes the status call
    // succeed without saying that the container exists.
    const Case cases[] = {
        {.name = "no parameter record", .paths = {"/etc"}, .params = false, .code = -1,
         .text = "Invalid restore parameters", .locked = false},
        {.name = "an empty path list", .paths = {}, .code = -1, .text = "Invalid restore parameters",
         .locked = false},
        {.name = "an empty path", .paths = {"/etc", ""}, .code = -1,
         .text = "Invalid restore parameters: an empty path", .locked = false},
        {.name = "settings that do not parse", .paths = {"/etc"}, .settings = "TEMPLATE=`x`\n", .code = 402,
         .text = "Can't get Quarvane configuration", .locked = false},
        {.name = "no template directory", .paths = {"/etc"}, .template_dir = false, .code = 402,
         .text = "Can't determine template path.", .locked = false},
        {.name = "no recorded root", .paths = {"/etc"}, .recorded_root = false, .code = -1,
         .text = "Broken backup data", .locked = false},
        {.name = "status without exist", .paths = {"/etc"}, .failures = {"0\tqxctl --skiplock status 101\t"},
         .code = -1, .text = "VPS doesn't exist", .locked = true},
        {.name = "a failing mount", .paths = {"/etc"},
         .failures = {"1\tqxctl --skiplock mount 101\tno room"}, .code = -1, .text = "Unable to mount VE",
         .locked = true, .umount_at_finish = true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written for each case, because the previous one may have dropped the template or
        // replaced the whole file. The override below must come after it.
        WriteSettings(c.template_dir);
        if (c.settings != nullptr) {
            // The stream is a temporary, closed at the end of the statement, so the text is in the
            // file before initRestore reads it.
            std::ofstream(ContainerPlatform::NodeSettingsPath(), std::ios::trunc) << c.settings;
        }
        // Also clears the previous case's entries when the list is empty. The failing mount is
        // only reached because the failing status of the case before it is gone.
        platform_.SetFailures(c.failures);
        // Without this an earlier case's commands would be taken for this one's. Removing a log
        // that does not exist is not an error.
        fs::remove(platform_ / "var/log/qx-fake.log");
        SelectiveSP selective = Prototype(c.paths, c.params);
        EXPECT_EQ(selective->initRestore(Data(c.recorded_root)), c.code);
        EXPECT_STREQ(QXL::getErrorMessage(), c.text);
        EXPECT_EQ(selective->envLocked(), c.locked);
        // The root is only set once the bind mount stands, so it stays empty after each of these
        // refusals, also those that hold the lock.
        EXPECT_EQ(selective->veRoot(), "");
        if (!c.locked) {
            EXPECT_TRUE(platform_.LogLines().empty());  // not even a status
        }
        // finish() must answer 0 whether it has nothing, the lock alone, or the lock and an
        // attempted mount to undo. The next case uses the same container, so a lock left here
        // would make it fail.
        EXPECT_EQ(selective->finish(), 0);
        EXPECT_FALSE(selective->envLocked());
        // A mount that failed is still followed by an unmount, since the tool was asked to mount.
        // A request that stopped at the status must not unmount anything.
        EXPECT_EQ(LogHas("qxctl --skiplock umount 101"), c.umount_at_finish);
        EXPECT_TRUE(NoMountPointLeft());
        EXPECT_FALSE(Mounted(root101_));
    }
}

TEST_F(SelectiveRestoreTest, AStoppedContainerIsMountedForTheRequestAndUnmountedAtFinish) {
    if (!IsRoot()) {
        GTEST_SKIP() << "the container's mount and the bind mount are real mounts, which need root";
    }
    SelectiveSP selective = Prototype({"/etc/hosts"});
    ASSERT_EQ(selective->initRestore(Data()), 0) << QXL::getErrorMessage();
    EXPECT_TRUE(LogHas("qxctl --skiplock mount 101"));
    EXPECT_TRUE(selective->veMounted());
    EXPECT_TRUE(selective->envLocked());
    // Copied while the mount is held, because the checks after finish() need the name of a folder
    // that is gone by then.
    const std::string point = selective->bindMount()->mountPoint();
    EXPECT_EQ(fs::path(point).parent_path(), fs::path(platform_ / "root"));
    // The slash at the end is part of the value: callers append a relative name directly, as the
    // probe below does.
    EXPECT_EQ(selective->veRoot(), point + "/");
    EXPECT_TRUE(Mounted(point));
    // The bind mount shows the container's own root.
    WriteText(selective->veRoot() + "probe", "through the bind");
    // The file written through the mount point is looked up in the private area, which shows that
    // both paths lead to the same tree and not to a copy.
    std::ifstream probe(private101_ + "/fs/root/probe");
    EXPECT_TRUE(probe.good());

    // Everything initRestore took is released here: the bind mount and its folder, the container's
    // mount, then the checks find the lock free and the container's record back at the status 3 it
    // was added with.
    EXPECT_EQ(selective->finish(), 0);
    EXPECT_TRUE(LogHas("qxctl --skiplock umount 101"));
    EXPECT_FALSE(Mounted(point));
    EXPECT_FALSE(fs::exists(point));
    EXPECT_FALSE(Mounted(root101_));
    EXPECT_FALSE(selective->envLocked());
    ContainerPlatform::ContainerRecord record;
    std::string error;
    ASSERT_EQ(ContainerPlatform::LoadContainer(101, &record, &error), 0) << error;
    EXPECT_EQ(record.status, 3);
}

// The node backup writes the block's paths base64: the recorded root of a
// block from its own writer is the one the walk looks paths up under (read
// as plain text only, every real backup failed "Broken backup data").
TEST_F(SelectiveRestoreTest, TheRecordedRootIsReadFromABlockAsTheNodeBackupWritesIt) {
    if (!IsRoot()) {
        GTEST_SKIP() << "the container's mount and the bind mount are real mounts, which need root";
    }
    // Unlike DataOf, which encodes the recorded root alone, this block comes from the backup's own
    // writer, so the reader is tested against the real encoding of all its values.
    QXA::Jqr91::ContainerDataBlock fields;
    fields.veid = 101;
    fields.configPath = private101_ + "/ve.conf";
    fields.privateArea = private101_;
    fields.browsable = true;
    fields.layout = 4;
    fields.rootPath = backupRoot_;
    fields.templateDir = "/template";
    QXL::QXLAnyData block(1307);
    ASSERT_EQ(QXA::Jqr91::writeContainerDataBlock(fields, block), 0);
    SelectiveSP selective = Prototype({"/etc/hosts"});
    ASSERT_EQ(selective->initRestore(block), 0) << QXL::getErrorMessage();
    // The folder backupRoot_ does not exist in this test: initRestore takes the recorded name as
    // it is and does not need the backed-up tree on this node.
    EXPECT_EQ(selective->backupRoot(), backupRoot_);
    EXPECT_EQ(selective->finish(), 0);
}

TEST_F(SelectiveRestoreTest, AMountedOrRunningContainerIsLeftAsItIs) {
    if (!IsRoot()) {
        GTEST_SKIP() << "a mounted container of the stand-in is a real mount, which needs root";
    }
    // Both ways leave the root mounted by someone other than the request, so the request may use
    // that mount but must not undo it.
    for (const char* action : {"mount", "start"}) {
        SCOPED_TRACE(action);
        QXL::HWExec runner;
        QXL::ExecutionArgs args;
        args.push_back("/usr/sbin/qxctl", false);
        args.push_back(action, false);
        args.push_back("101", false);
        ASSERT_EQ(runner.execWithError(args, 0, 10000), 0) << runner.getOutput(QXL::GenExec::kStderr);
        // Removed after the setup command and before the request, so that the log holds only what
        // the request itself runs.
        fs::remove(platform_ / "var/log/qx-fake.log");
        SelectiveSP selective = Prototype({"/etc/hosts"});
        ASSERT_EQ(selective->initRestore(Data()), 0) << QXL::getErrorMessage();
        EXPECT_FALSE(selective->veMounted());
        EXPECT_EQ(selective->finish(), 0);
        const std::vector<std::string> calls = platform_.LogLines();
        // Comparing the whole log rules out a mount and an unmount as well as a second status
        // call.
        EXPECT_EQ(calls, std::vector<std::string>{"qxctl --skiplock status 101"});
        EXPECT_TRUE(Mounted(root101_));
        EXPECT_TRUE(NoMountPointLeft());
        QXL::ExecutionArgs down;
        down.push_back("/usr/sbin/qxctl", false);
        // Undoes the action of this round, mount with umount and start with stop, so that the
        // second round begins with a container that is down again.
        down.push_back(std::string(action) == "mount" ? "umount" : "stop", false);
        down.push_back("101", false);
        ASSERT_EQ(runner.execWithError(down, 0, 10000), 0) << runner.getOutput(QXL::GenExec::kStderr);
    }
}

TEST_F(SelectiveRestoreTest, AFailedBindLeavesNoMountPointAfterRelease) {
    struct Case {
        const char* name;
        std::string root;
        const char* text;
        bool point_made;
    };
    // The mount point is made in the folder that holds the root. For "absent" that folder is the
    // scratch folder, so the point is made and the bind then fails; for "none/root" the folder
    // itself is missing and not even the point can be made. Neither case needs root, since both
    // are meant to fail.
    const Case cases[] = {
        {.name = "a root that is not there", .root = scratch_ / "absent", .text = "Can't bind VE root, ",
         .point_made = true},
        {.name = "a root whose folder is not there", .root = scratch_ / "none/root",
         .text = "Can't create temporary directory, ", .point_made = false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, because mount() works on the caller's string; after a failure it must still hold
        // the original root.
        std::string root = c.root;
        auto holder = std::make_shared<Selective::BindMountHolder>();
        EXPECT_EQ(holder->mount(root), -1);
        EXPECT_EQ(root, c.root);
        // rfind with position 0 tests for a prefix. The message goes on with a reason that is not
        // compared.
        EXPECT_EQ(std::string(QXL::getErrorMessage()).rfind(c.text, 0), 0u) << QXL::getErrorMessage();
        const std::string point = holder->mountPoint();
        EXPECT_EQ(!point.empty() && fs::is_directory(point), c.point_made);
        // Drops the last reference, and the holder's destructor removes the folder it made. The
        // name was copied above because the holder can no longer be asked.
        holder.reset();
        if (!point.empty()) {
            EXPECT_FALSE(fs::exists(point));
        }
    }
}

TEST_F(SelectiveRestoreTest, RestorePrivateWithoutASuccessfulInitRestoreOpensAndWritesNothing) {
    // Covers a prototype on which initRestore never ran and one on which it failed at the
    // container's status. Both must be refused in the same way, although the second already holds
    // the lock.
    for (const bool tried : {false, true}) {
        SCOPED_TRACE(tried ? "after a failed initRestore" : "never initialised");
        SelectiveSP selective = Prototype({"/etc/hosts"});
        if (tried) {
            platform_.SetFailures({"0\tqxctl --skiplock status 101\t"});
            ASSERT_NE(selective->initRestore(Data()), 0);
        }
        // The counters show that the refusal comes before the archive source and the item factory
        // are asked. The empty values they return would be of no use to a walk.
        int opened = 0;
        int made = 0;
        selective->setArchiveSource([&opened](QXL::QXLChannelEndSP) {
            ++opened;
            return Selective::ArchivePlace{};
        });
        selective->setItemsFactory([&made](Selective&) {
            ++made;
            return std::unique_ptr<QXA::Jqr91::SelectiveItemOperations>();
        });
        auto channel = std::make_shared<ClosingChannel>();
        EXPECT_EQ(selective->restorePrivate(channel), -1);
        EXPECT_STREQ(QXL::getErrorMessage(), "The restore was not initialized");
        EXPECT_EQ(opened, 0);
        EXPECT_EQ(made, 0);
        // The channel handed over is closed even though nothing was read from it, so the other end
        // is not left waiting.
        EXPECT_TRUE(channel->isClosed());
        EXPECT_EQ(selective->finish(), 0);
    }
}

// The walk over a real archive of a small container tree, recorded at
// backupRoot_: a.txt, b.txt, x.txt, d/c.txt.
TEST_F(SelectiveRestoreTest, TheWalkLooksEachCanonisedPathUpOnceAndStopsAtTheFirstFailure) {
    if (!IsRoot()) {
        GTEST_SKIP() << "initRestore bind-mounts the container root, which needs root";
    }
    for (const char* name : {"a.txt", "b.txt", "x.txt", "d/c.txt"}) {
        WriteText(backupRoot_ + "/" + name, name);
    }
    const std::string archive = scratch_ / "private.qva";
    // The archive is made from the folder that the block records as the backup's root. The walk
    // joins that root and the requested path to look an entry up, so the two must agree.
    const auto made = node_test::RunQva(scratch_.Path(), {"create", archive, backupRoot_});
    ASSERT_EQ(made.status, 0) << made.output;
    // The test makes the root folder and sets the status itself rather than having the tool mount
    // the container: the recording items write nothing, so any folder that can be bound will do.
    fs::create_directories(root101_);
    ContainerPlatform::ContainerRecord record;
    std::string error;
    ASSERT_EQ(ContainerPlatform::UpdateContainer(101, {{"STATUS", "4"}}, &error), 0) << error;

    struct Case {
        const char* name;
        std::vector<std::string> paths;
        std::set<std::string> fail = {};
        int code;
        std::string text = {};
        std::vector<std::string> calls;
    };
    // A path ends in one of three ways. A name its folder lists goes to restorePath; a name
    // missing from an existing folder goes to prepareDirectory, which may still find it in an
    // index; a folder that does not exist stops the walk with no item call. Canonising comes
    // first: "d/../b.txt" becomes "/b.txt", "../../x.txt" becomes "/x.txt" because ".." cannot
    // leave the root, and "//a.txt/" becomes "/a.txt". "../d/indexed" becomes "/d/indexed", split
    // into "/d" and "indexed".
    const Case cases[] = {
        {.name = "the second of three missing",
         .paths = {"/a.txt", "/missing", "/b.txt"},
         .code = -1,
         .text = "Path '/missing' was not found in backup",
         .calls = {"restore /a.txt a.txt", "prepare |missing"}},
        {.name = "each path canonised once, \"..\" clamped at the root",
         .paths = {"d/../b.txt", "../../x.txt", "/d/./c.txt", "//a.txt/"},
         .code = 0,
         .calls = {"restore /b.txt b.txt", "restore /x.txt x.txt", "restore /d/c.txt c.txt",
                   "restore /a.txt a.txt"}},
        {.name = "names only in an index split at the last slash",
         .paths = {"indexed", "/indexed", "d/indexed", "../d/indexed"},
         .code = 0,
         .calls = {"prepare |indexed", "prepare |indexed", "prepare /d|indexed", "prepare /d|indexed"}},
        {.name = "a failing item ends the walk with -1 and its text",
         .paths = {"/a.txt", "/b.txt"},
         .fail = {"/a.txt"},
         .code = -1,
         .text = "item failed",
         .calls = {"restore /a.txt a.txt"}},
        {.name = "a folder the archive lacks",
         .paths = {"/nodir/file", "/a.txt"},
         .code = -1,
         .text = "Unable to open directory of '/nodir/file', " + backupRoot_ + "/nodir/file",
         .calls = {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SelectiveSP selective = Prototype(c.paths);
        ASSERT_EQ(selective->initRestore(Data()), 0) << QXL::getErrorMessage();
        std::vector<std::string> calls;
        selective->setArchiveSource([&archive](QXL::QXLChannelEndSP) {
            // The local tree is the process's own: never released.
            return Selective::ArchivePlace{std::shared_ptr<rio_dir>(OSFiles(), [](rio_dir*) {}), archive};
        });
        // The factory captures the call list and the case by reference, which holds because it
        // runs inside restorePrivate in the same round. No item of this kind touches the
        // container.
        selective->setItemsFactory([&](Selective&) {
            return std::make_unique<RecordingItems>(&calls, c.fail, std::set<std::string>{"indexed"});
        });
        auto channel = std::make_shared<ClosingChannel>();
        EXPECT_EQ(selective->restorePrivate(channel), c.code);
        // The text is compared only after a failure; a success promises nothing about the last
        // error message.
        if (c.code != 0) {
            EXPECT_EQ(QXL::getErrorMessage(), c.text);
        }
        EXPECT_EQ(calls, c.calls);
        EXPECT_TRUE(channel->isClosed());
        // The lister is gone when restorePrivate returns, after a failed walk as well as a
        // complete one, so finish() has no open archive to deal with.
        EXPECT_EQ(selective->lister(), nullptr);
        EXPECT_EQ(selective->finish(), 0);
    }
    EXPECT_TRUE(NoMountPointLeft());
}

// The whole request in this process with the real item operations: a
// stopped container's backup (its root, as the backup records it), the
// container changed, then paths of the backup brought back through the
// bind mount while the tool has the container mounted.
TEST_F(SelectiveRestoreTest, RequestedPathsComeBackIntoTheContainerAndTheWalkStopsAtTheFirstMissing) {
    if (!IsRoot()) {
        GTEST_SKIP() << "the container's mount and the bind mount are real mounts, which need root";
    }
    // Resolves symbolic links, so the tree that is archived and the root recorded in the block are
    // one and the same spelling.
    const std::string tree = fs::canonical(private101_).string() + "/fs/root";
    backupRoot_ = tree;
    WriteText(tree + "/etc/hosts", "127.0.0.1 localhost\n");
    WriteText(tree + "/d/one", "one inode, two names");
    fs::create_hard_link(tree + "/d/one", tree + "/d/two");
    WriteText(tree + "/last", "never reached");
    const std::string archive = scratch_ / "private.qva";
    // Taken before the changes below. The archive holds the old content, and whatever the tree
    // holds of it afterwards must have come from a restore.
    const auto made = node_test::RunQva(scratch_.Path(), {"create", archive, tree});
    ASSERT_EQ(made.status, 0) << made.output;
    WriteText(tree + "/etc/hosts", "edited");
    fs::remove_all(tree + "/d");
    fs::remove(tree + "/last");
    // Shared by both requests. No items factory is set in this test, so the prototype's real item
    // operations do the writing.
    const auto local_archive = [&archive](QXL::QXLChannelEndSP) {
        return Selective::ArchivePlace{std::shared_ptr<rio_dir>(OSFiles(), [](rio_dir*) {}), archive};
    };
    auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };

    // "/etc/hosts" is restored before "/missing" ends the walk and stays restored: a failure does
    // not roll earlier paths back. "/last" is in the archive but comes after the failure, so it
    // must not appear.
    SelectiveSP first = Prototype({"/etc/hosts", "/missing", "/last"});
    ASSERT_EQ(first->initRestore(Data()), 0) << QXL::getErrorMessage();
    first->setArchiveSource(local_archive);
    EXPECT_EQ(first->restorePrivate(std::make_shared<ClosingChannel>()), -1);
    EXPECT_STREQ(QXL::getErrorMessage(), "Path '/missing' was not found in backup");
    // Must come before the second request, which needs the lock on the same container.
    EXPECT_EQ(first->finish(), 0);
    EXPECT_EQ(read(tree + "/etc/hosts"), "127.0.0.1 localhost\n");
    EXPECT_FALSE(fs::exists(tree + "/last"));

    // The folder "d" was deleted, so it has to be made again along with its files. The two names
    // are asked for separately and canonise to "/d/one" and "/d/two".
    SelectiveSP second = Prototype({"d/one", "/d/../d/two"});
    ASSERT_EQ(second->initRestore(Data()), 0) << QXL::getErrorMessage();
    second->setArchiveSource(local_archive);
    EXPECT_EQ(second->restorePrivate(std::make_shared<ClosingChannel>()), 0) << QXL::getErrorMessage();
    EXPECT_EQ(second->finish(), 0);
    EXPECT_EQ(read(tree + "/d/two"), "one inode, two names");
    // Equal content would also hold for two copies. equivalent() demands one inode, so the link
    // between the two names has to be rebuilt although each was requested as its own path.
    EXPECT_TRUE(fs::equivalent(tree + "/d/one", tree + "/d/two"));
    EXPECT_TRUE(NoMountPointLeft());
    EXPECT_FALSE(Mounted(root101_));
}

// Two requests at once on two threads, into 101 and into 102, the second
// cancelled; meanwhile a whole restore of 101 finds the container locked.
TEST_F(SelectiveRestoreTest, TwoContainersAtOnceOneCancelledAndAWholeRestoreOfOneRefused) {
    if (!IsRoot()) {
        GTEST_SKIP() << "the containers' mounts and the bind mounts are real mounts, which need root";
    }
    const std::string private102 = platform_.AddContainer(102, 3, 4);
    struct Side {
        long long veid;
        std::string tree;
        std::string archive;
        const char* backup_id;
        bool cancel;
    };
    Side sides[] = {
        {101, fs::canonical(private101_).string() + "/fs/root", scratch_ / "101.qva", kBackupId101, false},
        {102, fs::canonical(private102).string() + "/fs/root", scratch_ / "102.qva",
         "0b6f1c8e-0000-4000-8000-000000000102/2026-12-17T10:00:00", true},
    };
    for (const Side& side : sides) {
        // Twenty files of 5000 bytes each, file0 filled with 'a' up to file19 filled with 't'. The
        // folder is deleted once archived, so a file found later was restored.
        for (int i = 0; i < 20; ++i) {
            WriteText(side.tree + "/data/file" + std::to_string(i), std::string(5000, 'a' + i));
        }
        const auto made = node_test::RunQva(scratch_.Path(), {"create", side.archive, side.tree});
        ASSERT_EQ(made.status, 0) << made.output;
        fs::remove_all(side.tree + "/data");
    }

    std::vector<SelectiveSP> requests;
    // Owns the requests, while the prototypes get plain pointers to them. Each is allocated on its
    // own, so its address stays valid when the vector grows, and all must live until the threads
    // are joined.
    std::vector<std::unique_ptr<QXL::QXLRequestLocal>> bound;
    for (const Side& side : sides) {
        SelectiveSP selective = Prototype({"/data"}, true, side.backup_id);
        bound.push_back(std::make_unique<QXL::QXLRequestLocal>(nullptr));
        selective->setRequest(bound.back().get());
        // The private area is the tree's path without its last two parts: "/p/101/fs/root" gives
        // "/p/101". Both requests are initialised on this thread and hold their locks from here
        // on.
        ASSERT_EQ(selective->initRestore(DataOf(side.veid, fs::path(side.tree).parent_path().parent_path(), side.tree)),
                  0)
            << QXL::getErrorMessage();
        const std::string archive = side.archive;
        selective->setArchiveSource([archive](QXL::QXLChannelEndSP) {
            return Selective::ArchivePlace{std::shared_ptr<rio_dir>(OSFiles(), [](rio_dir*) {}), archive};
        });
        if (side.cancel) {
            // Cancelled after initRestore has succeeded, so it is restorePrivate that has to
            // notice it and finish() that has to release what was taken.
            bound.back()->getContextLocal().cancel();
        }
        requests.push_back(selective);
    }

    // A whole restore of 101 decides its target and cannot lock it.
    QXA::Jqr91::QXARestoreDeserializerBaseLocalLinuxPrototype whole({});
    static_cast<void>(whole.initSerializerData(Data()));
    // Decides which container is meant, so it must run before lockEnv(). The refusal below is
    // certain, not a race: the first request has held 101 since its initRestore, and no thread
    // that could finish it has started.
    ASSERT_EQ(whole.determineVEParams(kBackupId101), 0) << QXL::getErrorMessage();
    EXPECT_EQ(whole.lockEnv(), -1);
    EXPECT_STREQ(QXL::getErrorMessage(), "Cannot lock VE. VEId: 101");

    // Starts at 1, which is neither of the expected results, so a thread that never stored its
    // answer is noticed.
    int results[2] = {1, 1};
    std::string texts[2];
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        // The index is captured by value because the loop changes it while the threads run. Each
        // thread writes only its own slots, so no lock is needed.
        threads.emplace_back([&, i] {
            results[i] = requests[i]->restorePrivate(std::make_shared<ClosingChannel>());
            // Read on the thread that ran the walk and before finish(), so that the text belongs
            // to this side's restorePrivate.
            texts[i] = QXL::getErrorMessage();
            EXPECT_EQ(requests[i]->finish(), 0);
        });
    }
    // The results and texts may only be read after both joins.
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(results[0], 0) << texts[0];
    EXPECT_EQ(results[1], -1);
    EXPECT_EQ(texts[1], "Request was cancelled");
    EXPECT_EQ(fs::file_size(sides[0].tree + "/data/file19"), 5000u);
    // The first file is absent too: the cancelled request stopped before it wrote any file
    // content, not part of the way through.
    EXPECT_FALSE(fs::exists(sides[1].tree + "/data/file0"));
    // The same object that was refused above can lock 101 now, which shows that the refusal left
    // it usable and that the first request's finish() released the container.
    EXPECT_EQ(whole.lockEnv(), 0) << QXL::getErrorMessage();
    EXPECT_EQ(whole.finish(), 0);
    EXPECT_TRUE(NoMountPointLeft());
}

}  // namespace
