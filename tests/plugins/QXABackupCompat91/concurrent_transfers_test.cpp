// Several requests at once in one backup node: four transfers of different
// containers, all four live at the same moment, each exact. Each transfer
// owns its server, folders and open files; what they share (the transfer
// registry, the log, the last-error texts) is what ThreadSanitizer watches
// when scripts/tsan.sh runs this test.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "node_process.h"
#include "tests/support/temp_dir.h"

namespace {

using node_test::BackupNode;
using node_test::ReadFile;

TEST(ConcurrentTransfersTest, FourContainersAtOnce) {
    test::TempDir scratch("qva_concurrent");
    BackupNode node(scratch.Path());
    constexpr int kTransfers = 4;
    std::vector<std::string> data;
    std::vector<std::unique_ptr<node_test::Process>> shells;
    for (int i = 0; i < kTransfers; ++i) {
        const std::string name = "c" + std::to_string(i);
        data.push_back(node_test::Noise(1024 * 1024 + 1000 * i, 100 + i));
        node_test::WriteFile(scratch / (name + ".data"), data.back());
        shells.push_back(std::make_unique<node_test::Process>(
            std::vector<std::string>{NODE_CHANNEL_SHELL_PATH, node.Address(), "--container", name,
                                     "--backup", "b1"},
            scratch / (name + ".out"), scratch / (name + ".err")));
        shells.back()->Send("create private1.qva\n");
    }
    // All four transfers are running at the same moment.
    ASSERT_TRUE(node.WaitForLog("live 4")) << node.Log();
    for (int i = 0; i < kTransfers; ++i) {
        const std::string name = "c" + std::to_string(i);
        shells[i]->Send("write-file 0 " + scratch / (name + ".data") + "\n" +
                        "close 0\nrename private1.qva private.qva\nopen private.qva\n" +
                        "read-file 1 4000000 " + scratch / (name + ".back") + "\nfinish\n");
        shells[i]->CloseInput();
    }
    for (int i = 0; i < kTransfers; ++i) {
        const std::string name = "c" + std::to_string(i);
        SCOPED_TRACE(name);
        EXPECT_EQ(shells[i]->Wait(), 0);
        const std::string out = ReadFile(scratch / (name + ".out"));
        EXPECT_NE(out.find("finish -> 0 done"), std::string::npos) << out;
        EXPECT_EQ(out.find("error"), std::string::npos) << out;
        EXPECT_TRUE(ReadFile(scratch / (name + ".back")) == data[i]);
        EXPECT_TRUE(ReadFile(node.Root() + "/" + name + "/b1/private.qva") == data[i]);
    }
    ASSERT_TRUE(node.WaitForLog("live 0"));
    EXPECT_EQ(node.Stop(), 0);
}

}  // namespace
