/*
 * Runs the serving end of a file transfer on a thread of its own. setTarget builds the server over
 * the channel and its folders, startTransferData registers the transfer and starts the thread, and
 * waitFinish or the destructor hands the thread to the process-wide TransferRegistry. Receiver and
 * thread hold separate references to the server, so the receiver may go first while the transfer
 * still runs.
 */
#include "plugins/QXABackupCompat91/channel/file_backup_receiver.h"

#include <cerrno>
#include <cstdint>
#include <new>

#include "plugins/QXABackupCompat91/channel/transfer_registry.h"
#include "plugins/QXABackupCompat91/errors/bridge_log.h"

namespace QXA::Jqr91 {

namespace {

// What the transfer thread owns: a reference to the server of its own, and
// its registration.
struct TransferThread {
    QXL::intrusive_ptr<QXASrvDataExchangePrototype> server;
    // Filled in by TransferRegistry::Enter; it names this transfer in the later calls to Leave and
    // Adopt.
    std::uint64_t ticket = 0;
};

}  // namespace

QXAFileBackupReceiver::QXAFileBackupReceiver() {
    QXA_LOGGER("QXA::Jqr91::QXAFileBackupReceiver::QXAFileBackupReceiver()")
        .put(4, "Calling [%s]", "QXA::Jqr91::QXAFileBackupReceiver::QXAFileBackupReceiver()");
}

QXAFileBackupReceiver::~QXAFileBackupReceiver() {
    QXA_LOGGER("QXA::Jqr91::QXAFileBackupReceiver::~QXAFileBackupReceiver()")
        .put(4, "Calling [%s]", "QXA::Jqr91::QXAFileBackupReceiver::~QXAFileBackupReceiver()");
    // False after waitFinish, which has already handed the thread over, so the registry gets it
    // once.
    if (started_)
        TransferRegistry::Process().Adopt(thread_, ticket_);
    server_.reset();
}

int QXAFileBackupReceiver::init() {
    QXA_LOGGER("int QXA::Jqr91::QXAFileBackupReceiver::init()")
        .put(4, "Calling [%s]", "int QXA::Jqr91::QXAFileBackupReceiver::init()");
    return 0;
}

int QXAFileBackupReceiver::setTarget(const QXL::QXLBackupFileList& directories,
                                     QXL::QXLChannelEndSP channel,
                                     QXL::QXLRequestContextSP context, TransferMode mode) {
    QXA_LOGGER("int QXA::Jqr91::QXAFileBackupReceiver::setTarget(const QXL::QXLBackupFileList&, "
               "QXL::QXLChannelEndSP, QXL::QXLRequestContextSP)")
        .put(4, "Calling [%s]",
             "int QXA::Jqr91::QXAFileBackupReceiver::setTarget(const QXL::QXLBackupFileList&, "
             "QXL::QXLChannelEndSP, QXL::QXLRequestContextSP)");
    // Replaces an earlier server; a thread already running keeps the one it was started with
    // through its own reference.
    server_ = QXL::intrusive_ptr<QXASrvDataExchangePrototype>(
        new QXASrvDataExchangePrototype(std::move(channel), std::move(context), mode));
    return server_->openDirs(directories);
}

int QXAFileBackupReceiver::setTarget(std::vector<std::unique_ptr<rio_dir>> directories,
                                     QXL::QXLChannelEndSP channel,
                                     QXL::QXLRequestContextSP context, TransferMode mode) {
    QXA_LOGGER("int QXA::Jqr91::QXAFileBackupReceiver::setTarget(folders)")
        .put(4, "Calling [%s]", "int QXA::Jqr91::QXAFileBackupReceiver::setTarget(folders)");
    // Read before the move below, after which the vector no longer tells whether it held folders.
    const bool any = !directories.empty();
    server_ = QXL::intrusive_ptr<QXASrvDataExchangePrototype>(
        new QXASrvDataExchangePrototype(std::move(channel), std::move(context), mode));
    server_->adoptDirs(std::move(directories));
    return any ? 0 : -1;
}

int QXAFileBackupReceiver::startTransferData() {
    QXA_LOGGER("int QXA::Jqr91::QXAFileBackupReceiver::startTransferData()")
        .put(4, "Calling [%s]", "int QXA::Jqr91::QXAFileBackupReceiver::startTransferData()");
    // setTarget must come first, and a second start is refused until waitFinish has given the
    // running thread away; otherwise thread_ and ticket_ would be overwritten and the first thread
    // lost.
    if (!server_ || started_)
        return EINVAL;
    auto* thread = new (std::nothrow) TransferThread{server_, 0};
    if (thread == nullptr)
        return ENOMEM;
    // Registered before the thread exists, because the thread calls Leave when it ends and could
    // do so before pthread_create returns here. When the registry refuses, no thread is started.
    if (!TransferRegistry::Process().Enter(server_->channel(), thread->ticket)) {
        delete thread;
        return ECANCELED;
    }
    // Read now: the thread deletes its record when it ends.
    ticket_ = thread->ticket;
    const int created = pthread_create(&thread_, nullptr, &threadMain, thread);
    // No thread took the record over, so it is undone here: Leave first, since it reads the ticket
    // from the record, then the delete. pthread_create returns its error number instead of setting
    // errno.
    if (created != 0) {
        TransferRegistry::Process().Leave(thread->ticket);
        delete thread;
        return created;
    }
    started_ = true;
    return 0;
}

void* QXAFileBackupReceiver::threadMain(void* argument) {
    auto* thread = static_cast<TransferThread*>(argument);
    // Copied out because the record is deleted before Leave needs the ticket.
    const std::uint64_t ticket = thread->ticket;
    // Blocks for the whole transfer. Its result goes only to the log; waitFinish does not report
    // it.
    const int result = thread->server->receive();
    QXA_LOGGER("void* QXA::Jqr91::QXAFileBackupReceiver::threadMain(void*)")
        .put(4, "[%s] Transfer ended with %d", "threadMain", result);
    // The server goes here when this was its last reference: its files close
    // before the thread counts as finished.
    delete thread;
    TransferRegistry::Process().Leave(ticket);
    return nullptr;
}

int QXAFileBackupReceiver::waitFinish() {
    const auto log = QXA_LOGGER("int QXA::Jqr91::QXAFileBackupReceiver::waitFinish()");
    log.put(4, "Calling [%s]", log.signature());
    // A second call, or one without a started transfer, does nothing and returns 0 as well.
    if (started_) {
        log.put(4, "Start [%s] Unjoined Thread terminated", "waitFinish");
        TransferRegistry::Process().Adopt(thread_, ticket_);
        started_ = false;
        log.put(4, "Stop [%s] Unjoined Thread terminated", "waitFinish");
    }
    return 0;
}

}  // namespace QXA::Jqr91
