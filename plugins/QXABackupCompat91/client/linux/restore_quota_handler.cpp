/*
 * Parses a container's limit text and runs the node's quota tools around a restore. The
 * constructor decides once whether quota applies; when it does not, startQuota, loadQuota and
 * stopQuota return 0 without running a tool. Two marks carry state between the calls: m_quotaOn
 * tells that "on" succeeded and outlives the stop, because loadQuota uses it to decide whether a
 * quota file must go, while m_needStop tells that a turn-off is still owed. startQuota sets both,
 * stopQuota clears the second, and the destructor calls stopQuota once more for a turn-off still
 * open.
 */
#include "plugins/QXABackupCompat91/client/linux/restore_quota_handler.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <memory>

#include "platform/agent/fs_utils.h"
#include "platform/agent/last_error.h"
#include "platform/container/manager/env_manager.h"
#include "platform/container/platform_root.h"
#include "platform/container/runner/exec.h"
#include "plugins/QXABackupCompat91/errors/bridge_log.h"

namespace QXA::Jqr91 {
namespace {

// Given to each execWithError call separately, so the two commands of startQuota may together take
// 160 seconds. The qxdqload run in loadQuota goes through exec and wait and does not get this
// value.
constexpr int kQuotaToolTimeoutMs = 80000;

// The whole text must be one number: "12k" stops at the "k" and fails, as do blanks, a leading "+"
// and a value beyond 64 bits. "-5" passes. *value may already be written when the result is false,
// so callers drop it then.
bool ParseNumber(const std::string& text, std::int64_t* value) {
    if (text.empty()) {
        return false;
    }
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return failure == std::errc() && end == text.data() + text.size();
}

// Each word stays one argument, so a path with blanks needs no quoting.
void PushAll(QXL::ExecutionArgs& args, std::initializer_list<std::string> words) {
    for (const std::string& word : words) {
        args.push_back(word);
    }
}

}  // namespace

// On failure *entries holds the entries read before the bad one, still unsorted. A newline does
// not separate entries: "a=1\n" is one word and fails at its number.
bool ParseQoS(const std::string& text, std::vector<QXLQoS>* entries, std::string* bad) {
    entries->clear();
    std::size_t at = 0;
    while (at < text.size()) {
        if (text[at] == ' ' || text[at] == '\t') {
            ++at;
            continue;
        }
        // The last word has no blank after it, so npos is cut to the text's length. In "a=1 b=2:3"
        // the words span 0 to 3 and 4 to 9.
        const std::size_t end = std::min(text.find_first_of(" \t", at), text.size());
        const std::string word = text.substr(at, end - at);
        at = end;
        const std::size_t equals = word.find('=');
        QXLQoS entry;
        // "=5" fails for its empty id. Once 64 entries are stored the next word fails even when
        // well formed, and *bad then names that surplus word.
        bool good = equals != std::string::npos && equals > 0 && entries->size() < kMaxQoSEntries;
        if (good) {
            entry.id = word.substr(0, equals);
            const std::string numbers = word.substr(equals + 1);
            // "b=2:3" gives first 2 and second 3, and "b=3" leaves first at 0. "b=2:" fails on its
            // empty half, "b=1:2:3" because "2:3" is no number.
            const std::size_t colon = numbers.find(':');
            if (colon == std::string::npos) {
                good = ParseNumber(numbers, &entry.second);
            } else {
                good = ParseNumber(numbers.substr(0, colon), &entry.first) &&
                       ParseNumber(numbers.substr(colon + 1), &entry.second);
            }
        }
        if (!good) {
            *bad = word.substr(0, 128);
            return false;
        }
        entries->push_back(entry);
    }
    // Stable, so entries with the same id keep their text order and the look-up in loadQuota takes
    // the one written first.
    std::stable_sort(entries->begin(), entries->end(),
                     [](const QXLQoS& a, const QXLQoS& b) { return a.id < b.id; });
    return true;
}

QXARestoreQuotaHandler::QXARestoreQuotaHandler(int veid, int layout)
    : m_veid(veid), m_veidStr(std::to_string(veid)), m_layout(layout) {
    const auto log = QXA_LOGGER(__PRETTY_FUNCTION__);
    log.put(4, "Calling [%s]", "QuotaHandler");
    std::shared_ptr<ContainerPlatform::NodeSettings> settings;
    if (QXAEnvMLocal().getVtSettings(&settings) != 0 || !settings) {
        log.put(1, "[%s] getVTSettings failed", "QuotaHandler");
        return;
    }
    // Read only here: a change of the node's setting during the restore does not reach this
    // handler.
    m_enabled = settings->global("disk_quota") == "yes";
    log.put(4, "[%s] Quoa enabled=%d", "QuotaHandler", m_enabled ? 1 : 0);
}

// Returns at once inside stopQuota when "off" already succeeded or giveUpStopping was called, so
// the tool is not run a second time.
QXARestoreQuotaHandler::~QXARestoreQuotaHandler() {
    QXA_LOGGER(__PRETTY_FUNCTION__).put(4, "Calling [%s]", "~QuotaHandler");
    static_cast<void>(stopQuota());  // always 0: its failures are logged
}

int QXARestoreQuotaHandler::startQuota(const std::string& tmp_dir, const std::string& private_path) {
    const auto log = QXA_LOGGER(__PRETTY_FUNCTION__);
    log.put(4, "Calling [%s]", __func__);
    if (!m_enabled) {
        return 0;
    }
    // Both marks are set before any tool runs. m_needStop stays set even if both commands fail, so
    // stopQuota still asks the tool what is running.
    m_quotaOn = true;
    m_needStop = true;
    // Plain joining, so private_path must bring its own leading slash: "/tmp/r" and "/7" give
    // "/tmp/r/7" for layout 3 and "/tmp/r/7/fs" for layout 4.
    const std::string directory = tmp_dir + private_path + (m_layout > 3 ? "/fs" : "");
    log.put(4, "[%s] Initializing quota on directory %s", __func__, directory.c_str());
    if (QXL::mkDeepDir(directory, 0755, false) != 0) {
        // The quota tool says below whether it can use the folder.
    }
    QXL::HWExec runner;
    QXL::ExecutionArgs init;
    PushAll(init, {m_qxquota, "-q", "init", m_veidStr});
    if (m_layout > 3) {
        init.push_back("-R");
    }
    PushAll(init, {"-p", directory, "-b", m_maxint, "-B", m_maxint, "-i", m_maxint, "-I", m_maxint, "-e", "0",
                   "-n", "0", "-u", "65535", "-s", "1"});
    // A failed "init" does not end the sequence; the result of "on" alone decides m_quotaOn.
    if (runner.execWithError(init, 0, kQuotaToolTimeoutMs) != 0) {
        log.put(1, "[%s] qxquota init failed: %s", __func__, runner.getOutput(QXL::GenExec::kStderr).c_str());
    }
    QXL::ExecutionArgs on;
    PushAll(on, {m_qxquota, "on", m_veidStr});
    if (m_layout > 3) {
        PushAll(on, {"-R", "-p", directory});
    }
    if (runner.execWithError(on, 0, kQuotaToolTimeoutMs) != 0) {
        log.put(1, "[%s] qxquota on failed: %s", __func__, runner.getOutput(QXL::GenExec::kStderr).c_str());
        m_quotaOn = false;
    }
    return 0;
}

// Sets the limits first, then loads the dump. A failure returns at once and undoes nothing, so
// limits saved by the "set" command stay when a later step fails.
int QXARestoreQuotaHandler::loadQuota(const QXAEnvConfig& config, const std::string& dump) {
    const auto log = QXA_LOGGER(__PRETTY_FUNCTION__);
    log.put(4, "Calling [%s]", __func__);
    if (!m_enabled) {
        return 0;
    }
    std::string qos_text;
    std::vector<QXLQoS> limits;
    std::string bad;
    // A non-zero getQoS counts as a configuration without limits: "set" then runs with no limit
    // options, and no dump is loaded.
    if (config.getQoS(qos_text) == 0 && !ParseQoS(qos_text, &limits, &bad)) {
        QXL::setErrorMessage("Init quota parameters error: bad limit '%s'", bad.c_str());
        log.put(1, "[%s] %s", __func__, QXL::getErrorMessage());
        return -1;
    }
    const auto find = [&limits](const char* id) -> const QXLQoS* {
        for (const QXLQoS& entry : limits) {
            if (entry.id == id) {
                return &entry;
            }
        }
        return nullptr;
    };
    QXL::HWExec runner;
    QXL::ExecutionArgs set;
    PushAll(set, {"/usr/sbin/qxctl", "--skiplock", "set", m_veidStr, "--save"});
    // "diskspace=100:200" becomes "--diskspace 100:200", and "diskspace=500" becomes "--diskspace
    // 0:500". An id missing from the configuration is not passed.
    for (const char* id : {"diskspace", "diskinodes"}) {
        if (const QXLQoS* entry = find(id)) {
            PushAll(set, {std::string("--") + id, std::to_string(entry->first) + ":" + std::to_string(entry->second)});
        }
    }
    // These take one number, so a first number in the configuration is dropped: "quotatime=5:9"
    // passes 9.
    for (const char* id : {"quotaugidlimit", "quotatime"}) {
        if (const QXLQoS* entry = find(id)) {
            PushAll(set, {std::string("--") + id, std::to_string(entry->second)});
        }
    }
    if (runner.execWithError(set, 0, kQuotaToolTimeoutMs) != 0) {
        QXL::setErrorMessage("Init quota parameters error: %s", runner.getOutput(QXL::GenExec::kStderr).c_str());
        log.put(1, "[%s] %s", __func__, QXL::getErrorMessage());
        return -1;
    }
    if (m_quotaOn && m_layout <= 3) {
        // The quota file of the quota that ran over the temporary copy.
        static_cast<void>(::unlink(ContainerPlatform::HostPath("/var/qxquota/quota." + m_veidStr).c_str()));
    }
    const QXLQoS* ugid = find("quotaugidlimit");
    if (ugid == nullptr || ugid->second == 0) {
        return 0;  // no per-user and per-group quota to load
    }
    // The order matters: "umount" takes back the mount made just before it, and a failed mount
    // returns before it is tried.
    for (const char* action : {"mount", "umount"}) {
        QXL::ExecutionArgs args;
        PushAll(args, {"/usr/sbin/qxctl", "--skiplock", action, m_veidStr});
        if (runner.execWithError(args, 0, kQuotaToolTimeoutMs) != 0) {
            QXL::setErrorMessage(std::string(action) == "mount" ? "Mount failed: %s" : "Umount failed: %s",
                                 runner.getOutput(QXL::GenExec::kStderr).c_str());
            log.put(1, "[%s] %s", __func__, QXL::getErrorMessage());
            return -1;
        }
    }
    QXL::ExecutionArgs load;
    PushAll(load, {"/usr/sbin/qxdqload", m_veidStr, "-UTG"});
    // Starts as a failure, so a tool that could not be started ends in the same error as one that
    // exits with a non-zero status.
    int status = -1;
    if (runner.exec(1, load, nullptr) == 0) {
        static_cast<void>(runner.puts(dump.data(), dump.size()));  // a reader that stopped shows in wait
        static_cast<void>(runner.closefd(1));                      // always 0
        status = runner.wait();
    }
    if (status != 0) {
        QXL::setErrorMessage("Load ugid quota failed");
        log.put(1, "[%s] %s", __func__, QXL::getErrorMessage());
        return -1;
    }
    return 0;
}

// Asks with "stat" before "off". m_needStop is cleared only by a successful "off", so after a
// failure of either command a later call starts again from "stat".
int QXARestoreQuotaHandler::stopQuota() {
    const auto log = QXA_LOGGER(__PRETTY_FUNCTION__);
    log.put(4, "Calling [%s]", __func__);
    if (!m_enabled || !m_needStop) {
        return 0;
    }
    QXL::HWExec runner;
    QXL::ExecutionArgs stat;
    PushAll(stat, {m_qxquota, "stat", m_veidStr});
    if (runner.execWithError(stat, 0, kQuotaToolTimeoutMs) != 0) {
        log.put(1, "[%s] qxquota stat failed: %s", __func__, runner.getOutput(QXL::GenExec::kStderr).c_str());
        return 0;
    }
    QXL::ExecutionArgs off;
    PushAll(off, {m_qxquota, "off", m_veidStr});
    if (runner.execWithError(off, 0, kQuotaToolTimeoutMs) != 0) {
        log.put(1, "[%s] qxquota off failed: %s", __func__, runner.getOutput(QXL::GenExec::kStderr).c_str());
    } else {
        m_needStop = false;
    }
    return 0;
}

}  // namespace QXA::Jqr91
