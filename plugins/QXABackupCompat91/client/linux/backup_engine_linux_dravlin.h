// The operators' backup and restore adapters over the built-in engine: each
// forwards to a file backup sender or a file restore receiver and fixes what
// the operators leave open, the archive's name ("private.qva") and the one
// path whose volume's snapshot is watched (the first include of the last
// setSource that had includes).
#pragma once

#include <string>

#include "plugins/QXABackupCompat91/client/linux/backup_engine_linux.h"
#include "plugins/QXABackupCompat91/file_backup/file_backup_sender.h"
#include "plugins/QXABackupCompat91/file_backup/file_restore_receiver.h"

namespace QXA::Jqr91 {

class QXABackupEngineLinuxDravlin : public QXABackupEngineLinux {
  public:
    QXABackupEngineLinuxDravlin() = default;
    ~QXABackupEngineLinuxDravlin() override;
    int init() override;
    int setSource(const QXL::QXLBackupFileList& includes,
                  const QXL::QXLBackupFileList& excludes) override;
    void setCompression(int level) override;
    void setIncremental(int type) override;
    void setSnapshotContainer(unsigned veid) override;
    int prepare(QXL::QXLChannelEndSP channel, bool allowSnapshot) override;
    int backup(QXL::QXLRequestContextSP context, const char* message) override;

    // The sender (tests look at what reached its operation).
    const QXAFileBackupSender& sender() const { return sender_; }
    // The path whose volume's snapshot prepare watches ("" before any includes).
    const std::string& snapshotPath() const { return snapshotPath_; }

  private:
    QXAFileBackupSender sender_;
    std::string snapshotPath_;
};

class QXARestoreEngineLinuxDravlin : public QXARestoreEngineLinux {
  public:
    QXARestoreEngineLinuxDravlin() = default;
    ~QXARestoreEngineLinuxDravlin() override;
    int init() override;
    void setDestination(const std::string& path) override;
    // The value is not used: a restore reads what the archive holds.
    void setCompression(int level) override;
    // 0; a missing archive shows only in restore.
    int prepare(QXL::QXLChannelEndSP channel) override;
    int restore(QXL::QXLRequestContextSP context, const char* message) override;

  private:
    QXAFileRestoreReceiver receiver_;
};

}  // namespace QXA::Jqr91
