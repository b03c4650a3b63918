// The stand-in's message forms of the agent's records (record_tags.h).
#include <utility>

#include "platform/agent/binding/message_binding.h"
#include "platform/agent/records/any_data.h"
#include "platform/agent/records/record_tags.h"
#include "platform/agent/records/value_records.h"

namespace QXL {

namespace {

// The content of a node (everything but its key) copied onto another.
void CopyNodeContent(const QXLTreeNode& from, QXLTreeNode& to) {
    // Everything is copied first, then the destination's own tag, named and name are put back, so
    // the node stays findable under the key it already had.
    QXLTreeNode copy(from);
    copy.tag = to.tag;
    copy.named = to.named;
    copy.name = to.name;
    to = std::move(copy);
}

// Enters the child and leaves again, so the cursor does not move. Readers use it to tell an absent
// field, which may be acceptable, from a present one that does not read, which is an error.
bool RecordHasChild(QXLTreeIterator& cursor, int tag) {
    if (cursor.enterChild(tag) != 0)
        return false;
    cursor.leave();
    return true;
}

// An optional text field: absent leaves it unset; a value of another type is
// an error.
int ReadOptionalText(QXLTreeIterator& cursor, int tag, QXLOptionalProperty<std::string>& field) {
    if (!RecordHasChild(cursor, tag))
        return 0;
    std::string text;
    if (cursor.getValue(text, tag) != 0)
        return -1;
    field.set(text);
    return 0;
}

}  // namespace

// Tag 0 means the current node itself takes the block's content, replacing what it held; any other
// tag puts the content in a new child. The leave must stay under the same condition as addChild,
// or the cursor would end one level off.
int QXLAnyData::Writer::write(QXLTreeIterator& cursor, const QXLAnyData& value) const {
    if (value.tag() != 0)
        cursor.addChild(value.tag());
    CopyNodeContent(value.block().root(), cursor.current());
    if (value.tag() != 0)
        cursor.leave();
    return 0;
}

int QXLAnyData::Reader::read(QXLTreeIterator& cursor, QXLAnyData& value) const {
    // Under kReaderOptional a missing child counts as success and the value keeps its block. With
    // tag 0 nothing is entered, so the flag plays no part.
    if (value.tag() != 0 && cursor.enterChild(value.tag()) != 0)
        return flag == kReaderOptional ? 0 : -1;
    CopyNodeContent(cursor.current(), value.block().root());
    if (value.tag() != 0)
        cursor.leave();
    return 0;
}

// Unset texts are left out, so that the reader finds them unset again; the guid is written whether
// or not it is null.
int QXLAuthName::Writer::write(QXLTreeIterator& cursor, const QXLAuthName& value) const {
    if (value.first.isSpecified() && cursor.putValue(value.first.get(), recordtags::kAuthFirst) != 0)
        return -1;
    if (value.second.isSpecified() && cursor.putValue(value.second.get(), recordtags::kAuthSecond) != 0)
        return -1;
    return putObj(cursor, value.guid, recordtags::kAuthGuid);
}

int QXLAuthName::Reader::read(QXLTreeIterator& cursor, QXLAuthName& value) const {
    // Reading into a fresh record has two effects: a failure leaves the caller's value untouched,
    // and on success a field absent from the message goes back to its default instead of keeping
    // the old value.
    QXLAuthName read;
    if (ReadOptionalText(cursor, recordtags::kAuthFirst, read.first) != 0 ||
        ReadOptionalText(cursor, recordtags::kAuthSecond, read.second) != 0)
        return -1;
    if (RecordHasChild(cursor, recordtags::kAuthGuid) &&
        getObj(cursor, read.guid, recordtags::kAuthGuid) != 0)
        return -1;
    value = std::move(read);
    return 0;
}

int QXLDSLocation::Writer::write(QXLTreeIterator& cursor, const QXLDSLocation& value) const {
    // The puts stop at the first failure, and fields already written stay in the message.
    if (cursor.putValue(value.type, recordtags::kLocationType) != 0 ||
        cursor.putValue(value.path, recordtags::kLocationPath) != 0 ||
        cursor.putValue(value.extra, recordtags::kLocationExtra) != 0)
        return -1;
    return putObj(cursor, value.authName, recordtags::kLocationAuth);
}

int QXLDSLocation::Reader::read(QXLTreeIterator& cursor, QXLDSLocation& value) const {
    QXLDSLocation read;
    // Type and path are read without a presence test because a location needs both; extra and the
    // authentication name may be absent and then keep their defaults.
    if (cursor.getValue(read.type, recordtags::kLocationType) != 0 ||
        cursor.getValue(read.path, recordtags::kLocationPath) != 0)
        return -1;
    if (RecordHasChild(cursor, recordtags::kLocationExtra) &&
        cursor.getValue(read.extra, recordtags::kLocationExtra) != 0)
        return -1;
    if (RecordHasChild(cursor, recordtags::kLocationAuth) &&
        getObj(cursor, read.authName, recordtags::kLocationAuth) != 0)
        return -1;
    value = std::move(read);
    return 0;
}

int QXLRestoreSerializerParams::Writer::write(QXLTreeIterator& cursor,
                                              const QXLRestoreSerializerParams& value) const {
    // The id is written without asking whether it was specified; only the storage depends on its
    // flag.
    if (cursor.putValue(value.backupId.get(), recordtags::kParamsBackupId) != 0)
        return -1;
    if (value.customStorage.isSpecified())
        return putObj(cursor, value.customStorage.get(), recordtags::kParamsCustomStorage);
    return 0;
}

int QXLRestoreSerializerParams::Reader::read(QXLTreeIterator& cursor,
                                             QXLRestoreSerializerParams& value) const {
    std::string backupId;
    // Three cases: a present id must read as text, a missing one fails unless the flag is
    // kReaderOptional, and in that case the caller's id is kept.
    if (RecordHasChild(cursor, recordtags::kParamsBackupId)) {
        if (cursor.getValue(backupId, recordtags::kParamsBackupId) != 0)
            return -1;
    } else if (flag != kReaderOptional) {
        return -1;
    } else {
        backupId = value.backupId.get();
    }
    // Unlike the id, the storage has no fallback to the caller's value. An optional read of a node
    // with neither field keeps an id "a" but leaves the storage unspecified, even if it was set
    // before.
    QXLOptionalProperty<QXLDSLocation> storage;
    if (RecordHasChild(cursor, recordtags::kParamsCustomStorage)) {
        QXLDSLocation location;
        if (getObj(cursor, location, recordtags::kParamsCustomStorage) != 0)
            return -1;
        storage.set(location);
    }
    // Both fields are stored only after everything has been read, so a bad storage does not leave
    // a new id beside an old storage.
    value.backupId.set(backupId);
    value.customStorage = storage;
    return 0;
}

}  // namespace QXL
