#include "platform/agent/records/backup_options.h"

#include "platform/agent/binding/message_binding.h"
#include "platform/agent/records/record_tags.h"
#include "platform/agent/tree/message_tree.h"

namespace QXL {

namespace {

template <class T>
int readOptional(QXLTreeIterator& cursor, T& value, int tag) {
    if (cursor.enterChild(tag) != 0)
        return 0;
    cursor.leave();
    return cursor.getValue(value, tag) == 0 ? 0 : -1;
}

}  // namespace

int QXLBackupOptions::Writer::write(QXLTreeIterator& cursor, const QXLBackupOptions& value) const {
    int failed = 0;
    failed |= cursor.putValue(value.stuff.incrementalType, recordtags::kOptionsIncrementalType);
    failed |= cursor.putValue(value.stuff.maxChainAge, recordtags::kOptionsMaxChainAge);
    failed |= cursor.putValue(value.stuff.maxChainBackups, recordtags::kOptionsMaxChainBackups);
    failed |= cursor.putValue(value.stuff.keepFullBackups, recordtags::kOptionsKeepFullBackups);
    failed |= cursor.putValue(value.flags, recordtags::kOptionsFlags);
    failed |= cursor.putValue(value.replaceOldest, recordtags::kOptionsReplaceOldest);
    if (!value.renewId.empty())
        failed |= cursor.putValue(value.renewId, recordtags::kOptionsRenewId);
    if (value.customStorage.isSpecified())
        failed |= putObj(cursor, value.customStorage.get(), recordtags::kParamsCustomStorage);
    return failed != 0 ? -1 : 0;
}

int QXLBackupOptions::Reader::read(QXLTreeIterator& cursor, QXLBackupOptions& value) const {
    QXLBackupOptions read;
    if (readOptional(cursor, read.stuff.incrementalType, recordtags::kOptionsIncrementalType) != 0 ||
        readOptional(cursor, read.stuff.maxChainAge, recordtags::kOptionsMaxChainAge) != 0 ||
        readOptional(cursor, read.stuff.maxChainBackups, recordtags::kOptionsMaxChainBackups) != 0 ||
        readOptional(cursor, read.stuff.keepFullBackups, recordtags::kOptionsKeepFullBackups) != 0 ||
        readOptional(cursor, read.flags, recordtags::kOptionsFlags) != 0 ||
        readOptional(cursor, read.replaceOldest, recordtags::kOptionsReplaceOldest) != 0 ||
        readOptional(cursor, read.renewId, recordtags::kOptionsRenewId) != 0)
        return -1;
    if (cursor.enterChild(recordtags::kParamsCustomStorage) == 0) {
        cursor.leave();
        QXLDSLocation location;
        if (getObj(cursor, location, recordtags::kParamsCustomStorage) != 0)
            return -1;
        read.customStorage.set(location);
    }
    value = read;
    return 0;
}

int QXLBackupDeserializerParams::Writer::write(QXLTreeIterator& cursor,
                                               const QXLBackupDeserializerParams& value) const {
    if (cursor.putValue(value.envEid.toString(), recordtags::kParamsEnvEid) != 0)
        return -1;
    if (value.options)
        return putObj(cursor, *value.options, recordtags::kParamsOptions);
    return 0;
}

int QXLBackupDeserializerParams::Reader::read(QXLTreeIterator& cursor, QXLBackupDeserializerParams& value) const {
    std::string eid;
    QXLEID parsed;
    if (cursor.getValue(eid, recordtags::kParamsEnvEid) != 0 || !parsed.fromString(eid))
        return -1;
    std::shared_ptr<QXLBackupOptions> options;
    if (cursor.enterChild(recordtags::kParamsOptions) == 0) {
        cursor.leave();
        options = std::make_shared<QXLBackupOptions>();
        if (getObj(cursor, *options, recordtags::kParamsOptions) != 0)
            return -1;
    }
    value.envEid = parsed;
    value.options = std::move(options);
    return 0;
}

}  // namespace QXL
