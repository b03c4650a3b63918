// The operator "qxlin_selective_restore_deserializer" in this process: its
// command table, its parameter record, and what its two handlers answer by
// themselves (a missing data block, a request without a data channel)
// without taking a lock, mounting or opening anything, over the platform
// stand-in.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/agent/error_tables.h"
#include "platform/agent/last_error.h"
#include "platform/agent/binding/message_binding.h"
#include "platform/agent/records/selective_restore_params.h"
#include "platform/agent/records/value_records.h"
#include "platform/agent/request_local.h"
#include "platform/container/locks/env_lock.h"
#include "platform/container/registry/registry.h"
#include "plugins/QXABackupCompat91/operators/selective_restore_deserializer_operator.h"
#include "tests/support/fake_platform_root.h"

namespace {

namespace fs = std::filesystem;
using QXA::Jqr91::QXASelectiveRestoreDeserializerOperator;

struct SelectiveCall {
    QXL::QXLRequestLocal request{std::make_shared<QXL::QXLRequestContextPrototype>()};
};

std::unique_ptr<SelectiveCall> SendSelective(QXASelectiveRestoreDeserializerOperator& op, const std::string& command,
                                             const QXL::QXLMessageTree& params, const QXL::QXLAnyData* block) {
    auto call = std::make_unique<SelectiveCall>();
    call->request.params() = params;
    if (block != nullptr) {
        QXL::QXLTreeIterator cursor = call->request.message().getIterator();
        EXPECT_EQ(QXL::QXLAnyData::Writer().write(cursor, *block), 0);
    }
    call->request.beginCommand(command);
    op.call(command, call->request);
    return call;
}

TEST(SelectiveRestoreOperatorTest, TwoCommandsAndTheEmptyEntry) {
    QXL::intrusive_ptr<QXL::QXLOperatorPrototype> op =
        QXL::findOperatorFactory("qxlin_selective_restore_deserializer")->newOperator();
    EXPECT_EQ(op->commands(), (std::vector<std::string>{"initRestore", "restorePrivate"}));
    for (const char* command : {"", "finish", "finalizeRestore"}) {
        SCOPED_TRACE(command);
        QXL::QXLRequestLocal request(nullptr);
        op->call(command, request);
        EXPECT_EQ(request.result().code, QXL::kErrorUnsupportedCommand);
    }
}

TEST(SelectiveRestoreOperatorTest, TheParameterRecordRoundTripsAndOtherRecordsAreRefused) {
    QXASelectiveRestoreDeserializerOperator op;
    auto sent = std::make_shared<QXL::QXLSelectiveRestoreDeserializerParams>();
    sent->backupId = "0b6f1c8e-0000-4000-8000-000000000101/2026-12-17T10:00:00";
    ASSERT_TRUE(sent->targetEid.fromString("0b6f1c8e-0000-4000-8000-000000000102"));
    sent->options = std::make_shared<QXL::QXLSelectiveRestoreOptions>();
    sent->paths = {"/etc/hosts", "a b/../c", "/"};
    QXL::QXLMessageTree message;
    QXL::QXLTreeIterator out = message.getIterator();
    ASSERT_EQ(op.serializeParams(sent, out), 0);
    auto received = op.newParams();
    QXL::QXLTreeIterator in = message.getIterator();
    ASSERT_EQ(op.deserializeParams(in, received), 0);
    auto* typed = dynamic_cast<QXL::QXLSelectiveRestoreDeserializerParams*>(received.get());
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->backupId, sent->backupId);
    EXPECT_EQ(typed->targetEid.toString(), sent->targetEid.toString());
    EXPECT_NE(typed->options, nullptr);
    EXPECT_EQ(typed->paths, sent->paths);

    auto other = std::make_shared<QXL::QXLRestoreSerializerParams>();
    EXPECT_EQ(op.serializeParams(other, out), -1);
    EXPECT_EQ(op.deserializeParams(in, other), -1);

    // A path list beyond its bounds reads as no record at all (0, nothing
    // taken): initRestore then refuses it.
    sent->paths.assign(QXL::kMaxSelectivePaths + 1, "/x");
    QXL::QXLMessageTree long_list;
    QXL::QXLTreeIterator long_out = long_list.getIterator();
    ASSERT_EQ(op.serializeParams(sent, long_out), 0);
    auto bounded = op.newParams();
    QXL::QXLTreeIterator long_in = long_list.getIterator();
    EXPECT_EQ(op.deserializeParams(long_in, bounded), 0);
    EXPECT_TRUE(dynamic_cast<QXL::QXLSelectiveRestoreDeserializerParams&>(*bounded).paths.empty());
}

class SelectiveRestoreRequestTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(platform_ / "template");
        std::ofstream(ContainerPlatform::NodeSettingsPath(), std::ios::trunc)
            << "TEMPLATE=\"" << platform_.Path() << "/template\"\n";
        private101_ = platform_.AddContainer(101, 3, 4);
        QXL::QXLSelectiveRestoreDeserializerParams params;
        params.backupId = "0b6f1c8e-0000-4000-8000-000000000101/2026-12-17T10:00:00";
        params.paths = {"/etc/hosts"};
        QXL::QXLTreeIterator cursor = params_.getIterator();
        ASSERT_EQ(QXL::putObj(cursor, params, 0), 0);
    }

    QXL::QXLAnyData Block() const {
        QXL::QXLAnyData block(1307);
        QXL::QXLTreeIterator cursor = block.getIterator();
        cursor.putValue(101LL, 1002);
        cursor.putValue(4, 1223);
        cursor.putValue(private101_, 1550);
        cursor.putValue(private101_ + "/fs/root", 1549);
        return block;
    }

    bool LockIsFree() const {
        QXA::QXAEnvLock probe(101, 16);
        return probe.lock() == 0;
    }

    test::FakePlatformRoot platform_{QX_PLATFORM_FAKE_PATH};
    std::string private101_;
    QXASelectiveRestoreDeserializerOperator op_;
    QXL::QXLMessageTree params_;
};

TEST_F(SelectiveRestoreRequestTest, WhatTheHandlersAnswerThemselvesTakesNothing) {
    // Without the data block: 400, no lock, no tool run, no bind mount.
    const auto missing = SendSelective(op_, "initRestore", params_, nullptr);
    EXPECT_EQ(missing->request.result().code, QXL::kErrorParamRequired);
    EXPECT_EQ(missing->request.result().text, "param required");
    EXPECT_TRUE(LockIsFree());
    EXPECT_TRUE(platform_.LogLines().empty());
    EXPECT_FALSE(fs::exists(platform_ / "root/101"));

    // Without a data channel: the prototype is not called, so the command
    // is not even begun on its side and nothing is opened.
    const auto unchannelled = SendSelective(op_, "restorePrivate", params_, nullptr);
    EXPECT_FALSE(unchannelled->request.ended());
    EXPECT_TRUE(platform_.LogLines().empty());

    // With the block the prototype runs with the request's record: here it
    // stops at the container's status, after taking the lock.
    platform_.SetFailures({"0\tqxctl --skiplock status 101\t"});
    const QXL::QXLAnyData block = Block();
    const auto init = SendSelective(op_, "initRestore", params_, &block);
    EXPECT_EQ(init->request.result().code, -1);
    EXPECT_STREQ(QXL::getErrorMessage(), "VPS doesn't exist");
    EXPECT_FALSE(LockIsFree());
    ASSERT_NE(op_.getSerializer(), nullptr);
    EXPECT_EQ(op_.getSerializer()->finish(), 0);
    EXPECT_TRUE(LockIsFree());
}

// The agent's end of the request finishes the prototype: the container the
// tool was asked to mount is unmounted and the lock is free.
TEST_F(SelectiveRestoreRequestTest, TheEndOfTheRequestFinishesWhatInitRestoreTook) {
    platform_.SetFailures({"1\tqxctl --skiplock mount 101\tno room"});
    const QXL::QXLAnyData block = Block();
    const auto init = SendSelective(op_, "initRestore", params_, &block);
    EXPECT_EQ(init->request.result().code, -1);
    EXPECT_STREQ(QXL::getErrorMessage(), "Unable to mount VE");
    EXPECT_FALSE(LockIsFree());
    QXL::QXLRequestLocal end(nullptr);
    op_.endRequest(end);
    EXPECT_EQ(end.command(), "finish");
    EXPECT_EQ(end.result().code, 0);
    EXPECT_TRUE(LockIsFree());
    const std::vector<std::string> log = platform_.LogLines();
    EXPECT_EQ(log.back(), "qxctl --skiplock umount 101");
    EXPECT_EQ(op_.getSerializer(), nullptr);
}

}  // namespace
