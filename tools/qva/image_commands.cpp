// qva image cat, restore, ls, check and clone: a stored partition or disk read
// back through the partition-image reader, written to standard output or onto
// a device or image file, or its file system mounted read-only and one folder
// listed; or the whole archive checked; or chosen points copied into a new
// archive.
// Each takes --password-file (the password gates the image list only).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "file/dir_iterator.h"
#include "file/file_error.h"
#include "file/unix/posix_file.h"
#include "resizer/backup/clone.h"
#include "resizer/backup/image_reader.h"
#include "resizer/kit/kit_hooks.h"
#include "resizer/kit/ext_tree.h"
#include "resizer/kit/file_disk.h"
#include "resizer/library/reserror.h"
#include "tools/qva/commands.h"
#include "tools/qva/image_file.h"
#include "tools/qva/opened_archive.h"
#include "tools/support/escaped_text.h"
#include "tools/support/item_kind.h"

namespace qva {

namespace {

using resizer::kit::FileDisk;

// Ctrl-C asks the running copy to stop at its next check (0x70022), so a
// device is never left in the middle of a write.
volatile bool g_imageCancel = false;
void ImageInterrupt(int) {
    g_imageCancel = true;
}
void CatchInterrupt() {
    struct sigaction action {};
    action.sa_handler = ImageInterrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

// Progress: the percent on one line of standard error when it is a terminal.
// The restore's writer thread reports, so the last shown value is atomic.
std::atomic<int> g_imageShown{-1};
bool g_imageTerminal = false;
void ImageProgress(unsigned done, unsigned total) {
    if (!g_imageTerminal || total == 0) {
        return;
    }
    const int percent = static_cast<int>(static_cast<std::uint64_t>(done) * 100 / total);
    if (g_imageShown.exchange(percent) != percent) {
        std::fprintf(stderr, "\r%3d%%", percent);
    }
}
void StartProgress() {
    g_imageTerminal = ::isatty(STDERR_FILENO) != 0;
    g_imageShown = -1;
}
void EndProgress() {
    if (g_imageTerminal && g_imageShown.load() >= 0) {
        std::fprintf(stderr, "\r    \r");
    }
}

using ReaderPtr = std::unique_ptr<BackupImageReader>;

// The archive's reader, its password given when the archive has one.
bool OpenImageReader(const options& args, ReaderPtr& reader, int& status) {
    resizer::kit::RegisterDiskKit();
    std::unique_ptr<ri_file> file;
    if (Common::Error error = OpenImageFile(args.archive, &file); error.Code() != 0) {
        status = Fail(args.archive, error);
        return false;
    }
    // Create takes the file whatever happens.
    if (Common::Error error = BackupImageReader::Create(std::move(file), &reader);
        error.Code() != 0) {
        status = Fail(args.archive, error);
        return false;
    }
    if (!args.password_file.empty()) {
        std::u16string wide;
        if (Common::Error error = ReadPassword(args.password_file, &wide); error.Code() != 0) {
            status = Fail(args.password_file, error);
            return false;
        }
        // The image code takes 8-bit passwords: each unit's low byte.
        std::string password;
        for (const char16_t unit : wide) {
            password.push_back(static_cast<char>(unit & 0xFF));
        }
        if (!reader->SetPassword(password.data(), static_cast<unsigned>(password.size()))) {
            const Common::Error error = reader->PasswordError();
            status = Fail(args.archive, error.Code() != 0 ? error : WrongPassword(true));
            return false;
        }
    }
    return true;
}

// The image the command names (default: the last), which must exist.
bool ImageOf(const options& args, BackupImageReader& reader, unsigned& index, unsigned& type,
             int& status) {
    const unsigned count = reader.GetImagesCount();
    index = args.image.has_value() ? *args.image : (count != 0 ? count - 1 : 0);
    type = reader.GetImageType(index);
    if (type == BackupImageReader::kNoImage) {
        std::fprintf(stderr, "qva: %s: no image %u (the archive lists %u%s)\n",
                     tools::Escaped(args.archive).c_str(), index, count,
                     count == 0 && args.password_file.empty()
                         ? "; an archive with a password lists none without --password-file"
                         : "");
        status = kFailed;
        return false;
    }
    return true;
}

// A stored partition or disk as a read-only device, or why there is none.
Common::Error DeviceOf(BackupImageReader& reader, unsigned index, unsigned type,
                       std::unique_ptr<Fdisk::SimpleDisk>& device) {
    device = type == BackupImageReader::kPartition ? reader.GetVirtualPartition(index)
                                                   : reader.GetVirtualDisk(index);
    if (device != nullptr) {
        return Common::Success;
    }
    // The device says no reason; the parameters do.
    Common::Error error;
    if (type == BackupImageReader::kPartition) {
        resizer::PartitionParameters partition;
        resizer::ExtraPartitionParameters extra;
        error = reader.GetImageParameters(index, partition, extra);
    } else {
        resizer::HardDiskParameters disk;
        error = reader.GetDiskImageParameters(index, disk);
    }
    return error.Code() != 0 ? error : resizer::Error(resizer::ERR_CorruptImage);
}

int NotADevice(const options& args, unsigned index) {
    std::fprintf(stderr, "qva: %s: image %u is a point in time, not a partition or disk\n",
                 tools::Escaped(args.archive).c_str(), index);
    return kFailed;
}

// The stored partition or disk a command reads, with the reader it comes
// from.
struct StoredDevice {
    ReaderPtr reader;
    unsigned index = 0;
    unsigned type = 0;
    std::unique_ptr<Fdisk::SimpleDisk> device;
};

// Opens the archive and the device of the image the command names (only a
// partition when partitionOnly); false with the exit status when it cannot.
bool OpenStoredDevice(const options& args, bool partitionOnly, StoredDevice& stored,
                      int& status) {
    if (!OpenImageReader(args, stored.reader, status) ||
        !ImageOf(args, *stored.reader, stored.index, stored.type, status)) {
        return false;
    }
    if (partitionOnly && stored.type != BackupImageReader::kPartition) {
        std::fprintf(stderr, "qva: %s: image %u is not a partition\n",
                     tools::Escaped(args.archive).c_str(), stored.index);
        status = kFailed;
        return false;
    }
    if (stored.type == BackupImageReader::kPointInTime) {
        status = NotADevice(args, stored.index);
        return false;
    }
    if (Common::Error error = DeviceOf(*stored.reader, stored.index, stored.type, stored.device);
        error.Code() != 0) {
        status = Fail(args.archive, error);
        return false;
    }
    return true;
}

// Writes all of buffer to standard output.
Common::Error WriteOut(const unsigned char* data, std::size_t size) {
    while (size != 0) {
        const ssize_t put = ::write(STDOUT_FILENO, data, size);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            Common::Error error(LINE_TAG, FILE_WRITE_ERROR);
            error.AddPosixError(put < 0 ? errno : EIO);
            return error;
        }
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return Common::Success;
}

// Standard output as the target of a disk restore: runs arrive in ascending
// sector order, the sectors between them (never stored) are written as zeros,
// and Finish pads to the disk's end.
class OutputDisk final : public Fdisk::SimpleDisk {
  public:
    OutputDisk(std::uint32_t sectorSize, std::uint64_t lastSector) {
        SetSectorSize(sectorSize);
        SetMaxAbsSector(lastSector);
    }
    Common::Error IoOp(Fdisk::DiskOp op, std::uint64_t first, void* buffer,
                       std::uint64_t count) override {
        if (op != Fdisk::DISK_OP_WRITE) {
            return resizer::Error(resizer::ERR_ReadError);
        }
        if (first < next_ || first > GetMaxAbsSector() || count > GetMaxAbsSector() - first + 1) {
            return resizer::Error(resizer::ERR_WriteError);
        }
        if (Common::Error error = Zeros(first); error.Code() != 0) {
            return error;
        }
        next_ = first + count;
        return WriteOut(static_cast<const unsigned char*>(buffer), count * GetSectorSize());
    }
    Common::Error Finish() { return Zeros(GetMaxAbsSector() + 1); }

  private:
    Common::Error Zeros(std::uint64_t upTo) {
        const std::vector<unsigned char> zeros(std::size_t{1} << 16, 0);
        while (next_ < upTo) {
            const std::uint64_t sectors =
                std::min<std::uint64_t>(upTo - next_, zeros.size() / GetSectorSize());
            if (Common::Error error = WriteOut(zeros.data(), sectors * GetSectorSize());
                error.Code() != 0) {
                return error;
            }
            next_ += sectors;
        }
        return Common::Success;
    }

    std::uint64_t next_ = 0;
};

}  // namespace

int RunImageCat(const options& args) {
    StoredDevice stored;
    int status = 0;
    if (!OpenStoredDevice(args, false, stored, status)) {
        return status;
    }
    ReaderPtr& reader = stored.reader;
    const unsigned index = stored.index;
    const unsigned type = stored.type;
    std::unique_ptr<Fdisk::SimpleDisk>& device = stored.device;
    CatchInterrupt();
    StartProgress();
    Common::Error error;
    if (type == BackupImageReader::kPartition) {
        // Blocks that were not stored read as zeros.
        const std::uint64_t sectors = device->GetMaxAbsSector() + 1;
        const std::uint32_t size = device->GetSectorSize();
        const std::uint64_t run = std::max<std::uint64_t>(1, (std::uint64_t{1} << 20) / size);
        std::vector<unsigned char> buffer(run * size);
        for (std::uint64_t done = 0; done < sectors && error.Code() == 0;) {
            if (g_imageCancel) {
                error = resizer::Error(resizer::ERR_Canceled);
                break;
            }
            const std::uint64_t n = std::min(run, sectors - done);
            error = device->IoOp(Fdisk::DISK_OP_READ, done, buffer.data(), n);
            if (error.Code() == 0) {
                error = WriteOut(buffer.data(), n * size);
            }
            done += n;
            ImageProgress(static_cast<unsigned>(done * 1000 / sectors), 1000);
        }
    } else {
        // A disk stores some sectors only: its restore writes them in order
        // onto standard output, which fills the gaps with zeros.
        OutputDisk out(device->GetSectorSize(), device->GetMaxAbsSector());
        device.reset();
        error = reader->RestoreHardDisk(index, &out, &g_imageCancel, ImageProgress);
        if (error.Code() == 0) {
            error = out.Finish();
        }
    }
    EndProgress();
    return error.Code() == 0 ? 0 : Fail(args.archive, error);
}

int RunImageRestore(const options& args) {
    StoredDevice stored;
    int status = 0;
    if (!OpenStoredDevice(args, false, stored, status)) {
        return status;
    }
    ReaderPtr& reader = stored.reader;
    const unsigned index = stored.index;
    const unsigned type = stored.type;
    std::unique_ptr<Fdisk::SimpleDisk>& device = stored.device;
    const std::uint64_t bytes = (device->GetMaxAbsSector() + 1) * device->GetSectorSize();
    device.reset();
    // A block device is written as it is; anything else is an image file,
    // made or grown to the image's size.
    struct stat info {};
    std::unique_ptr<FileDisk> target;
    const bool blockDevice = ::stat(args.target.c_str(), &info) == 0 && S_ISBLK(info.st_mode);
    if (Common::Error error =
            blockDevice ? FileDisk::Open(args.target.c_str(), FileDisk::Access::kReadWrite, target)
                        : FileDisk::OpenSized(args.target.c_str(), bytes, target);
        error.Code() != 0) {
        return Fail(args.target, error);
    }
    CatchInterrupt();
    StartProgress();
    Common::Error error;
    if (type == BackupImageReader::kPartition) {
        resizer::PartitionParameters partition;
        partition.disk = target.get();
        partition.sector_size = target->GetSectorSize();
        partition.first_sector = 0;
        // The sector count field is 32 bits: a larger target is used up to that.
        partition.sector_count = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(target->GetMaxAbsSector() + 1, 0xFFFFFFFFu));
        partition.cancel = &g_imageCancel;
        resizer::FormatParameters format;
        format.type = resizer::FS_NONE;
        format.progress = ImageProgress;
        error = reader->RestorePartition(index, partition, format);
    } else {
        error = reader->RestoreHardDisk(index, target.get(), &g_imageCancel, ImageProgress);
    }
    if (error.Code() == 0) {
        error = target->IoOp(Fdisk::DISK_OP_FLUSH, 0, nullptr, 0);
    }
    EndProgress();
    return error.Code() == 0 ? 0 : Fail(args.target, error);
}

int RunImageLs(const options& args) {
    StoredDevice stored;
    int status = 0;
    if (!OpenStoredDevice(args, true, stored, status)) {
        return status;
    }
    const std::unique_ptr<Fdisk::SimpleDisk>& partition = stored.device;
    std::unique_ptr<ri_dir> root;
    if (Common::Error error = resizer::kit::MountExtFileSystem(
            partition.get(), 0, partition->GetMaxAbsSector() + 1, root);
        error.Code() != 0) {
        return Fail(args.archive, error);
    }
    std::unique_ptr<ri_dir> folder;
    if (args.path.empty() || args.path == "/") {
        folder.reset(root->OpenDir(u"."));
    } else {
        // The whole path is one walk: a trailing component opens as a folder.
        const std::u16string wide = Wide(args.path + "/");
        const file_char_t* rest = wide.c_str();
        folder.reset(root->OpenDirOfFile(rest));
    }
    if (folder == nullptr) {
        return Fail(args.path, root->GetError());
    }
    std::unique_ptr<i_dir::iterator> it(folder->GetIterator());
    if (it == nullptr) {
        return Fail(args.path, folder->GetError());
    }
    for (; it->Good(); it->Next()) {
        const file_type kind = it->FileType();
        std::string line = tools::Escaped(Native(it->FileName()));
        if (kind == FILE_TYPE_SYMLINK) {
            const file_char_t* target = it->SymbolicLinkTarget();
            line += " -> " + (target != nullptr ? tools::Escaped(Native(target)) : std::string("?"));
        }
        std::printf("%-8s %06o %6u %6u %12lld %-19s %s\n", tools::KindName(kind),
                    it->UnixPermissions() & 07777u, it->OwnerID(), it->GroupID(),
                    static_cast<long long>(it->Size()), TimeText(it->ModificationTime()).c_str(),
                    line.c_str());
    }
    if (!it->Empty()) {
        return Fail(args.path, it->GetError());
    }
    return 0;
}

int RunImageCheck(const options& args) {
    ReaderPtr reader;
    int status = 0;
    if (!OpenImageReader(args, reader, status)) {
        return status;
    }
    // A list that stays closed would pass with nothing checked.
    if (reader->GetImagesCount() == 0) {
        std::fprintf(stderr, "qva: %s: no image to check%s\n",
                     tools::Escaped(args.archive).c_str(),
                     args.password_file.empty()
                         ? " (an archive with a password lists none without --password-file)"
                         : "");
        return kFailed;
    }
    CatchInterrupt();
    StartProgress();
    const Common::Error error = reader->CheckArchive(&g_imageCancel, ImageProgress);
    EndProgress();
    return error.Code() == 0 ? 0 : Fail(args.archive, error);
}

// The image code takes 8-bit passwords: each unit's low byte.
Common::Error ReadImagePassword(const std::string& path, std::string& password) {
    std::u16string wide;
    if (Common::Error error = ReadPassword(path, &wide); error.Code() != 0) {
        return error;
    }
    password.clear();
    for (const char16_t unit : wide) {
        password.push_back(static_cast<char>(unit & 0xFF));
    }
    return Common::Success;
}

int RunImageClone(const options& args) {
    ReaderPtr reader;
    int status = 0;
    if (!OpenImageReader(args, reader, status)) {
        return status;
    }
    if (reader->GetImagesCount() == 0) {
        std::fprintf(stderr, "qva: %s: no point to copy%s\n", tools::Escaped(args.archive).c_str(),
                     args.password_file.empty()
                         ? " (an archive with a password lists none without --password-file)"
                         : "");
        return kFailed;
    }
    std::string targetPassword;
    if (!args.target_password_file.empty()) {
        if (Common::Error error = ReadImagePassword(args.target_password_file, targetPassword);
            error.Code() != 0) {
            return Fail(args.target_password_file, error);
        }
    }
    // A new file only: an existing archive is never overwritten.
    const int descriptor =
        ::open(args.target.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (descriptor < 0) {
        Common::Error error(LINE_TAG, FILE_CREATE_ERROR);
        error.AddPosixError(errno);
        return Fail(args.target, error);
    }
    posix_file file(descriptor);
    resizer::FileCloneTarget target(&file, 0);
    if (!targetPassword.empty()) {
        target.ImageListWriter::SetPassword(targetPassword.data(),
                                            static_cast<unsigned>(targetPassword.size()));
    }
    CatchInterrupt();
    StartProgress();
    Common::Error error =
        reader->ClonePoints(&target, args.points.data(), static_cast<unsigned>(args.points.size()),
                            &g_imageCancel, ImageProgress);
    EndProgress();
    if (error.Code() == 0) {
        file.Flush();
        if (file.Bad()) {
            error = file.GetError();
        }
    }
    if (error.Code() != 0) {
        // The clone has cut the copy back to its last complete point.
        if (target.GetPosition() == 0) {
            ::unlink(args.target.c_str());
        } else {
            std::fprintf(stderr, "qva: %s: keeps the points copied before the failure\n",
                         tools::Escaped(args.target).c_str());
        }
        return Fail(args.archive + " -> " + args.target, error);
    }
    return 0;
}

}  // namespace qva
