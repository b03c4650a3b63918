// The agent's container records in messages, its EID bindings of containers
// not yet registered, the package list and the "quarvane" collector.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/agent/binding/message_binding.h"
#include "platform/container/collector/metadata_collector.h"
#include "platform/container/ctl/qxctl.h"
#include "platform/container/manager/env_manager.h"
#include "platform/container/manager/package_manager.h"
#include "platform/container/platform_root.h"
#include "platform/container/records/env_record.h"
#include "platform/container/records/env_tags.h"
#include "platform/container/registry/registry.h"
#include "tests/support/temp_dir.h"

namespace {

// Takes container records through the forms they have here: values in memory, a message tree, the
// registry's files and the collector's metadata. The fixture points the platform at a temporary
// root, where Register writes complete records, while the binding test also places ve.conf files
// by hand and lets qxctl_env_register read them. That test is one long sequence on a single root,
// and its later steps depend on the bindings and registrations made earlier.
const char kEid101[] = "0b6f1c8e-0000-4000-8000-000000000101";
// No test registers a container with this EID at the start, so it serves as the unknown one and as
// the EID that container 150 later moves to.
const char kEid102[] = "0b6f1c8e-0000-4000-8000-000000000102";
const char kEidNew[] = "0b6f1c8e-0000-4000-8000-0000000000ee";

class ContainerRecordsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ContainerPlatform::SetPlatformRoot(root_.Path()), 0); }
    void TearDown() override { ASSERT_EQ(ContainerPlatform::SetPlatformRoot("/"), 0); }

    void Register(unsigned veid, const std::string& eid, const std::string& private_area) {
        std::string error;
        ASSERT_EQ(ContainerPlatform::WriteContainer(
                      veid, {{"EID", eid}, {"NAME", "ct" + std::to_string(veid)}, {"VE_PRIVATE", private_area},
                             {"VE_ROOT", "/r/" + std::to_string(veid)}, {"OSTEMPLATE", "centos-7/2020"},
                             {"STATUS", "6"}},
                      &error),
                  0)
            << error;
    }
    // The number starts at 99, so the 0 expected for an EID that nobody has must be written by
    // findByEid, which reports success in that case too.
    unsigned FindByEid(const std::string& eid) {
        unsigned veid = 99;
        EXPECT_EQ(QXA::QXAEnvMLocal().findByEid(eid, &veid), 0);
        return veid;
    }

    test::TempDir root_{"qx_records"};
};

// The sample mixes the forms a reader must cope with: $VEID and ${VEID}, a template name with a
// leading dot, two spaces between application templates, and one template without a version.
QXA::QXAEnvConfig SampleConfig() {
    return QXA::QXAEnvConfig::fromValues(
        101, {{"VE_PRIVATE", "/vz/private/$VEID"}, {"VE_ROOT", "/vz/root/${VEID}"}, {"NAME", "web"},
              {"OSTEMPLATE", ".centos-7/x86_64"}, {"TEMPLATES", "mysql/5.7  php"}});
}

TEST_F(ContainerRecordsTest, ARecordRoundTripsAndItsPathsTakeTheNumber) {
    QXL::QXLEnv env;
    QXL::QXLEID eid;
    ASSERT_TRUE(eid.fromString(kEid101));
    env.setEID(eid);
    env.setStatus({6});
    env.setVirtualConfig(SampleConfig());

    QXL::QXLMessageTree tree;
    QXL::QXLTreeIterator cursor = tree.getIterator();
    ASSERT_EQ(QXL::putObj(cursor, env, QXA::envtags::kEnvItem), 0);
    // The cursor goes one level down just to read the type key. It has to leave again, because
    // getObj looks for kEnvItem below the cursor's position.
    ASSERT_EQ(cursor.enterChild(QXA::envtags::kEnvItem), 0);
    EXPECT_EQ(QXL::QXLEnv::typeKeyOf(cursor), QXL::QXLEnv::kTypeKey);
    ASSERT_EQ(cursor.leave(), 0);
    QXL::QXLEnv back;
    ASSERT_EQ(QXL::getObj(cursor, back, QXA::envtags::kEnvItem), 0);
    EXPECT_EQ(back, env);
    EXPECT_TRUE(back.getStatus().isRunning());

    const QXA::QXAEnvConfig& config = back.getVirtualConfig();
    std::string text;
    ASSERT_EQ(config.getVEPrivate(text), 0);
    EXPECT_EQ(text, "/vz/private/101");
    ASSERT_EQ(config.getVERoot(text), 0);
    EXPECT_EQ(text, "/vz/root/101");
    // The stored pattern survives the trip with $VEID still in it, while getVEPrivate puts the
    // number in when asked. This is what lets a new number move the path.
    ASSERT_EQ(config.getVEPrivateVar(text), 0);
    EXPECT_EQ(text, "/vz/private/$VEID");
    QXA::QXATemplate os;
    ASSERT_EQ(config.getOSTemplate(os), 0);
    // The leading dot stays part of the name; the slash ends it.
    EXPECT_EQ(os.name, ".centos-7");
    EXPECT_EQ(os.toString(), ".centos-7/x86_64");
    std::vector<QXA::QXATemplate> apps;
    ASSERT_EQ(config.getAppTemplates(apps), 0);
    // The double space in "mysql/5.7  php" makes no empty entry, and a template without a slash
    // prints as its bare name.
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(apps[1].toString(), "php");
    // The sample sets no UUID, and an absent value is reported as -1, not as an empty success.
    EXPECT_EQ(config.getUUID(text), -1);

    // Without a number a pattern cannot be a path; a new number moves it.
    QXA::QXAEnvConfig unnumbered;
    unnumbered.setVEPrivateVar("/vz/private/$VEID");
    EXPECT_EQ(unnumbered.getVEPrivate(text), -1);
    unnumbered.setVeid(205);
    ASSERT_EQ(unnumbered.getVEPrivate(text), 0);
    EXPECT_EQ(text, "/vz/private/205");
}

TEST_F(ContainerRecordsTest, AHostileRecordIsRefusedAndLeavesTheValue) {
    struct Case {
        const char* what;
        std::function<void(QXL::QXLTreeIterator&)> spoil;  // at the record's configuration values
    };
    const std::vector<Case> cases = {
        {.what = "key with a dash", .spoil = [](QXL::QXLTreeIterator& c) { c.addChild("A-B"), c.putValue("v", 0), c.leave(); }},
        {.what = "line break", .spoil = [](QXL::QXLTreeIterator& c) { c.addChild("NAME"), c.putValue("a\nb", 0), c.leave(); }},
        {.what = "value too long", .spoil = [](QXL::QXLTreeIterator& c) { c.addChild("NAME"), c.putValue(std::string(5000, 'a'), 0), c.leave(); }},
        {.what = "number as value", .spoil = [](QXL::QXLTreeIterator& c) { c.addChild("NAME"), c.putValue(7, 0), c.leave(); }},
        {.what = "unnamed child", .spoil = [](QXL::QXLTreeIterator& c) { c.addChild(5), c.putValue("v", 0), c.leave(); }},
        {.what = "too many keys", .spoil = [](QXL::QXLTreeIterator& c) {
             // The commas join the three calls into one statement, so the loop repeats all of them
             // without braces. K0 to K599 come on top of the keys the sample already wrote.
             for (int i = 0; i < 600; ++i) c.addChild("K" + std::to_string(i)), c.putValue("v", 0), c.leave();
         }},
    };
    for (const Case& test : cases) {
        QXL::QXLEnv env;
        env.setVirtualConfig(SampleConfig());
        QXL::QXLMessageTree tree;
        QXL::QXLTreeIterator cursor = tree.getIterator();
        // The record is first written whole and then given its bad content, so the refusal comes
        // down to what spoil added.
        ASSERT_EQ(QXL::putObj(cursor, env, QXA::envtags::kEnvItem), 0);
        ASSERT_EQ(cursor.enterChild(QXA::envtags::kEnvItem), 0);
        ASSERT_EQ(cursor.enterChild(QXA::envtags::kEnvConfig), 0);
        ASSERT_EQ(cursor.enterChild(QXA::envtags::kConfigValues), 0);
        test.spoil(cursor);
        // Reading needs a fresh iterator, since the other cursor still stands at the configuration
        // values, three levels down.
        QXL::QXLTreeIterator reader = tree.getIterator();
        QXL::QXLEnv kept;
        // State 4 marks the object beforehand. A reader that filled it in while still parsing
        // could have overwritten the state before it met the bad value.
        kept.setStatus({4});
        EXPECT_EQ(QXL::getObj(reader, kept, QXA::envtags::kEnvItem), -1) << test.what;
        EXPECT_EQ(kept.getStatus().state, 4) << test.what;
        // Depth 0 shows that the failed read climbed back out of the levels it had entered, so the
        // caller's cursor is where it was.
        EXPECT_EQ(reader.depth(), 0u) << test.what;
    }
}

TEST_F(ContainerRecordsTest, ANewContainerIsKnownByEidUntilRegisteredAndKeepsIt) {
    Register(101, kEid101, "/p/101");
    EXPECT_EQ(FindByEid(kEid101), 101u);
    EXPECT_EQ(FindByEid(kEidNew), 0u);

    QXA::QXAEnvMLocal manager;
    // A number or an EID that another container has is never handed over.
    EXPECT_EQ(manager.addNewEnv(150, kEid101), -1);
    EXPECT_EQ(manager.addNewEnv(101, kEidNew), -1);
    EXPECT_EQ(manager.addNewEnv(150, "not-a-guid"), -1);
    // The braces are accepted: the lookup below finds the binding by the bare form.
    ASSERT_EQ(manager.addNewEnv(150, "{" + std::string(kEidNew) + "}"), 0);
    EXPECT_EQ(FindByEid(kEidNew), 150u);
    // Number 150 is not in the registry yet, but the binding just made already claims it, so a
    // different EID is refused.
    EXPECT_EQ(manager.addNewEnv(150, kEid102), -1);

    // The private area moved into place gets the EID at registration, over
    // the one its copied configuration names.
    const std::string private_area = root_ / "private150";
    std::filesystem::create_directories(private_area + "/fs");
    std::ofstream(private_area + "/ve.conf") << "EID=\"" << kEid101 << "\"\nVE_ROOT=\"/r/$VEID\"\nNAME=\"copy\"\n";
    EXPECT_EQ(manager.updateEnvEID(kEid101, private_area), -1);  // 101 carries it
    EXPECT_EQ(manager.updateEnvEID(kEidNew, "relative"), -1);
    // This must come before qxctl_env_register, which takes the EID from the binding. The path has
    // a trailing slash here and none at registration, and the two must still be recognised as the
    // same area.
    ASSERT_EQ(manager.updateEnvEID(kEidNew, private_area + "/"), 0);
    ASSERT_EQ(qxctl_env_register(private_area.c_str(), 150, 1), 0);
    ContainerPlatform::ContainerRecord record;
    std::string error;
    ASSERT_EQ(ContainerPlatform::LoadContainer(150, &record, &error), 0) << error;
    EXPECT_EQ(record.eid, kEidNew);
    EXPECT_EQ(record.root, "/r/150");
    EXPECT_EQ(FindByEid(kEidNew), 150u);

    // Once registered, a new binding goes straight into the registry.
    ASSERT_EQ(manager.updateEnvEID(kEid102, private_area), 0);
    ASSERT_EQ(ContainerPlatform::LoadContainer(150, &record, &error), 0) << error;
    EXPECT_EQ(record.eid, kEid102);

    // A copied configuration whose EID another container carries loses it.
    const std::string copy = root_ / "private160";
    std::filesystem::create_directories(copy);
    std::ofstream(copy + "/ve.conf") << "EID=\"" << kEid101 << "\"\nVE_ROOT=\"/r/$VEID\"\n";
    // No binding was made for this area, so the EID in its file is the only one on offer. As 101
    // carries that EID, container 160 is registered without one and not refused, and the lookup
    // below still leads to 101.
    ASSERT_EQ(qxctl_env_register(copy.c_str(), 160, 1), 0);
    ASSERT_EQ(ContainerPlatform::LoadContainer(160, &record, &error), 0) << error;
    EXPECT_EQ(record.eid, "");
    EXPECT_EQ(FindByEid(kEid101), 101u);
}

TEST_F(ContainerRecordsTest, InstalledPackagesAreListedFilteredAndBounded) {
    QXA::QXAPkgMLocal packages;
    QXL::QXLPackageList out;
    ASSERT_EQ(packages.list(QXL::QXLEID::EID_INVALID, {}, out, {}), 0);  // no database: none
    EXPECT_TRUE(out.empty());

    std::filesystem::create_directories(QXA::QXAEnvMLocal::BaseFolder());
    // The comment and the empty line are skipped, leading blanks do not matter, and the third word
    // is optional, so these four lines give two packages.
    std::ofstream(QXA::QXAPkgMLocal::PackagesPath()) << "# installed\ncentos-7 2020\n\n  mysql 5.7 centos-7\n";
    ASSERT_EQ(packages.list(QXL::QXLEID::EID_INVALID, {}, out, {}), 0);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(*out[1], (QXL::QXLPackage{"mysql", "5.7", "centos-7"}));

    QXL::QXLPackageList filtered;
    // Empty fields in a filter match anything, so the name alone picks out mysql 5.7.
    ASSERT_EQ(packages.list(QXL::QXLEID::EID_INVALID, {std::make_shared<QXL::QXLPackage>(QXL::QXLPackage{"mysql", "", ""})},
                            filtered, {}),
              0);
    ASSERT_EQ(filtered.size(), 1u);
    EXPECT_EQ(filtered[0]->name, "mysql");

    QXL::QXLEID other;
    ASSERT_TRUE(other.fromString(kEid102));
    QXL::QXLPackageList none;
    // The package file is still in place, yet a valid EID fails. The caller gets an error and not
    // a list that belongs to EID_INVALID.
    EXPECT_EQ(packages.list(other, {}, none, {}), -1);

    // One word is too few and four are too many, while 2 << 20 makes a file of 2097152 characters.
    // Each case must fail the whole call and leave the list empty.
    for (const std::string& bad : {std::string("lonely\n"), std::string("a b c d\n"), std::string(2 << 20, 'x')}) {
        std::ofstream(QXA::QXAPkgMLocal::PackagesPath(), std::ios::trunc) << bad;
        QXL::QXLPackageList kept;
        EXPECT_EQ(packages.list(QXL::QXLEID::EID_INVALID, {}, kept, {}), -1) << bad.substr(0, 10);
        EXPECT_TRUE(kept.empty());
    }
}

TEST_F(ContainerRecordsTest, TheCollectorWritesTheContainerRecordUnder1624) {
    Register(101, kEid101, "/p/101");
    // The collector is the kit's once the platform registered it; a second
    // registration keeps the first, and other types are nobody's.
    QXA::registerEnvMetadataCollector();
    QXA::registerEnvMetadataCollector();
    auto& kit = QXL::QXLFunctionality<QXL::QXLBackupFunctionality>::kit();
    EXPECT_EQ(kit.getBackupMetadataCollectorMultiplexer().localFactoryCount(), 1u);
    auto collector = kit.getBackupMetadataCollectorLocal({}, "quarvane");
    ASSERT_NE(collector, nullptr);
    EXPECT_EQ(kit.getBackupMetadataCollectorLocal({}, "other"), nullptr);

    QXL::QXLAnyData metadata(1307);
    QXL::QXLInfo info;
    QXL::QXLEID unknown;
    ASSERT_TRUE(unknown.fromString(kEid102));
    // The unknown EID is tried while metadata and info are still untouched, so comparing them with
    // fresh objects shows that a failed collect writes nothing. The same two objects then serve
    // the call that succeeds.
    EXPECT_EQ(collector->collect(metadata, info, unknown), -1);
    EXPECT_EQ(metadata.block(), QXL::QXLMessageTree());
    EXPECT_EQ(info, QXL::QXLInfo());

    QXL::QXLEID eid;
    ASSERT_TRUE(eid.fromString(kEid101));
    ASSERT_EQ(collector->collect(metadata, info, eid), 0);
    QXL::QXLTreeIterator cursor = metadata.getIterator();
    QXL::QXLEnv env;
    // The collector stores the record under the same tag as a message does, so the ordinary getObj
    // reads it back.
    ASSERT_EQ(QXL::getObj(cursor, env, QXA::envtags::kEnvItem), 0);
    EXPECT_EQ(env.getEID(), eid);
    std::string path;
    ASSERT_EQ(env.getVirtualConfig().getVEPrivate(path), 0);
    EXPECT_EQ(path, "/p/101");
    EXPECT_EQ(info.name, "quarvane");
    // The count is asserted first because the next line uses the result of find() without checking
    // it.
    ASSERT_EQ(info.children.count("veid"), 1u);
    EXPECT_EQ(info.children.find("veid")->second.text, "101");
}

}  // namespace
