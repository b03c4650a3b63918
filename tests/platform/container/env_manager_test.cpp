// The local container manager: records by EID, the node's settings, the EID
// of a number, and new numbers that stay unique across threads and processes.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/container/manager/env_manager.h"
#include "platform/container/platform_root.h"
#include "platform/container/registry/registry.h"
#include "tests/support/temp_dir.h"

namespace {

// Runs QXAEnvMLocal against a temporary platform root, so the records, the settings and the
// current_veid file all lie below it. Register fills the registry through its own writer, while
// WriteText puts raw text in place and can therefore plant damaged files. The numbering tests rely
// on state kept in files and not in a manager object: one edits current_veid between calls, the
// other gives each thread and the child process a manager of its own.
class EnvManagerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ContainerPlatform::SetPlatformRoot(root_.Path()), 0); }
    // The root applies to the whole process, so without this a later test would still point at
    // this test's directory.
    void TearDown() override { ASSERT_EQ(ContainerPlatform::SetPlatformRoot("/"), 0); }

    // A failed ASSERT in here leaves only this helper; the calling test runs on.
    void Register(unsigned veid, const std::string& eid) {
        std::string error;
        ASSERT_EQ(ContainerPlatform::WriteContainer(
                      veid, {{"EID", eid}, {"VE_PRIVATE", "/p/" + std::to_string(veid)}, {"VE_ROOT", "/r"}}, &error),
                  0)
            << error;
    }

    // The folder is made first because an ofstream creates no directories and would fail silently.
    // The path needs a slash: without one, the whole name would be taken for the folder.
    void WriteText(const std::string& path, const std::string& text) {
        std::filesystem::create_directories(path.substr(0, path.rfind('/')));
        std::ofstream(path, std::ios::trunc) << text;
    }

    test::TempDir root_{"qx_manager"};
};

TEST_F(EnvManagerTest, RecordsByEidAndNumber) {
    Register(101, "0b6f1c8e-0000-4000-8000-000000000101");
    Register(102, "0b6f1c8e-0000-4000-8000-000000000102");
    QXA::QXAEnvMLocal manager;
    std::vector<std::shared_ptr<ContainerPlatform::ContainerRecord>> records;
    // The EID is asked for in braces and upper case but stored bare and in lower case, so the
    // match cannot be a plain text comparison. The unknown one is passed over without failing the
    // call.
    ASSERT_EQ(manager.getInfo({"{0B6F1C8E-0000-4000-8000-000000000102}", "unknown"}, &records,
                              QXA::QXAEnvMLocal::kAllConfig),
              0);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->veid, 102u);
    EXPECT_EQ(records[0]->private_area, "/p/102");

    // A broken record of another container hides nothing asked for; asked
    // for everything, it fails the call.
    WriteText(ContainerPlatform::ContainerConfigPath(103), "VE_PRIVATE=\"$(reboot)\"\n");
    records.clear();
    ASSERT_EQ(manager.getInfo({"0b6f1c8e-0000-4000-8000-000000000101"}, &records, 0), 0);
    ASSERT_EQ(records.size(), 1u);
    records.clear();
    EXPECT_EQ(manager.getInfo({}, &records, 0), -1);

    std::string eid = "stale";
    ASSERT_EQ(manager.findByVeid(101, &eid), 0);
    EXPECT_EQ(eid, "0b6f1c8e-0000-4000-8000-000000000101");
    // A number without a record is no error: the call returns 0 and empties eid, which still held
    // the EID of 101. Number 103 has a record that cannot be read, and the -1 below keeps the two
    // cases apart.
    ASSERT_EQ(manager.findByVeid(555, &eid), 0);
    EXPECT_EQ(eid, "");
    EXPECT_EQ(manager.findByVeid(103, &eid), -1);
}

TEST_F(EnvManagerTest, SettingsObjectIsMadeEvenWhenItsFileIsBad) {
    QXA::QXAEnvMLocal manager;
    std::shared_ptr<ContainerPlatform::NodeSettings> settings;
    ASSERT_EQ(manager.getVtSettings(&settings), 0);
    ASSERT_NE(settings, nullptr);
    // With no settings file the call succeeds, and a key that is not set reads as an empty string.
    EXPECT_EQ(settings->global("dumpdir"), "");
    WriteText(ContainerPlatform::NodeSettingsPath(), "DUMPDIR=\"/d\"\nBROKEN\n");
    settings.reset();
    // The pointer was reset just before, so a non-null one afterwards must come from this failing
    // call.
    EXPECT_EQ(manager.getVtSettings(&settings), -1);
    EXPECT_NE(settings, nullptr);
}

TEST_F(EnvManagerTest, NewNumbersPassTheRegistryAndTheLastOneHandedOut) {
    QXA::QXAEnvMLocal manager;
    unsigned veid = 0;
    ASSERT_EQ(manager.allocateVeidFromMaster(&veid), 0);
    EXPECT_EQ(veid, QXA::QXAEnvMLocal::kFirstVeid);
    // From here on the expected number is one above the larger of the highest registered number
    // and the one in current_veid. With 150 registered that gives 151; with 200 in the file it
    // gives 201, although the registry still ends at 150.
    Register(150, "e150");
    ASSERT_EQ(manager.allocateVeidFromMaster(&veid), 0);
    EXPECT_EQ(veid, 151u);
    const std::string current = QXA::QXAEnvMLocal::BaseFolder() + "/current_veid";
    WriteText(current, "200\n");
    ASSERT_EQ(manager.allocateVeidFromMaster(&veid), 0);
    EXPECT_EQ(veid, 201u);
    WriteText(current, "not a number");
    ASSERT_EQ(manager.allocateVeidFromMaster(&veid), 0);
    EXPECT_EQ(veid, 151u);  // a damaged file falls back on the registry...
    Register(151, "e151");  // ...which a restore fills as it goes
    ASSERT_EQ(manager.allocateVeidFromMaster(&veid), 0);
    EXPECT_EQ(veid, 152u);
    // Nothing lies above the highest permitted number, so the call fails and does not go back to
    // fill a gap.
    WriteText(current, std::to_string(ContainerPlatform::kMaxVeid));
    EXPECT_EQ(manager.allocateVeidFromMaster(&veid), -1);
}

TEST_F(EnvManagerTest, NumbersStayUniqueAcrossThreadsAndProcesses) {
    constexpr int kEach = 20;
    int numbers[2];
    ASSERT_EQ(::pipe(numbers), 0);
    // The fork comes before the threads start. A child forked among running threads could inherit
    // a lock whose owner does not exist in it.
    const pid_t child = ::fork();
    if (child == 0) {
        QXA::QXAEnvMLocal manager;
        for (int i = 0; i < kEach; ++i) {
            unsigned veid = 0;
            if (manager.allocateVeidFromMaster(&veid) != 0 || ::write(numbers[1], &veid, sizeof(veid)) < 0) {
                ::_exit(1);
            }
        }
        ::_exit(0);
    }
    std::vector<unsigned> mine[2];
    std::vector<std::thread> threads;
    for (auto& list : mine) {
        threads.emplace_back([&list] {
            QXA::QXAEnvMLocal manager;
            for (int i = 0; i < kEach; ++i) {
                unsigned veid = 0;
                if (manager.allocateVeidFromMaster(&veid) == 0) {
                    list.push_back(veid);
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    int status = -1;
    // The child can finish before anyone reads, because its 20 small numbers fit into the pipe's
    // buffer.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(status, 0);
    ::close(numbers[1]);
    std::set<unsigned> all(mine[0].begin(), mine[0].end());
    all.insert(mine[1].begin(), mine[1].end());
    unsigned veid = 0;
    int from_child = 0;
    // The read returns 0 and ends the loop only because both write ends are closed by now, the
    // child's through its exit and this process's just above.
    while (::read(numbers[0], &veid, sizeof(veid)) == sizeof(veid)) {
        all.insert(veid);
        ++from_child;
    }
    ::close(numbers[0]);
    EXPECT_EQ(from_child, kEach);
    EXPECT_EQ(mine[0].size() + mine[1].size(), 2u * kEach);
    ASSERT_EQ(all.size(), 3u * kEach);  // no number twice
    EXPECT_EQ(*all.begin(), QXA::QXAEnvMLocal::kFirstVeid);
    // Sixty different numbers from kFirstVeid to kFirstVeid + 59 leave no room for a gap, so none
    // was skipped either.
    EXPECT_EQ(*all.rbegin(), QXA::QXAEnvMLocal::kFirstVeid + 3 * kEach - 1);
}

}  // namespace
