// The backup node's operators "backup_deserializer" and "restore_serializer"
// through the control connection of a real backup node (agent-run call), and
// the node's start over a storage that a hard stop left with an unfinished
// backup.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/agent/configuration.h"
#include "platform/agent/storage/backup_storage.h"
#include "platform/agent/storage_config.h"
#include "tests/plugins/QXABackupCompat91/node_process.h"
#include "tests/support/temp_dir.h"

namespace {

// The environment id, which is also the name of the folder that holds its backups below the
// storage root.
constexpr char kEnvText[] = "0a1b2c3d-0000-4000-8000-00000000000e";

struct OperatorRun {
    // Stays -1 until the process has been waited for.
    int status = -1;
    std::string output;
};

bool Contains(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

bool IsFolder(const std::string& path) {
    struct stat about {};
    // lstat does not follow links, so a link that points to a folder does not pass for one.
    return ::lstat(path.c_str(), &about) == 0 && S_ISDIR(about.st_mode);
}

// A backup node with the plug-in and its control connection.
class OperatorNode {
  public:
    // The extra options go behind the fixed ones, and the node starts only when the list is
    // complete. Waiting for "control on" keeps the first Call from coming before the control
    // connection is open. The check is an EXPECT, since a constructor cannot use the ASSERT forms.
    explicit OperatorNode(const std::string& folder, std::vector<std::string> extra = {})
        : folder_(folder), control_("unix:" + folder + "/control.sock") {
        std::vector<std::string> options = {"--control", control_, "--plugin", QVA_PLUGIN_PATH,
                                            "--log-file", folder + "/agent.log", "--debug-level", "4"};
        options.insert(options.end(), extra.begin(), extra.end());
        node_ = std::make_unique<node_test::BackupNode>(folder, options);
        EXPECT_TRUE(node_test::WaitForText(folder + "/node.out", "control on", 60));
    }
    OperatorRun Call(const std::vector<std::string>& arguments) {
        // Each call gets a number and with it output files of its own, so earlier output stays on
        // disk beside the later.
        const std::string name = "call" + std::to_string(calls_++);
        std::vector<std::string> argv = {AGENT_RUN_PATH, "call", control_};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        node_test::Process process(argv, folder_ + "/" + name + ".out", folder_ + "/" + name + ".err", "/dev/null");
        OperatorRun run;
        run.status = process.Wait(60);
        // Both streams are joined, so that the tests can search for a text without knowing where
        // it was printed.
        run.output = node_test::ReadFile(folder_ + "/" + name + ".out") +
                     node_test::ReadFile(folder_ + "/" + name + ".err");
        return run;
    }
    // A parameter file of TAG=VALUE lines.
    std::string Params(const std::vector<std::string>& lines) {
        // A new file for each set is needed because the tables below call Params for all their
        // rows before the first row runs. With one shared name, every row would read the
        // parameters written last.
        const std::string path = folder_ + "/params" + std::to_string(params_++);
        std::string text;
        for (const std::string& line : lines)
            text += line + "\n";
        node_test::WriteFile(path, text);
        return path;
    }
    const node_test::BackupNode& Node() const { return *node_; }
    int Stop() { return node_->Stop(); }

  private:
    std::string folder_, control_;
    // Held by pointer because the options are put together in the constructor's body, before the
    // node can be made.
    std::unique_ptr<node_test::BackupNode> node_;
    int calls_ = 0;
    int params_ = 0;
};

TEST(BackupNodeOperatorTest, TheBackupSideAnswersThroughTheControlConnection) {
    test::TempDir folder{"operators"};
    test::TempDir second{"second_storage"};
    // Gives the node a further storage under the name "second", which a later request picks by
    // that name.
    OperatorNode node(folder.Path(), {"--storage", "second=" + second.Path()});
    const std::string root = node.Node().Root();
    // A parameter is written as tag, kind and value, with s: before a text and i: before a number.
    const std::string env = std::string("9139=s:") + kEnvText;

    // A full backup is prepared: its type and id come back, its folder is made.
    const OperatorRun prepared = node.Call({"backup_deserializer", "prepareBackup", "--params", node.Params({env})});
    EXPECT_EQ(prepared.status, 0) << prepared.output;
    EXPECT_TRUE(Contains(prepared.output, "1007 int 0")) << prepared.output;
    const std::string marker = std::string("1979 text \"") + kEnvText + "/";
    // The id in the answer is the environment id, a slash and a time of 14 digits, in the form
    // 20261201000000. The marker ends with the slash, so the time begins right behind it. The
    // assertion has to come first, since a position that was not found would spoil the substring.
    // The time is used again for the folder and for the restore.
    const auto at = prepared.output.find(marker);
    ASSERT_NE(at, std::string::npos) << prepared.output;
    const std::string time = prepared.output.substr(at + marker.size(), 14);
    EXPECT_TRUE(IsFolder(root + "/" + kEnvText + "/" + time));

    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        // A piece of the output that must appear. The exit status of these calls is not compared.
        const char* expected;
    };
    const std::vector<Row> rows = {
        {.name = "a custom location that is a host path",
         .arguments = {"backup_deserializer", "prepareBackup", "--params",
                       node.Params({env, "9138.9121.9111=i:0", "9138.9121.9112=s:/etc"})},
         .expected = "code: 402\n"},
        {.name = "serializer data without its block",
         .arguments = {"backup_deserializer", "putSerializerData", "--params", node.Params({env})},
         .expected = "code: 400\ntext: param required\n"},
        {.name = "no parameters", .arguments = {"backup_deserializer", "prepareBackup"},
         .expected = "code: -6\ntext: \nlast-error: Invalid parameters\n"},
        {.name = "the archive without a data channel",
         .arguments = {"backup_deserializer", "storeDravlinFile", "--params", node.Params({env})},
         .expected = "code: -1\n"},
        {.name = "an unknown command", .arguments = {"backup_deserializer", "prepareRestore"},
         .expected = "code: 3304\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const OperatorRun run = node.Call(row.arguments);
        EXPECT_TRUE(Contains(run.output, row.expected)) << run.output;
    }

    // The configured storage by its name.
    const OperatorRun named = node.Call(
        {"backup_deserializer", "prepareBackup", "--params", node.Params({env, "9138.9121.9111=i:0", "9138.9121.9112=s:second"})});
    EXPECT_EQ(named.status, 0) << named.output;
    // The same parameter that was refused with a host path is accepted with a configured name, and
    // the folder appears in the second storage.
    EXPECT_TRUE(IsFolder(second.Path() + "/" + kEnvText)) << named.output;

    // A prepareBackup that fails after init still answers the type and the id.
    const std::string other = "0a1b2c3d-0000-4000-8000-0000000000ee";
    // A plain file where the environment's folder belongs makes the preparation fail, whatever
    // rights the user running the test has.
    node_test::WriteFile(root + "/" + other, "not a folder");
    const OperatorRun failed =
        node.Call({"backup_deserializer", "prepareBackup", "--params", node.Params({"9139=s:" + other})});
    EXPECT_TRUE(Contains(failed.output, "code: -1\n")) << failed.output;
    EXPECT_TRUE(Contains(failed.output, "Can't initialize new backup: ")) << failed.output;
    EXPECT_TRUE(Contains(failed.output, "1007 int 0")) << failed.output;
    // The id comes back empty, as no backup was made, but the entry itself is still in the answer.
    EXPECT_TRUE(Contains(failed.output, "1979 text \"\"")) << failed.output;

    // The restore side: the prepared backup, the command's spelling, and ids
    // that name no backup of the storage.
    const std::string backup = std::string("9122=s:") + kEnvText + "/" + time;
    // The first row relies on the backup prepared at the top of this test. A path given as an id
    // gets the answer of a backup that was not found. Callers use "waitRetoreDravlinFinish" as it
    // is spelled here, so it is the name the node must know; the regular spelling is answered like
    // an unknown command, with 3304.
    const std::vector<Row> restore_rows = {
        {.name = "the prepared backup",
         .arguments = {"restore_serializer", "prepareRestore", "--params", node.Params({backup})},
         .expected = "code: 0\n"},
        {.name = "a path for an id",
         .arguments = {"restore_serializer", "prepareRestore", "--params", node.Params({"9122=s:../../etc"})},
         .expected = "last-error: Can't read serializer data. Backup wasn't found."},
        {.name = "the spelling peers call", .arguments = {"restore_serializer", "waitRetoreDravlinFinish"},
         .expected = "last-error: The restore was not prepared"},
        {.name = "the method's own name", .arguments = {"restore_serializer", "waitRestoreDravlinFinish"},
         .expected = "code: 3304\n"},
    };
    for (const Row& row : restore_rows) {
        SCOPED_TRACE(row.name);
        const OperatorRun run = node.Call(row.arguments);
        EXPECT_TRUE(Contains(run.output, row.expected)) << run.output;
    }
    EXPECT_EQ(node.Stop(), 0);
}

TEST(BackupNodeOperatorTest, ARefusedRightIsTheAnswerOfBothSides) {
    test::TempDir folder{"operators_denied"};
    // One denied right closes both sides, and each answers 414.
    OperatorNode node(folder.Path(), {"--deny-right", "102"});
    const std::string env = std::string("9139=s:") + kEnvText;
    const OperatorRun backup = node.Call({"backup_deserializer", "prepareBackup", "--params", node.Params({env})});
    EXPECT_TRUE(Contains(backup.output, "code: 414\n")) << backup.output;
    EXPECT_TRUE(Contains(backup.output, "You are not allowed to create backups on this server")) << backup.output;
    // No such backup exists, yet the answer is 414 and not that it was not found, so the right is
    // checked before the storage is searched.
    const OperatorRun restore = node.Call({"restore_serializer", "prepareRestore", "--params",
                                           node.Params({std::string("9122=s:") + kEnvText + "/20261201000000"})});
    EXPECT_TRUE(Contains(restore.output, "code: 414\n")) << restore.output;
    // The refusal comes before anything is created, so the environment has no folder.
    EXPECT_FALSE(IsFolder(node.Node().Root() + "/" + kEnvText));
    EXPECT_EQ(node.Stop(), 0);
}

TEST(BackupNodeOperatorTest, AStartRollsBackTheBackupsAHardStopLeftUnfinishedOnly) {
    test::TempDir folder{"operators_start"};
    const std::string root = folder / "root";
    // The root is made by hand, because the storage is used here in the test's own process before
    // a node runs.
    ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
    QXL::QXLDSConfiguration configuration;
    configuration.location.path = root;
    // These are static setters that hold for the whole process, so they come before the storage
    // object is made and used.
    QXL::QXLBackupStorageMLocal::setStorageConfig(configuration);
    QXL::QXLConfiguration::setLocalEID("0a1b2c3d-0000-4000-8000-00000000000f");
    QXL::QXLBackupStorageMBaseLocal storage;
    const std::string running = std::string(kEnvText) + "/20261201000001";
    const std::string never_started = std::string(kEnvText) + "/20261201000002";
    ASSERT_EQ(storage.createBackup(running, nullptr), 0);
    // Only this backup is marked as having begun its transfer. The mark is what sets it apart from
    // the second one, which is created in the same way and left there.
    ASSERT_EQ(storage.markTransferStarted(running, nullptr), 0);
    ASSERT_EQ(storage.createBackup(never_started, nullptr), 0);

    // The node starts only now, over a root that already holds both backups, as after a hard stop.
    node_test::BackupNode node(folder.Path(), {}, false, root);
    // The rollback is waited for in the log first, since the folder may still be there while the
    // node starts.
    EXPECT_TRUE(node.WaitForLog("unfinished backup " + running + " rolled back")) << node.Log();
    EXPECT_FALSE(IsFolder(root + "/" + running));
    // A backup that was prepared but whose transfer never began is left alone by the start.
    EXPECT_TRUE(IsFolder(root + "/" + never_started));
    EXPECT_EQ(node.Stop(), 0);
}

}  // namespace
