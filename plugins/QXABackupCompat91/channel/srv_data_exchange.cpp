/*
 * Serves one transfer's file requests one at a time: receive waits for a message, handle looks its
 * command up in a fixed table and runs the member function found there, and the reply is sent
 * before the next request is taken. The handlers share the folder list, the table of open files
 * and the transfer mode. Entry, WriteView, LastDir and RefuseChange give them either what they
 * need or a refusal to put in the reply, so a failed request does not stop the loop. The folders
 * must be supplied through openDirs or adoptDirs before receive runs, or the commands that need
 * one are refused.
 */
#include "plugins/QXABackupCompat91/channel/srv_data_exchange.h"

#include <cerrno>
#include <cstdlib>
#include <map>

#include "common/serialized_error_format.h"
#include "file/file_error.h"
#include "platform/agent/error_tables.h"
#include "platform/agent/logger.h"
#include "plugins/QXABackupCompat91/channel/channel_folder.h"
#include "plugins/QXABackupCompat91/channel/node_channel_format.h"
#include "plugins/QXABackupCompat91/errors/bridge_log.h"

namespace QXA::Jqr91 {

using namespace channel;
using QXL::QXLMessageIterator;

namespace {

using Server = QXASrvDataExchangePrototype;

// The table is built once, at the first call, and is const afterwards, so servers running on
// different transfer threads can read it together. A new command needs its name in
// node_channel_format.h, a handler with the common signature and a row here.
const std::map<std::string, Server::Handler>& Functions() {
    static const std::map<std::string, Server::Handler> functions = {
        {kOpen, &Server::open},
        {kCreate, &Server::create},
        {kClose, &Server::close},
        {kRead, &Server::Read},
        {kWrite, &Server::Write},
        {kFlush, &Server::Flush},
        {kRewind, &Server::Rewind},
        {kTruncate, &Server::Truncate},
        {kSize, &Server::Size},
        {kSeek, &Server::Seek},
        {kSeekRel, &Server::SeekRel},
        {kSeekEnd, &Server::SeekEnd},
        {kWritePadding, &Server::WritePaddingIOCTL},
        {kDismountFs, &Server::DismountFsIOCTL},
        {kGetVolumeBounds, &Server::GetVolumeBoundsIOCTL},
        {kPreloadRegion, &Server::PreloadRegionIOCTL},
        {kRename, &Server::Rename},
        {kGetSectorSize, &Server::GetSectorSize},
        {kFindFullName, &Server::findFullName},
    };
    return functions;
}

// The serialised form of an error that could not be serialised (memory ran
// out): its code alone, so that the reply still says it failed.
std::string MinimalSerialisedError(unsigned code) {
    // Must keep the layout of a normal serialised error: format byte, code, tag, text, fields. The
    // code goes low byte first, so 0x4000C starts with the bytes 0C 00 04.
    std::string bytes(1, static_cast<char>(Common::kSerializedErrorFormat));
    Common::AppendLittleEndian(bytes, code, Common::kSerializedCodeSize);
    Common::AppendLittleEndian(bytes, 0, Common::kSerializedTagSize);
    bytes += '\0';  // no text
    bytes += '\0';  // no fields
    return bytes;
}

}  // namespace

void putDravlinError(const Common::Error& error, QXLMessageIterator* reply) {
    QXA_LOGGER("void QXA::Jqr91::putDravlinError(const Common::Error&, QXL::QXLMessageIterator*)")
        .put(4, "Calling");
    reply->putEmptyValue(kTagResult);
    // Code 0 leaves the marker alone in the reply, which is how the peer recognises success.
    if (error.Code() == 0)
        return;
    std::string bytes = error.Serialize();
    if (bytes.empty())
        bytes = MinimalSerialisedError(error.Code());
    reply->putValueBase64(bytes, kTagError);
}

QXASrvDataExchangePrototype::QXASrvDataExchangePrototype(QXL::QXLChannelEndSP channel,
                                                         QXL::QXLRequestContextSP context,
                                                         TransferMode mode)
    : channel_(std::move(channel)), context_(std::move(context)), mode_(mode) {}

// Files are closed before the folders they were opened from are deleted. The explicit Clear is
// what gives this order: members are destroyed in reverse of their declaration, which would take
// dirs_ before files_.
QXASrvDataExchangePrototype::~QXASrvDataExchangePrototype() {
    files_.Clear();
    dirs_.clear();
    if (channel_ != nullptr)
        channel_->close();
    context_.reset();
    channel_.reset();
}

int QXASrvDataExchangePrototype::openDirs(const QXL::QXLBackupFileList& paths) {
    const auto log = QXA_LOGGER(
        "int QXA::Jqr91::QXASrvDataExchangePrototype::openDirs(const QXL::QXLBackupFileList&)");
    log.put(4, "Calling [%s]", log.signature());
    for (const std::string& path : paths) {
        log.put(4, "[QXASrvDataExchangePrototype::openDirs] Opening directory %s", path.c_str());
        auto folder = std::make_unique<ChannelFolder>(path);
        // The folder is opened at its first use; list it now, so that a
        // missing one fails here and not at the peer's first request.
        std::unique_ptr<i_dir::iterator> listing(folder->GetIterator());
        // An empty folder is accepted: its listing may be Bad, but it is Empty too. A listing that
        // is Bad without being Empty counts as a folder that cannot be opened.
        if (listing == nullptr || (listing->Bad() && !listing->Empty())) {
            log.put(1, "[QXASrvDataExchangePrototype::openDirs] Cannot open directory %s",
                    path.c_str());
            return -1;
        }
        // The listing goes before its folder is moved into dirs_, and any error the probe left on
        // the folder is dropped so that it cannot show up in the reply to a later request.
        listing.reset();
        folder->DiscardError();
        dirs_.push_back(std::move(folder));
    }
    return 0;
}

// Appends to dirs_, so the last folder handed over becomes the one LastDir returns and the one
// that create and Rename change.
void QXASrvDataExchangePrototype::adoptDirs(std::vector<std::unique_ptr<rio_dir>> folders) {
    for (auto& folder : folders)
        dirs_.push_back(std::move(folder));
}

int QXASrvDataExchangePrototype::receive() {
    const auto log = QXA_LOGGER("int QXA::Jqr91::QXASrvDataExchangePrototype::receive()");
    log.put(4, "Calling");
    int listener = 0;
    if (context_ != nullptr && channel_ != nullptr) {
        // The listener captures its own copy of the channel pointer, not this server. Closing the
        // channel is what wakes a receive that is blocked waiting for the peer.
        listener = context_->addCancelListener([channel = channel_] { channel->close(); });
    }
    int result = 0;
    while (channel_ != nullptr) {
        if (context_ != nullptr && context_->isCancelled()) {
            channel_->close();
            result = QXL::kErrorCancelled;
            break;
        }
        std::unique_ptr<QXL::QXLMessage> request;
        // A cancel makes this call fail just as the peer's ending the channel does, so the context
        // is asked again to tell the two apart: cancelled gives kErrorCancelled, otherwise the
        // result stays 0.
        if (channel_->receive(request) != 0 || request == nullptr) {
            if (context_ != nullptr && context_->isCancelled()) {
                channel_->close();
                result = QXL::kErrorCancelled;
            }
            break;
        }
        std::unique_ptr<QXL::QXLMessage> reply = handle(*request);
        // Frees the request, which may hold up to kMaxTransfer bytes of file data, before the
        // send. Handlers may therefore point into the request only until handle returns.
        request.reset();
        // A reply that cannot be sent shows at the next receive.
        if (channel_->send(std::move(reply)) != 0)
            log.put(4, "[%s] The reply could not be sent", "receive");
    }
    // 0 means that no listener was added. Left registered, the listener would keep its copy of the
    // channel in the context after the loop has ended.
    if (listener != 0)
        context_->removeCancelListener(listener);
    return result;
}

// Returns a reply in every case, since the peer waits for one per request. A message without a
// command name takes the same path as an unknown name and is logged with an empty one.
std::unique_ptr<QXL::QXLMessage> QXASrvDataExchangePrototype::handle(QXL::QXLMessage& request) {
    const auto log = QXA_LOGGER("QXA::Jqr91::QXASrvDataExchangePrototype::handle(QXL::QXLMessage&)");
    std::unique_ptr<QXL::QXLMessage> reply(QXL::QXLMsgFactory::createNew());
    reply->setSetting(0, kFirstSetting);
    std::unique_ptr<QXLMessageIterator> in(request.getIterator());
    std::unique_ptr<QXLMessageIterator> out(reply->getIterator());
    std::string name;
    const bool named = in->getValue(name, kTagCommand) == 0;
    const auto& functions = Functions();
    const auto found = named ? functions.find(name) : functions.end();
    if (found == functions.end()) {
        log.put(1, "[%s] Unknown function called: %s", "receive", name.c_str());
        if (QXL::debug_level > 4) {
            if (char* printable = request.dump()) {
                log.put(5, "[%s] During processing packet: %s", "receive", printable);
                // The dump is a C allocation that the caller owns, hence free and not delete.
                std::free(printable);
            }
        }
        putDravlinError(Common::Error(LINE_TAG, FILE_UNSUPPORTED, "unknown command"), out.get());
        return reply;
    }
    (this->*(found->second))(in.get(), out.get());
    return reply;
}

// Sets refusal only when it returns null, so callers test the pointer and not the error. The entry
// stays the property of files_.
const SrvOpenFiles::File* QXASrvDataExchangePrototype::Entry(QXLMessageIterator* request,
                                                             Common::Error& refusal) const {
    int handle = kNoHandle;
    if (request->getValue(handle, kTagHandle) != 0) {
        refusal = Common::Error(LINE_TAG, FILE_CORRUPTED, "request without a file handle");
        return nullptr;
    }
    const SrvOpenFiles::File* entry = files_.Find(handle);
    if (entry == nullptr) {
        refusal = Common::Error(LINE_TAG, FILE_OPEN_ERROR, "no open file under this handle");
        refusal.AddPosixError(EBADF);
    }
    return entry;
}

rio_file* QXASrvDataExchangePrototype::WriteView(QXLMessageIterator* request,
                                                 Common::Error& refusal) const {
    const SrvOpenFiles::File* entry = Entry(request, refusal);
    if (entry == nullptr)
        return nullptr;
    // AddFile stores a null write view for files made by open, so this one test keeps them from
    // being written in either transfer mode.
    if (entry->ro() == nullptr) {
        refusal = Common::Error(LINE_TAG, FILE_READONLY, "the file was opened for reading only");
        return nullptr;
    }
    return entry->ro();
}

rio_dir* QXASrvDataExchangePrototype::LastDir(Common::Error& refusal) const {
    if (dirs_.empty()) {
        refusal = Common::Error(LINE_TAG, FILE_NOT_READY, "no folder to serve");
        return nullptr;
    }
    return dirs_.back().get();
}

// Handlers that change something call this first and go on to LastDir or WriteView only when the
// code is 0, so in a restore the read-only refusal comes before any other.
Common::Error QXASrvDataExchangePrototype::RefuseChange() const {
    if (mode_ == TransferMode::Restore)
        return Common::Error(LINE_TAG, FILE_READONLY, "a restore reads the backup only");
    return Common::Success;
}

}  // namespace QXA::Jqr91
