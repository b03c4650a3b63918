/*
 * Loads, lists and rewrites the container files and loads the node's settings, using the
 * configuration parser for reading and QuoteConfigValue for writing. Both the configuration and
 * the state file go out through WriteWhole, after MakeFolders has made the folder where it may be
 * missing. LoadContainer joins the two sources: the configuration gives the record and the state
 * file overrides its status. Writers save the configuration first and the state second, so a
 * configuration that could not be written leaves the state alone. Functions with an error text
 * return 0 or an errno value.
 */
#include "platform/container/registry/registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/container/platform_root.h"
#include "platform/container/registry/config_parser.h"

namespace ContainerPlatform {
namespace {

const char kScriptsFolder[] = "/etc/sysconfig/qx-scripts";
const char kStatusFolder[] = "/var/run/qx";

// Makes each prefix of path in turn: "/var/run/qx" gives "/var", "/var/run" and "/var/run/qx". A
// folder that exists already is no failure, so repeated calls and parallel makers do no harm.
int MakeFolders(const std::string& path) {
    std::string partial;
    std::size_t pos = 0;
    while (pos < path.size()) {
        std::size_t next = path.find('/', pos + 1);
        if (next == std::string::npos) {
            next = path.size();
        }
        partial = path.substr(0, next);
        if (!partial.empty() && ::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) {
            return errno;
        }
        pos = next;
    }
    return 0;
}

// Accepts digits only, so signs and blanks are refused. *value is written only on success; callers
// rely on that to keep a default or an earlier value when the text is no number.
bool ParseInt(const std::string& text, int* value) {
    if (text.empty() || text.size() > 10) {
        return false;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    *value = std::atoi(text.c_str());
    return true;
}

int WriteWhole(const std::string& given, const std::string& text, std::string* error) {
    // A container of layout 4 keeps its configuration in its private area
    // ("ve.conf"), and the registry's file is a link to it: the file
    // written is the one the link names, and the link stays.
    std::string path = given;
    struct stat status;
    char resolved[PATH_MAX];
    if (::lstat(given.c_str(), &status) == 0 && S_ISLNK(status.st_mode) &&
        ::realpath(given.c_str(), resolved) != nullptr) {
        path = resolved;
    }
    // The temporary file stands beside the final one because rename works only within one file
    // system. The path used is the resolved one, so this also holds when the link leads to another
    // file system.
    const std::string temporary = path + ".new." + std::to_string(::getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        // Saved at once, since the calls that follow may change errno.
        const int failure = errno;
        *error = temporary + ": " + std::strerror(failure);
        return failure;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int failure = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            *error = temporary + ": " + std::strerror(failure);
            return failure;
        }
        // write may take only part of the text; the loop goes on from where it stopped.
        done += static_cast<std::size_t>(put);
    }
    // close can report a write error that came late, so it is checked before the rename; on
    // failure the old file stays in place.
    if (::close(fd) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const int failure = errno;
        ::unlink(temporary.c_str());
        *error = path + ": " + std::strerror(failure);
        return failure;
    }
    return 0;
}

// The state in container veid's state file; false when there is none or it
// holds no number.
bool ReadStatusFile(unsigned veid, int* status) {
    const int fd = ::open(ContainerStatusPath(veid).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char text[16];
    const ssize_t got = ::read(fd, text, sizeof(text) - 1);
    ::close(fd);
    if (got <= 0) {
        return false;
    }
    std::string word(text, static_cast<std::size_t>(got));
    // SetContainerStatus ends the number with a line break, which ParseInt would refuse.
    while (!word.empty() && (word.back() == '\n' || word.back() == ' ')) {
        word.pop_back();
    }
    return ParseInt(word, status);
}

// After the configuration was written whole: its STATUS is the state.
int ResetStatus(unsigned veid, const std::map<std::string, std::string>& values, std::string* error) {
    const auto status = values.find("STATUS");
    int value = kStatusDown;
    if (status != values.end() && !ParseInt(status->second, &value)) {
        value = kStatusDown;
    }
    return SetContainerStatus(veid, value, error);
}

}  // namespace

std::string NodeSettings::global(const std::string& key) const {
    const auto found = globals.find(key);
    return found == globals.end() ? std::string() : found->second;
}

// A leading zero is refused, so each container has one spelling and "0101" cannot stand for 101.
// Ten digits fit the wide type, and the limit is tested before narrowing: 4294967297 is refused
// here, where a 32-bit unsigned would have turned it into 1.
bool ParseVeid(const std::string& text, unsigned* veid) {
    if (text.empty() || text.size() > 10 || text[0] == '0') {
        return false;
    }
    unsigned long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > kMaxVeid) {
        return false;
    }
    *veid = static_cast<unsigned>(value);
    return true;
}

std::string ContainerConfigPath(unsigned veid) {
    return HostPath(std::string(kScriptsFolder) + "/" + std::to_string(veid) + ".conf");
}

std::string ContainerStatusPath(unsigned veid) {
    return HostPath(std::string(kStatusFolder) + "/" + std::to_string(veid) + ".status");
}

// Leaves the configuration untouched. The folder is made on each call because nothing else here
// creates it.
int SetContainerStatus(unsigned veid, int status, std::string* error) {
    const std::string folder = HostPath(kStatusFolder);
    if (const int failure = MakeFolders(folder); failure != 0) {
        *error = folder + ": " + std::strerror(failure);
        return failure;
    }
    return WriteWhole(ContainerStatusPath(veid), std::to_string(status) + "\n", error);
}

std::string NodeSettingsPath() {
    return HostPath("/etc/sysconfig/qx");
}

// Builds the record aside and hands it over only when every check has passed, so *record is
// unchanged on any error.
int LoadContainer(unsigned veid, ContainerRecord* record, std::string* error) {
    const std::string path = ContainerConfigPath(veid);
    if (::access(path.c_str(), F_OK) != 0) {
        *error = "Container " + std::to_string(veid) + " is not registered";
        return ENOENT;
    }
    // Given the number, the parser expands references: for container 101,
    // VE_PRIVATE="/qx/private/$VEID" is read as "/qx/private/101".
    QXA::QXAEnvConfigBashParser parser(std::to_string(veid));
    if (parser.parseFile(path) != 0) {
        *error = parser.error();
        return EINVAL;
    }
    ContainerRecord out;
    out.veid = veid;
    out.values = parser.values();
    out.eid = parser.get("EID");
    out.name = parser.get("NAME");
    out.private_area = parser.get("VE_PRIVATE");
    out.root = parser.get("VE_ROOT");
    out.uuid = parser.get("UUID");
    out.os_template = parser.get("OSTEMPLATE");
    out.templates = parser.get("TEMPLATES");
    out.qos = parser.get("QOS");
    const std::string status = parser.get("STATUS");
    // An empty or missing STATUS leaves kStatusDown. One that is not a number is an error even
    // when a state file could supply the state.
    if (!status.empty() && !ParseInt(status, &out.status)) {
        *error = path + ": STATUS is not a number";
        return EINVAL;
    }
    // The state file, when there is one, says the state.
    static_cast<void>(ReadStatusFile(veid, &out.status));
    const std::string layout = parser.get("VELAYOUT");
    if (!layout.empty() && !ParseInt(layout, &out.layout)) {
        *error = path + ": VELAYOUT is not a number";
        return EINVAL;
    }
    // Both paths are required, and the empty test comes first so that index 0 is looked at only in
    // a text that has one.
    if (out.private_area.empty() || out.private_area[0] != '/' || out.root.empty() ||
        out.root[0] != '/') {
        *error = path + ": VE_PRIVATE and VE_ROOT must be absolute paths";
        return EINVAL;
    }
    *record = std::move(out);
    return 0;
}

// The list is cleared first, and a missing folder means a registry without containers: 0 with an
// empty list.
int ListContainers(std::vector<unsigned>* veids, std::string* error) {
    veids->clear();
    const std::string folder = HostPath(kScriptsFolder);
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        if (errno == ENOENT) {
            return 0;
        }
        const int failure = errno;
        *error = folder + ": " + std::strerror(failure);
        return failure;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        static const char kSuffix[] = ".conf";
        const std::size_t suffix = sizeof(kSuffix) - 1;
        unsigned veid = 0;
        // The name must be a container number followed by the suffix. Temporary files of
        // WriteWhole, such as "101.conf.new.77", end in a process number and so are passed over.
        if (name.size() > suffix && name.compare(name.size() - suffix, suffix, kSuffix) == 0 &&
            ParseVeid(name.substr(0, name.size() - suffix), &veid)) {
            veids->push_back(veid);
        }
    }
    ::closedir(dir);
    // readdir gives no order, so the ascending order is made here.
    std::sort(veids->begin(), veids->end());
    return 0;
}

// Checks every entry before touching a file, so one refused entry means nothing is written. Keys
// must be upper case here, although the parser also reads lower case. Each '$' is escaped, so a
// $VEID passed in is stored as literal text.
int WriteContainer(unsigned veid, const std::map<std::string, std::string>& values,
                   std::string* error) {
    std::string text = "# Container " + std::to_string(veid) + "\n";
    for (const auto& [key, value] : values) {
        const bool key_ok =
            !key.empty() && key.size() <= QXA::QXAEnvConfigBashParser::kMaxKeyBytes &&
            std::all_of(key.begin(), key.end(), [](char c) {
                return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
            }) &&
            !(key[0] >= '0' && key[0] <= '9');
        // A line break would cut the assignment in two when read back, and the parser would refuse
        // values over this length.
        if (!key_ok || value.size() > QXA::QXAEnvConfigBashParser::kMaxValueBytes ||
            value.find('\n') != std::string::npos || value.find('\0') != std::string::npos) {
            *error = "refused registry value for key '" + key + "'";
            return EINVAL;
        }
        text += key + "=" + QXA::QuoteConfigValue(value) + "\n";
    }
    const std::string path = ContainerConfigPath(veid);
    const std::size_t slash = path.rfind('/');
    if (const int failure = MakeFolders(path.substr(0, slash)); failure != 0) {
        *error = path.substr(0, slash) + ": " + std::strerror(failure);
        return failure;
    }
    if (const int failure = WriteWhole(path, text, error); failure != 0) {
        return failure;
    }
    return ResetStatus(veid, values, error);
}

// Reads the file, lays changes over its values and writes the result anew. Comments and the order
// of lines in the old file are not kept: the new one has a single heading and the keys in map
// order.
int UpdateContainer(unsigned veid, const std::map<std::string, std::string>& changes,
                    std::string* error) {
    const std::string path = ContainerConfigPath(veid);
    QXA::QXAEnvConfigBashParser parser;  // keeps $VEID as written
    if (parser.parseFile(path) != 0) {
        *error = parser.error();
        // The parser returns the same -1 for a missing and a malformed file, so the cause is told
        // apart afterwards by looking for the file.
        return ::access(path.c_str(), F_OK) == 0 ? EINVAL : ENOENT;
    }
    std::map<std::string, std::string> values = parser.values();
    for (const auto& [key, value] : changes) {
        values[key] = value;
    }
    // Values read back keep their $VEID: write them so that it stays a
    // reference and does not become a literal.
    std::string text = "# Container " + std::to_string(veid) + "\n";
    for (const auto& [key, value] : values) {
        if (value.size() > QXA::QXAEnvConfigBashParser::kMaxValueBytes ||
            value.find('\n') != std::string::npos || value.find('\0') != std::string::npos) {
            *error = "refused registry value for key '" + key + "'";
            return EINVAL;
        }
        std::string quoted = QXA::QuoteConfigValue(value);
        if (changes.count(key) == 0) {
            for (std::size_t at = quoted.find("\\$VEID"); at != std::string::npos;
                 at = quoted.find("\\$VEID", at)) {
                // After the erase, at stands on the '$', so the next search cannot find the same
                // place again. A kept "/qx/$VEID" is quoted as "/qx/\$VEID" and leaves here as
                // "/qx/$VEID" once more.
                quoted.erase(at, 1);
            }
        }
        text += key + "=" + quoted + "\n";
    }
    // Only new keys are checked: those from the file have passed the parser, and may hold lower
    // case letters that this rule would refuse. It runs before the write, so a refusal leaves the
    // file as it was.
    for (const auto& [key, value] : changes) {
        const bool key_ok = !key.empty() && key.size() <= QXA::QXAEnvConfigBashParser::kMaxKeyBytes &&
                            std::all_of(key.begin(), key.end(), [](char c) {
                                return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
                            }) &&
                            !(key[0] >= '0' && key[0] <= '9');
        if (!key_ok) {
            *error = "refused registry key '" + key + "'";
            return EINVAL;
        }
    }
    if (const int failure = WriteWhole(path, text, error); failure != 0) {
        return failure;
    }
    // Without STATUS among the changes the state file is not touched, so editing other keys of a
    // running container does not alter its state.
    return changes.count("STATUS") != 0 ? ResetStatus(veid, changes, error) : 0;
}

// The parser gets no container number here, so a $VEID in a node-wide path stays in the value for
// the caller.
int LoadNodeSettings(NodeSettings* settings, std::string* error) {
    const std::string path = NodeSettingsPath();
    NodeSettings out;
    if (::access(path.c_str(), F_OK) == 0) {
        QXA::QXAEnvConfigBashParser parser;
        if (parser.parseFile(path) != 0) {
            *error = parser.error();
            return EINVAL;
        }
        for (const auto& [key, value] : parser.values()) {
            std::string lower = key;
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            // Keys that differ only in case fall together. Upper case sorts before lower case in
            // the parser's map, so of DUMPDIR and dumpdir the value of dumpdir remains.
            out.globals[lower] = value;
        }
        out.template_dir = parser.get("TEMPLATE");
    }
    *settings = std::move(out);
    return 0;
}

}  // namespace ContainerPlatform
