// The node backup's two middle commands: setting the backup type on the
// engine adapter, and backing the container's private area up over the
// request's channel, with the container frozen while the engine takes its
// volume snapshot.
//
// The container lock taken by the parameter check keeps a restore from
// replacing the private area while it is read. It is let go early only when
// the engine read a snapshot (a freeze, or the engine's own snapshot, was
// made): then the live private area no longer matters. Otherwise (snapshots
// off, or one failed) the engine reads the live tree and the lock stays
// until the request finishes.
//
// The container number of a freeze travels with the engine operation to its
// snapshot requests; nothing process-wide is set, since backups of other
// containers run on other request threads of the same process.
#pragma once

#include <memory>

#include "platform/agent/agent_types.h"
#include "platform/agent/channel_end.h"
#include "platform/agent/records/properties.h"
#include "platform/agent/request_local.h"
#include "platform/container/locks/env_lock.h"
#include "platform/container/records/env_record.h"
#include "plugins/QXABackupCompat91/client/linux/backup_engine_linux.h"

namespace QXA::Jqr91 {

// The engine adapter's and the freeze's "go on without a snapshot".
inline constexpr int kBackupWithoutSnapshot = 2507;

// The members of the node backup prototype that the commands work on.
struct QXAPrivateAreaMembers {
    std::shared_ptr<QXABackupEngineLinux>& engine;
    // Resetting it releases the container lock.
    std::shared_ptr<QXA::QXAEnvLock>& envLock;
    int backend;
    // What the container freeze scans; "specified" means snapshots are on,
    // and a failed freeze turns it off for the rest of the request.
    QXL::QXLOptionalProperty<QXL::QXLStringList>& snapshotPaths;
    // The container as the parameter check found it; null before.
    const QXL::QXLEnv* env;
};

// The text of an agent backup type ("full", "incremental", "differential").
const char* backupTypeText(int type);

// request: the request being served, whose command each call begins and
// ends and whose context hears the progress texts; null drives the step
// directly (the result is only returned).

// Hands the type to the engine adapter unchanged. 0, or -1 when the
// parameters were never checked.
int setBackupType(QXL::QXLRequestLocal* request, QXABackupEngineLinux* engine, int type);

// Freezes the container when the built-in engine serves it and snapshots are
// on, prepares the engine (snapshots allowed when still on) and runs the
// backup. A failed freeze or engine snapshot (2507 inside the command) does
// not fail it: the request hears "Snapshots are not created, continuing
// backup..." and the live tree is backed up. Begins and ends the request's
// command. The backup's result: 0, or 2502 when the engine failed to start
// or to run (its text is the last-error text); 311 "The request was
// cancelled" when the request's cancel stopped the run; -1 when the
// parameters were never checked.
int backupPrivate(QXL::QXLRequestLocal* request, QXAPrivateAreaMembers members,
                  QXL::QXLChannelEndSP channel);

}  // namespace QXA::Jqr91
