// image-read: the files of a file system read through the engine's
// read-only mount of a stored partition, or through the kernel's tree.
//
//   image-read archive ARCHIVE INDEX   every file under the partition's root
//   image-read posix DIR                every file under DIR (the kernel's mount)
//
// Both walk the tree in the same order (names sorted per folder), read every
// regular file whole in 1 MiB reads, then read 2000 blocks of 4 KiB at
// offsets drawn with a fixed seed from the files of at least 4 KiB, and
// print "whole BYTES SECONDS" and "random COUNT SECONDS" on one line each.
// For bench/image_compare.sh.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "file/dir_iterator.h"
#include "file/unix/file_name_encoding.h"
#include "resizer/backup/image_reader.h"
#include "resizer/kit/ext_tree.h"
#include "resizer/kit/kit_hooks.h"
#include "file/unix/posix_file.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// WalkPosix fills path and leaves folder and name empty; WalkEngine does the reverse. Both fill
// size, and Places chooses by size alone, so it serves either list.
struct Found {
    std::string path;  // for posix
    // Relative to the partition's root and ending in "/", or empty for the root itself: file "c"
    // in folder b of a has folder "a/b/", so folder + name is its full path.
    std::u16string folder;
    std::u16string name;
    long long size = 0;
};

// The engine's tree: folders in name order, files collected.
void WalkEngine(ri_dir& dir, const std::u16string& at, std::vector<Found>& files,
                std::vector<char>& buffer, long long& bytes) {
    std::unique_ptr<i_dir::iterator> it(dir.GetIterator());
    if (!it) {
        dir.DiscardError();
        return;
    }
    struct Entry {
        std::u16string name;
        file_type type;
        long long size;
    };
    // The entries are copied out of the iterator first, because the order of the walk is set by
    // the sort below and not by the order the mount lists them in.
    std::vector<Entry> entries;
    for (; it->Good(); it->Next()) {
        entries.push_back({it->FileName(), it->FileType(), it->Size()});
    }
    // Compares code units with no locale, so "B" comes before "a", as in the plain string sort of
    // WalkPosix.
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    for (const Entry& entry : entries) {
        if (entry.type == FILE_TYPE_REGULAR) {
            // A file that does not open adds neither bytes nor an entry in files, so Places cannot
            // draw it later.
            std::unique_ptr<ri_file> file(dir.OpenI(entry.name.c_str(), true));
            if (!file) {
                dir.DiscardError();
                continue;
            }
            // Both the end of the file and a failed read end the loop. What was counted before a
            // failure stays in bytes, and the file is still listed below.
            for (;;) {
                unsigned got = 0;
                file->Read(buffer.data(), static_cast<unsigned>(buffer.size()), got);
                if (got == 0 || file->Bad()) {
                    break;
                }
                bytes += got;
            }
            // The size is the one the folder listing gave, not the number of bytes just read.
            files.push_back({"", at, entry.name, entry.size});
        } else if (entry.type == FILE_TYPE_DIRECTORY) {
            std::unique_ptr<ri_dir> sub(dir.OpenDir(entry.name.c_str()));
            if (sub) {
                WalkEngine(*sub, at + entry.name + u"/", files, buffer, bytes);
            } else {
                dir.DiscardError();
            }
        }
    }
}

void WalkPosix(const std::string& at, std::vector<Found>& files, std::vector<char>& buffer,
               long long& bytes) {
    DIR* dir = ::opendir(at.c_str());
    if (dir == nullptr) {
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        // Following "." or ".." would walk the same folder again or climb out of the tree.
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.push_back(entry->d_name);
        }
    }
    ::closedir(dir);
    // The folder is already closed here, so a deep tree does not hold one descriptor per level
    // during the recursion.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = at + "/" + name;
        struct stat info {};
        // lstat describes a symbolic link itself, so links are neither read nor followed and
        // cannot lead the walk into a loop.
        if (::lstat(path.c_str(), &info) != 0) {
            continue;
        }
        if (S_ISREG(info.st_mode)) {
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            // A read error gives -1 and ends the loop just as the 0 at the end of the file does.
            for (ssize_t got; (got = ::read(fd, buffer.data(), buffer.size())) > 0;) {
                bytes += got;
            }
            ::close(fd);
            files.push_back({path, {}, {}, static_cast<long long>(info.st_size)});
        } else if (S_ISDIR(info.st_mode)) {
            WalkPosix(path, files, buffer, bytes);
        }
    }
}

// The 4 KiB places read at random: (file, offset), fixed seed.
std::vector<std::pair<std::size_t, long long>> Places(const std::vector<Found>& files) {
    // Holds indexes into files. Smaller files are left out because they cannot supply a whole
    // block.
    std::vector<std::size_t> big;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i].size >= 4096) {
            big.push_back(i);
        }
    }
    std::vector<std::pair<std::size_t, long long>> places;
    std::mt19937_64 random(7);
    // With no file large enough the list stays empty, which also keeps the modulo below from
    // dividing by zero.
    for (int i = 0; i < 2000 && !big.empty(); ++i) {
        // Every listed file is equally likely, whatever its size.
        const std::size_t f = big[random() % big.size()];
        // size - 4095 is the number of offsets at which a whole block fits: a file of 4096 bytes
        // has only offset 0, one of 5000 bytes has 0 to 904, and 904 + 4096 is exactly 5000.
        // Offsets need not be multiples of 4096.
        places.emplace_back(f, static_cast<long long>(random() % (files[f].size - 4095)));
    }
    return places;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (!((mode == "archive" && argc == 4) || (mode == "posix" && argc == 3))) {
        std::fprintf(stderr, "usage: image-read archive ARCHIVE INDEX | image-read posix DIR\n");
        return 2;
    }
    std::vector<char> buffer(1 << 20);
    std::vector<Found> files;
    long long bytes = 0;
    double whole = 0;
    double random = 0;
    std::size_t count = 0;
    if (mode == "posix") {
        const auto start = Clock::now();
        WalkPosix(argv[2], files, buffer, bytes);
        whole = Since(start);
        // Drawing the places happens between the two timings and counts in neither.
        const auto places = Places(files);
        const auto second = Clock::now();
        for (const auto& [f, offset] : places) {
            // The file is opened anew for each place, so the random time includes the path lookup,
            // as it does in the archive branch.
            const int fd = ::open(files[f].path.c_str(), O_RDONLY | O_CLOEXEC);
            // Only full blocks count, so a printed count below the number of places shows that
            // some reads failed or came up short.
            if (fd >= 0 && ::pread(fd, buffer.data(), 4096, offset) == 4096) {
                ++count;
            }
            if (fd >= 0) {
                ::close(fd);
            }
        }
        random = Since(second);
    } else {
        resizer::kit::RegisterDiskKit();
        // The clock starts before the archive is opened, so the whole time here includes creating
        // the reader and mounting, not just the walk.
        const auto start = Clock::now();
        const int fd = ::open(argv[2], O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            std::perror(argv[2]);
            return 1;
        }
        std::unique_ptr<ri_file> archive(new posix_file(fd));
        std::unique_ptr<BackupImageReader> reader;
        if (BackupImageReader::Create(std::move(archive), &reader).Code() != 0) {
            std::fprintf(stderr, "image-read: %s: not an image archive\n", argv[2]);
            return 1;
        }
        std::unique_ptr<Fdisk::SimpleDisk> partition =
            reader->GetVirtualPartition(static_cast<unsigned>(std::stoul(argv[3])));
        // Declared after reader and partition, so it is destroyed before them; the mount reads
        // through the partition, which must outlive it.
        std::unique_ptr<ri_dir> root;
        // The mount gets a start and a sector count; the highest sector number plus one is that
        // count. The null test comes first because the call dereferences partition.
        if (!partition || resizer::kit::MountExtFileSystem(partition.get(), 0,
                                                           partition->GetMaxAbsSector() + 1, root)
                                  .Code() != 0) {
            std::fprintf(stderr, "image-read: %s: the partition does not mount\n", argv[2]);
            return 1;
        }
        WalkEngine(*root, u"", files, buffer, bytes);
        whole = Since(start);
        const auto places = Places(files);
        const auto second = Clock::now();
        for (const auto& [f, offset] : places) {
            // rest starts out pointing into this string, so it must live until both opens below
            // are done.
            std::u16string full = files[f].folder + files[f].name;
            const file_char_t* rest = full.c_str();
            std::unique_ptr<ri_dir> folder(root->OpenDirOfFile(rest));
            std::unique_ptr<ri_file> file(folder ? folder->OpenI(rest, true) : nullptr);
            unsigned got = 0;
            // When an open or the seek fails, got stays 0 and the place is not counted.
            if (file && file->Seek(offset) == offset) {
                file->Read(buffer.data(), 4096, got);
            }
            count += got == 4096 ? 1 : 0;
        }
        random = Since(second);
    }
    std::printf("whole %lld %.3f\nrandom %zu %.3f\n", bytes, whole, count, random);
    return 0;
}
