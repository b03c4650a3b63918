/*
 * Runs a chain of checks and reports through two channels: a code for the caller and lines in the
 * calling thread's log. Bad arguments, a missing private area, an unreadable configuration or an
 * unreadable package list end the check at once, since the later steps need them. Missing
 * templates do not: the check goes on, so that one run logs them all. A thread has to open its log
 * before the check, or the findings are lost; the switched failure, in contrast, is shared by all
 * threads under a mutex.
 */
#include "platform/container/templates/qxtt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "platform/agent/records/guid.h"
#include "platform/container/log/command_log.h"
#include "platform/container/manager/package_manager.h"
#include "platform/container/records/env_record.h"
#include "platform/container/registry/config_parser.h"

namespace ContainerPlatform {
namespace {

// Guards the code and the text together, so that a check never pairs the code of one setting with
// the text of another.
std::mutex g_template_lock;
int g_failure_code = 0;
std::string g_failure_text;

// The calling thread's log file; closed when the thread ends or a new one is
// opened.
struct ThreadLog {
    int fd = -1;
    ~ThreadLog() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};
thread_local ThreadLog t_log;

// Repeats the write until the whole line is out, since write may take only part of it. An error
// ends the line early without a word to the caller, so logging cannot change the result of a
// check.
void LogLine(const std::string& line) {
    if (t_log.fd < 0) {
        return;
    }
    const std::string text = line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = ::write(t_log.fd, text.data() + done, text.size() - done);
        if (put <= 0) {
            return;
        }
        done += static_cast<std::size_t>(put);
    }
}

bool IsFolder(const char* path) {
    struct stat status;
    return ::stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

// An empty field counts as "any". Wanted "mail" without a version, for OS "linux-9", is met by a
// "mail" package of whatever version whose os_template is "linux-9" or empty, but not by one made
// for "linux-8".
bool Installed(const QXL::QXLPackageList& packages, const QXA::QXATemplate& wanted, const std::string& os) {
    for (const auto& package : packages) {
        if (package->name == wanted.name && (wanted.version.empty() || package->version == wanted.version) &&
            (os.empty() || package->os_template.empty() || package->os_template == os)) {
            return true;
        }
    }
    return false;
}

}  // namespace

void SetTemplateRepairFailure(int code, const std::string& log_text) {
    std::lock_guard<std::mutex> hold(g_template_lock);
    g_failure_code = code;
    g_failure_text = log_text;
}

}  // namespace ContainerPlatform

extern "C" {

int qxtt_init_logger(const char* file, int) {
    using ContainerPlatform::t_log;
    // The old log goes first, so after a failed open the thread has no log rather than the
    // previous one. Resetting fd to -1 keeps LogLine and the destructor from using a closed
    // descriptor.
    if (t_log.fd >= 0) {
        ::close(t_log.fd);
        t_log.fd = -1;
    }
    if (file == nullptr || file[0] == '\0') {
        return -1;
    }
    t_log.fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    return t_log.fd >= 0 ? 0 : -1;
}

void qxtt_set_default_options(struct qxtt_options* options) {
    if (options == nullptr) {
        return;
    }
    std::memset(options, 0, sizeof(*options));
    options->check_apps = 1;
}

int qxtt_repair(const char* private_area, const char* config_path, const struct qxtt_options* options) {
    using ContainerPlatform::LogLine;
    ContainerPlatform::LogCommand(ContainerPlatform::CommandLine(
        "qxtt_repair", {private_area != nullptr ? private_area : "", config_path != nullptr ? config_path : ""}));
    {
        // The inner block frees the lock before the file work below, so that checks on several
        // threads do not wait for each other.
        std::lock_guard<std::mutex> hold(ContainerPlatform::g_template_lock);
        // Answered before the arguments are looked at, so a set code wins even over a null path.
        if (ContainerPlatform::g_failure_code != 0) {
            LogLine(ContainerPlatform::g_failure_text);
            return ContainerPlatform::g_failure_code;
        }
    }
    // The null tests come first because the first characters are read after them. An empty path is
    // refused too, as it does not start with '/'.
    if (private_area == nullptr || config_path == nullptr || options == nullptr || private_area[0] != '/' ||
        config_path[0] != '/') {
        LogLine("qxtt: a private area, a configuration and options are needed");
        return QXTT_ERR_ARGS;
    }
    if (!ContainerPlatform::IsFolder(private_area)) {
        LogLine(std::string("qxtt: ") + private_area + " is no private area");
        return QXTT_ERR_PRIVATE;
    }
    QXA::QXAEnvConfigBashParser parser;
    if (parser.parseFile(config_path) != 0) {
        LogLine("qxtt: " + parser.error());
        return QXTT_ERR_CONFIG;
    }
    const QXA::QXAEnvConfig config = QXA::QXAEnvConfig::fromValues(0, parser.values());
    QXL::QXLPackageList packages;
    if (QXA::QXAPkgMLocal().list(QXL::QXLEID::EID_INVALID, {}, packages, {}) != 0) {
        LogLine("qxtt: the node's package list cannot be read");
        return QXTT_ERR_PACKAGES;
    }
    int result = 0;
    QXA::QXATemplate os;
    // A configuration that yields no OS template is not an error: this check is skipped and result
    // stays 0.
    if (config.getOSTemplate(os) == 0) {
        if (!ContainerPlatform::Installed(packages, os, "")) {
            LogLine("qxtt: OS template " + os.toString() + " is not installed");
            result = QXTT_ERR_NOT_INSTALLED;
        } else if (options->verbose != 0) {
            LogLine("qxtt: OS template " + os.toString() + " is installed");
        }
    }
    std::vector<QXA::QXATemplate> apps;
    if (options->check_apps != 0 && config.getAppTemplates(apps) == 0) {
        for (const QXA::QXATemplate& app : apps) {
            // The OS name limits the match to packages for that OS or for none in particular; an
            // empty name lifts the limit. Two missing applications out of three give two lines and
            // one code, 5.
            if (!ContainerPlatform::Installed(packages, app, os.name)) {
                LogLine("qxtt: application template " + app.toString() + " is not installed");
                result = QXTT_ERR_NOT_INSTALLED;
            }
        }
    }
    // Only adds a line; result is kept, so the caller still sees the failure.
    if (result != 0 && options->repair != 0) {
        LogLine("qxtt: templates are installed by the node's package manager; nothing repaired");
    }
    return result;
}

}  // extern "C"
