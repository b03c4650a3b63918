// The restore's target: which container a backup goes into (the backed-up
// one, a named one, or a new number), the locks it takes and the temporary
// folder beside the private area; and the node data block's values that are
// refused before anything is decided.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/agent/last_error.h"
#include "platform/container/locks/env_lock.h"
#include "platform/container/manager/env_manager.h"
#include "platform/container/platform_root.h"
#include "platform/container/registry/registry.h"
#include "platform/container/service/env_service.h"
#include "platform/container/service/request_agent.h"
#include "plugins/QXABackupCompat91/client/linux/restore_deserializer_base.h"
#include "tests/support/temp_dir.h"

namespace {

using Target = QXA::Jqr91::QXARestoreDeserializerBaseLocalLinuxPrototype;

// The three IDs differ only in their last group. kBacked is the ID at the front of the backup IDs
// used below, kOther belongs to a container that sits on number 101, and kNamed is an explicitly
// requested target.
const char kBacked[] = "0b6f1c8e-0000-4000-8000-000000000101";
const char kOther[] = "0b6f1c8e-0000-4000-8000-0000000000aa";
const char kNamed[] = "0b6f1c8e-0000-4000-8000-0000000000bb";

// A malformed text is recorded as a test failure but still returns the object, because an ASSERT
// cannot be used in a function that returns a value.
QXL::QXLEID Eid(const char* text) {
    QXL::QXLEID eid;
    EXPECT_TRUE(eid.fromString(text));
    return eid;
}

// Each test works on its own platform root inside root_, so the registry, the node settings and
// the number counter are files the test can plant and inspect.
class RestoreTargetTest : public ::testing::Test {
public:  // the cases of the table arrange through it
    // The platform root has to be set first, since the settings path is asked for after it. $VEID
    // stays literal in both patterns; a decision for number 102 turns it into
    // <root>/vz/private/102.
    void SetUp() override {
        ASSERT_EQ(ContainerPlatform::SetPlatformRoot(root_.Path()), 0);
        // An ofstream creates no parent folders, and its failure would go unnoticed here, so the
        // folder is made before the settings are written.
        std::filesystem::create_directories(root_ / "etc/sysconfig");
        std::ofstream(ContainerPlatform::NodeSettingsPath())
            << "TEMPLATE=\"/vz/template\"\nVE_PRIVATE=\"" << root_.Path() << "/vz/private/$VEID\"\nVE_ROOT=\""
            << root_.Path() << "/vz/root/$VEID\"\n";
    }
    // This may run several times in one test, because the target table calls it before each row.
    // The saved service is therefore copied back, not moved out of replaced_.
    void TearDown() override {
        if (replaced_) {
            QXL::setAgentService(QXA::qxaenvm, QXA::qxaenvmNS, *replaced_);
        }
        ASSERT_EQ(ContainerPlatform::SetPlatformRoot("/"), 0);
    }

    // Gives the same path as the VE_PRIVATE pattern of SetUp with the number filled in, so an
    // expected private area can be compared as plain text.
    std::string Private(unsigned veid) const { return root_ / ("vz/private/" + std::to_string(veid)); }
    // Puts a container into the registry as if it existed on the node. The private area is a free
    // argument: the conflict rows pass /elsewhere/101 so that the holder's path differs from the
    // one stored in the backup. A failed ASSERT leaves only this helper, not the calling test.
    void Register(unsigned veid, const std::string& eid, const std::string& private_area) {
        std::string error;
        ASSERT_EQ(ContainerPlatform::WriteContainer(
                      veid, {{"EID", eid}, {"VE_PRIVATE", private_area}, {"VE_ROOT", "/r/" + std::to_string(veid)}},
                      &error),
                  0)
            << error;
    }
    // The node data block of a backup of container 101, layout 4.
    static QXL::QXLAnyData Block(const std::map<int, std::string>& texts, long long veid = 101) {
        // The number and the layout are put in for every block, while the texts come from the map.
        // Leaving out tag 1550 thus yields a block without a private area, and veid can be given
        // as 0 or -5 to build a refused one.
        QXL::QXLAnyData block(1307);
        QXL::QXLTreeIterator cursor = block.getIterator();
        cursor.putValue(veid, 1002);
        cursor.putValue(4, 1223);
        for (const auto& [tag, text] : texts) {
            cursor.putValue(text, tag);
        }
        return block;
    }
    // The well-formed block: private area of 101 under tag 1550 and template area under 1226.
    // Tests that are about something other than the block's values start from it.
    QXL::QXLAnyData Block101() const {
        return Block({{1550, Private(101)}, {1226, "/vz/template"}});
    }
    // The backup ID is the backed-up container's EID, a slash and a further part. A null target
    // leaves targetEid at its default, which stands for a restore without a named container.
    static QXL::QXLRestoreDeserializerParams Params(const char* target, bool force) {
        QXL::QXLRestoreDeserializerParams params;
        params.backupId = std::string(kBacked) + "/2026-12-17T10:00:00";
        if (target != nullptr) {
            params.targetEid = Eid(target);
        }
        // The options are held by pointer, so each call makes its own object; otherwise one row's
        // force flag could show up in another row's parameters.
        params.options = std::make_shared<QXL::QXLRestoreOptions>();
        params.options->force = force;
        return params;
    }
    void Answer(QXL::QXLAgentService service) {
        auto previous = QXL::setAgentService(QXA::qxaenvm, QXA::qxaenvmNS, std::move(service));
        if (!replaced_) {
            replaced_ = std::move(previous);
        }
    }
    // The current_veid file serves as the trace of an allocation: rows that end on a newly
    // allocated number expect it, rows that keep the backed-up number expect it to be absent.
    bool Allocated() const { return std::filesystem::exists(QXA::QXAEnvMLocal::BaseFolder() + "/current_veid"); }

    test::TempDir root_{"qx_restore_target"};
    std::optional<QXL::QXLAgentService> replaced_;
};

// Each row arranges a registry state, decides once with a fresh Target and compares the outcome.
// The block is the same in every row, so differences come from the registry, the named target, the
// force flag and the manager's answers.
TEST_F(RestoreTargetTest, TheTargetTable) {
    struct Case {
        const char* what;
        std::function<void(RestoreTargetTest&)> arrange;
        const char* target;
        bool force;
        int result;
        // For a refused row this value, the private area and the allocated flag are placeholders,
        // because the loop moves on after comparing the error text.
        int veid;
        // A function and not a string, because the path contains the temporary root, which is
        // known only from the fixture. An empty result means the decision leaves the private area
        // open.
        std::function<std::string(const RestoreTargetTest&)> private_area;
        bool allocated;
        const char* error;  // the start of the last-error text, for a refusal
    };
    const std::vector<Case> cases = {
        {.what = "the backed-up container exists",
         .arrange = [](RestoreTargetTest& t) { t.Register(101, kBacked, t.Private(101)); },
         .target = nullptr, .force = false, .result = 0, .veid = 101,
         .private_area = [](const RestoreTargetTest& t) { return t.Private(101); }, .allocated = false, .error = ""},
        {.what = "a target EID equal to the backed-up one counts as none",
         .arrange = [](RestoreTargetTest& t) { t.Register(101, kBacked, t.Private(101)); },
         .target = kBacked, .force = false, .result = 0, .veid = 101,
         .private_area = [](const RestoreTargetTest& t) { return t.Private(101); }, .allocated = false, .error = ""},
        {.what = "neither the EID nor the number is known",
         .arrange = [](RestoreTargetTest&) {}, .target = nullptr, .force = false, .result = 0, .veid = 101,
         .private_area = [](const RestoreTargetTest&) { return std::string(); }, .allocated = false, .error = ""},
        {.what = "the number is held by another container",
         .arrange = [](RestoreTargetTest& t) { t.Register(101, kOther, "/elsewhere/101"); },
         .target = nullptr, .force = false, .result = -1, .veid = 0,
         .private_area = [](const RestoreTargetTest&) { return std::string(); }, .allocated = false,
         .error = "Another environment with same VEID 101 exists."},
        {.what = "held by another, forced, the stored private area exists: reset to the node's pattern",
         .arrange = [](RestoreTargetTest& t) {
             // Two different paths are in play: the holder is registered at /elsewhere/101, while
             // the backup's block names Private(101). Creating the latter is what separates this
             // row from the next one, and it turns the answer from an empty path into
             // Private(102).
             t.Register(101, kOther, "/elsewhere/101");
             std::filesystem::create_directories(t.Private(101));
         },
         .target = nullptr, .force = true, .result = 0, .veid = 102,
         .private_area = [](const RestoreTargetTest& t) { return t.Private(102); }, .allocated = true, .error = ""},
        {.what = "held by another, forced, no stored private area: the private area is left open",
         .arrange = [](RestoreTargetTest& t) { t.Register(101, kOther, "/elsewhere/101"); },
         .target = nullptr, .force = true, .result = 0, .veid = 102,
         .private_area = [](const RestoreTargetTest&) { return std::string(); }, .allocated = true, .error = ""},
        {.what = "held by another, forced, no number can be allocated",
         .arrange = [](RestoreTargetTest& t) {
             t.Register(101, kOther, "/elsewhere/101");
             // A directory occupies the lock's path, so the allocation fails. The reason after the
             // colon in the expected text is left out, since only the start is compared.
             std::filesystem::create_directories(QXA::QXAEnvMLocal::BaseFolder() + "/current_veid.lock");
         },
         .target = nullptr, .force = true, .result = -1, .veid = 0,
         .private_area = [](const RestoreTargetTest&) { return std::string(); }, .allocated = false,
         .error = "Can't resolve veid conflict. Veid allocation failed: "},
        {.what = "a named target that exists",
         .arrange = [](RestoreTargetTest& t) { t.Register(150, kNamed, t.Private(150)); },
         .target = kNamed, .force = false, .result = 0, .veid = 150,
         .private_area = [](const RestoreTargetTest& t) { return t.Private(150); }, .allocated = false, .error = ""},
        {.what = "a named target that does not exist: a new number and the node's patterns",
         .arrange = [](RestoreTargetTest& t) { t.Register(101, kBacked, t.Private(101)); },
         .target = kNamed, .force = false, .result = 0, .veid = 102,
         .private_area = [](const RestoreTargetTest& t) { return t.Private(102); }, .allocated = true, .error = ""},
        {.what = "a container manager that cannot answer fails the decision",
         .arrange = [](RestoreTargetTest& t) {
             t.Register(101, kOther, "/elsewhere/101");
             // Without this answer the row would end in the "same VEID" refusal, as 101 is held by
             // another container. Expecting "manager busy" shows that a failed query is reported
             // as such and not read as a yes or no about the number.
             t.Answer([](int command, QXL::QXLMessageTree& message, QXL::QXLMessageTree& answer) {
                 if (command == 1111) {
                     QXL::QXLTreeIterator cursor = answer.getIterator();
                     cursor.putValue(std::string("manager busy"), 9291);
                     return -1;
                 }
                 // All other commands reach the ordinary manager, so the failure stays limited to
                 // the one query.
                 return QXA::ServeEnvManager(command, message, answer);
             });
         },
         .target = nullptr, .force = false, .result = -1, .veid = 0,
         .private_area = [](const RestoreTargetTest&) { return std::string(); }, .allocated = false,
         .error = "manager busy"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        // The rows share one fixture object, so each begins by undoing the last one. The service
        // is put back, then the registry, var and vz trees go, then SetUp writes the settings
        // anew. Leftovers would matter: a 101 registered by one row would spoil the row in which
        // that number must be unknown.
        TearDown();
        std::filesystem::remove_all(root_ / "etc/sysconfig/qx-scripts");
        std::filesystem::remove_all(root_ / "var");
        std::filesystem::remove_all(root_ / "vz");
        SetUp();
        // Has to follow the reset, which would otherwise delete the planted folders and take out
        // the replaced service.
        test.arrange(*this);
        Target target({});
        ASSERT_EQ(target.initSerializerData(Block101()), 0);
        // Emptied after the block is loaded, so that any text found below comes from the decision
        // itself.
        QXL::setErrorMessage("%s", "");
        EXPECT_EQ(target.determineVEParams(Params(test.target, test.force)), test.result);
        if (test.result != 0) {
            // rfind with position 0 tests for a prefix: it returns 0 when the message starts with
            // the expected text and npos otherwise.
            EXPECT_EQ(std::string(QXL::getErrorMessage()).rfind(test.error, 0), 0u) << QXL::getErrorMessage();
            continue;
        }
        EXPECT_EQ(target.veid(), test.veid);
        EXPECT_EQ(target.privateArea(), test.private_area(*this));
        EXPECT_EQ(Allocated(), test.allocated);
        EXPECT_EQ(target.templatePath(), "/vz/template");
        // No private area yet: the layout is the backup's.
        EXPECT_EQ(target.layout(), 4);
    }
}

TEST_F(RestoreTargetTest, UnsafeValuesOfTheBlockAreRefusedBeforeAnyDecision) {
    // With 101 registered under kBacked, a usable block would lead to result 0 and number 101. A
    // number still at 0 therefore shows that the refusal came before the lookup had any effect.
    Register(101, kBacked, Private(101));
    struct Case {
        const char* what;
        QXL::QXLAnyData block;
    };
    // The row with a NUL passes the length explicitly: seven characters and the literal's
    // terminator make 8 bytes. Built without the length, the text would end at /vz/p and the row
    // would test an ordinary path.
    const std::vector<Case> cases = {
        {.what = "private area with ..", .block = Block({{1550, "/vz/private/../../etc"}})},
        {.what = "relative private area", .block = Block({{1550, "vz/private/101"}})},
        {.what = "private area with a NUL", .block = Block({{1550, std::string("/vz/p\0x", 8)}})},
        {.what = "the root as private area", .block = Block({{1550, "/"}})},
        {.what = "template area with ..", .block = Block({{1550, Private(101)}, {1226, "/vz/template/../.."}})},
        {.what = "container number 0", .block = Block({{1550, Private(101)}}, 0)},
        {.what = "negative container number", .block = Block({{1550, Private(101)}}, -5)},
    };
    for (const Case& test : cases) {
        Target target({});
        // Loading accepts the block even when its values are unusable; the refusal belongs to
        // determineVEParams.
        EXPECT_EQ(target.initSerializerData(test.block), 0) << test.what;
        EXPECT_EQ(target.determineVEParams(std::string(kBacked) + "/1"), -1) << test.what;
        EXPECT_EQ(std::string(QXL::getErrorMessage()).rfind("The backup's data is not usable", 0), 0u) << test.what;
        EXPECT_EQ(target.veid(), 0) << test.what;
    }
    Target target({});
    ASSERT_EQ(target.initSerializerData(Block101()), 0);
    // A backup ID whose first part is no EID fails, yet the same object decides correctly on the
    // next call, so a failed decision leaves nothing behind that blocks a later one.
    EXPECT_EQ(target.determineVEParams(std::string("not-an-eid/1")), -1);
    EXPECT_EQ(target.determineVEParams(std::string(kBacked) + "/1"), 0);
    EXPECT_EQ(target.veid(), 101);
}

TEST_F(RestoreTargetTest, LocksTemporaryFolderAndFinish) {
    // A new container: the agent learns its number under the configuration
    // lock; the container lock keeps a second restore (and a backup) out.
    Target target({});
    ASSERT_EQ(target.initSerializerData(Block101()), 0);
    ASSERT_EQ(target.determineVEParams(Params(kNamed, false)), 0);
    // An ASSERT because the rest of the test is built on 100: the competing lock, the private area
    // and the configuration paths all use it. With an empty registry the first number given out is
    // 100.
    ASSERT_EQ(target.veid(), 100);
    ASSERT_EQ(target.lockEnv(), 0) << QXL::getErrorMessage();
    EXPECT_TRUE(target.envLocked());
    EXPECT_TRUE(target.configLocked());
    unsigned known = 0;
    ASSERT_EQ(QXA::QXAEnvMLocal().findByEid(kNamed, &known), 0);
    EXPECT_EQ(known, 100u);
    // Plays a backup of the same container. Its lock is refused while target holds the container,
    // and the same object is tried again after finish().
    QXA::QXAEnvLock backup(100, 15);
    EXPECT_NE(backup.lock(), 0);

    Target second({});
    ASSERT_EQ(second.initSerializerData(Block101()), 0);
    ASSERT_EQ(second.determineVEParams(Params(kNamed, false)), 0);
    // The registry does not hold the new container yet, so a second restore
    // into it gets a number of its own, and its lock is refused: the agent
    // has the EID on 100.
    EXPECT_EQ(second.veid(), 101);
    EXPECT_EQ(second.lockEnv(), -1);
    EXPECT_EQ(std::string(QXL::getErrorMessage()), "Container " + std::string(kNamed) + " is known as 100, not 101");
    EXPECT_FALSE(second.envLocked());

    // The temporary folder lies beside the private area and goes once.
    ASSERT_EQ(target.createTmpDir(), 0);
    // Copied now, because removeTmpDir empties the value and the path is still needed to check the
    // disk.
    const std::string tmp = target.tmpDir();
    EXPECT_EQ(tmp.rfind(Private(100) + "-tmp", 0), 0u);
    EXPECT_TRUE(std::filesystem::is_directory(tmp));
    EXPECT_TRUE(std::filesystem::is_directory(Private(100)));
    // With layout 4 the configuration lies inside the temporary folder under the backed-up
    // container's private path, hence Private(101) although the target is 100. With layout 3 it is
    // the node's own file for the target number.
    EXPECT_EQ(target.getVEConfigPath(100, 4), tmp + Private(101) + "/ve.conf");
    EXPECT_EQ(target.getVEConfigPath(100, 3), root_ / "etc/sysconfig/qx-scripts/100.conf");
    // A file inside makes the folder non-empty, so removing it has to include its contents.
    std::ofstream(tmp + "/restored") << "x";
    ASSERT_EQ(target.removeTmpDir(), 0);
    EXPECT_FALSE(std::filesystem::exists(tmp));
    EXPECT_EQ(target.tmpDir(), "");
    // The same path is made again to show that the object has forgotten it: a second removal
    // succeeds without deleting a folder it no longer owns.
    std::filesystem::create_directories(tmp);
    EXPECT_EQ(target.removeTmpDir(), 0);
    EXPECT_TRUE(std::filesystem::exists(tmp));  // the second call touched nothing

    EXPECT_EQ(target.finish(), 0);
    EXPECT_FALSE(target.envLocked());
    EXPECT_EQ(backup.lock(), 0);

    // Without a private area (the backed-up container unknown and its
    // configuration not read yet) no temporary folder is made anywhere.
    Target open({});
    // A block with neither private nor template area is accepted. It differs from the refused
    // blocks above in that the value is absent, not malformed.
    ASSERT_EQ(open.initSerializerData(Block({})), 0);
    ASSERT_EQ(open.determineVEParams(std::string(kBacked) + "/1"), 0);
    EXPECT_EQ(open.privateArea(), "");
    EXPECT_EQ(open.createTmpDir(), -1);
    EXPECT_EQ(std::string(QXL::getErrorMessage()), "Can't create temporary directory");
    EXPECT_EQ(open.tmpDir(), "");
}

TEST_F(RestoreTargetTest, NodeSettingsWithoutTemplateAreaAre402) {
    // Replaces the settings written by SetUp, leaving no TEMPLATE line. The block still carries
    // /vz/template under 1226, and the 402 shows that this does not stand in for the node's own
    // setting.
    std::ofstream(ContainerPlatform::NodeSettingsPath(), std::ios::trunc) << "VE_PRIVATE=\"/vz/private/$VEID\"\n";
    Target target({});
    ASSERT_EQ(target.initSerializerData(Block101()), 0);
    EXPECT_EQ(target.determineVEParams(Params(nullptr, false)), 402);
    EXPECT_EQ(std::string(QXL::getErrorMessage()), "Can't determine template path.");
}

}  // namespace
