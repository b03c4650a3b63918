// The snapshot library's stand-in: the order of its steps, the container's
// state it checks, the freeze that lasts until the context is dropped, the
// failure switches a test sets per step, container and path, and the call log.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/container/platform_root.h"
#include "platform/container/registry/registry.h"
#include "platform/container/snapshot/qxsnap.h"
#include "tests/support/temp_dir.h"

namespace {

using ContainerPlatform::SnapStep;

// Drives the snapshot steps in their required order (new context, bind, live scan, subtree scans,
// finish, drop) and checks what each returns when the order, the container's state or a failure
// switch is against it. SetUp registers three containers below a scratch root, and the tests then
// watch two effects: IsFrozen, which holds from a successful finish to the drop, and the call log
// read back by Log. Freeze runs the steps from bind to finish and leaves the drop to its caller.
// The failure switches and the platform root outlast a test, so TearDown resets both.
class QxSnapTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(ContainerPlatform::SetPlatformRoot(root_.Path()), 0);
        ASSERT_EQ(::mkdir((root_ / "var").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((root_ / "var/log").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((root_ / "ctroot").c_str(), 0755), 0);
        // Status 6 is running and 3 is down, so 101 and 102 can be bound by bind_ve while 103 is
        // there to be refused.
        for (const auto& [veid, status] : {std::pair{101u, "6"}, {102u, "6"}, {103u, "3"}}) {
            std::string error;
            ASSERT_EQ(ContainerPlatform::WriteContainer(
                          veid, {{"STATUS", status}, {"VE_PRIVATE", "/p"}, {"VE_ROOT", "/r"}}, &error),
                      0);
        }
    }
    void TearDown() override {
        // An empty list clears the switches; without it a failure set by one test would hit the
        // steps of the next.
        ContainerPlatform::SetSnapshotFailures({});
        ASSERT_EQ(ContainerPlatform::SetPlatformRoot("/"), 0);
    }

    // Reads the log afresh from the scratch root, one entry per line; if no log was written the
    // stream fails to open and the result is empty.
    std::vector<std::string> Log() {
        std::vector<std::string> lines;
        std::ifstream log(root_ / "var/log/qx-fake.log");
        for (std::string line; std::getline(log, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    // Freezes veid through bind_ve and the paths; returns the first failing
    // step's code (the context is left to the caller).
    static int Freeze(qxsnap_context* context, int veid, const std::vector<const char*>& paths) {
        // A step's code is returned unchanged, so a test can tell which step failed by the number
        // it switched on. Later steps are not run after a failure.
        if (int code = qxsnap_bind_ve(veid, context)) {
            return code;
        }
        if (int code = qxsnap_scan_live(context)) {
            return code;
        }
        for (const char* path : paths) {
            if (int code = qxsnap_scan_subtree(context, path)) {
                return code;
            }
        }
        return qxsnap_scan_finish(context);
    }

    test::TempDir root_{"qx_snap"};
};

TEST_F(QxSnapTest, FrozenFromFinishToDropAndLogged) {
    qxsnap_context* context = qxsnap_new_context();
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(Freeze(context, 101, {"/p/a b", "/p/x"}), 0);
    EXPECT_TRUE(ContainerPlatform::IsFrozen(101));
    EXPECT_FALSE(ContainerPlatform::IsFrozen(102));
    EXPECT_EQ(qxsnap_drop_context(context), 0);
    EXPECT_FALSE(ContainerPlatform::IsFrozen(101));
    // The whole log is compared, so an extra, missing or reordered call fails. The space in "/p/a
    // b" is logged as \x20, which keeps a path from looking like two words.
    EXPECT_EQ(Log(), (std::vector<std::string>{"qxsnap_new_context", "qxsnap_bind_ve 101", "qxsnap_scan_live",
                                               "qxsnap_scan_subtree /p/a\\x20b", "qxsnap_scan_subtree /p/x",
                                               "qxsnap_scan_finish", "qxsnap_drop_context"}));
}

TEST_F(QxSnapTest, StateAndOrderAreChecked) {
    qxsnap_context* context = qxsnap_new_context();
    // One context goes through all the refusals below; a refused call must leave it usable, or the
    // later successful bind and scan would fail.
    EXPECT_EQ(qxsnap_scan_live(context), QXSNAP_ERR_ORDER);      // not bound
    EXPECT_EQ(qxsnap_bind_ve(103, context), QXSNAP_ERR_NOT_RUNNING);  // down
    EXPECT_EQ(qxsnap_bind_ve(999, context), QXSNAP_ERR_NOT_RUNNING);  // unknown
    EXPECT_EQ(qxsnap_bind_qxfs(103, (root_ / "missing").c_str(), context), QXSNAP_ERR_NO_ROOT);
    // Binding by a root directory accepts 103 although its record says it is down, which is what
    // bind_ve refused above. Only the directory has to exist.
    ASSERT_EQ(qxsnap_bind_qxfs(103, (root_ / "ctroot").c_str(), context), 0);
    EXPECT_EQ(qxsnap_bind_ve(101, context), QXSNAP_ERR_ORDER);   // bound already
    EXPECT_EQ(qxsnap_scan_subtree(context, "/p"), QXSNAP_ERR_ORDER);  // before the live scan
    EXPECT_EQ(qxsnap_scan_finish(context), QXSNAP_ERR_ORDER);
    ASSERT_EQ(qxsnap_scan_live(context), 0);
    EXPECT_EQ(qxsnap_scan_subtree(context, ""), QXSNAP_ERR_PATH);
    EXPECT_EQ(qxsnap_scan_subtree(context, nullptr), QXSNAP_ERR_PATH);
    EXPECT_FALSE(ContainerPlatform::IsFrozen(103));  // not finished: nothing frozen
    // Dropping a context that was scanned but not finished still succeeds, even after the two path
    // errors.
    EXPECT_EQ(qxsnap_drop_context(context), 0);
    EXPECT_EQ(qxsnap_drop_context(nullptr), QXSNAP_ERR_ORDER);
    EXPECT_EQ(qxsnap_bind_ve(101, nullptr), QXSNAP_ERR_ORDER);
}

TEST_F(QxSnapTest, FailureSwitchesByStepContainerAndPath) {
    // A switch with a container and a path hits only where both match: 101 stops at /p/2 with code
    // 5, while 102 passes the same path and fails at the finish with 9.
    ContainerPlatform::SetSnapshotFailures({{.step = SnapStep::kScanSubtree, .code = 5, .veid = 101, .path = "/p/2"},
                                            {.step = SnapStep::kScanFinish, .code = 9, .veid = 102}});
    qxsnap_context* first = qxsnap_new_context();
    // Freeze returns at /p/2, so /p/3 is not scanned for 101 and the finish that would freeze it
    // is not reached.
    EXPECT_EQ(Freeze(first, 101, {"/p/1", "/p/2", "/p/3"}), 5);
    EXPECT_FALSE(ContainerPlatform::IsFrozen(101));
    qxsnap_context* second = qxsnap_new_context();
    EXPECT_EQ(Freeze(second, 102, {"/p/1", "/p/2", "/p/3"}), 9);  // its path 2 passes
    // A failed Freeze leaves its context alive, so both must be dropped here.
    qxsnap_drop_context(first);
    qxsnap_drop_context(second);
    const auto log = Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "qxsnap_scan_subtree /p/3"), 1);  // only 102's

    // Switches without a container apply whatever the container; creating a context has none to
    // match yet.
    ContainerPlatform::SetSnapshotFailures({{.step = SnapStep::kNewContext, .code = 1},
                                            {.step = SnapStep::kBindVe, .code = 4},
                                            {.step = SnapStep::kScanLive, .code = 6, .veid = 102}});
    EXPECT_EQ(qxsnap_new_context(), nullptr);
    // Each call replaces the whole list. The new-context switch is gone, so the next context is
    // created, and code 4 now concerns 101 only.
    ContainerPlatform::SetSnapshotFailures({{.step = SnapStep::kBindVe, .code = 4, .veid = 101},
                                            {.step = SnapStep::kScanLive, .code = 6, .veid = 102}});
    qxsnap_context* third = qxsnap_new_context();
    EXPECT_EQ(qxsnap_bind_ve(101, third), 4);
    // The switched failure for 101 left the context unbound, so the same context can still bind
    // 102 and go on to the live scan.
    EXPECT_EQ(qxsnap_bind_ve(102, third), 0);
    EXPECT_EQ(qxsnap_scan_live(third), 6);
    qxsnap_drop_context(third);
}

// Two threads freeze and drop different containers, 20 rounds each, to show that one context's
// drop does not thaw or block the other's container.
TEST_F(QxSnapTest, ContainersFreezeAtOnceOnTheirOwnContexts) {
    std::vector<std::thread> threads;
    // Each thread writes only its own element, so no lock is needed; the values are read after the
    // joins. The initial -1 cannot be taken for success.
    int results[2] = {-1, -1};
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([i, &results] {
            for (int round = 0; round < 20; ++round) {
                qxsnap_context* context = qxsnap_new_context();
                const int code = Freeze(context, 101 + i, {"/p"});
                // The state must be read before the drop, since the drop ends the freeze.
                const bool frozen = ContainerPlatform::IsFrozen(101 + i);
                qxsnap_drop_context(context);
                if (code != 0 || !frozen) {
                    // -2 stands for steps that all succeeded without the container being frozen,
                    // which a plain step code could not show.
                    results[i] = code != 0 ? code : -2;
                    return;
                }
            }
            results[i] = 0;
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], 0);
    EXPECT_FALSE(ContainerPlatform::IsFrozen(101));
    EXPECT_FALSE(ContainerPlatform::IsFrozen(102));
}

}  // namespace
