/*
 * Brings the disk kit's model up and down around one started flag. While the flag is false,
 * DaStartup connects the kit's events, loads the local computer and resets the context; while it
 * is true, the same call reloads that computer, offers changed flags to the computers in the model
 * and ends in DaDiscard. DaCleanup empties the model and lowers the flag, so the next DaStartup is
 * a first start again. The flag and the stored flags are atomic because their getters read them
 * without the property lock.
 */
#include "da_api/da_startup.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "common/release_at_unload.h"
#include "da_api/kit_control.h"
#include "da_api/kit_events_adapter.h"
#include "da_api/property_context.h"
#include "platform/diskkit/kit_history.h"
#include "platform/diskkit/kit_model.h"
#include "platform/diskkit/kit_pending.h"
#include "platform/diskkit/snapshot_volumes.h"

namespace {

std::atomic<bool> g_started{false};
std::atomic<bool> g_resizer_enabled{false};
std::atomic<unsigned> g_flags{0};

// " no_drv", ... for each named flag that is set, in ascending bit order.
void PrintStartBanner(bool restart, unsigned flags) {
    // Each name brings its own leading space and an unset bit gives an empty text, so 0x1010
    // prints " ev_disk ev_show". A bit without a name prints nothing.
    const auto name = [flags](unsigned bit, const char* text) { return flags & bit ? text : ""; };
    std::fprintf(stderr, " * DA_API %sstarted with flags:%s%s%s%s%s%s%s%s%s%s *\n",
                 restart ? "re" : "", name(DA_STARTUP_NO_DRV, " no_drv"),
                 name(DA_STARTUP_AUTOPR, " autopr"), name(DA_STARTUP_EV_DISK, " ev_disk"),
                 name(DA_STARTUP_OS_LETTERS, " os_letters"),
                 name(DA_STARTUP_FORCE_EMU, " force_emu"), name(DA_STARTUP_NO_TMP, " no_tmp"),
                 name(DA_STARTUP_NO_LOCAL, " no_local"), name(DA_STARTUP_NO_CHECK, " no_check"),
                 name(DA_STARTUP_NO_SPEED, " no_speed"), name(DA_STARTUP_EV_SHOW, " ev_show"));
    std::fflush(stderr);
}

// Every computer takes the new flags, or none does.
bool RefreshStartupFlags(unsigned flags) {
    for (const std::uint32_t computer : diskkit::Model().Computers()) {
        if (!diskkit::Model().RefreshStartupFlags(computer, flags))
            return false;
    }
    return true;
}

// The kit's snapshot table outlives the static destructors (a snapshot's
// root may end while they run), so it goes when the engine's library
// unloads; once per load, whether or not the engine is started again.
void ReleaseSnapshotsAtUnload() {
    static std::once_flag registered;
    std::call_once(registered, [] { Common::ReleaseAtUnload(&diskkit::ReleaseSnapshotVolumes); });
}

}  // namespace

void DaEnableResizer() {
    for (const char* name :
         {"FAT16", "FAT32", "HPFS", "NTFS", "EXT2FS", "EXT3FS", "REISERFS", "LINUXSWAP"}) {
        diskkit::Model().EnableFileSystem(name);
    }
    g_resizer_enabled = true;
}

void DaStartup(unsigned flags) {
    // Taken before g_started is read: of two threads starting at once, the second waits and then
    // sees a restart.
    DaProcessor::PropertyLock lock;
    const bool restart = g_started;
    PrintStartBanner(restart, flags);
    if (!restart) {
        ReleaseSnapshotsAtUnload();
        DaApi::ConnectKitEvents();
        diskkit::Model().EnableFileSystem("NONE");
    }
    DaApi::Context().tmp = (flags & DA_STARTUP_NO_TMP) == 0;
    if ((flags & DA_STARTUP_NO_LOCAL) == 0)
        diskkit::Model().LoadLocalComputer(flags);
    if (!restart) {
        g_flags = flags;
        DaApi::ResetContext();
        // Raised last, so a thread that polls DaIsStarted without the lock sees true only after
        // the context is reset.
        g_started = true;
        return;
    }
    if (flags != g_flags) {
        if (RefreshStartupFlags(flags)) {
            // Stored only on success: after a refusal DaGetStartupFlags still answers the old
            // flags, and a repeated call with the new ones tries again.
            g_flags = flags;
        } else {
            std::fputs(" * DA_API restart failed *\n", stderr);
            std::fflush(stderr);
        }
    }
    DaDiscard();
}

bool DaIsStarted() {
    return g_started;
}

unsigned DaGetStartupFlags() {
    return g_flags;
}

void DaCleanup() {
    DaProcessor::PropertyLock lock;
    diskkit::History().Clear();
    diskkit::History().RedoAll();
    DaClearProgress();
    diskkit::Pending().Cleanup();
    DaApi::property_context& c = DaApi::Context();
    c.stack.clear();
    c.file_ops.clear();
    c.operation = {};
    diskkit::Model().UnloadComputers();
    // The selection goes with the computers, as its ids would otherwise name unloaded objects.
    c.computer = 0;
    c.disk = 0;
    c.partition = 0;
    c.point = diskkit::kNoPoint;
    g_started = false;
    std::fputs(" * DA_API cleaned up *\n", stderr);
    std::fflush(stderr);
}
