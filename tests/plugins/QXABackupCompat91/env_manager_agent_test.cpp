// The container-node operators' client of the agent's container manager:
// what its requests carry, and how it reads the manager's answers, from the
// registry and from a service that answers what a test gives it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/agent/binding/message_binding.h"
#include "platform/agent/last_error.h"
#include "platform/container/manager/env_filter.h"
#include "platform/container/platform_root.h"
#include "platform/container/records/env_tags.h"
#include "platform/container/registry/registry.h"
#include "platform/container/service/env_service.h"
#include "plugins/QXABackupCompat91/agent/QXLFunctionalityAgent/env_manager_agent.h"
#include "tests/support/temp_dir.h"

namespace {

// Runs QXAEnvMAgent against container files written under a temporary platform root, or against a
// lambda registered in place of the manager's service. Either way a client call sends a request
// message to the service registered for qxaenvm, then turns the answer message into records,
// settings, or a code with last-error text. The platform root and the registered service both
// outlive a single test, so the fixture sets the root before each test and puts both back
// afterwards. A test that needs the real registry must make its calls before it uses Answer.
const char kEid101[] = "0b6f1c8e-0000-4000-8000-000000000101";
const char kEid102[] = "0b6f1c8e-0000-4000-8000-000000000102";

// EXPECT is used because gtest's ASSERT macros need a function returning void; a bad literal fails
// the test, yet the caller still gets an EID back.
QXL::QXLEID Eid(const char* text) {
    QXL::QXLEID eid;
    EXPECT_TRUE(eid.fromString(text));
    return eid;
}

// Each test starts with containers 101 and 102 registered with status 3, which the client reports
// as down.
class EnvManagerAgentTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to come before the configuration paths are asked for, so that they lie under the
        // temporary folder and not the machine's own root.
        ASSERT_EQ(ContainerPlatform::SetPlatformRoot(root_.Path()), 0);
        for (const auto& [veid, eid] : {std::pair{101u, kEid101}, std::pair{102u, kEid102}}) {
            const std::string path = ContainerPlatform::ContainerConfigPath(veid);
            // An ofstream does not create missing folders, and a failed open here would pass
            // silently.
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            // $VEID goes into the file unexpanded; for container 102 the client later reads
            // VE_PRIVATE as /vz/private/102. The temporary stream closes at the end of the
            // statement, so the file is complete before a test reads it.
            std::ofstream(path) << "EID=\"" << eid << "\"\nSTATUS=\"3\"\nVE_PRIVATE=\"/vz/private/$VEID\"\n"
                                << "VE_ROOT=\"/vz/root/$VEID\"\nUUID=\"u-" << veid << "\"\n";
        }
    }
    void TearDown() override {
        // Empty unless the test called Answer, in which case the manager's own service goes back
        // for the tests that follow.
        if (replaced_) {
            QXL::setAgentService(QXA::qxaenvm, QXA::qxaenvmNS, *replaced_);
        }
        ASSERT_EQ(ContainerPlatform::SetPlatformRoot("/"), 0);
    }

    // Puts a service of the test in the manager's place for the test's time.
    void Answer(QXL::QXLAgentService service) {
        auto previous = QXL::setAgentService(QXA::qxaenvm, QXA::qxaenvmNS, std::move(service));
        // Only the first call saves what it displaced. On a second call the displaced service is
        // the test's own earlier lambda, and saving that would lose the manager's.
        if (!replaced_) {
            replaced_ = std::move(previous);
        }
    }

    test::TempDir root_{"qx_envm_agent"};
    std::optional<QXL::QXLAgentService> replaced_;
};

TEST_F(EnvManagerAgentTest, RecordsAndSettingsComeFromTheRegistry) {
    // EID_INVALID as the node means this node; a real EID here names another one, as the end of
    // this test shows.
    QXA::QXAEnvMAgent manager(QXL::QXLEID::EID_INVALID, {});
    QXL::QXLEnvList records;
    ASSERT_EQ(manager.getInfo({Eid(kEid102)}, records, QXA::QXAEnvMAgent::kAllConfig), 0) << QXL::getErrorMessage();
    // An ASSERT, since indexing an empty list below would be undefined behaviour.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->getEID(), Eid(kEid102));
    EXPECT_TRUE(records[0]->getStatus().isDown());
    unsigned veid = 0;
    ASSERT_EQ(records[0]->getVirtualConfig().getVeid(veid), 0);
    EXPECT_EQ(veid, 102u);
    std::string text;
    ASSERT_EQ(records[0]->getVirtualConfig().getVEPrivate(text), 0);
    EXPECT_EQ(text, "/vz/private/102");
    ASSERT_EQ(records[0]->getVirtualConfig().getUUID(text), 0);
    EXPECT_EQ(text, "u-102");

    // Filter 0: the records without their configuration.
    QXL::QXLEnvList bare;
    ASSERT_EQ(manager.getInfo({Eid(kEid101), Eid(kEid102)}, bare, 0), 0);
    ASSERT_EQ(bare.size(), 2u);
    // A key left out of the record makes its getter fail with -1; it does not yield an empty path
    // with success.
    EXPECT_EQ(bare[0]->getVirtualConfig().getVEPrivate(text), -1);

    // Written after the client was made and used, so the values below show that the settings are
    // read no earlier than the getVtSettings call.
    std::ofstream(ContainerPlatform::NodeSettingsPath()) << "TEMPLATE=\"/vz/template\"\nDISK_QUOTA=\"yes\"\n";
    std::shared_ptr<QXA::QXAVtSettings> settings;
    ASSERT_EQ(manager.getVtSettings(settings), 0);
    ASSERT_TRUE(settings->templateDir().has_value());
    EXPECT_EQ(*settings->templateDir(), "/vz/template");
    // The lower-case name finds DISK_QUOTA. A key the file lacks gives an empty string and no
    // error, so callers cannot tell absent from empty this way.
    EXPECT_EQ(settings->global("disk_quota"), "yes");
    EXPECT_EQ(settings->global("dumpdir"), "");

    // Another node is not reachable from this one.
    QXA::QXAEnvMAgent remote(Eid(kEid101), {});
    QXL::QXLEnvList none;
    EXPECT_EQ(remote.getInfo({Eid(kEid101)}, none, QXA::QXAEnvMAgent::kAllConfig), -1);
    EXPECT_TRUE(none.empty());
}

TEST_F(EnvManagerAgentTest, TheRequestCarriesTheEidsAndTheFilterFlags) {
    // The expected shape of one request: whether node 1185 is there, and the number under 1877,
    // where nullopt means that no such value is written.
    struct Case {
        unsigned filter;
        bool with_config;
        std::optional<unsigned> written_filter;
    };
    // Filter 0 writes neither 1185 nor 1877, kAllConfig writes 1185 alone, and a partial filter
    // such as 5 writes 1185 and also its own number under 1877.
    const std::vector<Case> cases = {
        {.filter = 0, .with_config = false, .written_filter = std::nullopt},
        {.filter = QXA::QXAEnvMAgent::kAllConfig, .with_config = true, .written_filter = std::nullopt},
        {.filter = 5, .with_config = true, .written_filter = 5u},
    };
    for (const Case& test : cases) {
        QXL::QXLMessageTree seen;
        int command = 0;
        // The lambda refers to locals of this pass, so it may be called only until the pass ends;
        // the next Answer or TearDown replaces it.
        Answer([&](int id, QXL::QXLMessageTree& message, QXL::QXLMessageTree&) {
            command = id;
            seen = message;
            // Success with an empty answer, which getInfo takes as no records found.
            return 0;
        });
        QXA::QXAEnvMAgent manager(QXL::QXLEID::EID_INVALID, {});
        QXL::QXLEnvList records;
        ASSERT_EQ(manager.getInfo({Eid(kEid101), Eid(kEid102)}, records, test.filter), 0);
        EXPECT_EQ(command, 1111);
        QXL::QXLTreeIterator cursor = seen.getIterator();
        std::vector<std::string> eids;
        using EidList = QXL::QXLReaderListT<int, QXL::QXLReaderSimple<std::string>>;
        ASSERT_EQ(EidList(1866).read(cursor, eids), 0);
        EXPECT_EQ(eids, (std::vector<std::string>{kEid101, kEid102}));
        // Node 1192 is expected whatever the filter. Each successful enterChild needs its leave,
        // or the next lookup would search inside the child and not beside it.
        EXPECT_EQ(cursor.enterChild(1192), 0);
        cursor.leave();
        const bool has_1185 = cursor.enterChild(1185) == 0;
        if (has_1185) {
            cursor.leave();
        }
        EXPECT_EQ(has_1185, test.with_config) << test.filter;
        unsigned filter = 0;
        const bool has_1877 = cursor.getValue(filter, 1877) == 0;
        // The value counts only if the lookup succeeded; otherwise the initial 0 would pass for a
        // written filter of 0.
        EXPECT_EQ(has_1877 ? std::optional<unsigned>(filter) : std::nullopt, test.written_filter) << test.filter;
    }
}

// The manager keeps of each configuration only the groups of keys the
// filter names; the EID, the state and the number come whatever it says.
TEST_F(EnvManagerAgentTest, TheFilterKeepsOnlyTheGroupsOfKeysItNames) {
    // Opening the stream truncates the file from SetUp, so container 101 now has keys from every
    // group and status 6, which reads as running.
    std::ofstream(ContainerPlatform::ContainerConfigPath(101))
        << "EID=\"" << kEid101 << "\"\nNAME=\"web\"\nSTATUS=\"6\"\nVE_PRIVATE=\"/vz/private/$VEID\"\n"
        << "VE_ROOT=\"/vz/root/$VEID\"\nVELAYOUT=\"4\"\nUUID=\"u-101\"\nOSTEMPLATE=\"os/1\"\n"
        << "QOS=\"diskspace=10:20\"\nDISK_SPACE=\"20\"\nONBOOT=\"yes\"\n";
    namespace f = QXA::envfilter;
    using Keys = std::vector<std::string>;
    struct Case {
        const char* name;
        unsigned filter;
        Keys keys;
    };
    // The single groups split the eleven keys without overlap: identity 2, state 1, storage 3,
    // templates with resources 4, other 1. Each list is in byte order, the order in which values()
    // is walked, so VELAYOUT precedes VE_PRIVATE ('L' sorts before '_'). Bits outside the groups
    // select nothing and are no error.
    const Case cases[] = {
        {.name = "nothing", .filter = f::kNone, .keys = {}},
        {.name = "everything",
         .filter = f::kAll,
         .keys = {"DISK_SPACE", "EID", "NAME", "ONBOOT", "OSTEMPLATE", "QOS", "STATUS", "UUID", "VELAYOUT",
                  "VE_PRIVATE", "VE_ROOT"}},
        {.name = "identity", .filter = f::kIdentity, .keys = {"EID", "NAME"}},
        {.name = "state", .filter = f::kState, .keys = {"STATUS"}},
        {.name = "storage", .filter = f::kStorage, .keys = {"VELAYOUT", "VE_PRIVATE", "VE_ROOT"}},
        {.name = "templates and resources",
         .filter = f::kTemplates | f::kResources,
         .keys = {"DISK_SPACE", "OSTEMPLATE", "QOS", "UUID"}},
        {.name = "other", .filter = f::kOther, .keys = {"ONBOOT"}},
        {.name = "bits no group uses", .filter = 0xffff0000u, .keys = {}},
    };
    QXA::QXAEnvMAgent manager(QXL::QXLEID::EID_INVALID, {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QXL::QXLEnvList records;
        ASSERT_EQ(manager.getInfo({Eid(kEid101)}, records, c.filter), 0) << QXL::getErrorMessage();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0]->getEID(), Eid(kEid101));
        EXPECT_TRUE(records[0]->getStatus().isRunning());
        Keys keys;
        for (const auto& [key, value] : records[0]->getVirtualConfig().values())
            keys.push_back(key);
        EXPECT_EQ(keys, c.keys);
        // A kept path still expands with the container's number.
        std::string path;
        // The storage bit alone decides whether the path is there. In the "storage" case no kept
        // key holds the number 101, so the expansion of $VEID relies on the number that comes
        // apart from the keys.
        EXPECT_EQ(records[0]->getVirtualConfig().getVEPrivate(path), (c.filter & f::kStorage) != 0 ? 0 : -1);
        if ((c.filter & f::kStorage) != 0) {
            EXPECT_EQ(path, "/vz/private/101");
        }
    }
}

TEST_F(EnvManagerAgentTest, AnswersThatDoNotReadFailAndKeepWhatWasRead) {
    QXL::QXLEnv good;
    good.setEID(Eid(kEid101));
    good.setStatus({6});
    // The manager answers one good record and then one of a type nobody makes.
    Answer([&](int, QXL::QXLMessageTree&, QXL::QXLMessageTree& answer) {
        QXL::QXLTreeIterator cursor = answer.getIterator();
        // Writes a complete record under 1624, the id under which the client looks for each
        // environment.
        QXL::QXLWriterIDT<int, QXL::QXLEnv::Writer>(1624).write(cursor, good);
        // A second 1624 child made by hand, with nothing but a type name the client cannot turn
        // into an object.
        cursor.addChild(1624);
        cursor.setTypeText("qxa", "QXAUnknownEnv");
        cursor.leave();
        return 0;
    });
    QXA::QXAEnvMAgent manager(QXL::QXLEID::EID_INVALID, {});
    QXL::QXLEnvList records;
    // The bad second record fails the whole call, but the first stays in the list, so a caller
    // must look at the code and not at whether the list is empty.
    EXPECT_EQ(manager.getInfo({Eid(kEid101)}, records, QXA::QXAEnvMAgent::kAllConfig), -1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(*records[0], good);

    // No 1624 at all: success, nothing found. No 1892: failure, with the new
    // and empty settings in place.
    Answer([](int, QXL::QXLMessageTree&, QXL::QXLMessageTree&) { return 0; });
    QXL::QXLEnvList empty;
    EXPECT_EQ(manager.getInfo({Eid(kEid101)}, empty, QXA::QXAEnvMAgent::kAllConfig), 0);
    EXPECT_TRUE(empty.empty());
    std::shared_ptr<QXA::QXAVtSettings> settings;
    EXPECT_NE(manager.getVtSettings(settings), 0);
    // The pointer is set even though the call failed; the check comes first because the next line
    // dereferences it.
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(*settings, QXA::QXAVtSettings());

    // A failing manager gives its code and text.
    Answer([](int, QXL::QXLMessageTree&, QXL::QXLMessageTree& answer) {
        QXL::QXLTreeIterator cursor = answer.getIterator();
        // The text under 9291 becomes the last-error text, and the service's 402 comes back
        // unchanged, unlike the -1 given for an answer that cannot be read.
        cursor.putValue(std::string("registry unreadable"), 9291);
        return 402;
    });
    EXPECT_EQ(manager.getInfo({Eid(kEid101)}, empty, QXA::QXAEnvMAgent::kAllConfig), 402);
    EXPECT_STREQ(QXL::getErrorMessage(), "registry unreadable");
}

}  // namespace
