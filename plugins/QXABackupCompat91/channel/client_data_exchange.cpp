/*
 * Carries out file operations by request and reply over one channel. A method calls beginCommand,
 * which puts a fresh message in message_, adds its tagged values, and calls endCommand, which
 * sends that message, receives the answer into the same member and settles last_error_. The method
 * then reads the answer's values and checks them before handing them out. Since message_ serves
 * both directions, an iterator must be dropped before the next step replaces or sends the message;
 * the inner scopes and the Reply pointers see to that.
 */
#include "plugins/QXABackupCompat91/channel/client_data_exchange.h"

#include <cstring>

#include "file/file_error.h"
#include "platform/agent/debug_check.h"
#include "platform/agent/last_error.h"
#include "platform/agent/logger.h"
#include "plugins/QXABackupCompat91/channel/node_channel_format.h"
#include "plugins/QXABackupCompat91/errors/bridge_log.h"
#include "plugins/QXABackupCompat91/errors/dravlin_error_message.h"

namespace QXA::Jqr91 {

using namespace channel;
using QXL::QXLMessageIterator;

namespace {

using Reply = std::unique_ptr<QXLMessageIterator>;

// 0 when the tag holds a value of T's type, 1 when it holds none, -1 when it
// holds a value of another type (a reply that breaks the protocol).
template <class T>
int ReadValue(const QXLMessageIterator& reply, int tag, T& out) {
    // findValue is asked first because a failing getValue alone could not tell a missing value,
    // which many replies may have, from one of the wrong type. Here 0 from findValue means the tag
    // is present.
    if (reply.findValue(tag) != 0)
        return 1;
    return reply.getValue(out, tag) == 0 ? 0 : -1;
}

int ReadBytes(const QXLMessageIterator& reply, int tag, std::string& out) {
    if (reply.findValue(tag) != 0)
        return 1;
    return reply.getValueBase64(out, tag) == 0 ? 0 : -1;
}

std::size_t UnitCount(const file_char_t* name) {
    std::size_t units = 0;
    if (name != nullptr) {
        while (name[units] != 0)
            ++units;
    }
    return units;
}

// The zero-terminated UTF-16 name as it travels: its units and the zero, in
// this host's byte order.
void PutName(QXLMessageIterator& request, const file_char_t* name, int tag) {
    // A null name travels like an empty one, as the single zero unit, so the request still holds a
    // value under its tag.
    static const file_char_t kEmpty[] = {0};
    const file_char_t* units = name != nullptr ? name : kEmpty;
    // The count is in bytes and includes the terminator: "ab" has 2 units and goes out as (2 + 1)
    // x 2 = 6 bytes, the even, zero-ended form that TakeRenameName accepts.
    request.putValueBase64(units, static_cast<unsigned>((UnitCount(units) + 1) * sizeof(file_char_t)),
                           tag);
}

}  // namespace

QXAClientDataExchange::QXAClientDataExchange(QXL::QXLChannelEndSP channel)
    : handle_(kNoHandle), channel_(std::move(channel)) {
    QXA_LOGGER("QXA::Jqr91::QXAClientDataExchange::QXAClientDataExchange(QXL::QXLChannelEndSP)")
        .put(4, "Calling [%s]",
             "QXA::Jqr91::QXAClientDataExchange::QXAClientDataExchange(QXL::QXLChannelEndSP)");
}

QXAClientDataExchange::~QXAClientDataExchange() = default;

// Replaces whatever outcome endCommand had stored, so it must run after endCommand; called
// earlier, its error would be overwritten there.
void QXAClientDataExchange::Malformed(const char* why) {
    last_error_ = Common::Error(LINE_TAG, FILE_CORRUPTED, why);
    QXA_LOGGER("QXA::Jqr91::QXAClientDataExchange::Malformed(const char*)")
        .put(1, "Malformed reply of the backup node: %s", why);
}

QXLMessageIterator* QXAClientDataExchange::beginCommand(const std::string& command) {
    QXA_LOGGER("QXL::QXLMessageIterator* QXA::Jqr91::QXAClientDataExchange::beginCommand(const "
               "std::string&)")
        .put(4, "Calling [%s]",
             "QXL::QXLMessageIterator* QXA::Jqr91::QXAClientDataExchange::beginCommand(const "
             "std::string&)");
    // Frees the previous reply too, so an iterator still held on that reply must be gone by now.
    message_.reset(QXL::QXLMsgFactory::createNew());
    message_->setSetting(0, kFirstSetting);
    message_->setSetting(1, kRequestSecondSetting);
    QXLMessageIterator* request = message_->getIterator();
    request->putValue(command, kTagCommand);
    // The handle goes into directory commands as well, where it is kNoHandle until an open or
    // create has succeeded.
    request->putValue(handle_, kTagHandle);
    return request;
}

QXLMessageIterator* QXAClientDataExchange::endCommand() {
    const auto log = QXA_LOGGER("QXL::QXLMessageIterator* QXA::Jqr91::QXAClientDataExchange::endCommand()");
    log.put(4, "Calling [%s]", log.signature());
    // beginCommand must have run first: without it there is no message to send.
    QXL_CHECK(message_ != nullptr);
    // Set before anything can fail, so both early returns below leave a network error behind. It
    // is replaced only once a reply has arrived and its error value has been looked at.
    last_error_ = Common::Error(LINE_TAG, FILE_NETWORK_ERROR);
    const int sent = channel_->send(std::move(message_));
    if (sent != 0) {
        log.put(1, "Failed to send message: (%d) %s", sent, QXL::getErrorMessage());
        return nullptr;
    }
    const int received = channel_->receive(message_);
    // A receive that reports 0 but delivers no message counts as a lost channel too, since the
    // code below needs a message to iterate over.
    if (received != 0 || message_ == nullptr) {
        log.put(1, "Failed to receive message: (%d) %s", received, QXL::getErrorMessage());
        message_.reset();
        return nullptr;
    }
    Reply reply(message_->getIterator());
    std::string serialised;
    // Three outcomes: no error value means success, a readable one becomes last_error_, and one of
    // the wrong type makes the whole reply malformed. A reply that carries an error is still
    // returned, because some callers use its values as well, for example the count in Write.
    const int error_value = ReadBytes(*reply, kTagError, serialised);
    if (error_value < 0) {
        Malformed("malformed error in reply");
        return nullptr;
    }
    if (error_value == 0) {
        Common::Error error = Common::Error::Deserialize(serialised.data(), serialised.size());
        if (error.Code() == 0) {
            // An error value that reads back as success is no success: the
            // reply is damaged, and none of it is used.
            Malformed("malformed error in reply");
            return nullptr;
        }
        last_error_ = std::move(error);
        // The text is built only for detailed logging; the outcome the caller sees is already in
        // last_error_.
        if (QXL::debug_level > 3) {
            setDravlinErrorMessage("Got Dravlin Error.", last_error_);
            log.put(4, "%s", QXL::getErrorMessage());
        }
    } else {
        last_error_ = Common::Success;
    }
    return reply.release();
}

int QXAClientDataExchange::open(const std::string& name, bool flag) {
    QXA_LOGGER("int QXA::Jqr91::QXAClientDataExchange::open(const std::string&, bool)")
        .put(4, "Calling");
    {
        // The scope destroys the request iterator before endCommand gives the message to the
        // channel.
        Reply request(beginCommand(kOpen));
        request->putValue(name, kTagName);
        if (flag)
            request->putEmptyValue(kTagOpenFlag);
    }
    Reply reply(endCommand());
    if (reply == nullptr)
        return -1;
    // Stays kNoHandle when the reply has no handle value, as a refusal may, so the method then
    // returns -1 and the reason is in lastError().
    int handle = kNoHandle;
    if (ReadValue(*reply, kTagNewHandle, handle) < 0) {
        Malformed("open reply with a handle that is not an int32");
        return -1;
    }
    // Taken over even when negative: a failed open leaves the client without a usable handle. Only
    // a lost channel or a malformed reply, which return earlier, keep the former one.
    handle_ = handle;
    return handle_ >= 0 ? 0 : -1;
}

int QXAClientDataExchange::create(const std::string& name) {
    const auto log = QXA_LOGGER("int QXA::Jqr91::QXAClientDataExchange::create(const std::string&)");
    log.put(4, "Calling");
    {
        Reply request(beginCommand(kCreate));
        request->putValue(name, kTagName);
    }
    Reply reply(endCommand());
    if (reply == nullptr)
        return -1;
    // Any error in the reply leads to the second attempt, whatever its code. A lost channel does
    // not: endCommand returned null and the method has already left.
    if (last_error_.Code() != Common::Success.Code()) {
        log.put(4, "Try open with O_CREATE in case create has failed.");
        // Dropped by hand because the next beginCommand frees the message this iterator reads
        // from.
        reply.reset();
        {
            Reply request(beginCommand(kOpen));
            request->putValue(name, kTagName);
            request->putEmptyValue(kTagCreate);
        }
        // From here last_error_ describes the second attempt; the error of the refused create is
        // gone.
        reply.reset(endCommand());
        if (reply == nullptr)
            return -1;
    }
    int handle = kNoHandle;
    if (ReadValue(*reply, kTagNewHandle, handle) < 0) {
        Malformed("create reply with a handle that is not an int32");
        return -1;
    }
    handle_ = handle;
    return handle_ >= 0 ? 0 : -1;
}

int QXAClientDataExchange::close() {
    QXA_LOGGER("int QXA::Jqr91::QXAClientDataExchange::close()")
        .put(4, "Calling [%s]", "int QXA::Jqr91::QXAClientDataExchange::close()");
    // The command needs no values beyond its name and the handle, so the iterator is deleted at
    // once; the message itself stays in message_ for endCommand. The reply iterator is dropped
    // unread, and only last_error_ tells the outcome.
    delete beginCommand(kClose);
    delete endCommand();
    return -1;
}

// The caller must keep ask within kMaxTransfer and provide ask bytes of room in buffer. stop
// starts as true and is cleared only when bytes were copied, so all the early returns end the loop
// in Read.
unsigned QXAClientDataExchange::ReadOnce(char* buffer, unsigned ask, bool& stop) {
    stop = true;
    {
        Reply request(beginCommand(kRead));
        request->putValue(static_cast<int>(ask), kTagCount);
    }
    Reply reply(endCommand());
    if (reply == nullptr || last_error_.Code() != 0)
        return 0;  // no reply, or a failed one: its bytes are dropped
    // The data are read where the reply keeps them: a copy of each block of
    // file data on its way would cost more than the request.
    const std::string* bytes = reply->peekValueBase64(kTagData);
    // A null pointer has two meanings: no data value at all, which is the end of the file, or a
    // value that is not bytes, which is a malformed reply. findValue tells them apart.
    if (bytes == nullptr && reply->findValue(kTagData) == 0) {
        Malformed("read reply with data that are not bytes");
        return 0;
    }
    // This check must come before the memcpy: the length is the peer's word, while buffer has room
    // for ask bytes only.
    if (bytes != nullptr && bytes->size() > ask) {
        Malformed("read reply longer than asked");
        return 0;
    }
    if (bytes == nullptr || bytes->empty())
        return 0;  // the end of the file
    std::memcpy(buffer, bytes->data(), bytes->size());
    stop = false;
    return static_cast<unsigned>(bytes->size());
}

void QXAClientDataExchange::Read(void* buffer, unsigned size, unsigned& done) {
    QXA_LOGGER("void QXA::Jqr91::QXAClientDataExchange::Read(void*, unsigned int, unsigned int&)")
        .put(4, "Calling [%s]",
             "void QXA::Jqr91::QXAClientDataExchange::Read(void*, unsigned int, unsigned int&)");
    done = 0;
    char* next = static_cast<char*>(buffer);
    unsigned left = size;
    // A short reply does not end the loop, only an empty or failed one does. With size 10 and
    // replies of 4, 4 and 0 bytes, the requests ask for 10, 6 and 2, and done ends at 8. Bytes
    // read before a failure stay counted, so done has to be read together with lastError().
    while (left > 0) {
        const unsigned ask = left < kMaxTransfer ? left : kMaxTransfer;
        bool stop = false;
        const unsigned got = ReadOnce(next, ask, stop);
        done += got;
        next += got;
        left -= got;
        if (stop)
            break;
    }
}

void QXAClientDataExchange::ReadSome(void* buffer, unsigned size, unsigned& done) {
    QXA_LOGGER("void QXA::Jqr91::QXAClientDataExchange::ReadSome(void*, unsigned int, unsigned "
               "int&)")
        .put(4, "Calling [%s]",
             "void QXA::Jqr91::QXAClientDataExchange::ReadSome(void*, unsigned int, unsigned int&)");
    bool stop = false;
    // Sends its request even for size 0, unlike Read, whose loop then does not run.
    done = ReadOnce(static_cast<char*>(buffer), size < kMaxTransfer ? size : kMaxTransfer, stop);
}

void QXAClientDataExchange::Write(const void* data, unsigned size, unsigned& done) {
    QXA_LOGGER("void QXA::Jqr91::QXAClientDataExchange::Write(const void*, unsigned int, unsigned "
               "int&)")
        .put(4, "Calling [%s]",
             "void QXA::Jqr91::QXAClientDataExchange::Write(const void*, unsigned int, unsigned "
             "int&)");
    done = 0;
    const char* next = static_cast<const char*>(data);
    unsigned left = size;
    // One request even for an empty block, as the backup node expects one.
    do {
        // A block of 2 x kMaxTransfer + 5 bytes goes out as three requests, the last with 5 bytes;
        // an empty block gives one request with chunk 0.
        const unsigned chunk = left < kMaxTransfer ? left : kMaxTransfer;
        {
            Reply request(beginCommand(kWrite));
            request->putValueBase64(next, chunk, kTagData);
        }
        Reply reply(endCommand());
        if (reply == nullptr)
            return;
        int written = 0;
        const int found = ReadValue(*reply, kTagCount, written);
        // A count above chunk would make done exceed what was sent, so it is refused before it is
        // added. Requests counted earlier in this call stay in done.
        if (found < 0 || (found == 0 && (written < 0 || static_cast<unsigned>(written) > chunk))) {
            Malformed("write reply with a count that is not one of the bytes sent");
            return;
        }
        if (found != 0) {
            // A missing count is normal beside an error, and that error is kept. Beside a success
            // it would leave the caller with no error and too few bytes, so it is turned into a
            // malformed reply.
            if (last_error_.Code() == 0)
                Malformed("write reply without a count");
            return;
        }
        // Counted before the error is looked at: a write that failed part way, say 3 of 8 bytes on
        // a full disk, still adds its 3. A short count ends the loop even without an error,
        // because the next chunk would otherwise land at the wrong offset.
        done += static_cast<unsigned>(written);
        if (last_error_.Code() != 0 || static_cast<unsigned>(written) < chunk)
            return;
        next += chunk;
        left -= chunk;
    } while (left > 0);
}

void QXAClientDataExchange::Flush() {
    QXA_LOGGER("void QXA::Jqr91::QXAClientDataExchange::Flush()")
        .put(4, "Calling [%s]", "void QXA::Jqr91::QXAClientDataExchange::Flush()");
    delete beginCommand(kFlush);
    delete endCommand();
}

void QXAClientDataExchange::Rewind() {
    QXA_LOGGER("void QXA::Jqr91::QXAClientDataExchange::Rewind()")
        .put(4, "Calling [%s]", "void QXA::Jqr91::QXAClientDataExchange::Rewind()");
    delete beginCommand(kRewind);
    delete endCommand();
}

void QXAClientDataExchange::DismountFsIOCTL() {
    QXA_LOGGER("void QXA::Jqr91::QXAClientDataExchange::DismountFsIOCTL()")
        .put(4, "Calling [%s]", "void QXA::Jqr91::QXAClientDataExchange::DismountFsIOCTL()");
    delete beginCommand(kDismountFs);
    delete endCommand();
}

void QXAClientDataExchange::Truncate(file_off_t length) {
    QXA_LOGGER("void QXA::Jqr91::QXAClientDataExchange::Truncate(file_off_t)")
        .put(4, "Calling [%s]", "void QXA::Jqr91::QXAClientDataExchange::Truncate(file_off_t)");
    {
        Reply request(beginCommand(kTruncate));
        // Widened to long long so the value travels as an int64, the type that the size and
        // position replies are read with as well.
        request->putValue(static_cast<long long>(length), kTagCount);
    }
    delete endCommand();
}

// The same tag serves the argument and the answer. Size passes a null argument, so its request has
// no value and the tag only says where to look in the reply.
file_off_t QXAClientDataExchange::PositionCommand(const char* command, int tag,
                                                  const file_off_t* argument) {
    {
        Reply request(beginCommand(command));
        if (argument != nullptr)
            request->putValue(static_cast<long long>(*argument), tag);
    }
    Reply reply(endCommand());
    if (reply == nullptr)
        return 0;
    long long value = 0;
    const int found = ReadValue(*reply, tag, value);
    // Only the answer must not be negative; an argument may be, as with SeekRel(-16), which goes
    // out unchanged.
    if (found < 0 || (found == 0 && value < 0)) {
        Malformed("a size or position that is negative or not an int64");
        return 0;
    }
    // A missing value gives 0, which is also a valid size or position, so the result alone does
    // not show whether the command worked.
    return found == 0 ? value : 0;
}

file_off_t QXAClientDataExchange::Size() {
    QXA_LOGGER("file_off_t QXA::Jqr91::QXAClientDataExchange::Size()")
        .put(4, "Calling [%s]", "file_off_t QXA::Jqr91::QXAClientDataExchange::Size()");
    return PositionCommand(kSize, kTagCount, nullptr);
}

file_off_t QXAClientDataExchange::Seek(file_off_t position) {
    QXA_LOGGER("file_off_t QXA::Jqr91::QXAClientDataExchange::Seek(file_off_t)")
        .put(4, "Calling [%s]", "file_off_t QXA::Jqr91::QXAClientDataExchange::Seek(file_off_t)");
    return PositionCommand(kSeek, kTagPosition, &position);
}

file_off_t QXAClientDataExchange::SeekRel(file_off_t offset) {
    QXA_LOGGER("file_off_t QXA::Jqr91::QXAClientDataExchange::SeekRel(file_off_t)")
        .put(4, "Calling [%s]",
             "file_off_t QXA::Jqr91::QXAClientDataExchange::SeekRel(file_off_t)");
    return PositionCommand(kSeekRel, kTagPosition, &offset);
}

file_off_t QXAClientDataExchange::SeekEnd(file_off_t offset) {
    QXA_LOGGER("file_off_t QXA::Jqr91::QXAClientDataExchange::SeekEnd(file_off_t)")
        .put(4, "Calling [%s]",
             "file_off_t QXA::Jqr91::QXAClientDataExchange::SeekEnd(file_off_t)");
    return PositionCommand(kSeekEnd, kTagPosition, &offset);
}

void QXAClientDataExchange::Rename(const file_char_t* old_name, const file_char_t* new_name) {
    QXA_LOGGER("void QXA::Jqr91::QXAClientDataExchange::Rename(const file_char_t*, const "
               "file_char_t*)")
        .put(4, "Calling [%s]",
             "void QXA::Jqr91::QXAClientDataExchange::Rename(const file_char_t*, const "
             "file_char_t*)");
    {
        Reply request(beginCommand(kRename));
        // Old and new name differ only by their tags; both are put in the request before it is
        // sent, so the peer gets the pair in one message.
        PutName(*request, old_name, kTagOldName);
        PutName(*request, new_name, kTagNewName);
    }
    delete endCommand();
}

unsigned QXAClientDataExchange::GetSectorSize() {
    QXA_LOGGER("unsigned int QXA::Jqr91::QXAClientDataExchange::GetSectorSize()")
        .put(4, "Calling [%s]", "unsigned int QXA::Jqr91::QXAClientDataExchange::GetSectorSize()");
    delete beginCommand(kGetSectorSize);
    Reply reply(endCommand());
    if (reply == nullptr)
        return 0;
    // Starts at 0, which is what the caller gets when the reply has no value.
    int size = 0;
    if (ReadValue(*reply, kTagCount, size) < 0) {
        Malformed("a sector size that is not an int32");
        return 0;
    }
    return static_cast<unsigned>(size);
}

int QXAClientDataExchange::findFullName(const std::string& prefix, std::string& full_name) {
    QXA_LOGGER("int QXA::Jqr91::QXAClientDataExchange::findFullName(const std::string&, "
               "std::string&)")
        .put(4, "Calling [%s]",
             "int QXA::Jqr91::QXAClientDataExchange::findFullName(const std::string&, "
             "std::string&)");
    {
        Reply request(beginCommand(kFindFullName));
        // Sent as bytes rather than as text, and the answer is read as bytes too, since it
        // includes a zero byte.
        request->putValueBase64(prefix, kTagName);
    }
    Reply reply(endCommand());
    if (reply == nullptr)
        return -1;
    std::string name;
    const int found = ReadBytes(*reply, kTagName, name);
    // No name in the reply means that nothing matched, or that the peer refused; lastError() tells
    // which.
    if (found > 0)
        return 1;
    // The name and its zero byte, the only zero, within kMaxFullNameReply bytes.
    if (found < 0 || name.empty() || name.size() > kMaxFullNameReply || name.back() != '\0' ||
        name.find('\0') != name.size() - 1) {
        Malformed("a full name that does not end in its zero byte");
        return -1;
    }
    full_name = std::move(name);
    return 0;
}

void QXAClientDataExchange::WritePaddingIOCTL(unsigned& value) {
    QXA_LOGGER("void QXA::Jqr91::QXAClientDataExchange::WritePaddingIOCTL(unsigned int&)")
        .put(4, "Calling [%s]",
             "void QXA::Jqr91::QXAClientDataExchange::WritePaddingIOCTL(unsigned int&)");
    {
        Reply request(beginCommand(kWritePadding));
        // The unsigned value travels as an int32 and is cast back on return, so its bits survive:
        // 0xFFFFFFFF goes out as -1 and comes back as 0xFFFFFFFF. Without a valid answer the
        // caller's value is kept.
        request->putValue(static_cast<int>(value), kTagCount);
    }
    Reply reply(endCommand());
    if (reply == nullptr)
        return;
    int answered = 0;
    const int found = ReadValue(*reply, kTagCount, answered);
    if (found < 0) {
        Malformed("a padding value that is not an int32");
    } else if (found == 0) {
        value = static_cast<unsigned>(answered);
    }
}

void QXAClientDataExchange::RegionCommand(const char* command, file_off_t& start,
                                          file_off_t& size) {
    {
        Reply request(beginCommand(command));
        request->putValue(static_cast<long long>(start), kTagStart);
        request->putValue(static_cast<long long>(size), kTagCount);
    }
    Reply reply(endCommand());
    if (reply == nullptr)
        return;
    // Starting from the caller's values lets a reply leave one out: with only a size of 4096 in
    // it, start stays as passed and size becomes 4096.
    long long new_start = start, new_size = size;
    const int has_start = ReadValue(*reply, kTagStart, new_start);
    const int has_size = ReadValue(*reply, kTagCount, new_size);
    // Both values are checked before either is assigned, so a malformed reply leaves the caller's
    // pair whole instead of mixing an old start with a new size.
    if (has_start < 0 || has_size < 0 || (has_start == 0 && new_start < 0) ||
        (has_size == 0 && new_size < 0)) {
        Malformed("a region with a negative start or size");
        return;
    }
    start = new_start;
    size = new_size;
}

void QXAClientDataExchange::GetVolumeBoundsIOCTL(file_off_t& start, file_off_t& size) {
    QXA_LOGGER("void QXA::Jqr91::QXAClientDataExchange::GetVolumeBoundsIOCTL(file_off_t&, "
               "file_off_t&)")
        .put(4, "Calling [%s]",
             "void QXA::Jqr91::QXAClientDataExchange::GetVolumeBoundsIOCTL(file_off_t&, "
             "file_off_t&)");
    // Both parameters go out with the request and take the answer, so the caller must set them
    // before the call.
    RegionCommand(kGetVolumeBounds, start, size);
}

void QXAClientDataExchange::PreloadRegionIOCTL(file_off_t& start, file_off_t& size) {
    QXA_LOGGER("void QXA::Jqr91::QXAClientDataExchange::PreloadRegionIOCTL(file_off_t&, "
               "file_off_t&)")
        .put(4, "Calling [%s]",
             "void QXA::Jqr91::QXAClientDataExchange::PreloadRegionIOCTL(file_off_t&, "
             "file_off_t&)");
    RegionCommand(kPreloadRegion, start, size);
}

}  // namespace QXA::Jqr91
