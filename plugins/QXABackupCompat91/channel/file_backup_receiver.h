// The backup node's receiver of one transfer: it builds the channel server
// over the transfer's storage folders and runs the server's receive loop on a
// thread of its own, the transfer thread, until the container node ends the
// channel or the request is cancelled.
//
// The operator calls, on its own thread: init; setTarget with the folders
// (for a backup the bases' folders and, last, the new backup's; for a restore
// those of the backups it reads), the channel and the request context;
// startTransferData when setTarget returned 0; waitFinish when its request
// ends; then it destroys the receiver. waitFinish does not wait: it hands
// the thread to the process's TransferRegistry (TransferRegistry::Adopt),
// and the thread goes on until its channel ends. The thread is counted there
// from before it starts until its last step, and is joined once it has left,
// so that shutdownTransfers can close every channel and wait for every
// thread to have wholly ended.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "file/dir.h"
#include "platform/agent/agent_types.h"
#include "platform/agent/channel_end.h"
#include "platform/agent/ref_counter.h"
#include "platform/agent/request_context.h"
#include "plugins/QXABackupCompat91/channel/srv_data_exchange.h"

namespace QXA::Jqr91 {

class QXAFileBackupReceiver : private QXL::noncopyable_::noncopyable {
  public:
    QXAFileBackupReceiver();
    // Lets go of the server; a thread that was started and never handed over
    // by waitFinish is handed to the registry here, so that it never stays
    // unjoinable.
    ~QXAFileBackupReceiver();

    // 0.
    int init();
    // A new server on the channel and the context, over the folders at these
    // paths (replacing any earlier server). The result of openDirs: 0, or -1.
    int setTarget(const QXL::QXLBackupFileList& directories, QXL::QXLChannelEndSP channel,
                  QXL::QXLRequestContextSP context, TransferMode mode = TransferMode::Backup);
    // The same over folders the operator opened itself. 0, or -1 without any.
    int setTarget(std::vector<std::unique_ptr<rio_dir>> directories, QXL::QXLChannelEndSP channel,
                  QXL::QXLRequestContextSP context, TransferMode mode);
    // Starts the transfer thread; 0, or the error number (EINVAL without a
    // server, ECANCELED while the process's transfers are shut down).
    int startTransferData();
    // The transfer thread's body: runs the server's loop, lets go of the
    // thread's reference and leaves the registry.
    static void* threadMain(void* argument);
    // Detaches a started thread; 0. Does not wait.
    int waitFinish();

  private:
    QXL::intrusive_ptr<QXASrvDataExchangePrototype> server_;
    pthread_t thread_{};
    bool started_ = false;
    std::uint64_t ticket_ = 0;  // the thread's entry in the transfer registry
};

}  // namespace QXA::Jqr91
