/*
 * Turns the command line into a filled node_options, or into an exit status when the program has
 * to stop. ParseOptions declares the options and lets CLI11 store the plain values straight into
 * the result, while the address, the cut and the storages stay text that is checked once the parse
 * has succeeded. ParseCut turns the cut text into the fields for number, side and each. Settings
 * that the control options share with the node are copied over last, because they depend on the
 * finished values.
 */
#include "node_options.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <vector>

namespace backup_node {

namespace {

// Splits text at its first colon: the part behind it picks the side of the cut, the part before it
// is a number or each. So 3:after gives cut_at 3 and cut_after true, while each sets cut_each and
// leaves cut_at alone. On failure out may already be partly changed, so the caller has to give it
// up.
bool ParseCut(const std::string& text, node_options& out, std::string& why) {
    std::string number = text;
    const std::size_t colon = text.find(':');
    if (colon != std::string::npos) {
        const std::string when = text.substr(colon + 1);
        if (when != "before" && when != "after") {
            why = "--cut-at takes K or each, alone or with :before or :after";
            return false;
        }
        out.cut_after = when == "after";
        number = text.substr(0, colon);
    }
    if (number == "each") {
        out.cut_each = true;
        return true;
    }
    // stoi throws when the text starts with no number or the value does not fit an int, but it
    // stops quietly at trailing characters. Comparing used with the length catches those: 3x gives
    // used 1 against length 2.
    try {
        std::size_t used = 0;
        out.cut_at = std::stoi(number, &used);
        if (used != number.size() || out.cut_at < 1)
            throw std::invalid_argument(number);
    } catch (const std::exception&) {
        why = "--cut-at: not a request number: " + number;
        return false;
    }
    return true;
}

}  // namespace

int ParseOptions(int argc, char** argv, node_options& out) {
    CLI::App app{
        "Stand-in for the agent on the backup node: serves the archive files of its backup\n"
        "folders (ROOT/CONTAINER/BACKUP-ID) to container nodes over the node file channel,\n"
        "one connection per request, one transfer thread per request. SIGTERM closes every\n"
        "channel and waits for every transfer before it exits.",
        "agent-backup-node"};
    // CLI11 writes into these through references during the parse, so they must live until it is
    // over.
    std::string listen, cut;
    std::vector<std::string> storages;
    app.add_option("--listen", listen, "unix:PATH or tcp:127.0.0.1:PORT (0: any free port)")
        ->required();
    app.add_option("--root", out.root, "the backup storage folder (made when missing)")
        ->required();
    app.add_option("--storage", storages,
                   "NAME=DIR: a further backup storage that a request may name as its custom "
                   "location (a request never names a folder of the host); repeatable");
    app.add_flag("--direct-backups", out.direct_backups,
                 "take request headers of kind \"backup\": a new folder ROOT/CONTAINER/ID "
                 "outside the backup storage's records, for developers' tools and tests (off: "
                 "such a header is refused with 410 and new backups come only through "
                 "prepareBackup); a container named by an environment's EID is refused either way");
    app.add_option("--log-requests", out.request_log,
                   "append one line per request, channel command and outcome to this file");
    app.add_option("--cut-at", cut,
                   "close each transfer's connection at its request K, before executing it "
                   "(K, K:before) or after executing it without replying (K:after); with "
                   "\"each\" instead of K, the Nth request (connection) of this node is cut at "
                   "its request N; K and K:before also cut the plug-in's transfers on the data "
                   "channels at their message K");
    // The check refuses 0 on the command line, so 0 in the field can only mean that the option was
    // not given.
    app.add_option("--stall-at", out.stall_at,
                   "hold each transfer's request K, neither executed nor answered, until the "
                   "container node leaves or the node stops (a peer that hangs)")
        ->check(CLI::PositiveNumber);
    app.add_option("--cancel-at", out.cancel_at,
                   "cancel each request after replying to its channel request K")
        ->check(CLI::PositiveNumber);
    app.add_option("--debug-level", out.debug_level, "the agent's log level, 1 to 5 (2)")
        ->check(CLI::Range(0, 5));
    app.add_option("--idle-timeout", out.idle_timeout_seconds,
                   "seconds a request may stay silent before it fails as a lost connection "
                   "(900)")
        ->check(CLI::Range(1, 86400));
    node_control::AddOptions(app, out.control);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // A call for help ends with 0; the other parse errors all become 2, the status that the
        // checks below return too.
        return app.exit(error) == 0 ? 0 : 2;
    }
    std::string why;
    // An absent --cut-at skips ParseCut, which would refuse the empty text as a number.
    if (!QXL::parseSocketAddress(listen, out.listen, why) ||
        (!cut.empty() && !ParseCut(cut, out, why))) {
        std::cerr << "agent-backup-node: " << why << '\n';
        return 2;
    }
    if (out.root.empty() || out.root.front() != '/') {
        std::cerr << "agent-backup-node: --root must be an absolute path\n";
        return 2;
    }
    for (const std::string& storage : storages) {
        const std::size_t equals = storage.find('=');
        // The first equals sign separates the parts, so DIR may contain more of them: a=/x=y gives
        // a and /x=y. Without one, both parts are empty and the check below refuses the text.
        const std::string name = equals == std::string::npos ? std::string() : storage.substr(0, equals);
        const std::string folder = equals == std::string::npos ? std::string() : storage.substr(equals + 1);
        // The map fills as the loop runs, so a repeated NAME is found here instead of replacing
        // the earlier folder.
        if (name.empty() || folder.empty() || folder.front() != '/' || out.storages.count(name) != 0) {
            std::cerr << "agent-backup-node: --storage takes NAME=DIR with an absolute DIR, each NAME once\n";
            return 2;
        }
        out.storages[name] = folder;
    }
    out.control.idle_timeout_seconds = out.idle_timeout_seconds;
    // A cut at request K (before it) cuts the plug-in's transfers on the
    // data channels at their message K as well.
    if (!out.cut_each && !out.cut_after)
        out.control.channel_cut_at = out.cut_at;
    // The node's backups name it; a node started again over the same storage
    // must find them as its own.
    if (out.control.node_eid.empty())
        out.control.node_eid = kDefaultNodeEid;
    return -1;
}

}  // namespace backup_node
