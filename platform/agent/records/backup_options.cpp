// The stand-in's message forms of the backup options and the parameter
// records of both sides of a container backup (record_tags.h).
#include "platform/agent/records/backup_options.h"

#include <utility>

#include "platform/agent/binding/message_binding.h"
#include "platform/agent/records/record_tags.h"
#include "platform/agent/tree/message_tree.h"

namespace QXL {

namespace {

// Enters the child and comes straight back, so the cursor ends where it was. Readers use it to
// tell a missing child, which may be acceptable, from one that is present but unreadable, which is
// an error.
bool OptionsHasChild(QXLTreeIterator& cursor, int tag) {
    if (cursor.enterChild(tag) != 0)
        return false;
    cursor.leave();
    return true;
}

// The base64 texts under itemTag at the current node, bounded; out is
// replaced only when every item reads.
int ReadTextItems(QXLTreeIterator& cursor, int itemTag, QXLStringList& out) {
    QXLStringList read;
    int result = 0;
    // Without any item the list read is empty and the result is 0, so out is emptied, not kept.
    if (cursor.enterFirstItem(itemTag) == 0) {
        do {
            std::string text;
            // The count is tested before the item is read: once kMaxBackupListItems texts are
            // held, one more item fails the whole list. A text with a zero byte inside is refused
            // too, since a C string would end there.
            if (read.size() >= kMaxBackupListItems || cursor.getValueBase64(text, 0) != 0 ||
                text.size() > kMaxBackupPathBytes || text.find('\0') != std::string::npos) {
                result = -1;
                break;
            }
            read.push_back(std::move(text));
        } while (cursor.nextItem(itemTag) == 0);
        // Reached after a break as well, so the cursor is back at the list's node on failure too.
        cursor.leave();
    }
    if (result == 0)
        out = std::move(read);
    return result;
}

// Writes one child per text, all under the same tag and in list order; an empty list writes
// nothing. The texts go out as base64, the form ReadTextItems expects.
int WriteTextList(QXLTreeIterator& cursor, int itemTag, const QXLStringList& list) {
    for (const std::string& text : list) {
        if (cursor.addChild(itemTag) != 0)
            return -1;
        const int result = cursor.putValueBase64(text, 0);
        // Leaves before the result is looked at, so a failed write does not strand the cursor
        // inside the item.
        cursor.leave();
        if (result != 0)
            return -1;
    }
    return 0;
}

// A missing child is a success that leaves value as it was; only a child that is present and
// cannot be read gives -1.
template <class T>
int ReadOptionalValue(QXLTreeIterator& cursor, T& value, int tag) {
    if (!OptionsHasChild(cursor, tag))
        return 0;
    return cursor.getValue(value, tag) == 0 ? 0 : -1;
}

}  // namespace

int QXLExcludeList::Writer::write(QXLTreeIterator& cursor, const QXLExcludeList& value) const {
    return WriteTextList(cursor, recordtags::kExcludeItem, value);
}

int QXLExcludeList::Reader::read(QXLTreeIterator& cursor, QXLExcludeList& value) const {
    return ReadTextItems(cursor, recordtags::kExcludeItem, value);
}

int QXLBackupOptions::Writer::write(QXLTreeIterator& cursor, const QXLBackupOptions& value) const {
    if (cursor.putValueBase64(value.text, recordtags::kOptionsText) != 0 ||
        cursor.putValue(value.settings.compressionLevel.get(), recordtags::kOptionsCompression) != 0)
        return -1;
    // This child is made even for an empty list. The reader then finds it and empties its own
    // list, whereas a missing child would make it keep the old one.
    if (cursor.addChild(recordtags::kOptionsIncludes) != 0)
        return -1;
    int result = WriteTextList(cursor, recordtags::kIncludeItem, value.includes);
    cursor.leave();
    if (result != 0)
        return -1;
    if (putObj(cursor, value.excludes, recordtags::kOptionsExcludes) != 0)
        return -1;
    // Every put below is tried, and one non-zero result is enough to make failed non-zero: 0 | -1
    // | 0 is -1. On failure the children already written stay in the tree.
    int failed = 0;
    failed |= cursor.putValue(value.stuff.incrementalType, recordtags::kOptionsIncrementalType);
    failed |= cursor.putValue(value.stuff.maxChainAge, recordtags::kOptionsMaxChainAge);
    failed |= cursor.putValue(value.stuff.maxChainBackups, recordtags::kOptionsMaxChainBackups);
    failed |= cursor.putValue(value.stuff.keepFullBackups, recordtags::kOptionsKeepFullBackups);
    failed |= cursor.putValue(value.flags, recordtags::kOptionsFlags);
    failed |= cursor.putValue(value.replaceOldest, recordtags::kOptionsReplaceOldest);
    // An empty ID is left out, so a reader keeps the renewId it started with. The same goes for a
    // custom storage that is not specified.
    if (!value.renewId.empty())
        failed |= cursor.putValue(value.renewId, recordtags::kOptionsRenewId);
    if (value.customStorage.isSpecified())
        failed |= putObj(cursor, value.customStorage.get(), recordtags::kParamsCustomStorage);
    return failed != 0 ? -1 : 0;
}

int QXLBackupOptions::Reader::read(QXLTreeIterator& cursor, QXLBackupOptions& value) const {
    // Works on a copy of the caller's record. Fields absent from the message keep the caller's
    // values, and a failure at any later field leaves value untouched because the copy is moved
    // back only at the end.
    QXLBackupOptions read = value;
    if (OptionsHasChild(cursor, recordtags::kOptionsText)) {
        if (cursor.getValueBase64(read.text, recordtags::kOptionsText) != 0 ||
            read.text.size() > kMaxBackupPathBytes)
            return -1;
    }
    if (OptionsHasChild(cursor, recordtags::kOptionsCompression)) {
        // Read into a local first, so set() runs only with a level that was really read.
        std::int32_t level = 0;
        if (cursor.getValue(level, recordtags::kOptionsCompression) != 0)
            return -1;
        read.settings.compressionLevel.set(level);
    }
    if (OptionsHasChild(cursor, recordtags::kOptionsIncludes)) {
        // The result needs no check, as OptionsHasChild has just entered the same child. The
        // leave() must come before the return below.
        cursor.enterChild(recordtags::kOptionsIncludes);
        const int result = ReadTextItems(cursor, recordtags::kIncludeItem, read.includes);
        cursor.leave();
        if (result != 0)
            return -1;
    }
    if (OptionsHasChild(cursor, recordtags::kOptionsExcludes) &&
        getObj(cursor, read.excludes, recordtags::kOptionsExcludes) != 0)
        return -1;
    if (ReadOptionalValue(cursor, read.stuff.incrementalType, recordtags::kOptionsIncrementalType) != 0 ||
        ReadOptionalValue(cursor, read.stuff.maxChainAge, recordtags::kOptionsMaxChainAge) != 0 ||
        ReadOptionalValue(cursor, read.stuff.maxChainBackups, recordtags::kOptionsMaxChainBackups) != 0 ||
        ReadOptionalValue(cursor, read.stuff.keepFullBackups, recordtags::kOptionsKeepFullBackups) != 0 ||
        ReadOptionalValue(cursor, read.flags, recordtags::kOptionsFlags) != 0 ||
        ReadOptionalValue(cursor, read.replaceOldest, recordtags::kOptionsReplaceOldest) != 0 ||
        ReadOptionalValue(cursor, read.renewId, recordtags::kOptionsRenewId) != 0)
        return -1;
    // Present but unreadable fails the whole record; absent keeps the storage the caller's record
    // had.
    if (OptionsHasChild(cursor, recordtags::kParamsCustomStorage)) {
        QXLDSLocation location;
        if (getObj(cursor, location, recordtags::kParamsCustomStorage) != 0)
            return -1;
        read.customStorage.set(location);
    }
    value = std::move(read);
    return 0;
}

int QXLBackupSerializerParams::Writer::write(QXLTreeIterator& cursor,
                                             const QXLBackupSerializerParams& value) const {
    if (putObject(cursor, static_cast<const QXLGUIDBase&>(value.eid), QXLGUID::Writer(),
                  recordtags::kParamsEnvEid) != 0)
        return -1;
    // Null options write no child, which the reader takes as "keep what you have".
    if (value.options != nullptr)
        return putObj(cursor, *value.options, recordtags::kParamsBackupOptions);
    return 0;
}

int QXLBackupSerializerParams::Reader::read(QXLTreeIterator& cursor,
                                            QXLBackupSerializerParams& value) const {
    // Starts from the caller's EID, which survives only when the child is missing and the flag is
    // kReaderOptional. With other flags a missing EID is an error, and a malformed one is an error
    // under every flag.
    QXLEID eid = value.eid;
    if (OptionsHasChild(cursor, recordtags::kParamsEnvEid)) {
        QXLGUIDBase read;
        if (getObject(cursor, read, QXLGUID::Reader(), recordtags::kParamsEnvEid) != 0)
            return -1;
        eid = QXLEID(QXLGUID(read.bytes()));
    } else if (flag != kReaderOptional) {
        return -1;
    }
    // A missing child keeps the caller's options here, unlike in the deserializer parameters
    // below.
    std::shared_ptr<QXLBackupOptions> options = value.options;
    if (OptionsHasChild(cursor, recordtags::kParamsBackupOptions)) {
        // Read into a new object: fields absent from the message get the defaults of
        // QXLBackupOptions, not the old options' values, and other holders of the old pointer see
        // no change.
        auto read = std::make_shared<QXLBackupOptions>();
        if (getObj(cursor, *read, recordtags::kParamsBackupOptions) != 0)
            return -1;
        options = std::move(read);
    }
    // Both fields are set only after both have been read, so a failure changes neither.
    value.eid = eid;
    value.options = std::move(options);
    return 0;
}

int QXLBackupDeserializerParams::Writer::write(QXLTreeIterator& cursor,
                                               const QXLBackupDeserializerParams& value) const {
    // The EID travels as text under its own tag here, while the serializer parameters write it
    // through the QXLGUID writer; the two forms are not interchangeable.
    if (cursor.putValue(value.envEid.toString(), recordtags::kParamsEnvEidText) != 0)
        return -1;
    if (value.options)
        return putObj(cursor, *value.options, recordtags::kParamsBackupOptions);
    return 0;
}

int QXLBackupDeserializerParams::Reader::read(QXLTreeIterator& cursor,
                                              QXLBackupDeserializerParams& value) const {
    std::string eid;
    QXLEID parsed;
    // No flag is consulted: the EID is required, and it must both be read and be accepted by
    // fromString.
    if (cursor.getValue(eid, recordtags::kParamsEnvEidText) != 0 || !parsed.fromString(eid))
        return -1;
    // Starts out null, so a message without options clears those the caller's record held.
    std::shared_ptr<QXLBackupOptions> options;
    if (OptionsHasChild(cursor, recordtags::kParamsBackupOptions)) {
        options = std::make_shared<QXLBackupOptions>();
        if (getObj(cursor, *options, recordtags::kParamsBackupOptions) != 0)
            return -1;
    }
    value.envEid = parsed;
    value.options = std::move(options);
    return 0;
}

}  // namespace QXL
