#include "serve_command.h"

#include <pthread.h>
#include <signal.h>

#include <CLI/CLI.hpp>

#include <iostream>
#include <string>
#include <vector>

#include "platform/container/snapshot/mount_mark.h"
#include "tools/node-control/node_control.h"

namespace container_node {

int ServeCommand(const invocation& call) {
    CLI::App app("agent-container-node serve");
    node_control::NodeControlOptions options;
    node_control::AddOptions(app, options);
    std::vector<std::string> arguments(call.arguments.rbegin(), call.arguments.rend());
    try {
        app.parse(arguments);
    } catch (const CLI::ParseError& error) {
        return WrongLine(std::string("serve: ") + error.what());
    }
    if (options.control.empty())
        return WrongLine("serve: --control ADDR is needed");

    // The stop signals are taken by sigwait below, never by a handler, so
    // they are blocked before any thread (the control server's) starts.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    // A node killed while a backup held a stopped container mounted for its
    // snapshot left that mount behind, and nothing else undoes it: the
    // marks of such mounts are looked at before any request is served.
    ContainerPlatform::UndoStaleSnapshotMounts(
        [](unsigned veid, ContainerPlatform::StaleMount outcome, const std::string& error) {
            if (outcome == ContainerPlatform::StaleMount::kUnmounted)
                std::cout << "container " << veid << " left mounted by an interrupted backup: unmounted\n";
            else if (outcome == ContainerPlatform::StaleMount::kFailed)
                std::cerr << "agent-container-node: container " << veid
                          << " left mounted by an interrupted backup: " << error << '\n';
        });

    node_control::NodeControl control;
    std::string why;
    if (!control.Start(options, why)) {
        std::cerr << "agent-container-node: " << why << '\n';
        return 1;
    }
    std::cout << "control on " << control.ControlAddress() << std::endl;
    int signal = 0;
    sigwait(&stop_signals, &signal);
    control.Stop();
    return 0;
}

}  // namespace container_node
