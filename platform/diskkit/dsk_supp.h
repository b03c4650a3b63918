// Stand-in for the disk kit's device support and its model of the local
// computer, as far as the machine tree uses them (file/machine_tree/posixsp.h).
//
// The kit keeps a map of volumes by key. This stand-in finds no device on its
// own: the map is empty until the host (or a test) adds volumes, each over a
// folder of the local file system that stands for its mount point. The two map
// kinds that the machine tree loads are accepted and change nothing.
//
// Thread-safe: volumes may be added and removed on any thread. The kit's state
// lives until Release, which its user calls once when it is done with the kit
// for good (the engine, when its library unloads).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// What kind of device a volume is on, as the kit reports it.
enum class dsk_device_kind {
    floppy,
    removable,
    fixed,
    remote,
    cdrom,
    cdrw,
    tape,
    ramdisk,
    unknown,
};

struct dsk_volume {
    // Volume flag: the medium can be removed.
    static constexpr std::uint32_t kRemovable = 0x10;

    std::string name;  // listed name, e.g. "usb0"; the volume claims "usb0:/..."
    std::uint32_t flags = 0;
    dsk_device_kind kind = dsk_device_kind::removable;
    std::string mount_path;                // absolute native path of the volume's files
};

class dsk_supp {
  public:
    static dsk_supp& Instance();

    bool Initialised() const;
    // True when the device support is ready.
    bool Init();
    // Loads the maps of one kind (0 and 1 are known).
    void LoadMaps(int kind);

    // The volumes, highest key first. A copy: volumes may come and go while the
    // caller looks at it. Counted (MapWalks).
    std::vector<std::pair<int, dsk_volume>> VolumesDescending() const;
    // Called, on the thread that drops them, when every mount point goes.
    void SetUnmountAllCallback(void (*callback)());

    // Host and test side.
    // Adds or replaces the volume of key.
    void AddVolume(int key, const dsk_volume& volume);
    void RemoveVolume(int key);
    // Drops every mount point: the volumes are kept, the callback is called.
    void UnmountAll();
    // How often the volume map was walked.
    std::uint64_t MapWalks() const;

    // Frees the kit's state: its volumes, callback and counts. Only when no
    // other thread uses the kit; a later use starts from an empty kit.
    static void Release();

  private:
    dsk_supp() = default;
};

// The kit's model of the local computer: the local computer of the machine's
// model (kit_model.h).
class local_computer_model {
  public:
    static bool Loaded();
    // options: 16 for what the machine tree needs.
    static bool Load(unsigned options);
};
