/*
 * Carries one request from its header to its outcome on the calling thread. ServeRequest decodes
 * the header, gives DirectBackupRefusal and then OpenStorageFolders the chance to turn it down,
 * and otherwise hands the opened folders and the channel to a receiver with a transfer thread. The
 * two threads meet in the RequestChannel, where the outcome is settled and this thread waits for
 * it. A failed backup loses its new folder only after the receiver has finished.
 */
#include "node_request.h"

#include <chrono>

#include "platform/agent/error_tables.h"
#include "platform/agent/last_error.h"
#include "platform/agent/request_context.h"
#include "platform/agent/request_header.h"
#include "platform/agent/socket_channel.h"
#include "platform/agent/storage/backup_storage.h"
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

// Why a header of kind "backup" is refused before anything is made; code 0
// when it may go on.
QXL::QXLRequestErrorData DirectBackupRefusal(const QXL::RequestHeader& header,
                                             const node_options& options) {
    // A restore makes no folder, so the checks below do not concern it.
    if (header.restore)
        return {0, {}};
    if (!options.direct_backups)
        return {QXL::kErrorDirectBackupOff,
                "direct backups are off on this node: new backups come through prepareBackup"};
    // An environment's folder holds the backup storage's backups beside their
    // records: a folder made there without its record would be listed as a
    // backup that the chain search and a restore cannot read.
    if (QXL::isEnvironmentFolderName(header.container))
        return {QXL::kErrorNameRefused,
                "a direct backup cannot go into the backup storage's folder of an environment"};
    return {0, {}};
}

}  // namespace

void ServeRequest(int connection, int request, const node_options& options, RequestLog& log,
                  const std::function<void(std::shared_ptr<RequestChannel>)>& opened) {
    const std::string prefix = "request " + std::to_string(request);
    auto socket = std::make_shared<QXL::QXLSocketChannelEnd>(
        connection, std::chrono::seconds(options.idle_timeout_seconds));
    // The header and the first answer go directly through socket, not through the channel, so they
    // are not counted as channel requests and --cut-at 1 means the first request after them.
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
    // Only refusal.code decides below whether the request goes on, so a header that fails to
    // decode must leave a nonzero code there.
    if (QXL::decodeRequestHeader(*first, header, refusal)) {
        log.Line(prefix + " " + Describe(header));
        refusal = DirectBackupRefusal(header, options);
        if (refusal.code == 0)
            refusal = OpenStorageFolders(options.root, header, folders);
    }
    if (refusal.code != 0) {
        log.Line(prefix + " refused " + std::to_string(refusal.code) + " " + refusal.text);
        std::string why;
        // OpenStorageFolders can refuse after it has made the new folder, for instance when the
        // mark cannot be written. RollBack removes that folder, and does nothing when none was
        // made.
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
    // Each step runs only if the one before it worked. setTarget takes the open folders, while
    // container, backup_name and created stay behind for Commit and RollBack. The acceptance is
    // sent before the transfer thread starts, so no reply of the transfer can overtake it.
    bool started = receiver.setTarget(std::move(folders.folders), channel, context, mode) == 0;
    if (started && socket->send(QXL::encodeRequestResult({0, "accepted"})) != 0)
        started = false;
    if (started) {
        const int thread = receiver.startTransferData();
        if (thread != 0)
            log.Line(prefix + " transfer not started: error " + std::to_string(thread));
        started = thread == 0;
    }
    // No transfer thread is there to settle the outcome in this case; without the call here
    // WaitOutcome would block for good.
    if (!started) {
        socket->close();
        channel->Settle(Outcome::Failed);
    } else {
        log.Line(prefix + " accepted");
    }

    // The outcome can be settled while the transfer thread is still inside receive or send. The
    // receiver is therefore waited for as well, before a rollback starts and before folders, which
    // the commit function refers to, goes out of scope.
    const Outcome outcome = channel->WaitOutcome();
    (void)receiver.waitFinish();
    std::string end = prefix + (outcome == Outcome::Succeeded ? " succeeded" : " failed");
    if (context->isCancelled())
        end += " (cancelled)";
    // created is false for a restore, so a failed restore deletes nothing.
    if (outcome != Outcome::Succeeded && folders.created) {
        std::string why;
        end += RollBack(folders, why) ? ", rolled back" : ", rollback incomplete: " + why;
    }
    log.Line(end);
}

}  // namespace backup_node
