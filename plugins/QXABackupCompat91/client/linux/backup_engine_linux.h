// What the container-node operators back a container's private area up and
// restore it through: one adapter per request, held by a shared pointer and
// gone with its last holder.
//
// Backup calling order: init, setSource, setCompression, setIncremental,
// prepare (the request's channel; whether snapshots may be made), backup.
// Restore: init, setDestination, setCompression, prepare, restore. backup
// and restore close the channel when they end.
//
// Results are agent codes: 0 success; -1 a failure whose calling thread's
// last-error text says why; 2502 an engine operation that failed to start or
// to run; 311 a backup whose run the request's cancel stopped; 2507 a backup
// prepared without all of its snapshots.
#pragma once

#include <string>

#include "platform/agent/agent_types.h"
#include "platform/agent/channel_end.h"
#include "platform/agent/request_context.h"

namespace QXA::Jqr91 {

// The engine archive of a container's private area inside one backup.
inline constexpr char qvaFileName[] = "private.qva";

class QXABackupEngineLinux {
  public:
    virtual ~QXABackupEngineLinux() = default;
    virtual int init() = 0;
    // Includes, then exclusions.
    virtual int setSource(const QXL::QXLBackupFileList& includes,
                          const QXL::QXLBackupFileList& excludes) = 0;
    virtual void setCompression(int level) = 0;
    // 0 full, 1 incremental, 2 differential.
    virtual void setIncremental(int type) = 0;
    // The container whose files are frozen for the snapshots prepare takes
    // (0: none). It goes with this backup's snapshot requests only; nothing
    // process-wide is set, since requests for other containers run at once.
    virtual void setSnapshotContainer(unsigned) {}
    virtual int prepare(QXL::QXLChannelEndSP channel, bool allowSnapshot) = 0;
    // message: the text the request's progress reports carry.
    virtual int backup(QXL::QXLRequestContextSP context, const char* message) = 0;
};

class QXARestoreEngineLinux {
  public:
    virtual ~QXARestoreEngineLinux() = default;
    virtual int init() = 0;
    // Empty: the original location.
    virtual void setDestination(const std::string& path) = 0;
    virtual void setCompression(int level) = 0;
    virtual int prepare(QXL::QXLChannelEndSP channel) = 0;
    virtual int restore(QXL::QXLRequestContextSP context, const char* message) = 0;
};

}  // namespace QXA::Jqr91
