// The parameters of a selective restore on the container node
// ("qxlin_selective_restore_deserializer"): the backup's id (the backed-up
// container's EID text, "/" and the creation time), a target EID the
// container node does not use (the target is always the backed-up
// container), the request's options (absent: the defaults) and the paths to
// bring back, each a path inside the container.
//
// The paths come from the user through the agent: the reader only bounds
// them (count, length, no NUL); the prototype canonises each one beneath the
// container's root before it looks at the archive or the host.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/agent/agent_types.h"
#include "platform/agent/binding/writer_base.h"
#include "platform/agent/records/guid.h"
#include "platform/agent/records/value_records.h"

namespace QXL {

class QXLTreeIterator;

// Bounds of what a reader takes of the path list.
inline constexpr std::size_t kMaxSelectivePaths = 4096;
inline constexpr std::size_t kMaxSelectivePathBytes = 4096;

// The agent's options of a selective restore. Nothing in them changes what
// the container node does; the record keeps its place in the parameters.
struct QXLSelectiveRestoreOptions {
    struct Writer : QXLWriterBase {
        int write(QXLTreeIterator& cursor, const QXLSelectiveRestoreOptions& value) const;
    };
    struct Reader {
        explicit Reader(QXLReaderFlags flag_ = kReaderRequired) : flag(flag_) {}
        int read(QXLTreeIterator& cursor, QXLSelectiveRestoreOptions& value) const;
        QXLReaderFlags flag;
    };
};

class QXLSelectiveRestoreDeserializerParams : public QXLHaulSerializerBaseParams {
  public:
    std::string backupId;
    QXLEID targetEid;
    std::shared_ptr<QXLSelectiveRestoreOptions> options;
    QXLStringList paths;

    // The backup id under kParamsBackupId, the target EID's text (only when
    // not null), the options (only when there are any), the paths as one
    // text item each under kSelectivePaths, in order.
    struct Writer : QXLWriterBase {
        int write(QXLTreeIterator& cursor, const QXLSelectiveRestoreDeserializerParams& value) const;
    };
    // The backup id is required when the flag is not 0; the rest is
    // optional. -1, the record unchanged, for a field of the wrong type, an
    // EID that does not parse, or a path list beyond the bounds above or
    // holding a NUL.
    struct Reader {
        explicit Reader(QXLReaderFlags flag_ = kReaderRequired) : flag(flag_) {}
        int read(QXLTreeIterator& cursor, QXLSelectiveRestoreDeserializerParams& value) const;
        QXLReaderFlags flag;
    };
};

}  // namespace QXL
