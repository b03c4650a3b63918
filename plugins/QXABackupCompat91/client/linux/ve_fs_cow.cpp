/*
 * Cuts the root's tail off and appends a folder and a digest of the target, so equal targets under
 * one root share a path.
 */
#include "plugins/QXABackupCompat91/client/linux/ve_fs_cow.h"

#include <cerrno>

#include "platform/agent/fs_utils.h"
#include "platform/agent/last_error.h"
#include "plugins/QXABackupCompat91/errors/bridge_log.h"

namespace QXA::Jqr91::VeFs::Core {

int getCOWPath(const std::string& root, const std::string& target, std::string* out) {
    QXA_LOGGER("QXA::Jqr91::VeFs::Core::getCOWPath").put(4, "Calling");
    // With "/a/7/root" the match is at 4 and the result starts "/a/7/cow/".
    const std::size_t at = root.rfind("/root");
    if (at == std::string::npos) {
        QXL::setErrorMessage("Container root %s has no root folder", root.c_str());
        return EINVAL;
    }
    *out = QXL::canonizePath(root.substr(0, at) + "/cow/" + QXL::md5Digest(target.data(), target.size()));
    return 0;
}

}  // namespace QXA::Jqr91::VeFs::Core
