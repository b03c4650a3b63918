// The node backup's commands around checkParameters: init and finish, the
// hand-over of the node data block and the metadata, the back-end answer,
// the two operations this back-end refuses, and the quota dump.
#include <string>

#include "platform/agent/binding/message_binding.h"
#include "platform/agent/error_tables.h"
#include "platform/container/runner/exec.h"
#include "plugins/QXABackupCompat91/client/linux/backup_serializer_prototype.h"
#include "plugins/QXABackupCompat91/errors/bridge_log.h"
#include "plugins/QXABackupCompat91/errors/call_trace.h"

namespace QXA::Jqr91 {

namespace {

// The platform's programs get a generous time: a quota dump of a large
// container takes a while.
constexpr int kProgramTimeout = 80000;
// An exit code of "qxquota stat": the container's quota is not running.
constexpr int kQuotaUnavailable = 11;
// What this back-end answers for service files.
constexpr int kServiceFilesNotHandled = 424;

int ExitCode(int status) {
    return (status & 0xff00) >> 8;
}

}  // namespace

int QXABackupSerializerLocalLinuxPrototype::init(std::shared_ptr<QXL::QXLConnectionInfo> connection,
                                                 std::shared_ptr<QXL::QXLHaulSerializerBaseParams> params) {
    QXA_LOGGER("init").put(4, "Calling");
    beginCommand("init");
    m_snapshotPaths = QXL::QXLOptionalProperty<QXL::QXLStringList>();
    const int result =
        QXL::QXLHaulSerializerBaseLocalPrototype::init(std::move(connection), std::move(params));
    return endCommand(result);
}

int QXABackupSerializerLocalLinuxPrototype::getQXBackupData(QXL::QXLAnyData& data) {
    QXA_TRACE_CALL("virtual int QXA::Jqr91::QXABackupSerializerLocalLinuxPrototype::getQXBackupData(QXL::QXLAnyData&)");
    beginCommand("getQXBackupData");
    QXA_LOGGER("getQXBackupData").put(4, "[%s].", "getQXBackupData");
    reportProgress("Sending private backup data");
    data = m_data;
    return endCommandWithAnswer(0, [&data](QXL::QXLMessageTree& answer) {
        QXL::QXLTreeIterator cursor = answer.getIterator();
        return QXL::QXLAnyData::Writer().write(cursor, data);
    });
}

int QXABackupSerializerLocalLinuxPrototype::getMetadata(QXL::QXLInfo& info, QXL::QXLAnyData& data) {
    QXA_TRACE_CALL("virtual int QXA::Jqr91::QXABackupSerializerLocalLinuxPrototype::getMetadata(QXL::QXLInfo&, QXL::QXLAnyData&)");
    beginCommand("getMetadata");
    QXA_LOGGER("getMetadata").put(4, "[%s].", "getMetadata");
    info = m_info;
    data = m_metadata;
    return endCommandWithAnswer(0, [&info, &data](QXL::QXLMessageTree& answer) {
        // The agent's metadata writer: the information, then the block; it
        // answers success whatever the puts say.
        QXL::QXLTreeIterator cursor = answer.getIterator();
        if (QXL::putObj(cursor, info, blocktags::kInfo) != 0 ||
            QXL::QXLAnyData::Writer().write(cursor, data) != 0)
            QXA_LOGGER("getMetadata").put(2, "[%s] The metadata answer is incomplete", "getMetadata");
        return 0;
    });
}

int QXABackupSerializerLocalLinuxPrototype::getBackend(int* backend) {
    QXA_TRACE_CALL("virtual int QXA::Jqr91::QXABackupSerializerLocalLinuxPrototype::getBackend(int*)");
    beginCommand("getBackend");
    determineBackupEngine();
    if (backend != nullptr)
        *backend = m_backend;
    const int value = m_backend;
    return endCommandWithAnswer(0, [value](QXL::QXLMessageTree& answer) {
        return answer.getIterator().putValue(value, blocktags::kDataBlock);
    });
}

int QXABackupSerializerLocalLinuxPrototype::backupServiceFiles(QXL::QXLChannelEndSP) {
    beginCommand("backupServiceFiles");
    return endCommand(kServiceFilesNotHandled);
}

int QXABackupSerializerLocalLinuxPrototype::compareAgainstBase(const QXL::QXLAnyData&) {
    return QXL::kErrorUnsupportedCommand;
}

int QXABackupSerializerLocalLinuxPrototype::finish() {
    QXA_TRACE_CALL("virtual int QXA::Jqr91::QXABackupSerializerLocalLinuxPrototype::finish()");
    beginCommand("finish");
    m_envLock.reset();
    return endCommand(0);
}

int QXABackupSerializerLocalLinuxPrototype::dumpQuota(unsigned veid) {
    const auto log = QXA_LOGGER("int QXA::Jqr91::QXABackupSerializerLocalLinuxPrototype::dumpQuota(unsigned)");
    log.put(4, "Calling");
    const std::string number = std::to_string(veid);
    QXL::HWExec runner;
    QXL::ExecutionArgs stat;
    stat.push_back("/usr/sbin/qxquota", false);
    stat.push_back("stat", false);
    stat.push_back(number.c_str(), true);
    const int statStatus = runner.execWithError(stat, 0, kProgramTimeout);
    if (statStatus != 0) {
        const std::string error = runner.getOutput(QXL::GenExec::kStderr);
        if (ExitCode(statStatus) == kQuotaUnavailable) {
            log.put(3, "the quota is unavailable. skip dumping it: %s", error.c_str());
            return 0;
        }
        log.put(3, "qxquota stat failed (%d): %s", statStatus, error.c_str());
    }
    QXL::ExecutionArgs dump;
    dump.push_back("/usr/sbin/qxdqdump", false);
    dump.push_back(number.c_str(), true);
    dump.push_back("-UTG", false);
    const int dumpStatus = runner.execWithOutputError(dump, 0, kProgramTimeout);
    if (dumpStatus != 0) {
        log.put(3, "qxdqdump failed (%d): %s", dumpStatus,
                runner.getOutput(QXL::GenExec::kStderr).c_str());
        return -1;
    }
    const std::string quota = runner.getOutput(QXL::GenExec::kStdout);
    if (quota.size() >= QXL::GenExec::kMaxCaptureBytes) {
        // The runner keeps no more than this: the dump may have been cut, and
        // a cut dump loaded back would lose limits without a word.
        log.put(3, "qxdqdump failed (%d): %s", dumpStatus, "its output is too large to keep whole");
        return -1;
    }
    QXL::QXLTreeIterator data = m_data.getIterator();
    return data.putValueBase64(quota, blocktags::kQuota) == 0 ? 0 : -1;
}

}  // namespace QXA::Jqr91
