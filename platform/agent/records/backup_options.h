// The agent's records of a container backup request: what the user asked to
// back up and how the backup node keeps it (the backup options, one record
// both nodes read), and the parameter records of the two sides: the
// container node's backup side names the container, the backup node's
// "backup_deserializer" names the environment; both carry the options.
//
// The include and exclude lists come from the user as typed: paths relative
// to the container's root, and (exclusions only) name masks. Nothing here
// checks them; the node backup resolves them beneath the container's root.
// Their message forms are the stand-in's (record_tags.h,
// docs/agent-messages.md); every list and text read from a message is
// bounded first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/agent/agent_types.h"
#include "platform/agent/binding/writer_base.h"
#include "platform/agent/records/guid.h"
#include "platform/agent/records/properties.h"
#include "platform/agent/records/value_records.h"

namespace QXL {

class QXLTreeIterator;

// Bounds of what a reader takes of a request's lists.
inline constexpr std::size_t kMaxBackupListItems = 4096;
inline constexpr std::size_t kMaxBackupPathBytes = 4096;

// Paths and name masks to leave out of a backup, in the user's order.
class QXLExcludeList : public QXLStringList {
  public:
    using QXLStringList::QXLStringList;

    // One item per entry, base64 text, under recordtags::kExcludeItem.
    struct Writer : QXLWriterBase {
        int write(QXLTreeIterator& cursor, const QXLExcludeList& value) const;
    };
    // Replaces the list; -1 (the list unchanged) for an item that is not a
    // text, longer than kMaxBackupPathBytes, or beyond kMaxBackupListItems.
    struct Reader {
        explicit Reader(QXLReaderFlags flag_ = kReaderRequired) : flag(flag_) {}
        int read(QXLTreeIterator& cursor, QXLExcludeList& value) const;
        QXLReaderFlags flag;
    };
};

// The settings record of the options: the compression level the archive is
// written with (0 none, 1 normal, 2 high, 3 maximum).
struct QXLBackupSettings {
    QXLProperty<std::int32_t> compressionLevel{1};
};

// The options' block of integer properties, read by the backup node.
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
    // The agent's own text; carried unchanged.
    std::string text;
    // Paths relative to the container's root; empty: the whole private area.
    QXLStringList includes;
    QXLExcludeList excludes;
    QXLBackupSettings settings;

    // The backup node's part: the chain and the clean-up.
    QXLBackupOptionsStuff stuff;
    // Bit 0: failures of the obsolete search and the clean-up are not the
    // command's failure.
    int flags = 0;
    bool replaceOldest = false;
    std::string renewId;
    // Must name a storage the backup node has configured.
    QXLOptionalProperty<QXLDSLocation> customStorage;

    struct Writer : QXLWriterBase {
        int write(QXLTreeIterator& cursor, const QXLBackupOptions& value) const;
    };
    // Every field is optional (a missing one keeps its default); a field of
    // the wrong type or beyond the bounds above is -1, the value unchanged.
    struct Reader {
        explicit Reader(QXLReaderFlags flag_ = kReaderRequired) : flag(flag_) {}
        int read(QXLTreeIterator& cursor, QXLBackupOptions& value) const;
        QXLReaderFlags flag;
    };
};

// Parameters of "qxlin_backup_serializer": the container and the options
// (none: the defaults).
class QXLBackupSerializerParams : public QXLHaulSerializerBaseParams {
  public:
    QXLEID eid;
    std::shared_ptr<QXLBackupOptions> options;

    // The EID at the current node's kParamsEnvEid, the options under
    // kParamsBackupOptions when there are any.
    struct Writer : QXLWriterBase {
        int write(QXLTreeIterator& cursor, const QXLBackupSerializerParams& value) const;
    };
    // The EID is required when the flag is not 0.
    struct Reader {
        explicit Reader(QXLReaderFlags flag_ = kReaderRequired) : flag(flag_) {}
        int read(QXLTreeIterator& cursor, QXLBackupSerializerParams& value) const;
        QXLReaderFlags flag;
    };
};

// Parameters of "backup_deserializer": the environment whose backup arrives
// and the options (none: the defaults).
class QXLBackupDeserializerParams : public QXLHaulSerializerBaseParams {
  public:
    QXLEID envEid;
    std::shared_ptr<QXLBackupOptions> options;
    QXLBackupMConfig config;
    QXLBackup backup;

    const QXLDSLocation* getCustomStorage() const {
        return options && options->customStorage.isSpecified() ? &options->customStorage.get() : nullptr;
    }

    // The environment's EID as text under kParamsEnvEidText (required), the
    // options under kParamsBackupOptions when there are any.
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
