/*
 * Answers questions about containers and the node from the platform's registry, and hands out new
 * container numbers. The query methods load what they need afresh on each call and turn a failure
 * into last-error text and -1. Only allocateVeidFromMaster writes: under an exclusive file lock it
 * takes the larger of the stored number and the highest registered one and stores the number after
 * it.
 */
#include "platform/container/manager/env_manager.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/agent/last_error.h"
#include "platform/container/manager/env_filter.h"
#include "platform/container/platform_root.h"

namespace QXA {
namespace {

// Serves comparison only: "{AB-1}" and "ab-1" both give "ab-1". Nothing checks that the text is a
// GUID, and braces alone give an empty string.
std::string NormalEid(const std::string& eid) {
    std::string out;
    for (const char c : eid) {
        if (c != '{' && c != '}') {
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return out;
}

int MakeBaseFolder(const std::string& folder) {
    for (std::size_t at = folder.find('/', 1);; at = folder.find('/', at + 1)) {
        const std::string part = at == std::string::npos ? folder : folder.substr(0, at);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
            return errno;
        }
        if (at == std::string::npos) {
            return 0;
        }
    }
}

// The number in "current_veid": 0 when the file is missing or holds no number.
unsigned ReadCurrentVeid(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    char buffer[16] = {};
    const ssize_t got = ::read(fd, buffer, sizeof(buffer) - 1);
    ::close(fd);
    std::string text(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
    // allocateVeidFromMaster ends the number with a newline, which is removed so that ParseVeid is
    // given the digits alone.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    unsigned veid = 0;
    return ContainerPlatform::ParseVeid(text, &veid) ? veid : 0;
}

}  // namespace

std::string QXAEnvMLocal::BaseFolder() {
    return ContainerPlatform::HostPath("/var/lib/qxagent");
}

int QXAEnvMLocal::getInfo(const std::vector<std::string>& eids,
                          std::vector<std::shared_ptr<ContainerPlatform::ContainerRecord>>* records,
                          unsigned filter) {
    std::vector<unsigned> veids;
    std::string error;
    if (ContainerPlatform::ListContainers(&veids, &error) != 0) {
        QXL::setErrorMessage("%s", error.c_str());
        return -1;
    }
    // Gathered apart from *records, so that an error return leaves the caller's list as it was.
    std::vector<std::shared_ptr<ContainerPlatform::ContainerRecord>> all;
    for (const unsigned veid : veids) {
        ContainerPlatform::ContainerRecord loaded;
        if (ContainerPlatform::LoadContainer(veid, &loaded, &error) != 0) {
            if (eids.empty()) {
                QXL::setErrorMessage("%s", error.c_str());
                return -1;
            }
            continue;  // someone else's broken record does not hide the one asked for
        }
        all.push_back(std::make_shared<ContainerPlatform::ContainerRecord>(envfilter::Filtered(loaded, filter)));
    }
    if (eids.empty()) {
        records->insert(records->end(), all.begin(), all.end());
        return 0;
    }
    for (const std::string& eid : eids) {
        const std::string wanted = NormalEid(eid);
        for (const auto& record : all) {
            // Without the test for empty, an EID of "" would match the first container that has no
            // EID.
            if (!wanted.empty() && NormalEid(record->eid) == wanted) {
                // The pointer is shared, so an EID asked for twice adds the same object twice.
                records->push_back(record);
                break;
            }
        }
    }
    return 0;
}

int QXAEnvMLocal::getVtSettings(std::shared_ptr<ContainerPlatform::NodeSettings>* settings) {
    *settings = std::make_shared<ContainerPlatform::NodeSettings>();
    std::string error;
    if (ContainerPlatform::LoadNodeSettings(settings->get(), &error) != 0) {
        QXL::setErrorMessage("%s", error.c_str());
        return -1;
    }
    return 0;
}

int QXAEnvMLocal::findByVeid(unsigned veid, std::string* eid) {
    eid->clear();
    ContainerPlatform::ContainerRecord record;
    std::string error;
    const int failure = ContainerPlatform::LoadContainer(veid, &record, &error);
    // A number that is not registered is an answer, not an error: eid was cleared above and stays
    // empty.
    if (failure == ENOENT) {
        return 0;
    }
    if (failure != 0) {
        QXL::setErrorMessage("%s", error.c_str());
        return -1;
    }
    *eid = record.eid;
    return 0;
}

// *veid is set only after the rename has succeeded, so a failure leaves the caller's value alone.
// From then on the number counts as used, even if no container is ever made with it.
int QXAEnvMLocal::allocateVeidFromMaster(unsigned* veid) {
    const std::string folder = BaseFolder();
    if (const int failure = MakeBaseFolder(folder); failure != 0) {
        QXL::setErrorMessage("%s: %s", folder.c_str(), std::strerror(failure));
        return -1;
    }
    const int lock = ::open((folder + "/current_veid.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0) {
        QXL::setErrorMessage("Cannot open current_veid.lock: %s", std::strerror(errno));
        return -1;
    }
    // The lock spans everything from reading the last number to the rename, so two callers cannot
    // start from the same one. Closing the descriptor releases it, so each way out below has to
    // close it.
    while (::flock(lock, LOCK_EX) != 0) {
        if (errno != EINTR) {
            QXL::setErrorMessage("Cannot lock current_veid.lock: %s", std::strerror(errno));
            ::close(lock);
            return -1;
        }
    }
    const std::string current_path = folder + "/current_veid";
    // kFirstVeid - 1 is the floor: with no stored number and no containers, highest is 99 and the
    // first number handed out is 100.
    unsigned highest = std::max(ReadCurrentVeid(current_path), kFirstVeid - 1);
    std::vector<unsigned> registered;
    std::string error;
    int result = ContainerPlatform::ListContainers(&registered, &error);
    if (result == 0 && !registered.empty()) {
        // Taking back() as the highest number needs ListContainers to deliver them in ascending
        // order. With 107 stored and 112 registered last, the next number is 113.
        highest = std::max(highest, registered.back());
    }
    // Tested before the addition, so next cannot pass kMaxVeid.
    if (result != 0 || highest >= ContainerPlatform::kMaxVeid) {
        QXL::setErrorMessage("No container number left: %s", error.c_str());
        ::close(lock);
        return -1;
    }
    const unsigned next = highest + 1;
    // The new number is written whole and renamed into place while the lock
    // is held, so a crash leaves the old number or the new one.
    const std::string temporary = current_path + ".new";
    const std::string text = std::to_string(next) + "\n";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // The result of close() counts as well, since some file systems report a failed write only
    // there; the rename must not put such a file in place.
    const bool closed = fd >= 0 && ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), current_path.c_str()) != 0) {
        QXL::setErrorMessage("Cannot write current_veid: %s", std::strerror(errno));
        ::unlink(temporary.c_str());
        ::close(lock);
        return -1;
    }
    ::close(lock);
    *veid = next;
    return 0;
}

}  // namespace QXA
