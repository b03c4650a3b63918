// qva runs against a backup node, for the tests of the archive on the
// backup node: each run is a process of its own, waited for with a deadline.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/fixture_tree.h"

namespace node_test {

struct QvaRun {
    int status = -1;
    std::string output;  // standard output, then standard error
    std::string data;    // standard output alone (what cat and ls give a script)
    long peak_rss_kib = 0;
};

// qva with arguments; its streams go to files in folder.
QvaRun RunQva(const std::string& folder, const std::vector<std::string>& arguments,
              int seconds = 300);

// "--node ADDRESS --container C --backup B [--base X]...".
std::vector<std::string> OnNode(const std::string& address, const std::string& container,
                                const std::string& backup,
                                const std::vector<std::string>& bases = {});

// head followed by tail: a command line from its parts.
std::vector<std::string> Join(std::vector<std::string> head, const std::vector<std::string>& tail);

// What ExpectSameItems compares beyond type, mode, owner, size, contents and
// link target.
struct ItemChecks {
    // Device numbers, and which names share one inode.
    bool devices_and_links = false;
    // The unit modification times agree in: 1 (to the millisecond) or 1000
    // (whole seconds, for a restore that sets seconds only).
    long long time_unit_ms = 1;
    // Relative paths ("." for the root) whose times are not compared: a
    // folder a restore wrote into after setting its time, say.
    std::set<std::string> times_not_compared = {};
};

// One item agrees with its former state, as checks says (name is its
// relative path, for times_not_compared).
void ExpectSameItem(const std::string& name, const test_fixture::item_state& got,
                    const test_fixture::item_state& want, const ItemChecks& checks = {});

// The items of the two trees agree (any tree; test_fixture::ExpectSameTree
// is for the fixture tree): the same paths, and for each what checks says.
void ExpectSameItems(const std::string& source, const std::string& target, const ItemChecks& checks = {});

// The names of the entries of folder with their bytes (files only).
std::map<std::string, std::string> FolderFiles(const std::string& folder);

}  // namespace node_test
