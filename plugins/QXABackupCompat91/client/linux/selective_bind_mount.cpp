// The selective restore's own view of the container root: a bind mount on a
// new folder beside the root, private so that it and its unmount stay out of
// every other mount namespace, gone with its last holder.
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/agent/last_error.h"
#include "plugins/QXABackupCompat91/client/linux/selective_restore_prototype.h"
#include "plugins/QXABackupCompat91/errors/bridge_log.h"

namespace QXA::Jqr91 {

using SelectiveBindMount = QXASelectiveRestoreDeserializerLocalLinuxPrototype::BindMountHolder;

int SelectiveBindMount::mount(std::string& root) {
    const auto log = QXA_LOGGER(__PRETTY_FUNCTION__);
    log.put(4, "Calling [%s]", "mount");
    std::vector<char> name(root.begin(), root.end());
    for (const char c : std::string("-tmpXXXXXX")) {
        name.push_back(c);
    }
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {
        QXL::setErrorMessage("Can't create temporary directory, %s", std::strerror(errno));
        log.put(1, "[%s] %s", __func__, QXL::getErrorMessage());
        m_mountPoint.clear();
        return -1;
    }
    m_mountPoint = name.data();
    if (::mount(root.c_str(), m_mountPoint.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        const char* message = std::strerror(errno);
        QXL::setErrorMessage("Can't bind VE root, %s", message);
        log.put(1, "[%s] Bind mount from '%s' to '%s' failed. %s", __func__, root.c_str(), m_mountPoint.c_str(),
                message);
        return -1;  // the folder stays recorded: the release removes it
    }
    if (::mount(nullptr, m_mountPoint.c_str(), nullptr, MS_PRIVATE, nullptr) != 0) {
        log.put(3, "[%s] Bind mount on '%s' stays as its parent's: %s", __func__, m_mountPoint.c_str(),
                std::strerror(errno));
    }
    log.put(4, "[%s] Bound %s to %s", __func__, root.c_str(), m_mountPoint.c_str());
    root = m_mountPoint;
    return 0;
}

SelectiveBindMount::~BindMountHolder() {
    if (m_mountPoint.empty()) {
        return;
    }
    const auto log = QXA_LOGGER(__PRETTY_FUNCTION__);
    if (::umount(m_mountPoint.c_str()) != 0) {
        log.put(1, "[%s] Failed to umount VE bound: %d", __func__, errno);
    }
    if (::rmdir(m_mountPoint.c_str()) != 0) {
        log.put(1, "[%s] Failed to remove mount point: %d", __func__, errno);
    }
}

}  // namespace QXA::Jqr91
