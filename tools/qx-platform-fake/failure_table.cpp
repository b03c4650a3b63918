#include <fnmatch.h>

#include <cstdlib>
#include <fstream>

#include "platform/container/platform_root.h"
#include "tools/qx-platform-fake/fake.h"

namespace QxFake {

// ROOT/etc/qx-fake/failures: lines "STATUS<TAB>PATTERN[<TAB>ERROR TEXT]";
// blank lines and lines starting with '#' are skipped. PATTERN is a shell
// pattern over the logged command line (no escapes inside it: a '\' is
// itself). The table is the tests' own, but a wrong line is skipped rather
// than trusted.
bool LookUpFailure(const std::string& line, Outcome* outcome) {
    std::ifstream table(ContainerPlatform::HostPath("/etc/qx-fake/failures"));
    std::string entry;
    std::size_t read = 0;
    while (std::getline(table, entry) && (read += entry.size()) < 65536) {
        if (entry.empty() || entry[0] == '#') {
            continue;
        }
        const std::size_t first = entry.find('\t');
        if (first == std::string::npos || first == 0 || first > 3) {
            continue;
        }
        std::size_t second = entry.find('\t', first + 1);
        const std::string pattern =
            entry.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
        const std::string status_text = entry.substr(0, first);
        if (status_text.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const int status = std::atoi(status_text.c_str());
        if (status > 255 || ::fnmatch(pattern.c_str(), line.c_str(), FNM_NOESCAPE) != 0) {
            continue;
        }
        outcome->status = status;
        outcome->out.clear();
        outcome->err = second == std::string::npos ? std::string() : entry.substr(second + 1) + "\n";
        return true;
    }
    return false;
}

}  // namespace QxFake
