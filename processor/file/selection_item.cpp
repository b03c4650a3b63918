/*
 * Keeps a directory, an optional identifier and logon data, and answers interface queries for
 * them. Credential is served by the object itself; other queries go to a holder made on the spot.
 * Password text enters and leaves by CopyInto, and WipeString clears the stored copy.
 */
#include "processor/file/selection_item.h"

#include <string.h>

#include "processor/file/holder_factory.h"

namespace Processor {

namespace {

// A copy in storage of its own: ICU strings share long buffers between
// copies, and a shared buffer could not be wiped.
void CopyInto(String& target, const String& source) {
    // A bogus string has no readable buffer, so the target becomes empty.
    if (source.isBogus()) {
        target.remove();
        return;
    }
    target.setTo(source.getBuffer(), source.length());
}

}  // namespace

void WipeString(String& text) {
    if (!text.isBogus()) {
        // The whole capacity is cleared, not just the length, so leftovers of a longer earlier
        // text go too: capacity 27 means 54 bytes.
        const int32_t capacity = text.getCapacity();
        char16_t* const buffer = text.getBuffer(capacity);
        if (buffer != nullptr) {
            explicit_bzero(buffer, static_cast<size_t>(capacity) * sizeof(char16_t));
            // ICU requires this after getBuffer(capacity) before the string is used again.
            text.releaseBuffer(0);
        }
    }
    text.remove();
}

FileSelectionItem::FileSelectionItem(const i_dir* dir, const file_identifier* id,
                                     const String& user, const String& password)
    : dir_(dir != nullptr ? Clone(const_cast<i_dir*>(dir)) : nullptr),
      id_(id != nullptr ? id->Clone() : nullptr) {
    CopyInto(user_, user);
    CopyInto(password_, password);
}

FileSelectionItem::~FileSelectionItem() {
    WipeString(password_);
}

QueryResult FileSelectionItem::_QueryInterface(iface_id id) const {
    if (id == Credential::kInterfaceId)
        return query_cast<Credential>(this);
    // A fresh holder on every query; the answer keeps it alive.
    const AutoRef<FileHolder> holder =
        id_ ? CreateHolder(dir_.get(), *id_) : CreateRootHolder(dir_.get());
    if (!holder)
        return QueryResult::Null;
    return holder->_QueryInterface(id);
}

void FileSelectionItem::GetUserName(String& out) const {
    out = user_;
}

void FileSelectionItem::GetPassword(String& out) const {
    CopyInto(out, password_);
}

bool FileSelectionItem::SetUserName(const String& name) {
    CopyInto(user_, name);
    return true;
}

bool FileSelectionItem::SetPassword(const String& password) {
    // Wiped first, since the copy may move to other storage and free the old characters.
    WipeString(password_);
    CopyInto(password_, password);
    return true;
}

void FileSelectionItem::Clear() {
    user_.remove();
    WipeString(password_);
}

bool FileSelectionItem::IsExist() const {
    // Tells whether logon data is complete, not whether the item exists: a name with an empty
    // password gives false.
    return !user_.isEmpty() && !password_.isEmpty();
}

}  // namespace Processor
