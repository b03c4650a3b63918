/*
 * Carries out container commands against the registry's records and the file system. RunQxctl
 * picks the handler by the first word; the handlers load the container's record by the number
 * after it, check that its state allows the command, do the work on disk, and write the new state
 * or values to the registry last. Mount and Unmount make and remove real bind mounts, so the
 * recorded status and the mount table are meant to change together. Failures travel back as an
 * Outcome: status 2 for wrong usage, 3 for a container that is not registered, 1 for the rest.
 */
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/container/ctl/qxctl.h"
#include "platform/container/registry/registry.h"
#include "tools/qx-platform-fake/fake.h"

namespace QxFake {
namespace {

using ContainerPlatform::ContainerRecord;

// Looks the container of args[index] up; an Outcome with a non-zero status
// when the number is not one or the container is not registered.
Outcome FindContainer(const std::vector<std::string>& args, std::size_t index, ContainerRecord* record) {
    unsigned veid = 0;
    // The index is checked first, so a missing number is refused like a malformed one and args is
    // not read past its end.
    if (index >= args.size() || !ContainerPlatform::ParseVeid(args[index], &veid)) {
        return Fail(2, "Invalid container number");
    }
    std::string error;
    const int failure = ContainerPlatform::LoadContainer(veid, record, &error);
    // Only ENOENT means "not registered" and gets status 3; another failure passes on the
    // registry's own text with status 1.
    if (failure == ENOENT) {
        return Fail(3, "Container " + std::to_string(veid) + " does not exist");
    }
    if (failure != 0) {
        return Fail(1, error);
    }
    return Outcome{};
}

Outcome SetStatus(const ContainerRecord& record, int status) {
    std::string error;
    // The state only: the configuration, which a backup takes with the
    // private area, keeps no running state.
    if (ContainerPlatform::SetContainerStatus(record.veid, status, &error) != 0) {
        return Fail(1, error);
    }
    return Outcome{};
}

// The private area's tree that the root shows: "root", inside its "fs"
// folder from layout 4 on (the path the backup takes as the container's root).
std::string MountSource(const ContainerRecord& record) {
    // With the private area "/p/5", layout 3 gives "/p/5/root" and layout 4 gives "/p/5/fs/root",
    // the place Convert moves the tree to.
    return record.private_area + (record.layout >= 4 ? "/fs" : "") + "/root";
}

Outcome BindRoot(const ContainerRecord& record) {
    const std::string source = MountSource(record);
    // An existing folder is fine: UnbindRoot leaves it in place, so a second mount finds it there.
    // Only the last folder of the path is made; its parent must exist.
    if (::mkdir(record.root.c_str(), 0755) != 0 && errno != EEXIST) {
        return Fail(1, "Cannot make the root " + record.root + ": " + std::strerror(errno));
    }
    // A bind mount ignores the file system type and the data, hence the two null arguments.
    if (::mount(source.c_str(), record.root.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        return Fail(1, "Cannot mount " + source + " on " + record.root + ": " + std::strerror(errno));
    }
    return Outcome{};
}

Outcome UnbindRoot(const ContainerRecord& record) {
    // No flags means a plain unmount: a root still in use fails as busy and is reported, not
    // detached behind its users.
    if (::umount2(record.root.c_str(), 0) != 0) {
        return Fail(1, "Cannot unmount " + record.root + ": " + std::strerror(errno));
    }
    return Outcome{};
}

// Loads the record itself instead of through FindContainer, because here an unregistered container
// is an answer with status 0, not an error with status 3.
Outcome Status(const std::vector<std::string>& args) {
    unsigned veid = 0;
    if (args.size() < 2 || !ContainerPlatform::ParseVeid(args[1], &veid)) {
        return Fail(2, "Invalid container number");
    }
    ContainerRecord record;
    std::string error;
    const int failure = ContainerPlatform::LoadContainer(veid, &record, &error);
    if (failure == ENOENT) {
        return Outcome{0, "VEID " + args[1] + " deleted unmounted down\n", ""};
    }
    if (failure != 0) {
        return Fail(1, error);
    }
    // Running implies mounted, so the answer is "mounted running", "mounted down" or "unmounted
    // down", and "unmounted running" cannot come out.
    const bool mounted = record.status == ContainerPlatform::kStatusMounted ||
                         record.status == ContainerPlatform::kStatusRunning;
    const bool running = record.status == ContainerPlatform::kStatusRunning;
    return Outcome{0,
                   "VEID " + args[1] + " exist " + (mounted ? "mounted" : "unmounted") + " " +
                       (running ? "running" : "down") + "\n",
                   ""};
}

// Serves both mount and start. From down, either one binds the root first; from mounted, start
// only raises the status, while mount is refused; from running, both are refused.
Outcome Mount(const std::vector<std::string>& args, bool start) {
    ContainerRecord record;
    if (Outcome found = FindContainer(args, 1, &record); found.status != 0) {
        return found;
    }
    if (record.status == ContainerPlatform::kStatusRunning) {
        return Fail(1, "Container is already running");
    }
    if (record.status != ContainerPlatform::kStatusMounted) {
        // The bind comes before the status, so a failed mount leaves the record as it was.
        if (Outcome bound = BindRoot(record); bound.status != 0) {
            return bound;
        }
    } else if (!start) {
        return Fail(1, "Container is already mounted");
    }
    return SetStatus(record, start ? ContainerPlatform::kStatusRunning : ContainerPlatform::kStatusMounted);
}

// Serves both umount and stop. stop takes a running container straight to down, unmounting its
// root as well; umount accepts only a mounted container that is not running.
Outcome Unmount(const std::vector<std::string>& args, bool stop) {
    ContainerRecord record;
    if (Outcome found = FindContainer(args, 1, &record); found.status != 0) {
        return found;
    }
    if (stop && record.status != ContainerPlatform::kStatusRunning) {
        return Fail(1, "Container is not running");
    }
    if (!stop && record.status == ContainerPlatform::kStatusRunning) {
        return Fail(1, "Container is running: stop it first");
    }
    if (!stop && record.status != ContainerPlatform::kStatusMounted) {
        return Fail(1, "Container is not mounted");
    }
    // The status is changed only once the root is unmounted, so a busy root keeps its recorded
    // state.
    if (Outcome unbound = UnbindRoot(record); unbound.status != 0) {
        return unbound;
    }
    return SetStatus(record, ContainerPlatform::kStatusDown);
}

// set N [--save] [--applyconfig_map NAME] [--KEY VALUE]...: each --KEY VALUE
// sets KEY (upper case, '-' as '_') in the registry.
Outcome Set(const std::vector<std::string>& args) {
    ContainerRecord record;
    if (Outcome found = FindContainer(args, 1, &record); found.status != 0) {
        return found;
    }
    // Changes are collected first and written in one update after the loop, so a bad option late
    // on the line leaves the registry untouched.
    std::map<std::string, std::string> changes;
    // Starts at 2, past "set" and the container number.
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string& option = args[i];
        if (option == "--save") {
            continue;
        }
        // A bare "--" is too short to name a key, and an option at the end of the line has no
        // value to take.
        if (option.size() < 3 || option.compare(0, 2, "--") != 0 || i + 1 >= args.size()) {
            return Fail(2, "Invalid option: " + EscapeArgument(option));
        }
        // The next word is the value whatever it looks like: "--name --save" sets NAME to
        // "--save".
        const std::string& value = args[++i];
        if (option == "--applyconfig_map") {
            continue;  // which part of a sample configuration to apply: nothing here
        }
        std::string key;
        // Builds the registry key: "--disk-space" becomes DISK_SPACE. A character outside letters,
        // digits, '-' and '_' refuses the whole command.
        for (std::size_t k = 2; k < option.size(); ++k) {
            const char c = option[k];
            if (c >= 'a' && c <= 'z') {
                key += static_cast<char>(c - 'a' + 'A');
            } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') {
                key += c;
            } else if (c == '-') {
                key += '_';
            } else {
                return Fail(2, "Invalid option: " + EscapeArgument(option));
            }
        }
        // Tested on the finished key, so "--status" and "--Status" are both caught. The status has
        // to go through SetStatus, together with the mount.
        if (key == "VEID" || key == "STATUS") {
            return Fail(2, "Option --" + option.substr(2) + " cannot be set");
        }
        // When a key is given twice, the last value wins.
        changes[key] = value;
    }
    std::string error;
    if (ContainerPlatform::UpdateContainer(record.veid, changes, &error) != 0) {
        return Fail(1, error);
    }
    return Outcome{0, "Saved parameters for VE " + std::to_string(record.veid) + "\n", ""};
}

// convert N --velayout L: a down container's private area brought to layout
// L: from 3 to 4 its "root" and "cow" move into a new "fs" folder (put back
// when a move fails), and the registry records the layout. A private area
// is never converted to an older layout.
Outcome Convert(const std::vector<std::string>& args) {
    ContainerRecord record;
    if (Outcome found = FindContainer(args, 1, &record); found.status != 0) {
        return found;
    }
    if (args.size() != 4 || args[2] != "--velayout" || (args[3] != "3" && args[3] != "4")) {
        return Fail(2, "Usage: convert N --velayout 3|4");
    }
    // A mounted root shows the very tree that is about to be moved.
    if (record.status != ContainerPlatform::kStatusDown) {
        return Fail(1, "Container must be stopped and unmounted");
    }
    const int wanted = args[3] == "4" ? 4 : 3;
    // The layout comes from the private area on disk, not from the record; a negative answer is
    // taken as no private area.
    const int current = qxctl_env_layout_version(record.private_area.c_str());
    if (current < 0) {
        return Fail(1, "No private area at " + record.private_area);
    }
    if (wanted < current) {
        return Fail(1, "Container " + std::to_string(record.veid) + " has layout " + std::to_string(current) +
                           " and cannot go back to layout " + args[3]);
    }
    // With equal layouts nothing moves, but the registry still gets VELAYOUT below.
    if (wanted > current) {
        const std::string fs = record.private_area + "/fs";
        // Unlike in BindRoot, an existing folder is an error here, so the moves start from a new,
        // empty "fs".
        if (::mkdir(fs.c_str(), 0755) != 0) {
            return Fail(1, "Cannot make " + fs + ": " + std::strerror(errno));
        }
        // The names already moved, which are the ones to put back if a later move fails.
        std::vector<std::string> moved;
        for (const char* name : {"root", "cow"}) {
            const std::string from = record.private_area + "/" + name;
            const std::string to = fs + "/" + name;
            struct stat status;
            // A name that is not there is skipped; lstat makes a symbolic link count as itself,
            // even when its target is missing.
            if (::lstat(from.c_str(), &status) != 0) {
                continue;
            }
            if (::rename(from.c_str(), to.c_str()) != 0) {
                // Kept now, because the renames that put things back can overwrite errno.
                const std::string why = std::strerror(errno);
                for (const std::string& back : moved) {
                    // When putting back fails too, "fs" stays, since it still holds part of the
                    // container.
                    if (::rename((fs + "/" + back).c_str(), (record.private_area + "/" + back).c_str()) != 0) {
                        return Fail(1, "Cannot move " + from + " and cannot put " + back + " back: " + why);
                    }
                }
                ::rmdir(fs.c_str());
                return Fail(1, "Cannot move " + from + ": " + why);
            }
            moved.push_back(name);
        }
    }
    std::string error;
    if (ContainerPlatform::UpdateContainer(record.veid, {{"VELAYOUT", args[3]}}, &error) != 0) {
        return Fail(1, error);
    }
    return Outcome{};
}

}  // namespace

Outcome RunQxctl(const std::vector<std::string>& all) {
    std::vector<std::string> args;
    // These two flags are dropped wherever they stand, so the handlers can count on the command at
    // args[0] and the number at args[1].
    for (const std::string& arg : all) {
        if (arg != "--skiplock" && arg != "--quiet") {
            args.push_back(arg);
        }
    }
    if (args.empty()) {
        return Fail(2, "Usage: qxctl [--skiplock] status|mount|umount|start|stop|set|convert N ...");
    }
    const std::string& command = args[0];
    if (command == "status") {
        return Status(args);
    }
    if (command == "mount" || command == "start") {
        return Mount(args, command == "start");
    }
    if (command == "umount" || command == "stop") {
        return Unmount(args, command == "stop");
    }
    if (command == "set") {
        return Set(args);
    }
    if (command == "convert") {
        return Convert(args);
    }
    return Fail(2, "Unknown command: " + EscapeArgument(command));
}

}  // namespace QxFake
