// The parameters of a container-node restore ("qxlin_restore_deserializer",
// "qxlin_selective_restore_deserializer"): the backup's id (the backed-up
// container's EID text, "/" and the creation time), the container to restore
// into (EID_INVALID: none named) and the request's restore options, which
// may be absent. Its message form is the stand-in's own (record_tags.h,
// docs/agent-messages.md).
#pragma once

#include <memory>
#include <string>

#include "platform/agent/binding/writer_base.h"
#include "platform/agent/records/guid.h"
#include "platform/agent/records/value_records.h"

namespace QXL {

struct QXLRestoreOptions {
    // Restore over conflicts (another container on the backed-up number, a
    // failed template check or registration, ...).
    bool force = false;
};

class QXLRestoreDeserializerParams : public QXLHaulSerializerBaseParams {
  public:
    std::string backupId;
    QXLEID targetEid;
    std::shared_ptr<QXLRestoreOptions> options;

    // The backup id always; the target EID only when one is named (not
    // null); the options only when there are any.
    struct Writer : QXLWriterBase {
        int write(QXLTreeIterator& cursor, const QXLRestoreDeserializerParams& value) const;
    };
    // Takes every field that is present and reads; -1 when a present field
    // does not read (the fields read before it kept) or, the flag not 0,
    // when the backup id is missing (the other fields still taken).
    struct Reader {
        explicit Reader(QXLReaderFlags flag_ = kReaderRequired) : flag(flag_) {}
        int read(QXLTreeIterator& cursor, QXLRestoreDeserializerParams& value) const;
        QXLReaderFlags flag;
    };
};

}  // namespace QXL
