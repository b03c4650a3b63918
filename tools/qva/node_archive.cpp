/*
 * Makes the single request a run may have with a backup node, hands out archive places that work
 * over its channel, and ends it. PlaceOf opens the request on first use and keeps the channel in a
 * function static, which later calls reuse. EndNodeRequest takes the channel out again, asks for a
 * confirmation when the command succeeded, and closes it. It must run after the archive's files
 * are closed, since their operations travel on the same channel.
 */
#include "tools/qva/node_archive.h"

#include <chrono>
#include <memory>

#include "file/file_error.h"
#include "platform/agent/error_tables.h"
#include "platform/agent/last_error.h"
#include "platform/agent/request_header.h"
#include "platform/agent/socket_address.h"
#include "platform/agent/socket_channel.h"
#include "plugins/QXABackupCompat91/proxy/proxy_dir.h"
#include "tools/qva/opened_archive.h"

namespace qva {

namespace {

// The one request of this run; qva runs one command.
std::shared_ptr<QXL::QXLSocketChannelEnd>& Request() {
    // Null until OpenRequest has had a request accepted, and null again once EndNodeRequest has
    // moved it out; both states read as "no request".
    static std::shared_ptr<QXL::QXLSocketChannelEnd> channel;
    return channel;
}

Common::Error Lost(const std::string& what) {
    const std::string text = what + ": " + QXL::getErrorMessage();
    return Common::Error(LINE_TAG, FILE_NETWORK_ERROR, text.c_str());
}

// The engine code nearest to the backup node's refusal.
unsigned RefusalCode(int agent_code) {
    switch (agent_code) {
        case QXL::kErrorBackupNotFound:
            return FILE_NOT_FOUND;
        case QXL::kErrorBackupExists:
            return FILE_ALREADY_EXIST;
        case QXL::kErrorNameRefused:
            return FILE_ACCESS_DENIED;
        default:
            return FILE_OPEN_ERROR;
    }
}

// Connects, sends the header and takes the backup node's answer.
Common::Error OpenRequest(const options& args) {
    QXL::keepFrameMemory();
    QXL::SocketAddress address;
    std::string why;
    if (!QXL::parseSocketAddress(args.node, address, why)) {
        return Common::Error(LINE_TAG, FILE_NOT_FOUND, why.c_str());
    }
    const int connection = QXL::connectTo(address, why);
    if (connection < 0) {
        const std::string text = "the backup node cannot be reached: " + why;
        return Common::Error(LINE_TAG, FILE_NETWORK_ERROR, text.c_str());
    }
    auto channel = std::make_shared<QXL::QXLSocketChannelEnd>(
        connection, std::chrono::seconds(args.node_timeout));
    QXL::RequestHeader header;
    // Only create and append ask to write. A new command that makes volumes must be added here, or
    // its request is a read-only one.
    header.restore = args.what != command::create && args.what != command::append;
    header.container = args.container;
    header.backup_id = args.backup;
    header.bases = args.bases;
    std::unique_ptr<QXL::QXLMessage> answer;
    // Both calls return 0 on success, and the answer is awaited only when the header went out.
    if (channel->send(QXL::encodeRequestHeader(header)) != 0 || channel->receive(answer) != 0) {
        return Lost("the backup node did not answer the request");
    }
    QXL::QXLRequestErrorData result;
    if (!QXL::decodeRequestResult(*answer, result)) {
        channel->close();
        return Common::Error(LINE_TAG, FILE_CORRUPTED, "the backup node's answer has no result");
    }
    if (result.code != 0) {
        channel->close();
        const std::string text =
            "the backup node refused the request: " + std::to_string(result.code) + " " + result.text;
        return Common::Error(LINE_TAG, RefusalCode(result.code), text.c_str());
    }
    // Stored only after a result code of 0: a refused or broken request leaves Request() null, so
    // EndNodeRequest has nothing to end and returns the command's status as it is.
    Request() = std::move(channel);
    return Common::Success;
}

// The end of a request that succeeded, and the backup node's confirmation;
// false with why.
bool EndRequest(QXL::QXLSocketChannelEnd& channel, std::string& why) {
    std::unique_ptr<QXL::QXLMessage> answer;
    if (channel.send(QXL::encodeRequestEnd()) != 0 || channel.receive(answer) != 0) {
        why = QXL::getErrorMessage();
        return false;
    }
    QXL::QXLRequestErrorData result;
    if (!QXL::decodeRequestResult(*answer, result)) {
        why = "an answer without a result";
        return false;
    }
    if (result.code != 0) {
        why = std::to_string(result.code) + " " + result.text;
        return false;
    }
    return true;
}

}  // namespace

Common::Error PlaceOf(const options& args, archive_place* place) {
    if (args.node.empty()) {
        return PlaceOf(args.archive, place);
    }
    *place = archive_place();
    // A second call in the same run skips the connection and builds another proxy directory over
    // the same channel.
    if (Request() == nullptr) {
        if (const Common::Error error = OpenRequest(args); error.Code() != 0) {
            return error;
        }
    }
    place->dir = std::make_unique<QXA::Jqr91::QXAProxyDir>(Request());
    place->name = Wide(args.archive);
    return Common::Error();
}

int EndNodeRequest(const options& args, int status) {
    // Moving leaves the static null, so a second call finds no channel and returns its status
    // unchanged.
    std::shared_ptr<QXL::QXLSocketChannelEnd> channel = std::move(Request());
    if (channel == nullptr) {
        return status;
    }
    std::string why;
    if (status == 0 && !EndRequest(*channel, why)) {
        // Fail returns kFailed, so a command that did its work still exits with 1 when the
        // confirmation is missing or carries a nonzero code.
        status = Fail(args.node + ": the end of the request was not confirmed (" + why + ")",
                      Common::Error(LINE_TAG, FILE_NETWORK_ERROR));
    } else if (status != 0 && channel->isClosed()) {
        // The engine's own message may name only a consequence (data that
        // ended too soon reads as a damaged archive): the cause is said too.
        (void)Fail(args.node + ": the connection to the backup node was lost",
                   Common::Error(LINE_TAG, FILE_NETWORK_ERROR));
    }
    channel->close();
    return status;
}

}  // namespace qva
