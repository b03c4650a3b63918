#include "plugins/QXABackupCompat91/client/linux/backup_engine_linux_dravlin.h"

#include <utility>

#include "plugins/QXABackupCompat91/errors/bridge_log.h"

#define QXA_ADAPTER_TRACE(name)                          \
    do {                                                 \
        static constexpr char kName[] = name;            \
        QXA_LOGGER(kName).put(4, "Calling [%s]", kName); \
    } while (false)

namespace QXA::Jqr91 {

QXABackupEngineLinuxDravlin::~QXABackupEngineLinuxDravlin() {
    QXA_ADAPTER_TRACE("~QXABackupEngineLinuxDravlin");
}

int QXABackupEngineLinuxDravlin::init() {
    QXA_ADAPTER_TRACE("init");
    return sender_.init();
}

int QXABackupEngineLinuxDravlin::setSource(const QXL::QXLBackupFileList& includes,
                                           const QXL::QXLBackupFileList& excludes) {
    QXA_ADAPTER_TRACE("setSource");
    if (!includes.empty())
        snapshotPath_ = includes.front();
    return sender_.setSource(includes, excludes);
}

void QXABackupEngineLinuxDravlin::setCompression(int level) {
    QXA_ADAPTER_TRACE("setCompression");
    sender_.setCompression(level);
}

void QXABackupEngineLinuxDravlin::setIncremental(int type) {
    QXA_ADAPTER_TRACE("setIncremental");
    sender_.setIncremental(type);
}

int QXABackupEngineLinuxDravlin::prepare(QXL::QXLChannelEndSP channel, bool allowSnapshot) {
    QXA_ADAPTER_TRACE("prepare");
    sender_.setTarget(qvaFileName, std::move(channel));
    return sender_.prepare(QXL::QXLBackupFileList{snapshotPath_}, allowSnapshot);
}

int QXABackupEngineLinuxDravlin::backup(QXL::QXLRequestContextSP context, const char* message) {
    QXA_ADAPTER_TRACE("backup");
    return sender_.backup(std::move(context), message);
}

QXARestoreEngineLinuxDravlin::~QXARestoreEngineLinuxDravlin() {
    QXA_ADAPTER_TRACE("~QXARestoreEngineLinuxDravlin");
}

int QXARestoreEngineLinuxDravlin::init() {
    QXA_ADAPTER_TRACE("init");
    return receiver_.init();
}

void QXARestoreEngineLinuxDravlin::setDestination(const std::string& path) {
    QXA_ADAPTER_TRACE("setDestination");
    receiver_.setDestination(path);
}

void QXARestoreEngineLinuxDravlin::setCompression(int) {
    QXA_ADAPTER_TRACE("setCompression");
}

int QXARestoreEngineLinuxDravlin::prepare(QXL::QXLChannelEndSP channel) {
    QXA_ADAPTER_TRACE("prepare");
    return receiver_.setSource(qvaFileName, std::move(channel));
}

int QXARestoreEngineLinuxDravlin::restore(QXL::QXLRequestContextSP context, const char* message) {
    QXA_ADAPTER_TRACE("restore");
    return receiver_.restore(std::move(context), message);
}

}  // namespace QXA::Jqr91
