// The agent's runner of external programs, as the container node's code uses
// it to drive the container platform's programs ("/usr/sbin/qxctl", "mv",
// ...). Arguments come from requests and container records, so a program is
// only ever started from an argument vector with fork and exec, never
// through a shell: an argument reaches the program exactly as given, spaces,
// quotes and '$' included.
//
// A run has pipes for the program's standard output and error (and input,
// when asked), read together so that a program that fills one while we wait
// on the other never stalls, and each kept up to kMaxCaptureBytes (the rest
// is read and dropped). A run that outlasts its timeout is killed with its
// whole process group and reaped. Programs named "/usr/sbin/qx..." are the
// platform's and are found below the platform root; the program receives
// that host path as its argv[0].
//
// Results are wait statuses: 0 when the program exited with 0; otherwise its
// exit code is (status & 0xff00) >> 8. A program that could not be started
// gives exit code 127, with the reason as its error output.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace QXL {

// An argument list: push_back(text, copy) keeps its own copy of text when copy
// is true, else the caller's pointer, which must outlive the run. argv() ends
// in a null entry.
class ExecutionArgs {
public:
    ExecutionArgs() = default;
    ExecutionArgs(const ExecutionArgs&) = delete;
    ExecutionArgs& operator=(const ExecutionArgs&) = delete;

    void push_back(const char* text, bool copy);
    void push_back(const std::string& text) { push_back(text.c_str(), true); }
    std::size_t size() const { return pointers_.size(); }
    const char* operator[](std::size_t i) const { return pointers_[i]; }
    // The list with its terminating null entry.
    std::vector<const char*> argv() const;

    ~ExecutionArgs();

private:
    std::vector<const char*> pointers_;
    std::vector<std::string*> owned_;  // parallel; null where the caller owns
};

class GenExec {
public:
    static constexpr std::size_t kMaxCaptureBytes = 16 * 1024 * 1024;
    enum Output { kStdout = 2, kStderr = 4 };

    explicit GenExec(int flags = 0);
    virtual ~GenExec();
    GenExec(const GenExec&) = delete;
    GenExec& operator=(const GenExec&) = delete;

    // Runs args to its end; the error output is kept, standard output dropped.
    // timeout_ms: 0 or less waits for ever. Returns the wait status.
    int execWithError(const ExecutionArgs& args, int flags, int timeout_ms);
    // The same, with standard output kept as well.
    int execWithOutputError(const ExecutionArgs& args, int flags, int timeout_ms);
    // getOutput(2) standard output, getOutput(4) error output of the last run.
    std::string getOutput(int which) const;

    // Starts args without waiting. mode 1: the program's standard input is a
    // pipe that puts() writes and closefd(1) closes; otherwise /dev/null.
    // Returns 0, or -1 when a run is already going or the pipes could not be
    // made (nothing is started then).
    int exec(int mode, const ExecutionArgs& args, const char* const* env);
    // Writes to the started program's input, reading its outputs meanwhile.
    // Returns 0, or -1 when the program stopped reading.
    int puts(const char* data, std::size_t length);
    // 1 closes the program's input. Returns 0.
    int closefd(int which);
    // Waits for the started program (the timeout of exec is none) and returns
    // its wait status.
    int wait();

    // The process id of the last program started, 0 before the first.
    pid_t pid() const { return pid_; }

private:
    int start(const ExecutionArgs& args, bool input_pipe, bool keep_stdout);
    // Reads the outputs until both ended and the program is reaped, or until
    // the deadline (ms since an arbitrary epoch, <0 none), which kills it.
    int finish(long long deadline_ms);
    void readAvailable(int timeout_ms);
    void closeAll();

    pid_t pid_ = 0;
    bool running_ = false;
    bool keep_stdout_ = false;
    int in_fd_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string out_;
    std::string err_;
};

// The agent's runner with its default settings.
class HWExec : public GenExec {
public:
    HWExec();
};

// A program run as the agent's process manager runs it: to its end, both
// outputs kept.
struct QXLProcessExecData {
    std::vector<std::string> args;
    int timeout_ms = 80000;
};

struct QXLProcessExecResult {
    int status = 0;      // the wait status
    int exit_code = 0;   // (status & 0xff00) >> 8
    std::string output;
    std::string error;
};

class QXLProcessMAgent {
public:
    // Runs data.args. Returns 0 when the program exited with 0; otherwise -1
    // with the agent's last-error text set to its error output (or the reason
    // it did not run). result may be null.
    int execute(const QXLProcessExecData& data, QXLProcessExecResult* result);
};

}  // namespace QXL
