#include "plugins/QXABackupCompat91/client/linux/selective_items.h"

#include <cerrno>

#include "platform/agent/last_error.h"
#include "plugins/QXABackupCompat91/client/linux/in_root_fs.h"

namespace QXA::Jqr91 {

SelectiveItemRestorer::SelectiveItemRestorer(SelectiveItemSetup setup) : m_setup(std::move(setup)) {}

SelectiveItemRestorer::~SelectiveItemRestorer() = default;

int SelectiveItemRestorer::restorePath(i_dir::iterator*, const std::string&) {
    QXL::setErrorMessage("not yet");
    return -1;
}

int SelectiveItemRestorer::prepareDirectory(i_dir::iterator*, const std::string&, const char*) {
    QXL::setErrorMessage("not yet");
    return -1;
}

}  // namespace QXA::Jqr91
