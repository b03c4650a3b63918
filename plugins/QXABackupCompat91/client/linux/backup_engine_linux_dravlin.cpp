/*
 * Passes each step of a request to the one sender or receiver the adapter owns and hands its
 * result code back unchanged. The backup side keeps one thing between calls: the path setSource
 * stores and prepare later passes on, so setSource has to come first. Channels and contexts are
 * moved along, and the adapter holds no copy of them.
 */
#include "plugins/QXABackupCompat91/client/linux/backup_engine_linux_dravlin.h"

#include <utility>

#include "plugins/QXABackupCompat91/errors/bridge_log.h"
#include "plugins/QXABackupCompat91/errors/call_trace.h"

namespace QXA::Jqr91 {

QXABackupEngineLinuxDravlin::~QXABackupEngineLinuxDravlin() {
    QXA_TRACE_CALL("~QXABackupEngineLinuxDravlin");
}

int QXABackupEngineLinuxDravlin::init() {
    QXA_TRACE_CALL("init");
    return sender_.init();
}

int QXABackupEngineLinuxDravlin::setSource(const QXL::QXLBackupFileList& includes,
                                           const QXL::QXLBackupFileList& excludes) {
    QXA_TRACE_CALL("setSource");
    // Includes of /a and /b store /a. A later call with no includes keeps /a here, although the
    // sender is still given the empty list.
    if (!includes.empty())
        snapshotPath_ = includes.front();
    return sender_.setSource(includes, excludes);
}

void QXABackupEngineLinuxDravlin::setCompression(int level) {
    QXA_TRACE_CALL("setCompression");
    sender_.setCompression(level);
}

void QXABackupEngineLinuxDravlin::setIncremental(int type) {
    QXA_TRACE_CALL("setIncremental");
    sender_.setIncremental(type);
}

void QXABackupEngineLinuxDravlin::setSnapshotContainer(unsigned veid) {
    QXA_TRACE_CALL("setSnapshotContainer");
    sender_.setSnapshotContainer(veid);
}

int QXABackupEngineLinuxDravlin::prepare(QXL::QXLChannelEndSP channel, bool allowSnapshot) {
    QXA_TRACE_CALL("prepare");
    // The sender gets the archive name and channel before its own prepare runs. The channel is
    // moved from here on and must not be used again in this method.
    sender_.setTarget(qvaFileName, std::move(channel));
    // The list has one element even when no include was ever set; it then holds an empty path.
    return sender_.prepare(QXL::QXLBackupFileList{snapshotPath_}, allowSnapshot);
}

int QXABackupEngineLinuxDravlin::backup(QXL::QXLRequestContextSP context, const char* message) {
    QXA_TRACE_CALL("backup");
    return sender_.backup(std::move(context), message);
}

QXARestoreEngineLinuxDravlin::~QXARestoreEngineLinuxDravlin() {
    QXA_TRACE_CALL("~QXARestoreEngineLinuxDravlin");
}

int QXARestoreEngineLinuxDravlin::init() {
    QXA_TRACE_CALL("init");
    return receiver_.init();
}

void QXARestoreEngineLinuxDravlin::setDestination(const std::string& path) {
    QXA_TRACE_CALL("setDestination");
    receiver_.setDestination(path);
}

void QXARestoreEngineLinuxDravlin::setCompression(int) {
    QXA_TRACE_CALL("setCompression");
}

int QXARestoreEngineLinuxDravlin::prepare(QXL::QXLChannelEndSP channel) {
    QXA_TRACE_CALL("prepare");
    // Naming the archive and its channel is all the preparation a restore gets, so this has to run
    // before restore.
    return receiver_.setSource(qvaFileName, std::move(channel));
}

int QXARestoreEngineLinuxDravlin::restore(QXL::QXLRequestContextSP context, const char* message) {
    QXA_TRACE_CALL("restore");
    return receiver_.restore(std::move(context), message);
}

}  // namespace QXA::Jqr91
