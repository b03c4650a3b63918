#include "file/machine_tree/posixsp.h"

#include <mutex>
#include <new>
#include <string>

#include "common/release_at_unload.h"
#include "file/machine_tree/device_entries.h"
#include "file/machine_tree/root_dir.h"
#include "file/unix/posix_path.h"
#include "platform/diskkit/dsk_supp.h"

namespace {

// The text resource naming the network root. The engine's text resources are
// another unit's; until they are in, the English value is kept here.
constexpr char16_t TEXT_FILE_NET_ROOT[] = u"Computers Near Me";

// What the kit is asked to load of its model of the local computer.
constexpr unsigned kComputerModelOptions = 16;

// The tree is the engine's user of the kit: the kit's state goes when the
// engine's library unloads, after the tree (a static object) has let go of
// it and no request runs any more.
void ReleaseKitAtUnload() {
    static std::once_flag registered;
    std::call_once(registered, [] { Common::ReleaseAtUnload(&dsk_supp::Release); });
}

}  // namespace

DynInstance<UnixMountManager> UnixMountManager::Instance;

UnixMountManager::UnixMountManager()
    : ContainerDirManager(FILE_TYPE_MACHINE_ROOT, u"", nullptr),
      network_root_(new ContainerDirManager(FILE_TYPE_NETWORK_ROOT, TEXT_FILE_NET_ROOT, this)),
      drives_(this) {
    ReleaseKitAtUnload();
    Common::Locker<Mutex> lock(MachineTreeLock());
    // Both register themselves in the network root, which owns them.
    new SMBNetwork(network_root_);
    new NFSNetwork(network_root_);
    new LocalRoot(drives_);
    Load();
    new ContainerDirEntryPoint(this, network_root_, u"Network");
}

UnixMountManager::~UnixMountManager() {
    // The kit outlives the tree; it must not call back into a manager that is gone.
    dsk_supp::Instance().SetUnmountAllCallback(nullptr);
}

void UnixMountManager::Load() {
    Common::Locker<Mutex> lock(MachineTreeLock());
    if (!local_computer_model::Loaded()) {
        (void)local_computer_model::Load(kComputerModelOptions);
    }
    dsk_supp& devices = dsk_supp::Instance();
    if (!devices.Initialised() && devices.Init()) {
        devices.LoadMaps(1);
        devices.LoadMaps(0);
    }
    if (!devices.Initialised()) {
        return;
    }
    if (!devices_loaded_) {
        for (const auto& [key, volume] : devices.VolumesDescending()) {
            if ((volume.flags & dsk_volume::kRemovable) != 0) {
                devices_.push_back(new RemovableDeviceEntry(drives_, volume));
                devices_loaded_ = true;
            }
        }
    }
    devices.SetUnmountAllCallback(&UnixMountManager::UnLoadCallback);
}

void UnixMountManager::UnLoad() {
    Common::Locker<Mutex> lock(MachineTreeLock());
    for (EntryPoint* device : devices_) {
        drives_->RemoveEntry(device);
    }
    devices_.clear();
    devices_loaded_ = false;
}

void UnixMountManager::UnLoadCallback() {
    Common::Locker<Mutex> lock(MachineTreeLock());
    if (UnixMountManager* instance = Instance.Peek(); instance != nullptr) {
        instance->UnLoad();
    }
}

bool UnixMountManager::IsFullPath(const file_char_t* path) {
    return Instance->IsYour(path);
}

rio_dir* UnixMountManager::GetDrivesDir() {
    auto* dir = new (std::nothrow) ContainerDir(drives_);
    if (dir == nullptr) {
        SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
    }
    return dir;
}

rio_dir* UnixMountManager::GetNetworkDir() {
    auto* dir = new (std::nothrow) ContainerDir(network_root_);
    if (dir == nullptr) {
        SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
    }
    return dir;
}

rio_dir* UnixMountManager::OpenSpecialDir(file_type type) {
    rio_dir* dir = nullptr;
    switch (type) {
        case FILE_TYPE_MACHINE_ROOT:
            dir = GetDrivesDir();
            break;
        case FILE_TYPE_NETWORK_ROOT:
            dir = GetNetworkDir();
            break;
        case FILE_TYPE_TEMP:
            // The machine tree offers no temporary folder; the local tree does.
            SetError(LINE_TAG, FILE_UNSUPPORTED);
            return nullptr;
        default: {
            std::string path;
            if (const unsigned code = GetSpecialPosixPath(type, path); code != 0) {
                SetError(LINE_TAG, code);
                return nullptr;
            }
            dir = new (std::nothrow) posix_dir(path);
            break;
        }
    }
    if (dir == nullptr) {
        SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
    } else {
        ClearError();
    }
    return dir;
}
