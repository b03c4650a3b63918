/*
 * Brings up the agent's side of a node from the parsed options: process-wide settings first, then
 * the plug-in library, then the control server, so that the plug-in starts with its configuration
 * in place and is running before a request can reach it. Start records its progress in plugin_,
 * fini_, server_ and serving_, and Stop reads those to undo just what was reached. Denied rights,
 * settings, the EID and the log file belong to the whole process and stay in force after Stop.
 */
#include "node_control.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstring>

#include "platform/agent/configuration.h"
#include "platform/agent/logger.h"
#include "platform/agent/records/guid.h"
#include "platform/agent/security.h"
#include "probe_operator.h"

namespace node_control {

// CLI11 writes into out while it parses, so out has to live at least as long as app is used for
// parsing. The fields idle_timeout_seconds and channel_cut_at get no option here and keep their
// defaults unless the caller sets them.
void AddOptions(CLI::App& app, NodeControlOptions& out) {
    app.add_option("--control", out.control,
                   "serve the agent's control connection (agent-run) on unix:PATH or "
                   "tcp:127.0.0.1:PORT (0: any free port)");
    app.add_option("--plugin", out.plugin,
                   "load this plug-in library, start it, and stop and unload it at the end");
    app.add_option("--deny-right", out.denied_rights,
                   "refuse this agent right (a number, e.g. 102) to every client; repeatable");
    app.add_option("--setting", out.settings,
                   "KEY=VALUE: a value of the agent's configuration (e.g. "
                   "/qxlin_backup_serializer/enable_snapshot=0); repeatable");
    app.add_option("--node-eid", out.node_eid, "the node's own EID (the agent's local EID)");
    app.add_option("--log-file", out.log_file, "append the agent's log to this file");
    // The range check keeps a value from the command line from becoming zero milliseconds in
    // Start: the smallest, 0.01, gives 10.
    app.add_option("--channel-timeout", out.channel_timeout_seconds,
                   "seconds within which a data channel between the nodes must be connected "
                   "and claimed by a request (60)")
        ->check(CLI::Range(0.01, 3600.0));
    app.add_flag("--probe-operator", out.probe_operator,
                 "register the diagnostic operator \"agent_probe\" (tests)");
}

NodeControl::~NodeControl() {
    Stop();
}

bool NodeControl::Start(const NodeControlOptions& options, std::string& why) {
    for (int right : options.denied_rights)
        QXL::denyRight(right);
    for (const std::string& setting : options.settings) {
        // The split is at the first equals sign, so the value may hold more of them: "a=b=c" sets
        // "a" to "b=c", and "a=" sets an empty value. "=b" and "a" are refused, while settings
        // earlier in the list stay applied.
        const std::size_t equals = setting.find('=');
        if (equals == 0 || equals == std::string::npos) {
            why = "--setting " + setting + ": expected KEY=VALUE";
            return false;
        }
        QXL::QXLConfiguration::setValue(setting.substr(0, equals), setting.substr(equals + 1));
    }
    if (!options.node_eid.empty()) {
        QXL::QXLGUIDBase eid;
        if (!eid.fromString(options.node_eid)) {
            why = "--node-eid " + options.node_eid + ": not an EID";
            return false;
        }
        // The configuration receives the parsed EID written out again, not the spelling given on
        // the command line.
        QXL::QXLConfiguration::setLocalEID(eid.toString());
    }
    if (!options.log_file.empty()) {
        // A result other than 0 is taken as an errno value, which strerror turns into the reason.
        if (const int failed = QXL::setLogFile(options.log_file); failed != 0) {
            why = options.log_file + ": " + std::strerror(failed);
            return false;
        }
    }
    if (options.probe_operator)
        registerProbeOperator();
    if (!options.plugin.empty()) {
        // RTLD_NOW makes an unresolved function show up here as a load error instead of at its
        // first call; RTLD_LOCAL keeps the library's symbols from serving libraries loaded later.
        plugin_ = ::dlopen(options.plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (plugin_ == nullptr) {
            const char* error = ::dlerror();
            why = std::string("cannot load the plug-in: ") + (error != nullptr ? error : "");
            return false;
        }
        auto init = reinterpret_cast<int (*)()>(::dlsym(plugin_, "initQXLPlugIn"));
        fini_ = reinterpret_cast<int (*)()>(::dlsym(plugin_, "finiQXLPlugIn"));
        // Both entry points are checked before either is called, so a library that lacks one is
        // closed without having been started. The two members go back to null so that Stop does
        // not close it a second time.
        if (init == nullptr || fini_ == nullptr) {
            why = options.plugin + ": not a plug-in (no initQXLPlugIn or finiQXLPlugIn)";
            fini_ = nullptr;
            ::dlclose(plugin_);
            plugin_ = nullptr;
            return false;
        }
        init();
    }
    if (!options.control.empty()) {
        if (!QXL::parseSocketAddress(options.control, address_, why))
            return false;
        QXL::control::DataChannelSettings channels;
        // Fractions of a second survive down to the millisecond and the rest is cut off: 0.25
        // becomes 250, 0.0105 becomes 10.
        channels.claim_timeout = std::chrono::milliseconds(
            static_cast<long long>(options.channel_timeout_seconds * 1000));
        channels.idle = std::chrono::seconds(options.idle_timeout_seconds);
        channels.cut_at = options.channel_cut_at;
        server_ = std::make_unique<QXL::control::ControlServer>(
            std::chrono::seconds(options.idle_timeout_seconds), channels);
        // When this fails, server_ stays set for Stop to take down, but serving_ stays false.
        if (!server_->Start(address_, why))
            return false;
        serving_ = true;
    }
    return true;
}

std::string NodeControl::ControlAddress() const {
    // address_ is filled by parsing, before anything listens on it, so serving_ decides whether it
    // may be reported.
    return serving_ ? QXL::formatSocketAddress(address_) : std::string();
}

void NodeControl::Stop() {
    // No request may run in the plug-in while it stops and goes.
    if (server_ != nullptr) {
        server_->Stop();
        server_.reset();
    }
    serving_ = false;
    // fini_ points into the library, so it has to be called before dlclose. Clearing both members
    // lets Stop run again, as it does when the destructor follows an explicit call.
    if (plugin_ != nullptr) {
        if (fini_ != nullptr)
            fini_();
        ::dlclose(plugin_);
        plugin_ = nullptr;
        fini_ = nullptr;
    }
    unregisterProbeOperator();
}

}  // namespace node_control
