// The container platform's snapshot library, in process. A context is bound
// to a running container (bind_ve) or to a mounted container's root
// (bind_qxfs), scans the live file system and the subtrees that the backup
// takes, and a finished scan keeps the container's files frozen until the
// context is dropped, so that a volume snapshot taken meanwhile is
// consistent. The stand-in freezes nothing: it checks the order of the calls
// and the container's state, logs every call to the platform's call log
// ("qxsnap_bind_ve 101", ...), records which containers are frozen, and lets
// a test make any step fail.
//
// Each step answers 0, or a non-zero code: a code set by a test, or one of
// the codes below. Safe to use from several threads, one context per thread.
#pragma once

#include <string>
#include <vector>

extern "C" {

typedef struct qxsnap_context qxsnap_context;

// Codes of the stand-in's own refusals.
enum {
    QXSNAP_ERR_ORDER = 22,      // a step out of order, or a null context
    QXSNAP_ERR_NOT_RUNNING = 3, // bind_ve: the container does not run
    QXSNAP_ERR_NO_ROOT = 2,     // bind_qxfs: the root is not a folder
    QXSNAP_ERR_PATH = 36,       // scan_subtree: an empty or over-long path
};

qxsnap_context* qxsnap_new_context(void);
int qxsnap_bind_ve(int veid, qxsnap_context* context);
int qxsnap_bind_qxfs(int veid, const char* root, qxsnap_context* context);
int qxsnap_scan_live(qxsnap_context* context);
int qxsnap_scan_subtree(qxsnap_context* context, const char* path);
int qxsnap_scan_finish(qxsnap_context* context);
int qxsnap_drop_context(qxsnap_context* context);

}  // extern "C"

namespace ContainerPlatform {

enum class SnapStep { kNewContext, kBindVe, kBindQxfs, kScanLive, kScanSubtree, kScanFinish };

// One failure switch: step fails with code (for kNewContext: no context is
// made). veid 0 matches every container; path, for kScanSubtree, only that
// path (empty: every path).
struct SnapFailure {
    SnapStep step;
    int code;
    unsigned veid = 0;
    std::string path = std::string();
};

// Replaces the switches in force (an empty list clears them).
void SetSnapshotFailures(const std::vector<SnapFailure>& failures);
// Whether a finished scan of container veid is waiting for its drop.
bool IsFrozen(unsigned veid);

}  // namespace ContainerPlatform
