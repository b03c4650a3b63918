// The container node's half of one whole restore out of an archive on the
// backup node.
//
// Each restore makes a fresh engine restore operation, selects the archive
// by name inside a proxy directory over the request's channel (every archive
// file operation is then a request of the node file channel), opens it for
// reading, narrows the run to a list of archive paths when one was given,
// points it at a destination folder when one was given (empty: the original
// location), prepares and runs it with the operation progress adapter bound
// to the agent request, and closes the channel at the end, whatever the
// outcome, so the backup node's transfer ends.
//
// No point in time is chosen: the newest point of the archive comes back.
// Results are agent codes: 0 success, -1 failure with the calling thread's
// last-error text set ("Failed to find archive", "Can't open archive", or
// the translated engine error of a failed start or run).
//
// One request's thread calls it all; restore runs once per setSource, since
// it ends the channel. The receiver holds no lock and no engine object
// between calls.
#pragma once

#include <string>

#include "platform/agent/agent_types.h"
#include "platform/agent/channel_end.h"
#include "platform/agent/request_context.h"

namespace QXA::Jqr91 {

class QXAFileRestoreReceiver {
  public:
    QXAFileRestoreReceiver() = default;
    // Sends nothing and leaves the channel as it is.
    ~QXAFileRestoreReceiver() = default;
    QXAFileRestoreReceiver(const QXAFileRestoreReceiver&) = delete;
    QXAFileRestoreReceiver& operator=(const QXAFileRestoreReceiver&) = delete;

    int init();
    // The archive name (UTF-8) and the request's channel; 0.
    int setSource(const std::string& name, QXL::QXLChannelEndSP channel);
    // Empty: the original location.
    void setDestination(const std::string& destination);
    // Archive paths to restore (empty: the whole point); 0.
    int setRestoreFiles(const QXL::QXLBackupFileList& files);
    // 0 or -1; closes and forgets the channel.
    int restore(QXL::QXLRequestContextSP context, const char* message);

  private:
    // The run itself; why is the last-error text it left.
    int run(QXL::QXLRequestContextSP context, const char* message, std::string& why);

    std::string name_;
    std::string destination_;
    QXL::QXLChannelEndSP channel_;
    QXL::QXLBackupFileList files_;
};

}  // namespace QXA::Jqr91
