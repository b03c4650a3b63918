// The container freeze a backup holds while the engine takes its volume
// snapshot: the container platform's snapshot library is bound to the
// container (a running one directly, a down one after mounting it, a mounted
// one through its root), scans the live tree and the backed-up subtrees, and
// keeps the container's files still until the object goes. A freeze never
// fails a backup: its codes only tell the caller to go on without one.
//
// The object belongs to one request's thread. Going, it drops the library's
// context and unmounts a container that it mounted itself (a failed unmount
// is only logged, since the backup's outcome is decided by then). Its mount
// is marked for as long as it holds it (platform/container/snapshot/
// mount_mark.h), and a mounted container whose mark no live backup holds -
// one that a killed node left mounted - is unmounted first and then taken
// as down.
#pragma once


#include "platform/agent/agent_types.h"
#include "platform/container/records/env_record.h"
#include "platform/container/snapshot/mount_mark.h"
#include "platform/container/snapshot/qxsnap.h"

namespace QXA::Jqr91 {

class QXSnapshot {
  public:
    // freeze's codes besides 0.
    static constexpr int kNoContext = -13;    // the library made no context
    static constexpr int kStepFailed = -11;   // a step of the library failed
    static constexpr int kMountFailed = 419;  // the down container did not mount

    QXSnapshot();
    ~QXSnapshot();
    QXSnapshot(const QXSnapshot&) = delete;
    QXSnapshot& operator=(const QXSnapshot&) = delete;

    // Binds, scans the paths in order (stopping at the first that fails)
    // and finishes. 0, or one of the codes above.
    // A record without a container number or (for a container that is not
    // running) without a root fails as a bind does.
    int freeze(const QXL::QXLEnv& env, const QXL::QXLStringList& paths);
    // Runs "/usr/sbin/qxctl --skiplock ACTION N"; 0, or -1 (logged with the
    // program's error output).
    int mountVE(const char* action);
    // The container frozen by a successful freeze (0 before).
    unsigned frozenVeid() const { return frozen_ ? veid_ : 0; }

  private:
    qxsnap_context* context_;
    bool running_ = true;  // false once this object mounted the container
    ContainerPlatform::SnapshotMountMark mark_;  // held while this object's mount stands
    unsigned veid_ = 0;
    bool frozen_ = false;
};

}  // namespace QXA::Jqr91
