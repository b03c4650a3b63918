#include "platform/diskkit/dsk_supp.h"

#include <atomic>
#include <map>
#include <mutex>

#include "platform/diskkit/made_once.h"
#include "platform/diskkit/kit_model.h"

namespace {

struct kit_state {
    std::mutex lock;
    bool initialised = false;
    std::map<int, dsk_volume> volumes;
    void (*unmount_all)() = nullptr;
    std::uint64_t walks = 0;
};

// Made on first use, by whichever thread comes first, and kept past the
// static destructors, since the machine tree still reaches the kit while
// they run; freed by dsk_supp::Release, which the engine calls when its
// library unloads (the pointer dies with the library, so what it pointed to
// would be lost memory).
std::atomic<kit_state*> g_kit_state{nullptr};

kit_state& KitState() {
    return diskkit::MadeOnce(g_kit_state);
}

}  // namespace

dsk_supp& dsk_supp::Instance() {
    static dsk_supp instance;
    return instance;
}

bool dsk_supp::Initialised() const {
    std::lock_guard<std::mutex> lock(KitState().lock);
    return KitState().initialised;
}

bool dsk_supp::Init() {
    std::lock_guard<std::mutex> lock(KitState().lock);
    KitState().initialised = true;
    return true;
}

void dsk_supp::LoadMaps(int) {}

std::vector<std::pair<int, dsk_volume>> dsk_supp::VolumesDescending() const {
    std::lock_guard<std::mutex> lock(KitState().lock);
    ++KitState().walks;
    return {KitState().volumes.rbegin(), KitState().volumes.rend()};
}

void dsk_supp::SetUnmountAllCallback(void (*callback)()) {
    std::lock_guard<std::mutex> lock(KitState().lock);
    KitState().unmount_all = callback;
}

void dsk_supp::AddVolume(int key, const dsk_volume& volume) {
    std::lock_guard<std::mutex> lock(KitState().lock);
    KitState().volumes[key] = volume;
}

void dsk_supp::RemoveVolume(int key) {
    std::lock_guard<std::mutex> lock(KitState().lock);
    KitState().volumes.erase(key);
}

void dsk_supp::UnmountAll() {
    void (*callback)() = nullptr;
    {
        std::lock_guard<std::mutex> lock(KitState().lock);
        callback = KitState().unmount_all;
    }
    // Outside the kit's lock: the callback asks the kit again.
    if (callback != nullptr) {
        callback();
    }
}

void dsk_supp::Release() {
    diskkit::FreeMade(g_kit_state);
}

std::uint64_t dsk_supp::MapWalks() const {
    std::lock_guard<std::mutex> lock(KitState().lock);
    return KitState().walks;
}

// The model of the machine (kit_model.h) holds the local computer.
bool local_computer_model::Loaded() {
    return diskkit::Model().GetComputer(diskkit::kLocalComputerId).has_value();
}

bool local_computer_model::Load(unsigned options) {
    return diskkit::Model().LoadLocalComputer(options);
}
