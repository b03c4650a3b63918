// The container node's side of a selective restore: the work of the operator
// "qxlin_selective_restore_deserializer" (one object per request). Chosen
// paths of a backup go back, in place, into the container that was backed
// up, running or not.
//
// initRestore checks the request's parameters and the node's settings,
// decides and locks the target through the restore base, mounts the
// container when it is not, and bind-mounts its root on a fresh folder
// beside it, so that the walk writes through a mount of its own.
// restorePrivate opens the backup's archive read-only through the lister
// over the request's channel and walks the requested paths: each found item
// goes to the item operations, a name the archive does not list to its
// parent's entry (a magic directory may list it in its index). The first
// failure ends the walk; what was restored stays. finish releases the bind
// mount, unmounts what initRestore mounted and lets the container go.
//
// Why each path is canonised once: a requested path comes from the user. It
// becomes one container path ("/" in front, ".." clamped at "/", an empty
// path refused) before anything looks at it, and that one text names both
// the item in the archive (below the recorded root, tag 1549) and the item
// on the host (below the bind mount), so "a/../b" can never be looked up in
// one place and written in another. Nothing is written unless initRestore
// succeeded: only then does the host root name the bind-mounted container.
//
// One request's thread calls every command; the container lock (kind 16)
// is held from initRestore until finish.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "file/dir.h"
#include "platform/agent/haul/haul_local_prototype.h"
#include "platform/agent/records/selective_restore_params.h"
#include "plugins/QXABackupCompat91/agent/QXLFunctionalityAgent/selective_restore_linux_prototype.h"
#include "plugins/QXABackupCompat91/client/linux/restore_deserializer_base.h"
#include "plugins/QXABackupCompat91/lister/backup_lister.h"

namespace QXA::Jqr91 {

// The requested path as a path inside the container: "/" in front, empty
// and "." components dropped, ".." clamped at "/". False for an empty path
// or one holding a NUL.
bool CanonicalContainerPath(const std::string& requested, std::string* out);

// What the walk hands its items to: one found item restored at its
// container path, or a name the archive does not list prepared through its
// parent directory's own entry. 0 on success; otherwise the last-error text
// says why.
class SelectiveItemOperations {
  public:
    virtual ~SelectiveItemOperations() = default;
    virtual int restorePath(i_dir::iterator* it, const std::string& path) = 0;
    virtual int prepareDirectory(i_dir::iterator* it, const std::string& path, const char* name) = 0;
};

class QXASelectiveRestoreDeserializerLocalLinuxPrototype : public QXA::QXASelectiveRestoreDeserializerLinuxPrototype,
                                                           public QXARestoreDeserializerBaseLocalLinuxPrototype {
  public:
    // A private bind mount of the container root on a new folder beside it;
    // its last holder unmounts it and removes the folder.
    class BindMountHolder {
      public:
        BindMountHolder() = default;
        ~BindMountHolder();
        BindMountHolder(const BindMountHolder&) = delete;
        BindMountHolder& operator=(const BindMountHolder&) = delete;

        // 0 with root naming the mount point, or -1 with the last-error
        // text set (the folder, when made, stays recorded for the release).
        int mount(std::string& root);
        const std::string& mountPoint() const noexcept { return m_mountPoint; }

      private:
        std::string m_mountPoint;
    };

    // Where the archive is read from: a directory and the archive's name in
    // it. The directory must outlive the lister.
    struct ArchivePlace {
        std::shared_ptr<rio_dir> dir;
        std::string name;
    };
    using ArchiveSource = std::function<ArchivePlace(QXL::QXLChannelEndSP)>;
    using ItemsFactory =
        std::function<std::unique_ptr<SelectiveItemOperations>(QXASelectiveRestoreDeserializerLocalLinuxPrototype&)>;

    static constexpr const char* m_vcPrefix = "////vc";
    static constexpr const char* dirIndexName = "._qxlnk_.";

    explicit QXASelectiveRestoreDeserializerLocalLinuxPrototype(QXL::QXLAccessProviderSP access);
    ~QXASelectiveRestoreDeserializerLocalLinuxPrototype() override;

    // Binds the request the commands end on (both bases see it).
    void setRequest(QXL::QXLRequestLocal* request);

    int initRestore(const QXL::QXLAnyData& data) override;
    int restorePrivate(QXL::QXLChannelEndSP channel) override;
    int finish() override;

    int checkVEState();
    void restoreVEState();
    int restorePath(i_dir::iterator* it, const std::string& path);
    int prepareDirectory(i_dir::iterator* it, const std::string& path, const char* name);

    // What the item operations work with.
    QXABackupLister* lister() const noexcept { return m_lister.get(); }
    // The bind-mounted container root followed by "/" ("" before a
    // successful initRestore).
    const std::string& veRoot() const noexcept { return m_veRoot; }
    const std::string& templateDir() const noexcept { return m_templateDir; }
    const std::string& backupRoot() const noexcept { return m_backupRoot; }
    const std::string& backedUpTemplatePath() const noexcept { return m_backedUpTemplatePath; }
    std::map<std::uint64_t, std::string>& hardLinks() noexcept { return m_hardLinks; }
    bool cancelled();

    bool veMounted() const noexcept { return m_veMounted; }
    const std::shared_ptr<BindMountHolder>& bindMount() const noexcept { return m_bindMount; }
    // The canonised requested paths, in order (after initRestore).
    const std::vector<std::string>& containerPaths() const noexcept { return m_paths; }

    // Seams: where the archive is read from (the proxy directory over the
    // channel by default) and what restores the items.
    void setArchiveSource(ArchiveSource source) { m_archiveSource = std::move(source); }
    void setItemsFactory(ItemsFactory factory) { m_itemsFactory = std::move(factory); }

  private:
    // The request the commands of this call end on, given to both bases.
    void bindRequest();
    // initRestore's steps after the command began; 0 or the failing code.
    int initSteps(const QXL::QXLAnyData& data);
    // Runs "/usr/sbin/qxctl" "--skiplock" action m_veid; the wait status.
    int runCtl(const char* action, bool with_output, std::string* output, std::string* error_output);
    // One requested path through the archive; 0 or -1 with the text set.
    int walkOne(const std::string& requested, const std::string& path);

    std::shared_ptr<QXABackupLister> m_lister;
    std::string m_veRoot;
    bool m_veMounted = false;
    std::string m_templateDir;
    std::string m_backupRoot;
    std::shared_ptr<QXL::QXLSelectiveRestoreDeserializerParams> m_params;
    std::map<std::uint64_t, std::string> m_hardLinks;
    std::shared_ptr<BindMountHolder> m_bindMount;

    std::vector<std::string> m_paths;
    bool m_ready = false;
    ArchiveSource m_archiveSource;
    ItemsFactory m_itemsFactory;
    std::unique_ptr<SelectiveItemOperations> m_items;
};

}  // namespace QXA::Jqr91
