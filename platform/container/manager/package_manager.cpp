/*
 * Lists the packages of this node by parsing a small text database anew on each call, so nothing
 * is cached between calls. The listing first settles whether the node asked for is this one, then
 * loads the file whole under a size bound and walks it line by line, checking each line before a
 * record is made from it. Records gather in a local list that reaches the caller's only after the
 * last line has passed, so a failed listing leaves the caller's list as it was.
 */
#include "platform/container/manager/package_manager.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/agent/configuration.h"
#include "platform/agent/last_error.h"
#include "platform/container/manager/env_manager.h"

namespace QXA {
namespace {

// EID_INVALID means "this node" and is settled before the configuration is asked. The comparison
// is reached only when fromString yields true, so a default-built local is never matched against
// node.
bool IsLocalNode(const QXL::QXLEID& node) {
    if (node == QXL::QXLEID::EID_INVALID) {
        return true;
    }
    QXL::QXLEID local;
    return local.fromString(QXL::QXLConfiguration::getLocalEID()) && local == node;
}

// Runs of blanks give no empty words, which list() relies on when it looks at words[0][0]. "\r"
// counts as a blank, so "a  1.0\r" gives "a" and "1.0".
std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t start = line.find_first_not_of(" \t\r", at);
        if (start == std::string::npos) {
            break;
        }
        const std::size_t end = line.find_first_of(" \t\r", start);
        words.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        at = end == std::string::npos ? line.size() : end;
    }
    return words;
}

// Reads the whole file, at most limit bytes. ENOENT when it is missing,
// EFBIG when it is larger.
int ReadSmallFile(const std::string& path, std::size_t limit, std::string* text) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    text->clear();
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            // Saved first, since close() may overwrite errno.
            const int failure = errno;
            ::close(fd);
            return failure;
        }
        if (got == 0) {
            break;
        }
        // Tested before the append, so text never grows past limit; a file of exactly limit bytes
        // still passes.
        if (text->size() + static_cast<std::size_t>(got) > limit) {
            ::close(fd);
            return EFBIG;
        }
        text->append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return 0;
}

}  // namespace

std::string QXAPkgMLocal::PackagesPath() {
    return QXAEnvMLocal::BaseFolder() + "/packages";
}

int QXAPkgMLocal::list(const QXL::QXLEID& node, const QXL::QXLPackageList& filter, QXL::QXLPackageList& out,
                       const QXL::QXLPackageManagerListOptions&) {
    if (!IsLocalNode(node)) {
        QXL::setErrorMessage("Packages of node %s are not known here", node.toString().c_str());
        return -1;
    }
    const std::string path = PackagesPath();
    std::string text;
    if (const int failure = ReadSmallFile(path, kMaxFileBytes, &text); failure == ENOENT) {
        return 0;
    } else if (failure != 0) {
        QXL::setErrorMessage("%s: %s", path.c_str(), failure == EFBIG ? "too large" : std::strerror(failure));
        return -1;
    }
    QXL::QXLPackageList found;
    std::size_t line_number = 0;
    // at moves one past each newline, so a last line without one is still read and a final newline
    // adds no extra line.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        ++line_number;
        const std::vector<std::string> words = Words(line);
        // Blank and comment lines are skipped but already counted, so the number in an error
        // message matches the file.
        if (words.empty() || words[0][0] == '#') {
            continue;
        }
        bool bad = words.size() < 2 || words.size() > 3 || found.size() >= kMaxPackages;
        for (const std::string& word : words) {
            bad = bad || word.size() > kMaxWordBytes || word.find('\0') != std::string::npos;
        }
        if (bad) {
            QXL::setErrorMessage("%s: line %zu is no package", path.c_str(), line_number);
            return -1;
        }
        auto package = std::make_shared<QXL::QXLPackage>();
        package->name = words[0];
        package->version = words[1];
        if (words.size() == 3) {
            package->os_template = words[2];
        }
        // Only names are compared, not versions. Null filter entries match nothing, yet a filter
        // holding only such entries is not empty and so keeps no package.
        bool wanted = filter.empty();
        for (const auto& entry : filter) {
            wanted = wanted || (entry && entry->name == package->name);
        }
        if (wanted) {
            found.push_back(std::move(package));
        }
    }
    out.insert(out.end(), found.begin(), found.end());
    return 0;
}

}  // namespace QXA
