// The container node's half of one file backup into an archive on the backup
// node.
//
// The sender owns the engine's backup operation for one request: it points
// the operation's target at an archive inside a proxy directory over the
// request's channel (so every archive file operation is a request of the
// node file channel), turns the agent's include and exclude lists into an
// engine selection and name masks, prepares the operation (the engine takes
// its snapshots then, watched by the snapshot progress adapter) and runs it
// with the operation progress adapter bound to the agent request. The run
// closes the channel whatever its outcome, so the backup node's transfer ends.
//
// Results are agent codes: 0 success; -1 the source was not set (the
// calling thread's last-error text says why); 2502 the engine operation
// failed to start (prepare) or to run (backup), with the translated engine
// error as the last-error text; 311 the run ended because the request it
// runs for was cancelled ("The request was cancelled"); 2507 prepared, but not every snapshot of the
// source was made (the backup may go on).
//
// Calling order: init; the settings in any order; setTarget, then prepare
// once; backup once, and only after a prepare that gave 0 or 2507. One
// request's thread calls all of it; the sender holds no lock.
#pragma once

#include <memory>
#include <string>

#include "platform/agent/agent_types.h"
#include "platform/agent/channel_end.h"
#include "platform/agent/request_context.h"
#include "processor/backup/backup.h"
#include "processor/gc/autoref.h"

namespace QXA::Jqr91 {

class QXAFileBackupSender {
  public:
    QXAFileBackupSender();
    ~QXAFileBackupSender();
    QXAFileBackupSender(const QXAFileBackupSender&) = delete;
    QXAFileBackupSender& operator=(const QXAFileBackupSender&) = delete;

    // Makes the backup operation; 0.
    int init();
    // The archive name (UTF-8) inside a proxy directory on channel, which the
    // sender keeps until it goes (the run closes it).
    void setTarget(const std::string& name, QXL::QXLChannelEndSP channel);
    // Includes, then exclusions. An exclusion with a '/' and no wildcard is a
    // path (dropped when it does not exist); any other is a name mask. 0, or
    // -1 with "Nothing to backup" or "'PATH' not found" (nothing selected).
    int setSource(const QXL::QXLBackupFileList& includes, const QXL::QXLBackupFileList& excludes);
    void setCompression(int level);
    void setIncremental(int type);
    void excludeSystemFiles(bool system, bool hidden);
    void setDescription(const std::string& text);
    void setMasks(const QXL::QXLBackupFileList& masks);
    // The container frozen for the engine's snapshots (0: none), which each
    // snapshot request of this operation names.
    void setSnapshotContainer(unsigned veid);
    // The paths whose volumes' snapshots are watched; 0, 2502 or 2507.
    int prepare(const QXL::QXLBackupFileList& snapshotPaths, bool allowSnapshot);
    // Runs the prepared backup; 0, 2502, or 311 when context was cancelled
    // and the run did not complete. Closes the channel.
    int backup(QXL::QXLRequestContextSP context, const char* message);

    // The backup operation (tests look at what reached it); null before init.
    DaProcessor::Backup* operation() const;
    // The characters that make an exclusion a name mask.
    static const std::string m_wildCardChars;
    // True when the exclusion names a path rather than a name mask.
    static bool isPathExclusion(const std::string& exclusion);

  private:
    struct Data;
    QXL::QXLChannelEndSP channel_;
    std::unique_ptr<Data> data_;
};

}  // namespace QXA::Jqr91
