// agent-backup-node: a stand-in for the agent on the backup node. It listens
// on a Unix socket or on TCP at 127.0.0.1; each connection is one request of a
// container node (docs/node-file-channel.md, "The stand-in's request"): a
// restore from existing folders or, with --direct-backups only, a backup into
// a new folder ROOT/CONTAINER/ID, served by the node file channel's server on
// a transfer thread of its own. New backups of the agent come through the
// backup node's operators on the control connection.
//
// With --control it also serves the agent's control connection (agent-run),
// and with --plugin it loads the plug-in, starts it, and at the end stops
// and unloads it (tools/node-control/node_control.h).
//
// It prints "listening on ADDRESS" once it accepts connections, then
// "control on ADDRESS" with --control (both are ready by then). SIGTERM (or
// SIGINT) stops it: no new connection is taken, every channel is closed, and
// it waits for every transfer thread and every request (whose unfinished
// backups are rolled back) before it exits with status 0. A backup left
// unfinished by a hard stop (kill -9) is rolled back at the next start.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "node_options.h"
#include "node_request.h"
#include "platform/agent/fs_utils.h"
#include "platform/agent/logger.h"
#include "platform/agent/socket_address.h"
#include "platform/agent/socket_channel.h"
#include "platform/agent/storage_config.h"
#include "plugins/QXABackupCompat91/channel/transfer_registry.h"
#include "request_log.h"
#include "storage_folders.h"

namespace {

using backup_node::RequestChannel;

// The requests being served: their threads and channels.
class Requests {
  public:
    void Opened(std::shared_ptr<RequestChannel> channel) {
        std::lock_guard<std::mutex> hold(lock_);
        std::erase_if(channels_, [](const auto& weak) { return weak.expired(); });
        channels_.push_back(channel);
        if (stopping_)
            channel->close();
    }
    void Start(std::thread thread) {
        std::lock_guard<std::mutex> hold(lock_);
        threads_.push_back(std::move(thread));
    }
    // Closes every channel; later ones are closed as they open.
    void CloseAll() {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
        for (auto& weak : channels_) {
            if (auto channel = weak.lock())
                channel->close();
        }
    }
    void JoinAll() {
        std::list<std::thread> threads;
        {
            std::lock_guard<std::mutex> hold(lock_);
            threads.swap(threads_);
        }
        for (std::thread& thread : threads)
            thread.join();
    }

  private:
    std::mutex lock_;
    bool stopping_ = false;
    std::vector<std::weak_ptr<RequestChannel>> channels_;
    std::list<std::thread> threads_;
};

}  // namespace

int main(int argc, char** argv) {
    backup_node::node_options options;
    if (const int status = backup_node::ParseOptions(argc, argv, options); status >= 0)
        return status;
    QXL::debug_level = options.debug_level;
    QXL::keepFrameMemory();

    // Signals are taken by one thread of their own; every other thread,
    // started from here on, keeps them blocked.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    if (const int made = QXL::mkDeepDir(options.root, 0700, false); made != 0) {
        std::cerr << "agent-backup-node: " << options.root << ": " << std::strerror(made) << '\n';
        return 1;
    }
    QXL::QXLDSConfiguration storage;
    storage.location.path = options.root;
    QXL::QXLBackupStorageMLocal::setStorageConfig(storage);
    for (const auto& [name, folder] : options.storages) {
        if (const int made = QXL::mkDeepDir(folder, 0700, false); made != 0) {
            std::cerr << "agent-backup-node: " << folder << ": " << std::strerror(made) << '\n';
            return 1;
        }
        QXL::QXLBackupStorageMBaseLocal::addStorage(name, folder);
    }

    backup_node::RequestLog log;
    if (!log.Open(options.request_log)) {
        std::cerr << "agent-backup-node: " << options.request_log << ": " << std::strerror(errno)
                  << '\n';
        return 1;
    }
    // Backups that a hard stop left unfinished are rolled back before any
    // request is taken.
    std::vector<std::string> recovered;
    backup_node::RecoverUnfinished(options.root, recovered);
    // And those of the backup storage: a transfer started, its record never
    // filled.
    QXL::QXLBackupStorageMBaseLocal::recoverUnfinished(recovered);
    for (const std::string& line : recovered)
        log.Line("unfinished backup " + line);
    QXA::Jqr91::TransferRegistry::Process().SetObserver(
        [&log](int live) { log.Line("live " + std::to_string(live)); });

    std::string why;
    // The plug-in and the control connection come before the node listens:
    // once "listening" is printed, both are ready.
    node_control::NodeControl control;
    if (!control.Start(options.control, why)) {
        std::cerr << "agent-backup-node: " << why << '\n';
        return 1;
    }
    const int listening = QXL::listenOn(options.listen, why);
    if (listening < 0) {
        std::cerr << "agent-backup-node: " << why << '\n';
        return 1;
    }
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) {
        std::cerr << "agent-backup-node: cannot make a pipe: " << std::strerror(errno) << '\n';
        return 1;
    }
    std::thread signals([&] {
        int signal = 0;
        sigwait(&stop_signals, &signal);
        const char byte = 1;
        while (::write(wake[1], &byte, 1) < 0 && errno == EINTR) {
        }
    });

    std::cout << "listening on " << QXL::formatSocketAddress(options.listen) << std::endl;
    if (!control.ControlAddress().empty())
        std::cout << "control on " << control.ControlAddress() << std::endl;

    Requests requests;
    int next_request = 1;
    bool signalled = false;
    for (;;) {
        pollfd waiting[2] = {{listening, POLLIN, 0}, {wake[0], POLLIN, 0}};
        if (::poll(waiting, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            std::cerr << "agent-backup-node: poll: " << std::strerror(errno) << '\n';
            break;
        }
        if (waiting[1].revents != 0) {
            signalled = true;
            break;
        }
        const int connection = QXL::acceptOn(listening, options.listen);
        if (connection < 0)
            continue;  // the peer went away before it was taken
        const int request = next_request++;
        requests.Start(std::thread([connection, request, &options, &log, &requests] {
            backup_node::ServeRequest(connection, request, options, log,
                                      [&requests](std::shared_ptr<RequestChannel> channel) {
                                          requests.Opened(std::move(channel));
                                      });
        }));
    }

    // Stop: nobody new, every channel closed, every transfer thread and every
    // request waited for.
    ::close(listening);
    if (options.listen.kind == QXL::SocketAddress::Kind::Unix)
        ::unlink(options.listen.path.c_str());
    // Control requests end before the plug-in stops and is unloaded.
    control.Stop();
    requests.CloseAll();
    QXA::Jqr91::shutdownTransfers();
    requests.JoinAll();
    // A request that ended after the shut-down above handed its transfer
    // thread to the registry; joining it here leaves no thread behind.
    QXA::Jqr91::shutdownTransfers();
    log.Line("stopped, live " + std::to_string(QXA::Jqr91::TransferRegistry::Process().Live()));
    QXA::Jqr91::TransferRegistry::Process().SetObserver({});
    if (!signalled)
        pthread_kill(signals.native_handle(), SIGTERM);
    signals.join();
    return 0;
}
