/*
 * Starts the tests' child processes with posix_spawn, their output in files, and reads what they
 * print back from those files. Readiness is found by polling a file for text, and an end by
 * polling the child without blocking, both against a deadline. Process holds one child until it is
 * reaped and then forgets its pid; BackupNode and RunShell are built on it. A BackupNode's address
 * comes from the first line the node prints.
 */
#include "node_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

extern char** environ;

namespace node_test {

// A file that is missing or can't be opened reads as empty, so a poller can start before the child
// has created it.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The top byte is taken because the low bits of this generator repeat after few steps. Seed 0
// steps to 12345, whose top byte is 0, then wraps to 3554416254, whose top byte is 211; one seed
// gives the same bytes on each run.
std::string Noise(std::size_t size, std::uint32_t seed) {
    std::string out(size, '\0');
    for (char& c : out) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 24);
    }
    return out;
}

bool WaitForText(const std::string& path, const std::string& text, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (ReadFile(path).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

Process::Process(const std::vector<std::string>& argv, const std::string& stdout_path,
                 const std::string& stderr_path, const std::string& stdin_path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipe_ends[2] = {-1, -1};
    if (stdin_path.empty()) {
        // Close-on-exec keeps the write end out of the children; a child holding a copy would
        // never see the end of its input after CloseInput. The dup2 below leaves descriptor 0
        // without the flag.
        if (::pipe2(pipe_ends, O_CLOEXEC) != 0)
            ADD_FAILURE() << "pipe";
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[0], 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, stdin_path.c_str(), O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 1, stdout_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // No PATH search is done, so argv[0] must be a path. On failure pid_ goes back to -1, which
    // makes Running false, Signal do nothing and Wait return -1.
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) {
        ADD_FAILURE() << "cannot start " << argv[0];
        pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    if (pipe_ends[0] >= 0) {
        ::close(pipe_ends[0]);
        input_ = pipe_ends[1];
    }
}

Process::~Process() {
    CloseInput();
    if (pid_ > 0 && Running()) {
        ::kill(pid_, SIGKILL);
        Wait(10);
    }
}

void Process::Send(const std::string& text) {
    const char* next = text.data();
    std::size_t left = text.size();
    // A pipe may take only part of the text, so the rest goes in further writes; a closed input or
    // a failed write ends the loop.
    while (left > 0 && input_ >= 0) {
        const ssize_t written = ::write(input_, next, left);
        if (written <= 0)
            break;
        next += written;
        left -= static_cast<std::size_t>(written);
    }
}

void Process::CloseInput() {
    if (input_ >= 0) {
        ::close(input_);
        input_ = -1;
    }
}

void Process::Signal(int signal) {
    // kill with -1 would signal every process the test is allowed to signal.
    if (pid_ > 0)
        ::kill(pid_, signal);
}

bool Process::Running() {
    if (pid_ <= 0)
        return false;
    int status = 0;
    rusage usage{};
    // With WNOHANG, 0 means still running. The call that finds the end also reaps the child, so
    // the status is kept here for Wait: exit 3 gives 3, death by a signal gives -1.
    const pid_t done = ::wait4(pid_, &status, WNOHANG, &usage);
    if (done == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        peak_rss_kib_ = usage.ru_maxrss;
        pid_ = -1;
        return false;
    }
    return done == 0;
}

int Process::Wait(int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (Running()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << "a process did not end within " << seconds << " s; killed";
            ::kill(pid_, SIGKILL);
            // SIGKILL can't be caught, so this blocking wait only reaps the child; status_ stays
            // -1 for later calls.
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
}

BackupNode::BackupNode(const std::string& folder, const std::vector<std::string>& extra,
                       bool tcp, const std::string& root, bool direct_backups)
    : root_(root.empty() ? folder + "/root" : root),
      log_(folder + "/node.log"),
      stdout_(folder + "/node.out"),
      stderr_(folder + "/node.err") {
    std::vector<std::string> argv = {AGENT_BACKUP_NODE_PATH,
                                     "--listen",
                                     tcp ? "tcp:127.0.0.1:0" : "unix:" + folder + "/node.sock",
                                     "--root",
                                     root_,
                                     "--log-requests",
                                     log_};
    if (direct_backups)
        argv.push_back("--direct-backups");
    argv.insert(argv.end(), extra.begin(), extra.end());
    process_ = new Process(argv, stdout_, stderr_, "/dev/null");
    // The first newline means the address line is complete. On a timeout address_ stays empty, and
    // the destructor still stops the process.
    if (!WaitForText(stdout_, "\n", 60)) {
        ADD_FAILURE() << "the backup node did not start: " << ReadFile(stderr_);
        return;
    }
    const std::string out = ReadFile(stdout_);
    const std::string prefix = "listening on ";
    // For "listening on unix:/t/node.sock" the newline is at 30 and the prefix is 13 long, so 17
    // characters are taken. With TCP port 0 the chosen port is known only from here.
    address_ = out.substr(prefix.size(), out.find('\n') - prefix.size());
}

BackupNode::~BackupNode() {
    if (process_ != nullptr)
        Stop();
}

// A node already stopped or killed has no process, so a further call gives -1; its log and error
// files can still be read.
int BackupNode::Stop() {
    if (process_ == nullptr)
        return -1;
    process_->Signal(SIGTERM);
    const int status = process_->Wait(120);
    delete process_;
    process_ = nullptr;
    return status;
}

void BackupNode::Kill() {
    if (process_ == nullptr)
        return;
    process_->Signal(SIGKILL);
    (void)process_->Wait(60);
    delete process_;
    process_ = nullptr;
}

ShellRun RunShell(const std::string& folder, const std::string& address,
                  const std::vector<std::string>& arguments, const std::string& input) {
    // The counter keeps the files of several runs in one folder apart.
    static std::atomic<int> runs{0};
    const std::string stem = folder + "/shell" + std::to_string(++runs);
    WriteFile(stem + ".in", input);
    std::vector<std::string> argv = {NODE_CHANNEL_SHELL_PATH, address};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    Process shell(argv, stem + ".out", stem + ".err", stem + ".in");
    ShellRun run;
    run.status = shell.Wait(300);
    run.output = ReadFile(stem + ".out");
    return run;
}

std::vector<std::string> Request(const std::string& container, const std::string& backup,
                                 const std::vector<std::string>& bases, bool restore) {
    std::vector<std::string> out = {"--container", container, "--backup", backup};
    for (const std::string& base : bases) {
        out.push_back("--base");
        out.push_back(base);
    }
    if (restore)
        out.push_back("--restore");
    return out;
}

std::vector<std::string> LinesWith(const std::string& output, const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (line.find(text) != std::string::npos)
            lines.push_back(line);
    }
    return lines;
}

}  // namespace node_test
