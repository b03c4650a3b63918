// The selective restore's walk: the archive opened through the lister over
// the request's channel, each requested path looked up below the recorded
// container root and handed to the item operations; the first failure ends
// the walk.
#include <utility>

#include "file/ioctl_requests.h"
#include "platform/agent/fs_utils.h"
#include "platform/agent/last_error.h"
#include "plugins/QXABackupCompat91/client/linux/selective_items.h"
#include "plugins/QXABackupCompat91/client/linux/selective_restore_prototype.h"
#include "plugins/QXABackupCompat91/errors/bridge_log.h"
#include "plugins/QXABackupCompat91/errors/utf8_text.h"
#include "plugins/QXABackupCompat91/lister/lister_paths.h"
#include "plugins/QXABackupCompat91/proxy/proxy_dir.h"

namespace QXA::Jqr91 {
namespace {

// The default source asks the proxy directory for this name; a source set through setArchiveSource
// supplies its own.
constexpr char kSelectiveArchiveName[] = "private.qva";

// The item operations over the opened archive and the bind-mounted root.
class RestorerItemOperations : public SelectiveItemOperations {
  public:
    explicit RestorerItemOperations(SelectiveItemSetup setup) : restorer_(std::move(setup)) {}
    int restorePath(i_dir::iterator* it, const std::string& path) override {
        return restorer_.restorePath(it, path);
    }
    int prepareDirectory(i_dir::iterator* it, const std::string& path, const char* name) override {
        return restorer_.prepareDirectory(it, path, name);
    }

  private:
    // Held by value, so it goes when m_items is reset; the setup inside it borrows the archive
    // root and the hard-link map.
    SelectiveItemRestorer restorer_;
};

}  // namespace

// For example "a/../../b" becomes "/a/../../b" and then "/b", and "." becomes "/", the container
// root itself. On false, out is left untouched.
bool CanonicalContainerPath(const std::string& requested, std::string* out) {
    if (requested.empty() || requested.find('\0') != std::string::npos) {
        return false;
    }
    // An absolute path canonises with ".." stopping at "/".
    *out = QXL::canonizePath("/" + requested);
    return true;
}

// m_items exists only while restorePrivate walks its paths. At any other time this returns -1 and
// sets no last-error text.
int QXASelectiveRestoreDeserializerLocalLinuxPrototype::restorePath(i_dir::iterator* it, const std::string& path) {
    return m_items ? m_items->restorePath(it, path) : -1;
}

int QXASelectiveRestoreDeserializerLocalLinuxPrototype::prepareDirectory(i_dir::iterator* it,
                                                                         const std::string& path, const char* name) {
    return m_items ? m_items->prepareDirectory(it, path, name) : -1;
}

int QXASelectiveRestoreDeserializerLocalLinuxPrototype::restorePrivate(QXL::QXLChannelEndSP channel) {
    const auto log = QXA_LOGGER(__PRETTY_FUNCTION__);
    bindRequest();
    beginCommand("restorePrivate");
    log.put(4, "[%s] Restoring private area", __func__);
    requestLocal().getContextLocal().freportProgress("%s", "Restoring private area");
    // Stays -1 unless the archive opens, so a refused start and a failed open both end the command
    // as failures.
    int code = -1;
    if (!m_ready || m_veRoot.empty()) {
        // Without a successful initRestore there is no bind-mounted root to
        // write below: nothing is opened, nothing is written.
        QXL::setErrorMessage("The restore was not initialized");
        log.put(1, "[%s] %s", __func__, QXL::getErrorMessage());
    } else {
        ArchivePlace place;
        if (m_archiveSource) {
            place = m_archiveSource(channel);
        } else if (channel) {
            place = {std::make_shared<QXAProxyDir>(channel), kSelectiveArchiveName};
        }
        m_lister = std::make_shared<QXABackupLister>();
        // With neither a source nor a channel place.dir is empty, and the test stops before the
        // lister is asked to open anything.
        if (!place.dir || m_lister->openFileArchive(place.name, place.dir.get(), -1) != 0) {
            log.put(1, "[%s] Failed to open archive", __func__);
        } else {
            // Built only after the archive is open, because the default operations read through
            // the lister's root directory.
            if (m_itemsFactory) {
                m_items = m_itemsFactory(*this);
            } else {
                SelectiveItemSetup setup;
                setup.archiveRoot = m_lister->getRootDir(true);
                setup.veRoot = m_veRoot;
                setup.templateDir = m_templateDir;
                setup.backedUpTemplatePath = m_backedUpTemplatePath;
                setup.backupRoot = m_backupRoot;
                setup.hardLinks = &m_hardLinks;
                // Capturing this is enough: m_items, which holds the callback, is reset before
                // this method returns.
                setup.cancelled = [this] { return cancelled(); };
                m_items = std::make_unique<RestorerItemOperations>(std::move(setup));
            }
            code = 0;
            for (std::size_t i = 0; i < m_paths.size() && code == 0; ++i) {
                // initSteps filled m_paths from the same list in the same order, so index i names
                // one path in both: the user's text for messages, the canonical one for the
                // lookup.
                auto requested = m_params->paths.begin();
                std::advance(requested, static_cast<std::ptrdiff_t>(i));
                code = walkOne(*requested, m_paths[i]);
            }
            // Released before the lister, whose root directory the operations borrow.
            m_items.reset();
        }
        // The archive closes before the directory it was read through.
        m_lister.reset();
        place.dir.reset();
    }
    // Reached on every branch, so the channel is closed after a refusal or a failed walk too.
    if (channel) {
        channel->close();
    }
    return endCommand(code);
}

int QXASelectiveRestoreDeserializerLocalLinuxPrototype::walkOne(const std::string& requested,
                                                                const std::string& path) {
    const auto log = QXA_LOGGER(__PRETTY_FUNCTION__);
    log.put(4, "[%s] Restoring user-specified file %s", __func__, requested.c_str());
    // With a recorded root "/a/root" and path "/etc/hosts" this is "/a/root/etc/hosts". The path
    // has no ".." left, so it cannot climb above the recorded root.
    const std::string archive_path = QXL::canonizePath(m_backupRoot + path);
    std::vector<std::u16string> components;
    // Preset so that the log line below has a reason even when OpenFolderInside is not reached.
    Common::Error why(LINE_TAG, FILE_NOT_FOUND, "not a path");
    std::unique_ptr<ri_dir> folder;
    ri_dir* root = m_lister->getRootDir(false);
    // The check for no components also keeps size() - 1 from wrapping. For "/a/root/etc/hosts" the
    // first three components are opened as folders and "hosts" is looked up in the last one.
    if (root != nullptr && SplitListerPath(archive_path, components) && !components.empty()) {
        // Each folder from its parent's entry, never through a link.
        folder = OpenFolderInside(root, components, components.size() - 1, why);
    }
    if (!folder) {
        QXL::setErrorMessage("Unable to open directory of '%s', %s", requested.c_str(), archive_path.c_str());
        std::u16string reason;
        why.GetText(reason);
        log.put(4, "[%s] %s (%#x %s)", __func__, QXL::getErrorMessage(), why.Code(), toUTF8(reason).c_str());
        return -1;
    }
    std::unique_ptr<i_dir::iterator> entry(folder->GetIterator(components.back().c_str()));
    if (entry != nullptr && entry->Good()) {
        // The archive may read the item's subtree ahead, in the walk's order.
        plan_item_reading_ioctl plan;
        // Only a hint: its result is ignored and its error dropped, so the restore goes on whether
        // or not the archive takes the plan.
        entry->IOCTL(plan);
        entry->DiscardError();
        // Item codes such as -3 or 2503 all become -1 here; the reason stays in the last-error
        // text.
        if (restorePath(entry.get(), path) != 0) {
            log.put(4, "[%s] Failed", __func__);
            return -1;
        }
        return 0;
    }
    entry.reset();
    // The folder is used again below, so the error of the failed lookup is cleared first.
    folder->DiscardError();
    log.put(4, "[%s] File was not found in backup", __func__);
    // The container path always starts with "/": "/name" has the parent ""
    // and "/a/b" the parent "/a".
    const std::size_t slash = path.rfind('/');
    const std::string parent = path.substr(0, slash);
    const std::string name = path.substr(slash + 1);
    // The folder is the one that would hold the missing name, so its own item is the directory
    // that parent names inside the container.
    std::unique_ptr<i_dir::iterator> self(folder->GetSelfIterator());
    // The name is never null here, so the default operations restore just that one index entry,
    // and fail for a directory that is not magic.
    if (self == nullptr || self->Bad() || prepareDirectory(self.get(), parent, name.c_str()) != 0) {
        QXL::setErrorMessage("Path '%s' was not found in backup", requested.c_str());
        log.put(1, "[%s] %s", __func__, QXL::getErrorMessage());
        return -1;
    }
    return 0;
}

}  // namespace QXA::Jqr91
