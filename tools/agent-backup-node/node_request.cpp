#include "node_request.h"

#include <chrono>

#include "platform/agent/last_error.h"
#include "platform/agent/request_context.h"
#include "platform/agent/request_header.h"
#include "platform/agent/socket_channel.h"
#include "plugins/QXABackupCompat91/channel/file_backup_receiver.h"
#include "storage_folders.h"

namespace backup_node {

namespace {

std::string Describe(const QXL::RequestHeader& header) {
    std::string text = std::string(header.restore ? "restore" : "backup") +
                       " container=" + header.container + " backup=" + header.backup_id +
                       " bases=";
    for (std::size_t i = 0; i < header.bases.size(); ++i)
        text += (i != 0 ? "," : "") + header.bases[i];
    return text;
}

}  // namespace

void ServeRequest(int connection, int request, const node_options& options, RequestLog& log,
                  const std::function<void(std::shared_ptr<RequestChannel>)>& opened) {
    const std::string prefix = "request " + std::to_string(request);
    auto socket = std::make_shared<QXL::QXLSocketChannelEnd>(
        connection, std::chrono::seconds(options.idle_timeout_seconds));
    auto channel = std::make_shared<RequestChannel>(socket, options, log, request);
    opened(channel);

    std::unique_ptr<QXL::QXLMessage> first;
    if (socket->receive(first) != 0) {
        log.Line(prefix + " no header: " + QXL::getErrorMessage());
        return;
    }
    QXL::RequestHeader header;
    QXL::QXLRequestErrorData refusal;
    StorageFolders folders;
    if (QXL::decodeRequestHeader(*first, header, refusal)) {
        log.Line(prefix + " " + Describe(header));
        refusal = OpenStorageFolders(options.root, header, folders);
    }
    if (refusal.code != 0) {
        log.Line(prefix + " refused " + std::to_string(refusal.code) + " " + refusal.text);
        std::string why;
        if (!RollBack(folders, why))
            log.Line(prefix + " " + why);
        (void)socket->send(QXL::encodeRequestResult(refusal));  // the peer may be gone
        socket->close();
        return;
    }

    auto context = std::make_shared<QXL::QXLRequestContextPrototype>();
    channel->SetContext(context);
    // The channel's end is settled on the transfer thread; folders.container
    // and the new backup's name stay with this thread, which waits meanwhile.
    channel->SetCommit([&folders](std::string& why) { return Commit(folders, why); });
    QXA::Jqr91::QXAFileBackupReceiver receiver;
    (void)receiver.init();
    const auto mode =
        header.restore ? QXA::Jqr91::TransferMode::Restore : QXA::Jqr91::TransferMode::Backup;
    bool started = receiver.setTarget(std::move(folders.folders), channel, context, mode) == 0;
    if (started && socket->send(QXL::encodeRequestResult({0, "accepted"})) != 0)
        started = false;
    if (started) {
        const int thread = receiver.startTransferData();
        if (thread != 0)
            log.Line(prefix + " transfer not started: error " + std::to_string(thread));
        started = thread == 0;
    }
    if (!started) {
        socket->close();
        channel->Settle(Outcome::Failed);
    } else {
        log.Line(prefix + " accepted");
    }

    const Outcome outcome = channel->WaitOutcome();
    (void)receiver.waitFinish();
    std::string end = prefix + (outcome == Outcome::Succeeded ? " succeeded" : " failed");
    if (context->isCancelled())
        end += " (cancelled)";
    if (outcome != Outcome::Succeeded && folders.created) {
        std::string why;
        end += RollBack(folders, why) ? ", rolled back" : ", rollback incomplete: " + why;
    }
    log.Line(end);
}

}  // namespace backup_node
