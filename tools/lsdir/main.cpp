// lsdir: lists a directory through the engine's local tree (OSFiles()), one
// item a line: type and mode, owner, size (or device numbers), modification,
// access and status-change times (UTC), name, and a link's target.
//
//   lsdir [DIRECTORY]      (default: the current directory; --help for the usage)
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "file/dir_iterator.h"
#include "file/unix/file_name_encoding.h"
#include "file/unix/os_files.h"
#include "tools/support/command_line.h"
#include "tools/support/describe_error.h"

namespace {

// Names go back to the file system's bytes, so the output shows them as they are.
std::string Native(const file_char_t* name) {
    // The converted name is owned by this local, so it is copied into the returned string before
    // it goes away. A null result shows as "?".
    const auto native = FileNameToNative(name);
    return native != nullptr ? native.get() : "?";
}

// Regular files and any type without a letter of its own give '-'.
char TypeLetter(file_type type) {
    switch (type) {
        case FILE_TYPE_DIRECTORY:
            return 'd';
        case FILE_TYPE_SYMLINK:
            return 'l';
        case FILE_TYPE_FIFO:
            return 'p';
        case FILE_TYPE_CHAR_DEVICE:
            return 'c';
        case FILE_TYPE_BLOCK_DEVICE:
            return 'b';
        case FILE_TYPE_SOCKET:
            return 's';
        default:
            return '-';
    }
}

// Starts from the full text and blanks what is not granted. The mask 0400 moves right one bit for
// each letter, from the owner's read to the others' execute, so 0640 gives "rw-r-----".
std::string Mode(unsigned mode) {
    std::string text = "rwxrwxrwx";
    for (int bit = 0; bit < 9; ++bit) {
        if ((mode & (0400u >> bit)) == 0) {
            text[bit] = '-';
        }
    }
    // The three special bits share the place of an execute letter, so they must come after the
    // loop that fills it. A small letter means that execute is set too: 04755 gives "rwsr-xr-x",
    // while 04644 gives "rwSr--r--".
    if (mode & 04000) {
        text[2] = (mode & 0100) ? 's' : 'S';
    }
    if (mode & 02000) {
        text[5] = (mode & 010) ? 's' : 'S';
    }
    if (mode & 01000) {
        text[8] = (mode & 01) ? 't' : 'T';
    }
    return text;
}

// Takes milliseconds since 1970 and splits them into whole seconds and a rest: 1500 gives
// "1970-01-01 00:00:01.500". Zero is shown as "-", not as the first moment of 1970.
std::string Time(file_time_t ms) {
    if (ms == 0) {
        return "-";
    }
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc;
    ::gmtime_r(&seconds, &utc);
    char text[40];
    // strftime returns the length without the terminating zero, so the milliseconds are written
    // over that zero and continue the same text.
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    std::snprintf(text + length, sizeof text - length, ".%03d", static_cast<int>(ms % 1000));
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    std::string folder = ".";
    const tools::tool_usage usage = {
        .name = "lsdir",
        .description =
            "Lists a folder through the engine's local tree, one item a line: type and "
            "mode, owner, size (or device numbers), modification, access and "
            "status-change times (UTC), name, and a link's target. Exits 1 when the "
            "folder cannot be listed, 2 on wrong arguments.",
        .paths = {{.name = "DIRECTORY",
                   .help = "The folder to list (default: the current one)",
                   .value = &folder,
                   .required = false}},
    };
    if (const int status = tools::ParseCommandLine(usage, argc, argv); status >= 0) {
        return status;
    }
    const auto path = FileNameFromNative(folder.c_str());
    rio_dir* root = OSFiles();
    std::unique_ptr<rio_dir> dir(root->OpenDir(path.get()));
    // A failed OpenDir() and a failed GetIterator() both end in a null item. The error is then
    // read from the object whose call failed: the root when there is no dir, the dir otherwise.
    std::unique_ptr<i_dir::iterator> item(dir != nullptr ? dir->GetIterator() : nullptr);
    if (item == nullptr) {
        const file_error error = dir != nullptr ? dir->GetError() : root->GetError();
        std::fprintf(stderr, "lsdir: %s: %s\n", folder.c_str(),
                     tools::DescribeError(error).c_str());
        return 1;
    }
    // Used for the messages about single items. "src" becomes "src/", while "/" stays as it is and
    // does not turn into "//".
    const std::string prefix = folder.back() == '/' ? folder : folder + "/";
    for (; item->Good(); item->Next()) {
        const std::string name = Native(item->FileName());
        const file_type type = item->FileType();
        std::string size;
        // Device nodes show their major and minor numbers in the size column, joined by a comma.
        if (type == FILE_TYPE_CHAR_DEVICE || type == FILE_TYPE_BLOCK_DEVICE) {
            size = std::to_string(item->DeviceMajor()) + "," + std::to_string(item->DeviceMinor());
        } else {
            size = std::to_string(item->Size());
        }
        // The owner is aligned to the right and the group to the left, so the colons between them
        // stand in one column for ids of up to five digits.
        std::printf("%c%s %5u:%-5u %12s  %s  %s  %s  %s", TypeLetter(type),
                    Mode(item->UnixPermissions()).c_str(), item->OwnerID(), item->GroupID(),
                    size.c_str(), Time(item->ModificationTime()).c_str(),
                    Time(item->AccessTime()).c_str(), Time(item->StatusChangeTime()).c_str(),
                    name.c_str());
        if (type == FILE_TYPE_SYMLINK) {
            // The arrow is printed even when the target cannot be had; "?" then stands in its
            // place.
            const file_char_t* target = item->SymbolicLinkTarget();
            std::printf(" -> %s", target != nullptr ? Native(target).c_str() : "?");
        }
        std::printf("\n");
        if (item->Bad() && !item->Empty()) {
            // The item changed while it was listed: say so and go on.
            std::fprintf(stderr, "lsdir: %s%s: %s\n", prefix.c_str(), name.c_str(),
                         tools::DescribeError(item->GetError()).c_str());
        }
    }
    // Good() turns false both at the end of the folder and on an error. Only Empty() tells them
    // apart, so a listing that broke off gives exit status 1 although items were printed.
    if (!item->Empty()) {
        std::fprintf(stderr, "lsdir: %s: %s\n", folder.c_str(),
                     tools::DescribeError(item->GetError()).c_str());
        return 1;
    }
    return 0;
}
