/*
 * Keeps a stage in each context and lets a step through only when the steps it depends on have
 * succeeded. A step on a context is logged first, even if it is then refused; its stage and
 * arguments are checked next, then the switched failures, and only then does it do its own work. A
 * step that fails leaves the stage as it was. Finishing a scan and dropping its context meet in a
 * count per container, which shares one mutex with the failure list; the contexts themselves have
 * no lock.
 */
#include "platform/container/snapshot/qxsnap.h"

#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/container/log/command_log.h"
#include "platform/container/registry/registry.h"

// The stage only moves forward, so one context serves one bind and one finished scan. veid stays 0
// until a bind succeeds.
struct qxsnap_context {
    enum Stage { kNew, kBound, kLive, kFinished };
    Stage stage = kNew;
    unsigned veid = 0;
};

namespace ContainerPlatform {
namespace {

std::mutex g_snap_lock;
// Built on first use; callers hold g_snap_lock for as long as they use the reference.
std::vector<SnapFailure>& Failures() {
    static std::vector<SnapFailure> failures;
    return failures;
}
// Containers with a finished scan, counted: two contexts may freeze one.
std::map<unsigned, int>& Frozen() {
    static std::map<unsigned, int> frozen;
    return frozen;
}

// The first matching switch wins, so the order of the list matters. A switch with a path matches
// only that exact text: {kScanSubtree, 5, 101, "/etc"} gives 5 for container 101 and "/etc", but 0
// for "/etc/" or for a step that passes a null path.
int SwitchedFailure(SnapStep step, unsigned veid, const char* path) {
    std::lock_guard<std::mutex> guard(g_snap_lock);
    for (const SnapFailure& failure : Failures()) {
        if (failure.step == step && (failure.veid == 0 || failure.veid == veid) &&
            (failure.path.empty() || (path != nullptr && failure.path == path))) {
            return failure.code;
        }
    }
    return 0;
}

void LogSnapCall(const char* call, std::vector<std::string> args) {
    LogCommand(CommandLine(call, args));
}

}  // namespace

void SetSnapshotFailures(const std::vector<SnapFailure>& failures) {
    std::lock_guard<std::mutex> guard(g_snap_lock);
    Failures() = failures;
}

bool IsFrozen(unsigned veid) {
    std::lock_guard<std::mutex> guard(g_snap_lock);
    // Looked up with find, since operator[] would add an entry for each container asked about.
    const auto found = Frozen().find(veid);
    return found != Frozen().end() && found->second > 0;
}

}  // namespace ContainerPlatform

using ContainerPlatform::SnapStep;

extern "C" {

qxsnap_context* qxsnap_new_context(void) {
    ContainerPlatform::LogSnapCall("qxsnap_new_context", {});
    // No container is known yet, so 0 is passed and only a switch whose own veid is 0 can match.
    if (ContainerPlatform::SwitchedFailure(SnapStep::kNewContext, 0, nullptr) != 0) {
        return nullptr;
    }
    return new qxsnap_context;
}

int qxsnap_bind_ve(int veid, qxsnap_context* context) {
    ContainerPlatform::LogSnapCall("qxsnap_bind_ve", {std::to_string(veid)});
    if (context == nullptr || context->stage != qxsnap_context::kNew || veid <= 0) {
        return QXSNAP_ERR_ORDER;
    }
    if (const int code = ContainerPlatform::SwitchedFailure(SnapStep::kBindVe, veid, nullptr)) {
        return code;
    }
    ContainerPlatform::ContainerRecord record;
    std::string error;
    // The state is read only here; later steps rely on the stage and do not look at the container
    // again.
    if (ContainerPlatform::LoadContainer(static_cast<unsigned>(veid), &record, &error) != 0 ||
        record.status != ContainerPlatform::kStatusRunning) {
        return QXSNAP_ERR_NOT_RUNNING;
    }
    context->veid = static_cast<unsigned>(veid);
    context->stage = qxsnap_context::kBound;
    return 0;
}

int qxsnap_bind_qxfs(int veid, const char* root, qxsnap_context* context) {
    ContainerPlatform::LogSnapCall("qxsnap_bind_qxfs", {std::to_string(veid), root != nullptr ? root : ""});
    if (context == nullptr || context->stage != qxsnap_context::kNew || veid <= 0 || root == nullptr) {
        return QXSNAP_ERR_ORDER;
    }
    if (const int code = ContainerPlatform::SwitchedFailure(SnapStep::kBindQxfs, veid, nullptr)) {
        return code;
    }
    struct stat status;
    // stat follows symbolic links, so a link to a folder is accepted as a root.
    if (::stat(root, &status) != 0 || !S_ISDIR(status.st_mode)) {
        return QXSNAP_ERR_NO_ROOT;
    }
    context->veid = static_cast<unsigned>(veid);
    context->stage = qxsnap_context::kBound;
    return 0;
}

int qxsnap_scan_live(qxsnap_context* context) {
    ContainerPlatform::LogSnapCall("qxsnap_scan_live", {});
    if (context == nullptr || context->stage != qxsnap_context::kBound) {
        return QXSNAP_ERR_ORDER;
    }
    if (const int code = ContainerPlatform::SwitchedFailure(SnapStep::kScanLive, context->veid, nullptr)) {
        return code;
    }
    context->stage = qxsnap_context::kLive;
    return 0;
}

int qxsnap_scan_subtree(qxsnap_context* context, const char* path) {
    ContainerPlatform::LogSnapCall("qxsnap_scan_subtree", {path != nullptr ? path : ""});
    if (context == nullptr || context->stage != qxsnap_context::kLive) {
        return QXSNAP_ERR_ORDER;
    }
    // The limit leaves room for the closing null: with a PATH_MAX of 4096, 4095 characters is the
    // longest path accepted.
    if (path == nullptr || path[0] == '\0' || std::strlen(path) >= PATH_MAX) {
        return QXSNAP_ERR_PATH;
    }
    return ContainerPlatform::SwitchedFailure(SnapStep::kScanSubtree, context->veid, path);
}

int qxsnap_scan_finish(qxsnap_context* context) {
    ContainerPlatform::LogSnapCall("qxsnap_scan_finish", {});
    if (context == nullptr || context->stage != qxsnap_context::kLive) {
        return QXSNAP_ERR_ORDER;
    }
    if (const int code = ContainerPlatform::SwitchedFailure(SnapStep::kScanFinish, context->veid, nullptr)) {
        return code;
    }
    // Stage and count change together, after the last possible refusal, because the drop takes the
    // stage as proof that this context was counted.
    context->stage = qxsnap_context::kFinished;
    std::lock_guard<std::mutex> guard(ContainerPlatform::g_snap_lock);
    ++ContainerPlatform::Frozen()[context->veid];
    return 0;
}

int qxsnap_drop_context(qxsnap_context* context) {
    ContainerPlatform::LogSnapCall("qxsnap_drop_context", {});
    if (context == nullptr) {
        return QXSNAP_ERR_ORDER;
    }
    // Only a finished context has added to the count. With two finished contexts on container 101,
    // the first drop takes it from 2 to 1 and the container stays frozen; the second reaches 0 and
    // erases the entry.
    if (context->stage == qxsnap_context::kFinished) {
        std::lock_guard<std::mutex> guard(ContainerPlatform::g_snap_lock);
        if (--ContainerPlatform::Frozen()[context->veid] <= 0) {
            ContainerPlatform::Frozen().erase(context->veid);
        }
    }
    delete context;
    return 0;
}

}  // extern "C"
