// The backup options of a backup request as the backup node reads them, and
// the parameter record of "backup_deserializer".
#pragma once

#include <memory>
#include <string>

#include "platform/agent/records/properties.h"
#include "platform/agent/records/value_records.h"

namespace QXL {

// The options' block of integer properties.
struct QXLBackupOptionsStuff {
    // 0 asks for a full backup; any other value for an incremental one of
    // that type.
    int incrementalType = 0;
    // Days; 0: the age of a chain is not tested.
    int maxChainAge = 0;
    // Below 1: the length of a chain is not tested.
    int maxChainBackups = 0;
    // Full backups to keep; negative: none is removed for the count.
    int keepFullBackups = -1;
};

struct QXLBackupOptions {
    QXLBackupOptionsStuff stuff;
    // Bit 0: failures of the obsolete search and the clean-up are not the
    // command's failure.
    int flags = 0;
    bool replaceOldest = false;
    std::string renewId;
    QXLOptionalProperty<QXLDSLocation> customStorage;

    struct Writer : QXLWriterBase {
        int write(QXLTreeIterator& cursor, const QXLBackupOptions& value) const;
    };
    // Every field is optional and keeps its default when absent; -1 when one
    // is present with the wrong type.
    struct Reader {
        explicit Reader(QXLReaderFlags flag_ = kReaderRequired) : flag(flag_) {}
        int read(QXLTreeIterator& cursor, QXLBackupOptions& value) const;
        QXLReaderFlags flag;
    };
};

class QXLBackupDeserializerParams : public QXLHaulSerializerBaseParams {
  public:
    QXLEID envEid;
    std::shared_ptr<QXLBackupOptions> options;
    QXLBackupMConfig config;
    QXLBackup backup;

    const QXLDSLocation* getCustomStorage() const {
        return options && options->customStorage.isSpecified() ? &options->customStorage.get() : nullptr;
    }

    // The environment's EID (required) and the options (a node of their own;
    // absent: no options, so the defaults).
    struct Writer : QXLWriterBase {
        int write(QXLTreeIterator& cursor, const QXLBackupDeserializerParams& value) const;
    };
    struct Reader {
        explicit Reader(QXLReaderFlags flag_ = kReaderRequired) : flag(flag_) {}
        int read(QXLTreeIterator& cursor, QXLBackupDeserializerParams& value) const;
        QXLReaderFlags flag;
    };
};

}  // namespace QXL
