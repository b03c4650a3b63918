// The server's handlers of the commands on the transfer's own folder.
#include <memory>
#include <string>
#include <vector>

#include "file/dir_iterator.h"
#include "file/file_error.h"
#include "file/file_types.h"
#include "file/ioctl_requests.h"
#include "plugins/QXABackupCompat91/channel/channel_names.h"
#include "plugins/QXABackupCompat91/channel/node_channel_format.h"
#include "plugins/QXABackupCompat91/channel/srv_data_exchange.h"
#include "plugins/QXABackupCompat91/errors/bridge_log.h"
#include "plugins/QXABackupCompat91/errors/utf8_text.h"

namespace QXA::Jqr91 {

using namespace channel;
using QXL::QXLMessageIterator;

namespace {

void TraceDirCommand() {
    QXA_LOGGER("QXA::Jqr91::QXASrvDataExchangePrototype handler").put(4, "Calling");
}

// Refused unless the entry is missing or a regular file: a rename never moves
// a link, nor anything onto one.
Common::Error CheckRenamed(rio_dir& dir, const std::u16string& name) {
    // A missing entry gives a null iterator or one that is not Good, and both pass: the new name
    // of a rename usually does not exist yet. The lookup's error is then discarded, because Rename
    // reports the folder's GetError and would otherwise answer with a stale one.
    std::unique_ptr<i_dir::iterator> entry(dir.GetIterator(name.c_str()));
    const bool other = entry != nullptr && entry->Good() && entry->FileType() != FILE_TYPE_REGULAR;
    entry.reset();
    dir.DiscardError();
    if (other)
        return Common::Error(LINE_TAG, FILE_ACCESS_DENIED, "name refused: not a regular file");
    return Common::Success;
}

}  // namespace

// Works on the folder or on one file, depending on the handle. No handle, or a negative one such
// as kNoHandle, means the transfer's own folder; 0 and above must name an open file that has a
// write view.
void QXASrvDataExchangePrototype::DismountFsIOCTL(QXLMessageIterator* request,
                                                  QXLMessageIterator* reply) {
    TraceDirCommand();
    int handle = kNoHandle;
    // Only a handle that is present but unreadable is refused here. An absent one leaves kNoHandle
    // in place and so selects the folder.
    if (request->findValue(kTagHandle) == 0 && request->getValue(handle, kTagHandle) != 0) {
        putDravlinError(Common::Error(LINE_TAG, FILE_CORRUPTED, "a handle that is not an int32"),
                        reply);
        return;
    }
    dismount_fs_ioctl record;
    Common::Error refusal;
    if (handle < 0) {
        rio_dir* dir = LastDir(refusal);
        if (dir == nullptr) {
            putDravlinError(refusal, reply);
            return;
        }
        dir->IOCTL(record);
        putDravlinError(dir->GetError(), reply);
        return;
    }
    rio_file* file = WriteView(request, refusal);
    if (file == nullptr) {
        putDravlinError(refusal, reply);
        return;
    }
    file->IOCTL(record);
    putDravlinError(file->GetError(), reply);
}

// Checks run from the general to the particular: transfer mode, folder, presence of both names,
// their form, and last the entries on disk. Nothing in the folder is touched until all of them
// have passed.
void QXASrvDataExchangePrototype::Rename(QXLMessageIterator* request, QXLMessageIterator* reply) {
    TraceDirCommand();
    Common::Error refusal = RefuseChange();
    rio_dir* dir = refusal.Code() == 0 ? LastDir(refusal) : nullptr;
    if (dir == nullptr) {
        putDravlinError(refusal, reply);
        return;
    }
    std::string old_bytes, new_bytes;
    if (request->getValueBase64(old_bytes, kTagOldName) != 0 ||
        request->getValueBase64(new_bytes, kTagNewName) != 0) {
        putDravlinError(Common::Error(LINE_TAG, FILE_CORRUPTED, "rename without both names"),
                        reply);
        return;
    }
    std::u16string old_name, new_name;
    // Each later check runs only while bad is still a success, so the peer gets the first failure,
    // and CheckRenamed never sees a name that TakeRenameName refused.
    Common::Error bad = TakeRenameName(old_bytes, old_name);
    if (bad.Code() == 0)
        bad = TakeRenameName(new_bytes, new_name);
    if (bad.Code() == 0)
        bad = CheckRenamed(*dir, old_name);
    if (bad.Code() == 0)
        bad = CheckRenamed(*dir, new_name);
    if (bad.Code() != 0) {
        putDravlinError(bad, reply);
        return;
    }
    dir->Rename(old_name.c_str(), new_name.c_str());
    putDravlinError(dir->GetError(), reply);
}

void QXASrvDataExchangePrototype::GetSectorSize(QXLMessageIterator* request,
                                                QXLMessageIterator* reply) {
    TraceDirCommand();
    Common::Error refusal;
    rio_dir* dir = LastDir(refusal);
    if (dir == nullptr) {
        putDravlinError(refusal, reply);
        return;
    }
    // The request record carries the answer back: the folder may fill in record.dir, and that
    // directory is then the one asked for its sector size.
    nocache_dir_ioctl record;
    dir->IOCTL(record);
    if (record.dir != nullptr) {
        reply->putValue(static_cast<int>(record.dir->GetSectorSize()), kTagCount);
        // The size came from record.dir, so the result sent is that object's error. What the
        // request left on the folder itself is dropped, so that a later command does not report
        // it.
        dir->DiscardError();
        putDravlinError(record.dir->GetError(), reply);
        return;
    }
    putDravlinError(dir->GetError(), reply);
}

// Answers with the first entry, in the folder's own listing order, whose name begins with the
// prefix. The comparison is exact, including case: "vm-" finds "vm-1" but not "VM-1" or "vm". A
// name equal to the prefix matches too.
void QXASrvDataExchangePrototype::findFullName(QXLMessageIterator* request,
                                               QXLMessageIterator* reply) {
    TraceDirCommand();
    Common::Error refusal;
    rio_dir* dir = LastDir(refusal);
    if (dir == nullptr) {
        putDravlinError(refusal, reply);
        return;
    }
    std::string bytes;
    if (request->getValueBase64(bytes, kTagName) != 0) {
        putDravlinError(Common::Error(LINE_TAG, FILE_CORRUPTED, "find_full_name without a prefix"),
                        reply);
        return;
    }
    std::u16string prefix;
    if (Common::Error bad = TakeChannelName(bytes, prefix); bad.Code() != 0) {
        putDravlinError(bad, reply);
        return;
    }
    std::unique_ptr<i_dir::iterator> entries(dir->GetIterator());
    std::vector<char> winner;
    for (; entries != nullptr && entries->Good(); entries->Next()) {
        const file_char_t* name = entries->FileName();
        if (name == nullptr)
            continue;
        const std::u16string_view entry(name);
        if (entry.size() < prefix.size() || entry.compare(0, prefix.size(), prefix) != 0)
            continue;
        std::vector<char> utf8;
        unicodeToUTF8(icu::UnicodeString(name), utf8);
        // The limit counts the closing zero byte, so a name of 255 bytes just fits. A longer match
        // is passed over and the search goes on to the next entry.
        if (utf8.size() <= kMaxFullNameReply) {
            winner = std::move(utf8);
            break;
        }
    }
    if (entries != nullptr)
        entries->DiscardError();
    dir->DiscardError();
    // No match is not an error: the peer gets the result marker without a name. A hit is the
    // reverse, the name under kTagName and no marker, so the presence of the name tells the two
    // answers apart.
    if (winner.empty()) {
        reply->putEmptyValue(kTagResult);
        return;
    }
    reply->putValueBase64(winner.data(), static_cast<unsigned>(winner.size()), kTagName);
}

}  // namespace QXA::Jqr91
