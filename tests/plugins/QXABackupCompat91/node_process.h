// The two processes of a request, for the tests that start both: a backup
// node (agent-backup-node) and container-node shells (node-channel-shell).
// Every process the tests start is waited for with a deadline and killed
// after it, so a test never hangs; they speak over Unix sockets or loopback
// TCP only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace node_test {

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
// Pseudo-random bytes of a seed.
std::string Noise(std::size_t size, std::uint32_t seed);
// Polls until the file holds text; false after seconds.
bool WaitForText(const std::string& path, const std::string& text, int seconds = 60);

// A started process with its standard streams in files (stdin: a file, or a
// pipe the test writes to).
class Process {
  public:
    // stdin_path empty: a pipe, written with Send.
    Process(const std::vector<std::string>& argv, const std::string& stdout_path,
            const std::string& stderr_path, const std::string& stdin_path = "");
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    void Send(const std::string& text);
    void CloseInput();
    void Signal(int signal);
    // The exit status, -1 when it did not exit normally or was killed at the deadline.
    int Wait(int seconds = 120);
    bool Running();
    // The peak resident memory of the ended process, in KiB.
    long PeakRssKiB() const { return peak_rss_kib_; }

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    int status_ = -1;
    long peak_rss_kib_ = 0;
};

// A backup node over ROOT listening on a Unix socket in folder (or on
// loopback TCP with a free port when tcp is set), started and ready. ROOT is
// folder/root unless root is given (several nodes, one after another, may
// serve one storage). The tests' nodes take direct backups (request headers
// of kind "backup", --direct-backups), the way the channel's own tests make a
// bare archive folder; direct_backups false starts a node as it runs for the
// agent, where new backups come only through prepareBackup.
class BackupNode {
  public:
    BackupNode(const std::string& folder, const std::vector<std::string>& extra = {},
               bool tcp = false, const std::string& root = "", bool direct_backups = true);
    ~BackupNode();

    const std::string& Address() const { return address_; }
    const std::string& Root() const { return root_; }
    std::string Log() const { return ReadFile(log_); }
    std::string Errors() const { return ReadFile(stderr_); }
    bool WaitForLog(const std::string& text, int seconds = 60) const {
        return WaitForText(log_, text, seconds);
    }
    // SIGTERM, then the exit status.
    int Stop();
    // SIGKILL: the node ends at once, without its clean-up.
    void Kill();

  private:
    std::string root_, log_, stdout_, stderr_, address_;
    Process* process_ = nullptr;
};

struct ShellRun {
    int status = -1;
    std::string output;
};

// Runs a shell to the end on the input (one command a line).
ShellRun RunShell(const std::string& folder, const std::string& address,
                  const std::vector<std::string>& arguments, const std::string& input);

// "--container C --backup B [--base X]... [--restore]".
std::vector<std::string> Request(const std::string& container, const std::string& backup,
                                 const std::vector<std::string>& bases = {}, bool restore = false);

// The lines of output that contain text.
std::vector<std::string> LinesWith(const std::string& output, const std::string& text);

}  // namespace node_test
