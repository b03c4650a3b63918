// The node backup's per-request object and its first command,
// checkParameters, with the back-end choice and the exclusion test.
#include "plugins/QXABackupCompat91/client/linux/backup_serializer_prototype.h"

#include <sys/stat.h>

#include <string>

#include "platform/agent/backup_functionality.h"
#include "platform/agent/configuration.h"
#include "platform/agent/fs_utils.h"
#include "platform/agent/last_error.h"
#include "platform/container/collector/metadata_collector.h"
#include "platform/container/ctl/qxctl.h"
#include "platform/container/platform_root.h"
#include "plugins/QXABackupCompat91/agent/QXLFunctionalityAgent/env_manager_agent.h"
#include "plugins/QXABackupCompat91/client/linux/backup_engine_linux_dravlin.h"
#include "plugins/QXABackupCompat91/client/linux/container_paths.h"
#include "plugins/QXABackupCompat91/errors/bridge_log.h"
#include "plugins/QXABackupCompat91/errors/call_trace.h"

namespace QXA::Jqr91 {

namespace {

// The container's action scripts that a layout-3 backup takes along.
constexpr const char* kScriptSuffixes[] = {".conf", ".mount", ".umount", ".start", ".stop"};

// Accumulates the results of a run of cursor writes: any non-zero one fails
// the whole run.
struct BlockWrites {
    int failed = 0;
    // Each result is reduced to 0 or 1 before it is merged, so the run 0, -1, 0 leaves failed at
    // 1. Nothing sets it back, which lets a caller make all its writes first and test once at the
    // end.
    void operator+=(int result) { failed |= result != 0 ? 1 : 0; }
};

}  // namespace

// No engine exists yet, only the way to make one. checkParameters calls the factory, so
// setEngineFactory has to come before that command to have an effect.
QXABackupSerializerLocalLinuxPrototype::QXABackupSerializerLocalLinuxPrototype(
    QXL::QXLAccessProviderSP access)
    : QXL::QXLHaulSerializerBaseLocalPrototype(std::move(access)),
      engineFactory_([] { return std::make_shared<QXABackupEngineLinuxDravlin>(); }) {}

QXABackupSerializerLocalLinuxPrototype::~QXABackupSerializerLocalLinuxPrototype() {
    QXA_TRACE_CALL("QXABackupSerializerLocalLinuxPrototype::~QXABackupSerializerLocalLinuxPrototype()");
}

// Each key falls back on its own: without a readable back-end m_backend keeps the value it has,
// without a readable snapshot switch snapshots count as enabled. checkParameters needs this done
// before it looks at m_backend.
void QXABackupSerializerLocalLinuxPrototype::determineBackupEngine() {
    static constexpr char kSignature[] =
        "void QXA::Jqr91::QXABackupSerializerLocalLinuxPrototype::determineBackupEngine()";
    const auto log = QXA_LOGGER(kSignature);
    log.put(4, "Calling [%s]", kSignature);
    const std::shared_ptr<QXL::QXLConfiguration> config = QXL::QXLConfiguration::getLocalConfig();
    // A missing configuration and one that gives no iterator both end as null here, so the single
    // test below covers them.
    const std::unique_ptr<QXL::QXLConfigurationIterator> values =
        config != nullptr ? config->getIterator() : nullptr;
    if (values == nullptr) {
        log.put(3, "[%s] No engine configured", "determineBackupEngine");
        return;
    }
    // Read through a local copy, so that a failed read cannot leave a changed number in m_backend.
    int backend = m_backend;
    if (values->getValue(kBackendKey, backend) == 0)
        m_backend = backend;
    int enable = 1;
    // Set again on failure, so that the default holds whatever the read left in enable.
    if (values->getValue(kEnableSnapshotKey, enable) != 0)
        enable = 1;
    // Any non-zero number enables snapshots. checkContainer adds its paths to the list in either
    // case.
    m_snapshotPaths.specify(enable != 0);
}

// Two stat calls decide, one on the path and one on its parent, sharing the same status. Whatever
// cannot be examined gets false, so in doubt an item stays in the backup instead of being left
// out.
bool QXABackupSerializerLocalLinuxPrototype::pathCanBeExcluded(const std::string& path) {
    static constexpr char kSignature[] =
        "bool QXA::Jqr91::QXABackupSerializerLocalLinuxPrototype::pathCanBeExcluded(const std::string&)";
    const auto log = QXA_LOGGER(kSignature);
    log.put(4, "Calling [%s]", kSignature);
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) {
        log.put(3, "[%s], Failed to find exclude path %s", "pathCanBeExcluded", path.c_str());
        return false;
    }
    // The bit counts only on a directory. A set-user-ID program, say a file of mode 04755, passes
    // here and goes on to the test of its parent.
    if (S_ISDIR(status.st_mode) && (status.st_mode & S_ISUID) != 0) {
        log.put(3, "[%s] Failed to exclude magic directory %s", "pathCanBeExcluded", path.c_str());
        return false;
    }
    // For /r/var/log the parent is /r/var. For /x it is the empty text, which stat refuses, so the
    // answer is false.
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return false;
    const std::string parent = path.substr(0, slash);
    if (::stat(parent.c_str(), &status) != 0) {
        log.put(3, "[%s], Failed to find parent directory %s of %s", "pathCanBeExcluded",
                parent.c_str(), path.c_str());
        return false;
    }
    // The parent of something that exists is a directory, so the bit alone is enough here.
    if ((status.st_mode & S_ISUID) != 0) {
        log.put(3, "[%s] Failed to exclude from magic directory %s", "pathCanBeExcluded",
                parent.c_str());
        return false;
    }
    return true;
}

QXL::QXLBackupFileList QXABackupSerializerLocalLinuxPrototype::exclusions(
    const QXL::QXLExcludeList& entries, const std::string& root) {
    const auto log = QXA_LOGGER("checkParameters");
    QXL::QXLBackupFileList out;
    for (const std::string& entry : entries) {
        std::string excluded;
        // This test has to come before the one for wild cards: *.log has a wild card too, but must
        // not be tied to the root.
        if (entry.find('/') == std::string::npos) {
            // A name mask: the engine matches it against every name.
            excluded = entry;
        } else if (entry.find_first_of(QXAFileBackupSender::m_wildCardChars) != std::string::npos) {
            // A mask of paths: the engine matches it against host paths.
            excluded = joinBeneathRoot(root, entry);
        } else {
            // A path of the container's tree; the item itself, not what a
            // link there leads to. One that does not resolve is tested as
            // written beneath the root, and dropped by the test.
            if (resolveBeneathRoot(root, entry, false, &excluded) != 0)
                excluded = joinBeneathRoot(root, entry);
            // Masks do not come this way, since they name no single item that stat could look at.
            if (!pathCanBeExcluded(excluded))
                continue;
        }
        log.put(4, "[%s] Excluding from backup %s", "checkParameters", excluded.c_str());
        out.push_back(std::move(excluded));
    }
    return out;
}

// checkContainer needs this path: when it does not resolve, the whole command fails. The dump file
// of getVEDumpPath is optional by contrast.
int QXABackupSerializerLocalLinuxPrototype::getEnvConfigPath(std::string& out, unsigned veid) {
    QXA_TRACE_CALL("int QXA::Jqr91::QXABackupSerializerLocalLinuxPrototype::getEnvConfigPath(std::string&, unsigned)");
    const std::string path =
        ContainerPlatform::HostPath(kScriptsFolder + std::to_string(veid) + ".conf");
    return resolvePath(path, out);
}

// A result of -1 is an ordinary answer here, not an error: the caller then leaves the dump out of
// the block and of the backup, and no last-error text is set.
int QXABackupSerializerLocalLinuxPrototype::getVEDumpPath(std::string& out, unsigned veid,
                                                          const std::string& dumpdir) {
    QXA_TRACE_CALL("int QXA::Jqr91::QXABackupSerializerLocalLinuxPrototype::getVEDumpPath(std::string&, unsigned, const std::string&)");
    if (dumpdir.empty())
        return -1;
    out = dumpdir + "/Dump." + std::to_string(veid);
    if (resolvePath(out, out) != 0) {
        // Kept as written; the existence test below decides.
    }
    return QXL::fentryExists(out, 0) ? 0 : -1;
}

// The steps are nested instead of returning early, so that success and failure alike reach the
// endCommand that matches beginCommand. result starts as -1 and only checkContainer can turn it
// into 0, so a new step that falls through counts as failed.
int QXABackupSerializerLocalLinuxPrototype::checkParameters() {
    static constexpr char kSignature[] =
        "virtual int QXA::Jqr91::QXABackupSerializerLocalLinuxPrototype::checkParameters()";
    const auto log = QXA_LOGGER(kSignature);
    log.put(4, "Calling [%s]", kSignature);
    beginCommand("checkParameters");
    log.put(4, "[%s] Checking parameters", "checkParameters");
    reportProgress("Checking parameters");
    int result = -1;
    determineBackupEngine();
    log.put(4, "[%s] Using backend %d", "checkParameters", m_backend);
    if (m_backend != kBackendNotServed) {
        // Each call makes a new engine, and its init has to succeed before checkContainer may hand
        // it a source.
        m_engine = engineFactory_();
        if (m_engine != nullptr && m_engine->init() == 0) {
            // The cast gives null both when there are no parameters and when they are of another
            // type.
            const auto request = std::dynamic_pointer_cast<QXL::QXLBackupSerializerParams>(params());
            if (request == nullptr) {
                QXL::setErrorMessage("Invalid parameters");
            } else {
                if (request->options == nullptr) {
                    log.put(4, "[%s] Using default backup options", "checkParameters");
                    // Stored in the request itself, so whoever uses the same request later sees
                    // these defaults too.
                    request->options = std::make_shared<QXL::QXLBackupOptions>();
                }
                // Starting from a fresh block keeps a repeated call from adding to the tags of an
                // earlier one.
                m_data = QXL::QXLAnyData(blocktags::kDataBlock);
                QXL::QXLEnvList records;
                QXAEnvMAgent manager(QXL::QXLEID::EID_INVALID, access());
                unsigned veid = 0;
                // The order of the tests matters: front() is valid only on a list that is not
                // empty, and m_env is dereferenced below only because the null test came first.
                // m_env is already set when the container number is then refused.
                if (manager.getInfo({request->eid}, records, QXAEnvMAgent::kAllConfig) != 0 ||
                    records.empty() || records.front() == nullptr) {
                    QXL::setErrorMessage("Invalid Environment was specified");
                } else if (m_env = records.front();
                           m_env->getVirtualConfig().getVeid(veid) != 0 || veid == 0) {
                    // A record that names no container cannot be locked or
                    // backed up.
                    QXL::setErrorMessage("Environment has no container number");
                } else {
                    const QXAEnvConfig config = m_env->getVirtualConfig();
                    // All of checkContainer runs under this lock. It is a member because it must
                    // outlast the command, and it stays held when checkContainer fails.
                    m_envLock = std::make_shared<QXAEnvLock>(veid, kBackupLockKind);
                    if (m_envLock->lock() != 0) {
                        // Copied first, because setErrorMessage replaces the very text that
                        // getErrorMessage reads.
                        const std::string reason = QXL::getErrorMessage();
                        QXL::setErrorMessage("Can't lock environment: %s", reason.c_str());
                    } else {
                        result = checkContainer(*request, *request->options, config, veid);
                    }
                }
            }
        }
    }
    if (result != 0)
        log.put(3, "[%s] Failed: %s", "checkParameters", QXL::getErrorMessage());
    return endCommand(result);
}

// The order is fixed by what depends on what: the layout gives the root, the root gives the host
// paths of includes and exclusions, and both lists must be complete before setSource. A return of
// -1 can leave m_data, m_snapshotPaths and m_metadata partly filled.
int QXABackupSerializerLocalLinuxPrototype::checkContainer(const QXL::QXLBackupSerializerParams& request,
                                                           const QXL::QXLBackupOptions& options,
                                                           const QXAEnvConfig& config, unsigned veid) {
    const auto log = QXA_LOGGER("checkParameters");
    QXL::QXLTreeIterator data = m_data.getIterator();
    BlockWrites writes;
    const int compression = options.settings.compressionLevel.get();
    writes += data.putValue(veid, blocktags::kVeid);
    writes += data.putValueBase64(options.text, blocktags::kOptionsText);
    writes += data.putValue(compression, blocktags::kCompression);

    std::string privateArea;
    if (config.getVEPrivate(privateArea) != 0 || privateArea.empty()) {
        QXL::setErrorMessage("Environment has invalid private area");
        return -1;
    }
    // Asked with the path as the configuration gives it, before it is resolved below. Several
    // later steps depend on whether the number is above 3: the place of the root, the action
    // scripts and the dump file.
    m_layout = qxctl_env_layout_version(privateArea.c_str());
    if (m_layout < 0) {
        QXL::setErrorMessage("Failed to determine VE version");
        return -1;
    }
    log.put(4, "[%s] VE Private area %s, version %d", "checkParameters", privateArea.c_str(), m_layout);
    std::string configPath;
    if (getEnvConfigPath(configPath, veid) != 0) {
        QXL::setErrorMessage("Unable to determine VE config location");
        return -1;
    }
    writes += data.putValueBase64(configPath, blocktags::kConfigPath);
    log.put(4, "[%s] Found VE Config at %s", "checkParameters", configPath.c_str());

    if (resolvePath(privateArea, privateArea) != 0) {
        // Kept as read.
    }
    // For a private area /p/7 the root is /p/7/root at layout 3 and /p/7/fs/root at layout 4. A
    // wrong root would misplace every path the user names.
    const std::string fs = m_layout > 3 ? "/fs" : "";
    const std::string root = privateArea + fs + "/root";
    writes += data.putValueBase64(privateArea, blocktags::kPrivateArea);
    writes += data.putValue(m_backend, blocktags::kBackend);
    // The attribute and the browsing mark go together and only with back-end 0.
    // readContainerDataBlock refuses a block in which the three do not agree.
    if (m_backend == 0) {
        writes += data.setAttribute(kListerAttribute, kListerName);
        writes += data.putValue(1, blocktags::kBrowsable);
    }
    writes += data.putValue(m_layout, blocktags::kLayout);
    writes += data.putValueBase64(root, blocktags::kRootPath);

    QXL::QXLBackupFileList includes;
    m_snapshotPaths->push_back(privateArea);
    // Without includes the whole private area is taken, and the COW directory lies within it. A
    // selection reaches only beneath the root, while the COW directory is beside the root, so it
    // has to be added by name.
    if (options.includes.empty()) {
        log.put(4, "[%s] Performing full backup", "checkParameters");
        includes.push_back(privateArea);
    } else {
        for (const std::string& entry : options.includes) {
            std::string host;
            // Here a link at the end of the path is followed, where exclusions asks for the link
            // itself. An include that is not found fails the command, because the backup would
            // lack something that was asked for, whereas such an exclusion is merely dropped.
            if (resolveBeneathRoot(root, entry, true, &host) != 0) {
                QXL::setErrorMessage("'%s' not found", joinBeneathRoot(root, entry).c_str());
                return -1;
            }
            log.put(4, "[%s] Including to backup %s", "checkParameters", host.c_str());
            includes.push_back(std::move(host));
        }
        const std::string cow = privateArea + fs + "/cow";
        includes.push_back(cow);
        log.put(4, "[%s] Including COW directory %s", "checkParameters", cow.c_str());
    }
    // These scripts are in a host folder and not in the private area, so even a full backup has to
    // list them. For container 101 the candidates run from 101.conf to 101.stop, and those that do
    // not exist are passed over.
    if (m_layout <= 3) {
        m_snapshotPaths->push_back(ContainerPlatform::HostPath(kScriptsFolder));
        for (const char* suffix : kScriptSuffixes) {
            const std::string script =
                ContainerPlatform::HostPath(kScriptsFolder + std::to_string(veid) + suffix);
            if (QXL::fentryExists(script, 0)) {
                includes.push_back(script);
                log.put(4, "[%s] Including Mount script %s", "checkParameters", script.c_str());
            }
        }
    }
    const QXL::QXLBackupFileList excludes = exclusions(options.excludes, root);

    std::shared_ptr<QXAVtSettings> settings;
    // Each test guards the next: settings must be there before templateDir() is asked, and that
    // must hold a value before it is dereferenced. The path is required, since
    // readContainerDataBlock refuses a block without it.
    if (QXAEnvMAgent(QXL::QXLEID::EID_INVALID, access()).getVtSettings(settings) != 0 ||
        settings == nullptr || !settings->templateDir() || settings->templateDir()->empty()) {
        QXL::setErrorMessage("Can't determine template path.");
        return -1;
    }
    const std::string templates = *settings->templateDir();
    writes += data.putValueBase64(templates, blocktags::kTemplateDir);
    std::string uuid;
    // The cache is optional, so a missing UUID or directory is no error. With templates in /t and
    // the UUID u it is /t/vc/u, and it joins the snapshot paths as well as the includes.
    if (config.getUUID(uuid) == 0 && !uuid.empty()) {
        std::string cache = templates + "/vc/" + uuid;
        if (resolvePath(cache, cache) == 0 && QXL::fentryExists(cache, 0)) {
            log.put(4, "[%s] Adding qx-cache directory %s", "checkParameters", cache.c_str());
            includes.push_back(cache);
            m_snapshotPaths->push_back(cache);
        }
    }
    // The tag is written only for a dump that exists. The reader takes its absence to mean that
    // there is none.
    if (m_layout <= 3) {
        std::string dump;
        if (getVEDumpPath(dump, veid, settings->global("dumpdir")) == 0) {
            writes += data.putValueBase64(dump, blocktags::kDumpFile);
            includes.push_back(dump);
            log.put(4, "[%s] Adding dump file %s", "checkParameters", dump.c_str());
        }
    }
    // All block writes of this method are judged here, before the engine is given its lists. The
    // quota comes later and reports through its own result.
    if (writes.failed != 0) {
        QXL::setErrorMessage("Can't write the node data block");
        return -1;
    }

    if (m_engine->setSource(includes, excludes) != 0) {
        QXL::setErrorMessage("Can't select files for backup");
        return -1;
    }
    // The same number that went into the block as kCompression, so the block tells how the data
    // was packed.
    m_engine->setCompression(compression);

    // Both are emptied so that a repeated call does not collect on top of earlier results.
    m_info = QXL::QXLInfo();
    m_metadata = QXL::QXLAnyData(blocktags::kDataBlock);
    const std::shared_ptr<QXL::QXLBackupMetadataCollectorLocal> collector =
        QXL::QXLFunctionality<QXL::QXLBackupFunctionality>::kit().getBackupMetadataCollectorLocal(
            {}, kCollectorName);
    if (collector == nullptr || collector->collect(m_metadata, m_info, request.eid) != 0) {
        QXL::setErrorMessage("Can't collect metadata");
        return -1;
    }
    // The cursor is taken once the collector has filled the block. The lists are stored as the
    // user wrote them, not as the host paths given to the engine.
    QXL::QXLTreeIterator metadata = m_metadata.getIterator();
    if (writeIncludeList(metadata, options.includes) != 0 ||
        QXL::putObj(metadata, options.excludes, blocktags::kExcludeList) != 0) {
        QXL::setErrorMessage("Can't collect metadata");
        return -1;
    }

    // The comparison is exact, so "YES" or "1" leaves the quota out. A quota that is unavailable
    // gives 0 and does not fail the command.
    if (settings->global("disk_quota") == "yes") {
        log.put(4, "[%s] Dumping quota %d", "checkParameters", static_cast<int>(veid));
        reportProgress("Dumping quota");
        if (dumpQuota(veid) < 0)
            return -1;
    }
    return 0;
}

}  // namespace QXA::Jqr91
