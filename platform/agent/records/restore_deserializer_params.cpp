// The stand-in's message form of the container-node restores' parameter
// record (record_tags.h).
#include "platform/agent/records/restore_deserializer_params.h"

#include "platform/agent/binding/message_binding.h"
#include "platform/agent/records/record_tags.h"
#include "platform/agent/tree/message_tree.h"

namespace QXL {

namespace {

// Leaves the cursor where it was; a false result means the reader skips the field rather than
// failing on it.
bool RestoreParamsHasChild(QXLTreeIterator& cursor, int tag) {
    if (cursor.enterChild(tag) != 0)
        return false;
    cursor.leave();
    return true;
}

}  // namespace

int QXLRestoreDeserializerParams::Writer::write(QXLTreeIterator& cursor,
                                                const QXLRestoreDeserializerParams& value) const {
    if (cursor.putValue(value.backupId, recordtags::kParamsBackupId) != 0)
        return -1;
    // A null target is left out, and a reader then keeps whatever target its record already had.
    // The cast hands putObject the base type that QXLGUID::Writer takes.
    if (!value.targetEid.isNull() &&
        putObject(cursor, static_cast<const QXLGUIDBase&>(value.targetEid), QXLGUID::Writer(),
                  recordtags::kParamsTargetEid) != 0)
        return -1;
    if (value.options) {
        if (cursor.addChild(recordtags::kParamsRestoreOptions) != 0)
            return -1;
        // The result is held until after leave(), so that a failed write still returns the cursor
        // to the parameters' node.
        const int written = cursor.putValue(value.options->force, recordtags::kRestoreOptionsForce);
        cursor.leave();
        return written != 0 ? -1 : 0;
    }
    return 0;
}

int QXLRestoreDeserializerParams::Reader::read(QXLTreeIterator& cursor,
                                               QXLRestoreDeserializerParams& value) const {
    const bool has_id = RestoreParamsHasChild(cursor, recordtags::kParamsBackupId);
    if (has_id) {
        std::string id;
        if (cursor.getValue(id, recordtags::kParamsBackupId) != 0)
            return -1;
        // Stored at once, not at the end: if the target EID then fails to parse, the record has
        // the new id and the old target.
        value.backupId = id;
    }
    if (RestoreParamsHasChild(cursor, recordtags::kParamsTargetEid)) {
        QXLGUIDBase eid;
        // The reader fills a QXLGUIDBase, so the EID is rebuilt from its bytes through QXLGUID.
        if (getObject(cursor, eid, QXLGUID::Reader(), recordtags::kParamsTargetEid) != 0)
            return -1;
        value.targetEid = QXLEID(QXLGUID(eid.bytes()));
    }
    // Entering the node doubles as the presence test. A node without the force field still yields
    // options, with force false; without the node the record's pointer stays as it was.
    if (cursor.enterChild(recordtags::kParamsRestoreOptions) == 0) {
        auto options = std::make_shared<QXLRestoreOptions>();
        bool force = false;
        const bool has_force = RestoreParamsHasChild(cursor, recordtags::kRestoreOptionsForce);
        const int read = has_force ? cursor.getValue(force, recordtags::kRestoreOptionsForce) : 0;
        cursor.leave();
        if (read != 0)
            return -1;
        options->force = force;
        // A new object replaces the pointer, so other holders of the old options see no change.
        value.options = std::move(options);
    }
    // A missing id is reported only here, after the other fields have been taken.
    return has_id || flag == kReaderOptional ? 0 : -1;
}

}  // namespace QXL
