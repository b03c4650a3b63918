// The machine root: the one process-wide container of the machine tree. It
// lists the local file system ("/"), one entry per removable volume of the
// disk kit, and "Network" (the network-share roots); it resolves full paths
// through them and opens the special folders.
//
// Entries in list order after construction: "/" (LocalRoot), the removable
// volumes found then, "Network"; volumes found by a later Load follow. Load
// runs before every open and listing of a container directory: it asks the
// kit for removable volumes as long as none is listed (so a machine without
// any walks the kit's volume map every time), and the kit's unmount-all
// callback takes them out again (UnLoad).
#pragma once

#include <vector>

#include "file/unix/container_dir.h"

// Holds a process-wide object that is made on first use and deleted when the
// static objects are destroyed. Creation is guarded by MachineTreeLock.
template <class T>
class DynInstance {
  public:
    constexpr DynInstance() noexcept = default;
    DynInstance(const DynInstance&) = delete;
    DynInstance& operator=(const DynInstance&) = delete;
    ~DynInstance() {
        Common::Locker<Mutex> lock(MachineTreeLock());
        T* instance = instance_;
        instance_ = nullptr;
        delete instance;
    }

    T* operator->() { return Get(); }
    operator T*() { return Get(); }
    T* Get() {
        Common::Locker<Mutex> lock(MachineTreeLock());
        if (instance_ == nullptr) {
            instance_ = new T;
        }
        return instance_;
    }
    // The object when it exists; never makes it.
    T* Peek() const {
        Common::Locker<Mutex> lock(MachineTreeLock());
        return instance_;
    }

  private:
    T* instance_ = nullptr;
};

class UnixMountManager : public ContainerDirManager {
  public:
    UnixMountManager();
    ~UnixMountManager() override;

    // Lists the removable volumes when none is listed yet (see above).
    void Load() override;
    // Takes every removable-volume entry out; the other entries keep their order.
    void UnLoad();
    // The kit's unmount-all callback: UnLoad of the instance, if it exists.
    static void UnLoadCallback();
    // The machine root claims the path.
    static bool IsFullPath(const file_char_t* path);

    // New container directories: the machine root (where "/" and the removable
    // volumes are listed) and the network root.
    rio_dir* GetDrivesDir();
    rio_dir* GetNetworkDir();
    // FILE_TYPE_MACHINE_ROOT, FILE_TYPE_NETWORK_ROOT, FILE_TYPE_SYSTEM_CONFIG
    // ("/etc"), FILE_TYPE_HOME and FILE_TYPE_HOME_2 ($HOME when set and absolute,
    // else FILE_OPEN_ERROR); others FILE_UNSUPPORTED. Success clears the error.
    rio_dir* OpenSpecialDir(file_type type) override;

    ContainerDirManager* NetworkRoot() const noexcept { return network_root_; }

    static DynInstance<UnixMountManager> Instance;

  private:
    ContainerDirManager* network_root_;  // owned through the "Network" entry
    ContainerDirManager* drives_;        // this manager
    std::vector<EntryPoint*> devices_;   // the removable-volume entries
    bool devices_loaded_ = false;
};
