// qva runs against a backup node, for the tests of the archive on the
// backup node: each run is a process of its own, waited for with a deadline.
#pragma once

#include <map>
#include <string>
#include <vector>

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

// The items of the two trees agree in type, mode, owner, size, contents,
// modification time and link target (any tree; test_fixture::ExpectSameTree
// is for the fixture tree).
void ExpectSameItems(const std::string& source, const std::string& target);

// The names of the entries of folder with their bytes (files only).
std::map<std::string, std::string> FolderFiles(const std::string& folder);

}  // namespace node_test
