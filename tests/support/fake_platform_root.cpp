/*
 * Runs the fake platform program to lay out a scratch folder, then makes that folder the platform
 * root of the whole process, so two such objects must not be alive together. Containers are added
 * as folders plus a registry entry, while the failure table and the command log are plain text
 * files below the same root.
 */
#include "tests/support/fake_platform_root.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "platform/container/collector/metadata_collector.h"
#include "platform/container/platform_root.h"
#include "platform/container/registry/registry.h"

namespace test {

FakePlatformRoot::FakePlatformRoot(const std::string& fake_program) : dir_("qx_platform") {
    const pid_t pid = ::fork();
    // The child must leave through _exit if exec fails, or it would run the parent's exit handlers
    // and flush copies of its buffers.
    if (pid == 0) {
        ::execl(fake_program.c_str(), fake_program.c_str(), "layout", dir_.Path().c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = -1;
    // The raw wait status is 0 only for a normal exit with code 0, so a signal or exec's 127
    // throws too.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || status != 0) {
        throw std::runtime_error("qx-platform-fake layout failed: " + fake_program);
    }
    if (ContainerPlatform::SetPlatformRoot(dir_.Path()) != 0) {
        throw std::runtime_error("cannot use the platform root " + dir_.Path());
    }
    // A container node's agent offers the containers' metadata collector.
    QXA::registerEnvMetadataCollector();
}

// The containers are listed while the platform root still points at the scratch folder; dir_ is
// destroyed after this body has run.
FakePlatformRoot::~FakePlatformRoot() {
    // A test that stopped halfway may leave a container's root bound; the
    // folder could not be removed under it.
    std::vector<unsigned> veids;
    std::string error;
    if (ContainerPlatform::ListContainers(&veids, &error) == 0) {
        // Results are ignored, as most roots are normally not mounted; MNT_DETACH lets go of a
        // busy one too.
        for (const unsigned veid : veids) {
            ::umount2((dir_ / ("root/" + std::to_string(veid))).c_str(), MNT_DETACH);
        }
    }
    if (ContainerPlatform::SetPlatformRoot("/") != 0) {
        // "/" always exists.
    }
}

std::string FakePlatformRoot::AddContainer(unsigned veid, int status, int layout,
                                           const std::map<std::string, std::string>& extra) {
    const std::string number = std::to_string(veid);
    const std::string private_area = dir_ / ("private/" + number);
    ::mkdir((dir_ / "private").c_str(), 0755);
    ::mkdir((dir_ / "root").c_str(), 0755);
    ::mkdir(private_area.c_str(), 0755);
    // Container 101 gets private/101/fs/root with layout 4, and private/101/root with layout 3.
    if (layout >= 4) {
        ::mkdir((private_area + "/fs").c_str(), 0755);
        ::mkdir((private_area + "/fs/root").c_str(), 0755);
    } else {
        ::mkdir((private_area + "/root").c_str(), 0755);
    }
    char eid[64];
    // The number is padded to twelve digits, giving each container its own id: 101 ends in
    // 000000000101.
    std::snprintf(eid, sizeof(eid), "0b6f1c8e-0000-4000-8000-%012u", veid);
    std::map<std::string, std::string> values = {
        {"VEID", number},
        {"EID", eid},
        {"NAME", "ct" + number},
        {"STATUS", std::to_string(status)},
        {"VE_PRIVATE", private_area},
        {"VE_ROOT", dir_ / ("root/" + number)},
        {"VELAYOUT", std::to_string(layout)},
    };
    // Extra keys replace the defaults in the registry entry alone; the folders made and the path
    // returned stay the default ones.
    for (const auto& [key, value] : extra) {
        values[key] = value;
    }
    std::string error;
    if (ContainerPlatform::WriteContainer(veid, values, &error) != 0) {
        throw std::runtime_error(error);
    }
    return private_area;
}

// An empty list leaves an empty table. The stream closes on return, so programs started afterwards
// read the full text.
void FakePlatformRoot::SetFailures(const std::vector<std::string>& lines) {
    std::ofstream table(dir_ / "etc/qx-fake/failures", std::ios::trunc);
    for (const std::string& line : lines) {
        table << line << '\n';
    }
}

// Reads the log from its start on each call; a log that does not exist yet gives an empty list.
std::vector<std::string> FakePlatformRoot::LogLines() const {
    std::vector<std::string> lines;
    std::ifstream log(dir_ / "var/log/qx-fake.log");
    for (std::string line; std::getline(log, line);) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace test
