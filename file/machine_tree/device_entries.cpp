/*
 * Turns the disk kit's volumes and the network-share prefixes into entries that open directories.
 * A removable volume copies its name, kind and mount path when made, and both its GetDir overloads
 * end in a posix_dir built from that mount path. A share root owns a container for hosts instead,
 * so only its GetDir without a path yields a directory.
 */
#include "file/machine_tree/device_entries.h"

#include <new>

#include "file/unix/file_name_encoding.h"
#include "file/unix/posix_dir.h"
#include "file/unix/posix_path.h"

namespace {

std::u16string Widen(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// The machine tree lists a volume with the file type of its device kind.
file_type DeviceFileType(dsk_device_kind kind) {
    // There is no default label, so a compiler can warn when a kind is added; a value outside the
    // enumeration ends at the return below, as unknown does.
    switch (kind) {
        case dsk_device_kind::floppy: return FILE_TYPE_FLOPPY;
        case dsk_device_kind::removable: return FILE_TYPE_REMOVABLE;
        case dsk_device_kind::fixed: return FILE_TYPE_FIXED;
        case dsk_device_kind::remote: return FILE_TYPE_REMOTE;
        case dsk_device_kind::cdrom: return FILE_TYPE_CDROM;
        case dsk_device_kind::cdrw: return FILE_TYPE_CDRW;
        case dsk_device_kind::tape: return FILE_TYPE_TAPE;
        case dsk_device_kind::ramdisk: return FILE_TYPE_RAMDISK;
        case dsk_device_kind::unknown: break;
    }
    return FILE_TYPE_UNKNOWN_DEVICE;
}

// On a failed allocation the error is set on the entry that was asked, and its caller gets null.
rio_dir* NewLocalDir(const std::string& path, EntryPoint& entry) {
    auto* dir = new (std::nothrow) posix_dir(path);
    if (dir == nullptr) {
        entry.SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
    }
    return dir;
}

}  // namespace

RemovableDeviceEntry::RemovableDeviceEntry(ContainerDirManager* owner, const dsk_volume& volume)
    : EntryPoint(owner, (volume.name + ":/").c_str()),
      name_(Widen(volume.name)),
      kind_(DeviceFileType(volume.kind)),
      mount_path_(volume.mount_path) {}

rio_dir* RemovableDeviceEntry::GetDir(const file_char_t* path) {
    if (!IsYour(path)) {
        return nullptr;
    }
    // What follows "name:" is folded as an absolute path of the volume, so that
    // ".." cannot lead above its mount point.
    const auto rest = FileNameToNative(path + RegisteredName().size() - 1);
    if (rest == nullptr) {
        return nullptr;
    }
    // Folding comes before the mount path is joined: with a volume at /mnt/a, "name:/x/../../y"
    // folds to "/y" and opens /mnt/a/y, where folding the joined path would climb to /mnt/y.
    std::string inside = "/";
    GetPosixPath(inside, rest.get());
    // The bare root uses the mount path as it is, without a trailing slash.
    return NewLocalDir(inside == "/" ? mount_path_ : mount_path_ + inside, *this);
}

rio_dir* RemovableDeviceEntry::GetDir() {
    return NewLocalDir(mount_path_, *this);
}

NetworkShareRoot::NetworkShareRoot(ContainerDirManager* owner, const char* prefix,
                                   const file_char_t* name)
    : EntryPoint(owner, prefix),
      name_(name),
      hosts_(new ContainerDirManager(FILE_TYPE_NETWORK_SHARE, name, owner)) {}

NetworkShareRoot::~NetworkShareRoot() {
    delete hosts_;
}

rio_dir* NetworkShareRoot::GetDir(const file_char_t*) {
    return nullptr;
}

rio_dir* NetworkShareRoot::GetDir() {
    auto* dir = new (std::nothrow) ContainerDir(hosts_);
    if (dir == nullptr) {
        SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
    }
    return dir;
}

SMBNetwork::SMBNetwork(ContainerDirManager* owner) : NetworkShareRoot(owner, "smb://", u"SAMBA") {}

NFSNetwork::NFSNetwork(ContainerDirManager* owner) : NetworkShareRoot(owner, "nfs://", u"NFS") {}
