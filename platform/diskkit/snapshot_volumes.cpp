/*
 * Keeps a table of volumes under one lock, with each volume's folder, frozen copy, failure switch
 * and snapshot counters. Tests set up volumes and switches; TakeSnapshot reads them to choose the
 * root to hand out, counts the outcome and raises it, and EndSnapshot later takes the snapshot off
 * the living ones. The table is made on first use and stays until ReleaseSnapshotVolumes.
 */
#include "platform/diskkit/snapshot_volumes.h"

#include <atomic>
#include <map>
#include <mutex>

#include "platform/diskkit/made_once.h"
#include "platform/diskkit/kit_events.h"

namespace diskkit {

namespace {

struct volume_state {
    std::string folder;  // test volumes only
    std::string frozen;
    bool fail = false;
    // Counts successful snapshots only, while containers also records the requests that failed.
    std::uint32_t taken = 0;
    std::uint32_t alive = 0;
    std::vector<std::uint32_t> containers;  // one per request, at most kMaxKeptRequests
};

// The requests a volume remembers (a test looks at the last few).
constexpr std::size_t kMaxKeptRequests = 1024;

struct snapshot_table {
    std::mutex lock;
    std::map<std::uint32_t, volume_state> volumes;
    std::uint32_t next_test = kFirstTestVolume;
};

// Made on first use, by whichever thread comes first, and kept past the
// static destructors, since a snapshot's root may still end while they run;
// freed by ReleaseSnapshotVolumes, which the engine calls when its library
// unloads (the pointer dies with the library, so what it pointed to would be
// lost memory).
std::atomic<snapshot_table*> g_snapshot_table{nullptr};

snapshot_table& Table() {
    return diskkit::MadeOnce(g_snapshot_table);
}

bool HoldsPath(const std::string& folder, std::string_view path) {
    // An entry without a folder holds no path. The test below also asks for a '/' after the
    // prefix, so "/t/a" holds "/t/a" and "/t/a/x" but not "/t/ab".
    if (folder.empty() || path.substr(0, folder.size()) != folder)
        return false;
    return path.size() == folder.size() || path[folder.size()] == '/';
}

}  // namespace

std::uint32_t AddTestVolume(const std::string& folder) {
    snapshot_table& t = Table();
    std::lock_guard<std::mutex> hold(t.lock);
    // Ids only count up, so a removed volume's id is not given out again while this table lives.
    const std::uint32_t id = t.next_test++;
    t.volumes[id].folder = folder;
    return id;
}

void RemoveTestVolume(std::uint32_t volume) {
    snapshot_table& t = Table();
    std::lock_guard<std::mutex> hold(t.lock);
    t.volumes.erase(volume);
}

std::uint32_t TestVolumeOfPath(std::string_view path) {
    snapshot_table& t = Table();
    std::lock_guard<std::mutex> hold(t.lock);
    std::uint32_t best = 0;
    std::size_t best_length = 0;
    for (const auto& [id, state] : t.volumes) {
        // The longest folder wins: with "/t" and "/t/a" both volumes, "/t/a/x" belongs to the
        // second. For two volumes on the same folder the lower id stays, because the map runs in
        // ascending order and the comparison is strict.
        if (HoldsPath(state.folder, path) && state.folder.size() > best_length) {
            best = id;
            best_length = state.folder.size();
        }
    }
    return best;
}

std::optional<std::string> TestVolumeFolder(std::uint32_t volume) {
    snapshot_table& t = Table();
    std::lock_guard<std::mutex> hold(t.lock);
    const auto found = t.volumes.find(volume);
    // A volume can be in the table without a folder, when only its switch, copy or a snapshot
    // request put it there.
    if (found == t.volumes.end() || found->second.folder.empty())
        return std::nullopt;
    return found->second.folder;
}

void SetSnapshotFailure(std::uint32_t volume, bool fail) {
    snapshot_table& t = Table();
    std::lock_guard<std::mutex> hold(t.lock);
    // Indexing creates a missing entry, which lets the switch be set for a volume that
    // AddTestVolume never made.
    t.volumes[volume].fail = fail;
}

void SetFrozenCopy(std::uint32_t volume, const std::string& folder) {
    snapshot_table& t = Table();
    std::lock_guard<std::mutex> hold(t.lock);
    t.volumes[volume].frozen = folder;
}

std::optional<std::string> TakeSnapshot(std::uint32_t volume, const std::string& mount_point,
                                        std::uint32_t container) {
    std::optional<std::string> root;
    {
        snapshot_table& t = Table();
        std::lock_guard<std::mutex> hold(t.lock);
        volume_state& state = t.volumes[volume];
        // The oldest request makes room, so the 1025th pushes out the first and the order is kept.
        if (state.containers.size() >= kMaxKeptRequests)
            state.containers.erase(state.containers.begin());
        state.containers.push_back(container);
        // An empty mount point fails like a set switch, even when a frozen copy is named. On
        // failure root stays empty and neither counter moves.
        if (!state.fail && !mount_point.empty()) {
            root = state.frozen.empty() ? mount_point : state.frozen;
            ++state.taken;
            ++state.alive;
        }
    }
    // Outside the lock: the engine's receivers may ask the table again.
    RaiseSnapshot(volume, root.has_value());
    return root;
}

void EndSnapshot(std::uint32_t volume) {
    snapshot_table& t = Table();
    std::lock_guard<std::mutex> hold(t.lock);
    const auto found = t.volumes.find(volume);
    // The volume may have been removed while its snapshot lived, so an unknown id is ignored; the
    // check for 0 keeps the unsigned counter from wrapping.
    if (found != t.volumes.end() && found->second.alive > 0)
        --found->second.alive;
}

std::vector<std::uint32_t> SnapshotContainers(std::uint32_t volume) {
    snapshot_table& t = Table();
    std::lock_guard<std::mutex> hold(t.lock);
    // Uses find rather than indexing, so that asking about an unknown volume adds no entry.
    const auto found = t.volumes.find(volume);
    return found == t.volumes.end() ? std::vector<std::uint32_t>() : found->second.containers;
}

std::uint32_t SnapshotsTaken(std::uint32_t volume) {
    snapshot_table& t = Table();
    std::lock_guard<std::mutex> hold(t.lock);
    const auto found = t.volumes.find(volume);
    return found == t.volumes.end() ? 0 : found->second.taken;
}

std::uint32_t SnapshotsAlive(std::uint32_t volume) {
    snapshot_table& t = Table();
    std::lock_guard<std::mutex> hold(t.lock);
    const auto found = t.volumes.find(volume);
    return found == t.volumes.end() ? 0 : found->second.alive;
}

void ReleaseSnapshotVolumes() {
    // No other call may be running, since it would still hold a reference to the table and its
    // lock. Test ids start from kFirstTestVolume again in the next table.
    diskkit::FreeMade(g_snapshot_table);
}

}  // namespace diskkit
