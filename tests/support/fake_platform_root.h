// A container platform laid out for one test: a scratch root with the
// platform's folders and its programs linked to qx-platform-fake, made the
// process's platform root, plus the registry entries, failure table and
// command log that tests set and read. The root goes back to "/" and the
// folder is removed when the object goes. fake_program: the built
// qx-platform-fake (its path comes from the test's build definitions).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace test {

class FakePlatformRoot {
public:
    explicit FakePlatformRoot(const std::string& fake_program);
    ~FakePlatformRoot();

    const std::string& Path() const { return dir_.Path(); }
    std::string operator/(const std::string& name) const { return dir_ / name; }

    // Registers container veid with its private area and root below this
    // root ("private/N", "root/N"), the private area's tree made (its
    // container root "root/", inside "fs/" from layout 4 on). extra sets more
    // registry keys. Returns the private area.
    std::string AddContainer(unsigned veid, int status, int layout,
                             const std::map<std::string, std::string>& extra = {});
    // Replaces the failure table with these lines ("STATUS\tPATTERN\tTEXT").
    void SetFailures(const std::vector<std::string>& lines);
    // The command log's lines so far.
    std::vector<std::string> LogLines() const;

private:
    TempDir dir_;
};

}  // namespace test
