// What the fuzz targets of the disk kit's side share: a sector device over
// the input's bytes, and a walk of a mounted tree that touches everything a
// browser would (names, attributes, link targets, every byte of every file)
// without ever looping: each folder is entered once, and the depth and the
// number of items are capped.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "file/dir_iterator.h"
#include "resizer/library/reserror.h"
#include "resizer/library/simple_disk.h"

namespace fuzz_ext {

class BytesDisk final : public Fdisk::SimpleDisk {
  public:
    explicit BytesDisk(std::string bytes) : bytes_(std::move(bytes)) {
        SetSectorSize(512);
        SetMaxAbsSector(bytes_.size() / 512 == 0 ? 0 : bytes_.size() / 512 - 1);
    }
    std::uint64_t Sectors() const { return bytes_.size() / 512; }
    Common::Error IoOp(Fdisk::DiskOp op, std::uint64_t first, void* buffer,
                       std::uint64_t count) override {
        if (op != Fdisk::DISK_OP_READ) {
            std::abort();  // the mount is read-only: nothing may ever write
        }
        if (first >= Sectors() || count > Sectors() - first) {
            return resizer::Error(resizer::ERR_ReadError);
        }
        std::memcpy(buffer, bytes_.data() + first * 512, count * 512);
        return Common::Success;
    }

  private:
    std::string bytes_;
};

inline void WalkTree(ri_dir& dir, unsigned depth, std::set<long long>& entered, unsigned& items) {
    std::unique_ptr<i_dir::iterator> it(dir.GetIterator());
    if (!it) {
        dir.DiscardError();
        return;
    }
    std::vector<char> buffer(1 << 16);
    for (; it->Good() && items < 10000; it->Next()) {
        ++items;
        const file_char_t* name = it->FileName();
        if (name == nullptr) {
            break;
        }
        for (const file_char_t* c = name; *c != 0; ++c) {
            if (*c == u'/') {
                std::abort();  // a name that would lead elsewhere
            }
        }
        (void)it->Size();
        (void)it->UnixPermissions();
        (void)it->ModificationTime();
        (void)it->DeviceMajor();
        (void)it->DeviceMinor();
        const file_type type = it->FileType();
        if (type == FILE_TYPE_SYMLINK) {
            (void)it->SymbolicLinkTarget();
        } else if (type == FILE_TYPE_REGULAR) {
            std::unique_ptr<ri_file> file(dir.OpenI(it.get(), true));
            if (file) {
                for (std::uint64_t read = 0; read < (std::uint64_t{1} << 22);) {
                    unsigned got = 0;
                    file->Read(buffer.data(), static_cast<unsigned>(buffer.size()), got);
                    if (got == 0 || file->Bad()) {
                        break;
                    }
                    read += got;
                }
            } else {
                dir.DiscardError();
            }
        } else if (type == FILE_TYPE_DIRECTORY && depth < 32 &&
                   entered.insert(it->InodeId()).second) {
            std::unique_ptr<ri_dir> sub(dir.OpenDir(it.get()));
            if (sub) {
                WalkTree(*sub, depth + 1, entered, items);
            } else {
                dir.DiscardError();
            }
        }
    }
    it->DiscardError();
}

}  // namespace fuzz_ext
