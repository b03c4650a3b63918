// The stand-in's message form of the selective restore's parameters
// (record_tags.h).
#include "platform/agent/records/selective_restore_params.h"

#include <utility>

#include "platform/agent/binding/message_binding.h"
#include "platform/agent/records/record_tags.h"
#include "platform/agent/tree/message_tree.h"

namespace QXL {

namespace {

// The cursor is back at the parameters' node whatever the answer, so each field can be tested in
// turn.
bool SelectiveHasChild(QXLTreeIterator& cursor, int tag) {
    if (cursor.enterChild(tag) != 0)
        return false;
    cursor.leave();
    return true;
}

// The texts of the items under kSelectivePaths, bounded; -1 for an item that
// is no text, too long, holding a NUL, or one too many.
int ReadSelectivePaths(QXLTreeIterator& cursor, QXLStringList& out) {
    // Collected apart from the caller's list, which is replaced only when each item has passed;
    // one bad item refuses the whole list.
    QXLStringList read;
    if (cursor.enterChild(recordtags::kSelectivePaths) != 0)
        return -1;
    int result = 0;
    // A list node without items is valid and gives an empty list. The inner leave() sits inside
    // this branch because the cursor went down only if an item was found.
    if (cursor.enterFirstItem(recordtags::kSelectivePathItem) == 0) {
        do {
            std::string text;
            // The count is tested before the item is added, so the 4096th path is taken and the
            // 4097th fails. The cursor stands on the item, hence tag 0 for its own value.
            if (read.size() >= kMaxSelectivePaths || cursor.getValue(text, 0) != 0 ||
                text.size() > kMaxSelectivePathBytes || text.find('\0') != std::string::npos) {
                // Breaking out instead of returning lets both leaves below run, one for the item
                // and one for the list.
                result = -1;
                break;
            }
            read.push_back(std::move(text));
        } while (cursor.nextItem(recordtags::kSelectivePathItem) == 0);
        cursor.leave();
    }
    cursor.leave();
    if (result == 0)
        out = std::move(read);
    return result;
}

}  // namespace

// The options have no fields, so the cursor is not touched in either direction, and the reader
// accepts any content found there.
int QXLSelectiveRestoreOptions::Writer::write(QXLTreeIterator&, const QXLSelectiveRestoreOptions&) const {
    return 0;
}

int QXLSelectiveRestoreOptions::Reader::read(QXLTreeIterator&, QXLSelectiveRestoreOptions&) const {
    return 0;
}

int QXLSelectiveRestoreDeserializerParams::Writer::write(
    QXLTreeIterator& cursor, const QXLSelectiveRestoreDeserializerParams& value) const {
    if (cursor.putValue(value.backupId, recordtags::kParamsBackupId) != 0)
        return -1;
    // The EID goes out as plain text, which the reader parses with fromString.
    if (!value.targetEid.isNull() &&
        cursor.putValue(value.targetEid.toString(), recordtags::kSelectiveTargetEid) != 0)
        return -1;
    if (value.options != nullptr && putObj(cursor, *value.options, recordtags::kSelectiveOptions) != 0)
        return -1;
    // The list node is added even when there are no paths. The reader then replaces its list with
    // an empty one; if the node were absent, it would keep the old list.
    if (cursor.addChild(recordtags::kSelectivePaths) != 0)
        return -1;
    int result = 0;
    for (const std::string& path : value.paths) {
        if (cursor.addChild(recordtags::kSelectivePathItem) != 0) {
            result = -1;
            break;
        }
        result = cursor.putValue(path, 0);
        // Runs before the result is tested, so a failed path does not leave the cursor inside its
        // item.
        cursor.leave();
        if (result != 0)
            break;
    }
    cursor.leave();
    return result;
}

int QXLSelectiveRestoreDeserializerParams::Reader::read(QXLTreeIterator& cursor,
                                                        QXLSelectiveRestoreDeserializerParams& value) const {
    // Each local starts from the record's present value, so an absent optional field keeps it. The
    // record itself is written only in the last lines, once nothing more can fail.
    std::string backupId = value.backupId;
    if (SelectiveHasChild(cursor, recordtags::kParamsBackupId)) {
        // The id shares the 4096-byte bound of a single path.
        if (cursor.getValue(backupId, recordtags::kParamsBackupId) != 0 ||
            backupId.size() > kMaxSelectivePathBytes)
            return -1;
    } else if (flag != kReaderOptional) {
        return -1;
    }
    QXLEID target = value.targetEid;
    if (SelectiveHasChild(cursor, recordtags::kSelectiveTargetEid)) {
        std::string text;
        if (cursor.getValue(text, recordtags::kSelectiveTargetEid) != 0 || !target.fromString(text))
            return -1;
    }
    std::shared_ptr<QXLSelectiveRestoreOptions> options = value.options;
    if (SelectiveHasChild(cursor, recordtags::kSelectiveOptions)) {
        // Read into a new object, so that a failure cannot alter options the record may share with
        // other holders.
        auto read = std::make_shared<QXLSelectiveRestoreOptions>();
        if (getObj(cursor, *read, recordtags::kSelectiveOptions) != 0)
            return -1;
        options = std::move(read);
    }
    QXLStringList paths = value.paths;
    // When the list is present its paths replace the old ones; they are not appended.
    if (SelectiveHasChild(cursor, recordtags::kSelectivePaths) && ReadSelectivePaths(cursor, paths) != 0)
        return -1;
    value.backupId = std::move(backupId);
    value.targetEid = target;
    value.options = std::move(options);
    value.paths = std::move(paths);
    return 0;
}

}  // namespace QXL
