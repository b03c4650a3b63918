// The disk kit's entries of the machine tree: one per removable volume, and
// the two network-share roots.
//
// They are entry points of the file layer (file/unix/container_dir.h) over the
// disk kit's volume map, made by the machine root with MachineTreeLock held.
#pragma once

#include <string>

#include "file/unix/container_dir.h"
#include "platform/diskkit/dsk_supp.h"

// A removable volume, listed under its name and claiming "name:/...". Paths
// inside it resolve to local directories below its mount point and never
// above it.
class RemovableDeviceEntry : public EntryPoint {
  public:
    RemovableDeviceEntry(ContainerDirManager* owner, const dsk_volume& volume);

    rio_dir* GetDir(const file_char_t* path) override;
    rio_dir* GetDir() override;
    const file_char_t* GetName() const override { return name_.c_str(); }
    file_type GetType() const override { return kind_; }

  private:
    std::u16string name_;
    file_type kind_;
    std::string mount_path_;
};

// A network-share root, of type FILE_TYPE_NETWORK_SHARE. The stand-in knows no
// hosts: its own directory is an empty container and no path inside it opens.
class NetworkShareRoot : public EntryPoint {
  public:
    // prefix: the paths it claims ("smb://"); name: as listed ("SAMBA").
    NetworkShareRoot(ContainerDirManager* owner, const char* prefix, const file_char_t* name);
    ~NetworkShareRoot() override;

    // Null: no host is reachable.
    rio_dir* GetDir(const file_char_t* path) override;
    // An empty container.
    rio_dir* GetDir() override;
    const file_char_t* GetName() const override { return name_.c_str(); }
    file_type GetType() const override { return FILE_TYPE_NETWORK_SHARE; }

  private:
    std::u16string name_;
    ContainerDirManager* hosts_;  // owned, empty
};

// The SMB share root: "SAMBA", claims "smb://".
class SMBNetwork : public NetworkShareRoot {
  public:
    explicit SMBNetwork(ContainerDirManager* owner);
};

// The NFS share root: "NFS", claims "nfs://".
class NFSNetwork : public NetworkShareRoot {
  public:
    explicit NFSNetwork(ContainerDirManager* owner);
};
