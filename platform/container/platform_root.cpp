/*
 * Keeps the process's one root folder and maps the platform's fixed paths below it. The root
 * starts from the environment or "/", and a later call or command-line option replaces it. Paths
 * are joined at the time of the call, so one built before a change of root still points below the
 * old one.
 */
#include "platform/container/platform_root.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/stat.h>

namespace ContainerPlatform {
namespace {

// Guards the string behind RootText(), which hands out a bare reference: hold it for every read or
// assignment. PlatformRoot() returns a copy for that reason.
std::mutex g_root_lock;
// A node tool that loads the plug-in hands its root on through the
// environment (kPlatformRootVariable): the plug-in carries its own copy of
// this stand-in, which no call of the tool reaches. Read once, at first use.
std::string& RootText() {
    static std::string root = [] {
        const char* handed = std::getenv(kPlatformRootVariable);
        char resolved[PATH_MAX];
        struct stat status;
        // The order matters: each test relies on those before it. A failure is not reported, the
        // root just falls back to "/".
        if (handed != nullptr && handed[0] == '/' && std::strlen(handed) < PATH_MAX &&
            ::realpath(handed, resolved) != nullptr && ::stat(resolved, &status) == 0 &&
            S_ISDIR(status.st_mode))
            return std::string(resolved);
        return std::string("/");
    }();
    return root;
}

}  // namespace

std::string PlatformRoot() {
    std::lock_guard<std::mutex> guard(g_root_lock);
    return RootText();
}

int SetPlatformRoot(const std::string& dir) {
    if (dir.empty() || dir.size() >= PATH_MAX) {
        return EINVAL;
    }
    char resolved[PATH_MAX];
    if (::realpath(dir.c_str(), resolved) == nullptr) {
        return errno;
    }
    struct stat status;
    if (::stat(resolved, &status) != 0) {
        return errno;
    }
    if (!S_ISDIR(status.st_mode)) {
        return ENOTDIR;
    }
    // Taken only after the folder checks, so a failure leaves the old root in force. On first use
    // RootText() reads the environment here, and the assignment then overrides it.
    std::lock_guard<std::mutex> guard(g_root_lock);
    RootText() = resolved;
    return 0;
}

std::string HostPath(const std::string& path) {
    std::string root = PlatformRoot();
    // Joining would turn "/usr" into "//usr".
    if (root == "/") {
        return path;
    }
    if (path.empty() || path[0] != '/') {
        return root + "/" + path;
    }
    return root + path;
}

// out trails i and marks where the next kept argument goes: {tool, --platform-root, /r, list}
// becomes {tool, list} with argc 2. When the option is repeated, the last one wins.
int TakePlatformRootOption(int* argc, char** argv, std::string* error) {
    static const char kOption[] = "--platform-root";
    const std::size_t option_length = sizeof(kOption) - 1;
    int out = 1;
    int result = 0;
    for (int i = 1; i < *argc; ++i) {
        const char* arg = argv[i];
        const char* value = nullptr;
        if (std::strcmp(arg, kOption) == 0) {
            if (i + 1 >= *argc) {
                *error = "--platform-root needs a folder";
                result = 2;
                break;
            }
            value = argv[++i];
        } else if (std::strncmp(arg, kOption, option_length) == 0 && arg[option_length] == '=') {
            // The "=" test above keeps a longer option that merely starts with the same text among
            // the ordinary arguments.
            value = arg + option_length + 1;
        } else {
            argv[out++] = argv[i];
            continue;
        }
        const int failure = SetPlatformRoot(value);
        if (failure != 0) {
            *error = std::string("--platform-root ") + value + ": " + std::strerror(failure);
            result = 2;
            break;
        }
    }
    // After an error argc keeps its value, though earlier arguments may already have been moved
    // down.
    if (result == 0) {
        argv[out] = nullptr;
        *argc = out;
    }
    return result;
}

}  // namespace ContainerPlatform
