/*
 * Opens the temporary folder once, in the constructor, and settles there whether an unbuffered
 * view is used. That choice fixes both the sector size and the way a file is created: by random
 * name through the view, or from a private descriptor in the folder's native path. A missing
 * folder is no failure of the constructor; it shows up as an error of each later file or control
 * request.
 */
#include "backup/spill_space.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "common/random.h"
#include "file/ioctl_requests.h"
#include "file/unix/file_name_encoding.h"
#include "file/unix/os_files.h"
#include "file/unix/posix_error.h"
#include "file/unix/posix_file.h"

namespace backupmedia {

namespace {

unsigned long long RandomNumber() {
    unsigned long long value = 0;
    Randomize(&value, sizeof value);
    return value;
}

class TempSpillSpace final : public SpillSpace {
  public:
    TempSpillSpace() : dir_(OSFiles()->OpenSpecialDir(FILE_TYPE_TEMP)) {
        if (!dir_) {
            OSFiles()->DiscardError();
            return;
        }
        // Without an answer view_ stays null and sector_ stays 1, which sends CreateSpillFile to
        // CreateLocal and puts no alignment on the transfers.
        nocache_dir_ioctl request;
        dir_->IOCTL(request);
        if (dir_->Good() && request.dir != nullptr) {
            view_ = request.dir;
            sector_ = view_->GetSectorSize();
        } else {
            dir_->DiscardError();
        }
    }

    unsigned GetSectorSize() override { return sector_; }

    rio_file* CreateSpillFile(Common::Error& error) override {
        if (!dir_) {
            error = Common::Error(LINE_TAG, FILE_NOT_FOUND);
            return nullptr;
        }
        return view_ != nullptr ? CreateThroughView(error) : CreateLocal(error);
    }

    Common::Error IOCTL(ioctl_argument& request) override {
        if (!dir_) {
            return Common::Error(LINE_TAG, FILE_UNSUPPORTED);
        }
        dir_->IOCTL(request);
        return dir_->GetError();
    }

  private:
    // The view decides how its files are opened; the name is random and leaves
    // the folder right after the file was created.
    rio_file* CreateThroughView(Common::Error& error) {
        file_char_t name[32];
        FormatSpillName(name, RandomNumber());
        rio_file* file = view_->CreateNoCache(name);
        error = view_->GetError();
        if (file == nullptr) {
            // A null file must not leave with a success code, so a view that reports nothing gets
            // a general create error.
            if (error.Code() == 0) {
                error = Common::Error(LINE_TAG, FILE_CREATE_ERROR);
            }
            return nullptr;
        }
        // A failed removal is not reported: the caller still gets the file, and only its name
        // stays behind in the folder.
        dir_->Remove(name);
        dir_->DiscardError();
        return file;
    }

    rio_file* CreateLocal(Common::Error& error) {
        const file_char_t* path = dir_->FullPath();
        std::unique_ptr<char[]> native = path != nullptr ? FileNameToNative(path) : nullptr;
        if (!dir_->IsNativePath() || !native) {
            error = Common::Error(LINE_TAG, FILE_UNSUPPORTED);
            return nullptr;
        }
        const int descriptor = OpenPrivateTempFile(native.get(), true);
        if (descriptor < 0) {
            // OpenPrivateTempFile hands back errno negated, so the sign is turned again before the
            // code is translated.
            error = PosixFileError(LINE_TAG, FILE_CREATE_ERROR, -descriptor);
            return nullptr;
        }
        error = Common::Success;
        return new posix_file(descriptor);
    }

    std::unique_ptr<rio_dir> dir_;
    nocache_dir* view_ = nullptr;  // the folder itself, through its view
    unsigned sector_ = 1;
};

}  // namespace

void FormatSpillName(file_char_t (&name)[32], unsigned long long random) {
    char text[32];
    // The longest name has 6 + 16 + 4 = 26 characters for a 64-bit number, which fits with its
    // terminator. The loop runs up to and including length in order to copy that terminator too.
    const int length = std::snprintf(text, sizeof text, "cache-%llx.tmp", random);
    for (int i = 0; i <= length; ++i) {
        name[i] = static_cast<file_char_t>(text[i]);
    }
}

int OpenPrivateTempFile(const std::string& folder, bool allow_tmpfile) {
    if (allow_tmpfile) {
        const int descriptor = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (descriptor >= 0) {
            return descriptor;
        }
        // Only a file system or kernel without nameless files falls back.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            return -errno;
        }
    }
    std::string prefix = folder;
    if (prefix.empty() || prefix.back() != '/') {
        prefix += '/';
    }
    constexpr int kAttempts = 16;
    // Starting with EEXIST lets the loop begin. Afterwards only a name collision leads to another
    // random name; any other error ends the loop at once, and sixteen collisions in a row return
    // -EEXIST.
    int last_error = EEXIST;
    for (int attempt = 0; attempt < kAttempts && last_error == EEXIST; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "cache-%llx.tmp", RandomNumber());
        const std::string path = prefix + name;
        const int descriptor =
            ::open(path.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC, 0600);
        if (descriptor >= 0) {
            ::unlink(path.c_str());
            return descriptor;
        }
        last_error = errno;
    }
    return -last_error;
}

std::unique_ptr<SpillSpace> CreateTempSpillSpace() {
    return std::make_unique<TempSpillSpace>();
}

}  // namespace backupmedia
