// What both node tools share to act as the agent towards the plug-in: the
// options --control, --plugin, --deny-right, --setting, --node-eid,
// --log-file, --channel-timeout and --probe-operator; loading the plug-in and starting it; serving the control
// connection; and, at the end, stopping the control connection (so that no
// request runs any more) before the plug-in is stopped and unloaded.
#pragma once

#include <CLI/CLI.hpp>

#include <memory>
#include <string>
#include <vector>

#include "platform/agent/control/control_server.h"
#include "platform/agent/socket_address.h"

namespace node_control {

struct NodeControlOptions {
    std::string control;     // unix:PATH or tcp:127.0.0.1:PORT; empty: none
    std::string plugin;      // the plug-in's path; empty: none
    std::vector<int> denied_rights;
    // KEY=VALUE settings of the agent's configuration, set before the
    // plug-in starts (the container backup's back-end and snapshot switch).
    std::vector<std::string> settings;
    // The node's own EID (the agent's local EID: a backup node records it
    // in each backup and takes only its own backups as a chain's base);
    // empty: unchanged.
    std::string node_eid;
    // Tests: a claimed data channel end is cut (closed) when it is about to
    // receive its message K, as a peer or network going away mid-transfer;
    // 0: never.
    int channel_cut_at = 0;
    std::string log_file;    // empty: standard error
    bool probe_operator = false;
    int idle_timeout_seconds = 900;
    // A data channel must be connected, and then claimed by a request,
    // within this time.
    double channel_timeout_seconds = 60;
};

void AddOptions(CLI::App& app, NodeControlOptions& out);

class NodeControl {
  public:
    NodeControl() = default;
    ~NodeControl();
    NodeControl(const NodeControl&) = delete;
    NodeControl& operator=(const NodeControl&) = delete;

    // Applies the settings, loads and starts the plug-in, then serves the
    // control connection. False with the reason; what was started is
    // stopped again by Stop or the destructor.
    bool Start(const NodeControlOptions& options, std::string& why);
    // The control address as it is served (a TCP port 0 replaced); empty
    // when there is none.
    std::string ControlAddress() const;
    void Stop();

  private:
    QXL::SocketAddress address_;
    bool serving_ = false;
    std::unique_ptr<QXL::control::ControlServer> server_;
    void* plugin_ = nullptr;
    int (*fini_)() = nullptr;
};

}  // namespace node_control
