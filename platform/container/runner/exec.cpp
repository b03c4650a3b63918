/*
 * Runs programs and captures their output, either in one call with a timeout or in steps with
 * input fed by the caller. start makes the pipes, forks and learns whether the exec worked; finish
 * reaps the child, drains its pipes and clears running_. exec, puts, closefd and wait spread that
 * path over several calls: exec with mode 1 opens the input, and wait collects the end, or else
 * the destructor kills the program. QXLProcessMAgent::execute wraps one captured run. Results are
 * wait statuses, with the exit code in bits 8 to 15.
 */
#include "platform/container/runner/exec.h"

#include <limits.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/agent/last_error.h"
#include "platform/container/platform_root.h"

namespace QXL {
namespace {

// The monotonic clock does not jump when the system time is set, so deadlines computed from it
// hold.
long long NowMs() {
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void CloseFd(int* fd) {
    if (*fd >= 0) {
        ::close(*fd);
        *fd = -1;
    }
}

// The host path of the platform's own programs; every other name is left to
// the search path.
std::string ProgramPath(const char* name) {
    static const char kPlatformPrefix[] = "/usr/sbin/qx";
    if (std::strncmp(name, kPlatformPrefix, sizeof(kPlatformPrefix) - 1) == 0) {
        return ContainerPlatform::HostPath(name);
    }
    return name;
}

// Used in the child between fork and exec, so it calls nothing but write. A failure is dropped, as
// there is nobody left to tell.
void WriteAll(int fd, const void* data, std::size_t length) {
    const char* at = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t put = ::write(fd, at, length);
        if (put <= 0) {
            if (put < 0 && errno == EINTR) {
                continue;
            }
            return;
        }
        at += put;
        length -= static_cast<std::size_t>(put);
    }
}

// A write to a pipe whose reader is gone must fail with EPIPE, not end the
// whole agent: the signal is blocked on this thread for the write, and one it
// raised is taken before the mask is restored.
ssize_t WriteWithoutSigpipe(int fd, const void* data, std::size_t length) {
    sigset_t pipe_only, previous;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    // A SIGPIPE that was pending before the write is not ours, and must stay pending for whoever
    // it was meant for.
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
    const ssize_t put = ::write(fd, data, length);
    // Kept because the signal calls below may change errno, which puts examines after a failed
    // write.
    const int failure = errno;
    if (put < 0 && failure == EPIPE && !was_pending) {
        const timespec now{0, 0};
        while (sigtimedwait(&pipe_only, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = failure;
    return put;
}

}  // namespace

// The two lists grow together, with a null in owned_ for borrowed text. Copies live in strings of
// their own on the heap, so their c_str() stays valid when the lists grow. Text that is not copied
// must outlive the use of these arguments.
void ExecutionArgs::push_back(const char* text, bool copy) {
    if (copy && text != nullptr) {
        owned_.push_back(new std::string(text));
        pointers_.push_back(owned_.back()->c_str());
    } else {
        owned_.push_back(nullptr);
        pointers_.push_back(text);
    }
}

ExecutionArgs::~ExecutionArgs() {
    for (std::string* text : owned_) {
        delete text;
    }
}

// The result points into this object or the caller's text, so it is usable only while those live.
// The closing null is what the exec calls need.
std::vector<const char*> ExecutionArgs::argv() const {
    std::vector<const char*> out;
    for (const char* text : pointers_) {
        if (text == nullptr) {
            break;  // a list ends at its first null entry
        }
        out.push_back(text);
    }
    out.push_back(nullptr);
    return out;
}

GenExec::GenExec(int) {}

GenExec::~GenExec() {
    if (running_) {
        // Nobody waits for it any more: end it rather than leave a zombie.
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        finish(-1);
    }
    closeAll();
}

HWExec::HWExec() : GenExec(0x4000) {}

void GenExec::closeAll() {
    CloseFd(&in_fd_);
    CloseFd(&out_fd_);
    CloseFd(&err_fd_);
}

// Returns -1 only when no child was made. A failed exec still returns 0 with the reason in err_:
// the child ends with 127, and finish later reports 127 << 8.
int GenExec::start(const ExecutionArgs& args, bool input_pipe, bool keep_stdout) {
    out_.clear();
    err_.clear();
    if (running_) {
        err_ = "a program is still running";
        return -1;
    }
    std::vector<const char*> argv = args.argv();
    // The closing null always counts as one entry, so fewer than two means there is no program.
    if (argv.size() < 2) {
        err_ = "no program given";
        return -1;
    }
    // Built before the fork because the child must not allocate, and kept in a local because
    // argv[0] points into it.
    const std::string path = ProgramPath(argv[0]);
    argv[0] = path.c_str();

    // -1 marks an end that was not made. CloseFd skips those, so one cleanup serves whichever step
    // failed.
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, report[2] = {-1, -1};
    const bool made = (!input_pipe || ::pipe2(in, O_CLOEXEC) == 0) && ::pipe2(out, O_CLOEXEC) == 0 &&
                      ::pipe2(err, O_CLOEXEC) == 0 && ::pipe2(report, O_CLOEXEC) == 0;
    const int null_fd = made ? ::open("/dev/null", O_RDWR | O_CLOEXEC) : -1;
    if (!made || null_fd < 0) {
        err_ = std::string("cannot make the program's pipes: ") + std::strerror(errno);
        for (int* fd : {&in[0], &in[1], &out[0], &out[1], &err[0], &err[1], &report[0], &report[1]}) {
            CloseFd(fd);
        }
        return -1;
    }
    const bool search = std::strchr(path.c_str(), '/') == nullptr;
    sigset_t no_signals;
    sigemptyset(&no_signals);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here on: the parent may have threads.
        ::setpgid(0, 0);
        ::signal(SIGPIPE, SIG_DFL);
        ::sigprocmask(SIG_SETMASK, &no_signals, nullptr);
        ::dup2(input_pipe ? in[0] : null_fd, 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        // dup2 clears close-on-exec on the copy, so it is set again. Otherwise the running program
        // would hold the report pipe, and the parent's read would wait for its exit.
        if (report[1] != 3) {
            ::dup2(report[1], 3);
            ::fcntl(3, F_SETFD, FD_CLOEXEC);
        } else {
            ::fcntl(3, F_SETFD, FD_CLOEXEC);
        }
        ::close_range(4, ~0U, 0);
        char* const* child_argv = const_cast<char* const*>(argv.data());
        if (search) {
            ::execvp(argv[0], child_argv);
        } else {
            ::execv(argv[0], child_argv);
        }
        const int failure = errno;
        WriteAll(3, &failure, sizeof(failure));
        ::_exit(127);
    }
    const int fork_errno = errno;
    ::close(null_fd);
    CloseFd(&in[0]);
    // The parent must drop its copies of the write ends, or its reads from these pipes would never
    // see the end.
    CloseFd(&out[1]);
    CloseFd(&err[1]);
    CloseFd(&report[1]);
    if (pid < 0) {
        CloseFd(&in[1]);
        CloseFd(&out[0]);
        CloseFd(&err[0]);
        CloseFd(&report[0]);
        err_ = std::string("cannot start ") + path + ": " + std::strerror(fork_errno);
        return -1;
    }
    // The child reports only a failed exec; its closing the pipe means the exec worked.
    int exec_errno = 0;
    ssize_t got;
    // Returns only after the exec or its failure. By then the child has made its own process
    // group, so a later kill(-pid_) reaches it.
    do {
        got = ::read(report[0], &exec_errno, sizeof(exec_errno));
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    pid_ = pid;
    running_ = true;
    keep_stdout_ = keep_stdout;
    in_fd_ = in[1];
    out_fd_ = out[0];
    err_fd_ = err[0];
    if (got == static_cast<ssize_t>(sizeof(exec_errno))) {
        err_ = std::string("cannot run ") + path + ": " + std::strerror(exec_errno);
    }
    return 0;
}

// Does one poll and at most one read from each open pipe. End of file or a read error closes the
// descriptor, and the resulting -1 is how finish knows that the pipe is done.
void GenExec::readAvailable(int timeout_ms) {
    pollfd fds[2];
    int count = 0;
    if (out_fd_ >= 0) {
        fds[count++] = {out_fd_, POLLIN, 0};
    }
    if (err_fd_ >= 0) {
        fds[count++] = {err_fd_, POLLIN, 0};
    }
    if (count == 0) {
        return;
    }
    if (::poll(fds, static_cast<nfds_t>(count), timeout_ms) <= 0) {
        return;
    }
    char buffer[65536];
    for (int i = 0; i < count; ++i) {
        // Any event counts, not just POLLIN: a hang-up must reach the read below so that the end
        // is noticed.
        if (fds[i].revents == 0) {
            continue;
        }
        const bool is_out = fds[i].fd == out_fd_;
        const ssize_t got = ::read(fds[i].fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            CloseFd(is_out ? &out_fd_ : &err_fd_);
            continue;
        }
        std::string& sink = is_out ? out_ : err_;
        // Unwanted output is still read and then dropped, as a full pipe would block the program.
        // The same goes for bytes beyond the capture limit.
        if (is_out && !keep_stdout_) {
            continue;
        }
        // The inner min keeps the unsigned subtraction from wrapping: finish may have added its
        // timeout note to an err_ that was already full.
        const std::size_t room = kMaxCaptureBytes - std::min(kMaxCaptureBytes, sink.size());
        sink.append(buffer, std::min(room, static_cast<std::size_t>(got)));
    }
}

// Done when the child is reaped and both pipes have ended, in either order, since output can still
// lie in a pipe after the exit. deadline_ms is a time on NowMs's clock; a negative one sets no
// limit.
int GenExec::finish(long long deadline_ms) {
    int status = 0;
    bool reaped = false;
    bool killed = false;
    for (;;) {
        if (!reaped) {
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_ || (done < 0 && errno == ECHILD)) {
                reaped = true;
            }
        }
        if (reaped && out_fd_ < 0 && err_fd_ < 0) {
            break;
        }
        int wait_ms = 50;
        if (deadline_ms >= 0 && !killed) {
            const long long left = deadline_ms - NowMs();
            if (left <= 0) {
                // The whole group, so that a helper it started cannot hold
                // our pipes open either.
                ::kill(-pid_, SIGKILL);
                // Once reaped, the number may already belong to another process, so the single
                // kill is left out.
                if (!reaped) {
                    ::kill(pid_, SIGKILL);
                }
                killed = true;
                err_ += "\nkilled after its timeout";
                continue;
            }
            wait_ms = static_cast<int>(std::min<long long>(left, 50));
        }
        if (reaped && killed) {
            // Whatever still holds the pipes was killed with the group.
            closeAll();
            break;
        }
        readAvailable(wait_ms);
    }
    if (!reaped) {
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    closeAll();
    running_ = false;
    return status;
}

int GenExec::execWithError(const ExecutionArgs& args, int, int timeout_ms) {
    if (start(args, false, false) != 0) {
        // Shaped like a wait status, so callers see exit code 127 just as after a failed exec.
        return 127 << 8;
    }
    // A timeout of 0 or less means no limit. Time spent in start is not counted.
    return finish(timeout_ms > 0 ? NowMs() + timeout_ms : -1);
}

int GenExec::execWithOutputError(const ExecutionArgs& args, int, int timeout_ms) {
    if (start(args, false, true) != 0) {
        return 127 << 8;
    }
    return finish(timeout_ms > 0 ? NowMs() + timeout_ms : -1);
}

std::string GenExec::getOutput(int which) const {
    return which == kStdout ? out_ : which == kStderr ? err_ : std::string();
}

int GenExec::exec(int mode, const ExecutionArgs& args, const char* const*) {
    return start(args, mode == 1, true);
}

// Takes in the program's output while feeding it. Without that, a program stuck on a full output
// pipe would stop reading and both sides would wait for good. It has no timeout, and -1 may come
// after part of the data was taken.
int GenExec::puts(const char* data, std::size_t length) {
    if (!running_ || in_fd_ < 0) {
        return -1;
    }
    while (length > 0) {
        pollfd fds[3];
        nfds_t count = 0;
        fds[count++] = {in_fd_, POLLOUT, 0};
        if (out_fd_ >= 0) {
            fds[count++] = {out_fd_, POLLIN, 0};
        }
        if (err_fd_ >= 0) {
            fds[count++] = {err_fd_, POLLIN, 0};
        }
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        for (nfds_t i = 1; i < count; ++i) {
            if (fds[i].revents != 0) {
                readAvailable(0);
                break;
            }
        }
        if (fds[0].revents & (POLLERR | POLLHUP)) {
            return -1;  // the program closed its input
        }
        if (fds[0].revents & POLLOUT) {
            // A pipe takes at least PIPE_BUF bytes without blocking once it
            // polls writable; larger writes may block, so keep them small.
            const std::size_t chunk = std::min<std::size_t>(length, PIPE_BUF);
            const ssize_t put = WriteWithoutSigpipe(in_fd_, data, chunk);
            if (put < 0) {
                if (errno == EINTR || errno == EAGAIN) {
                    continue;
                }
                return -1;
            }
            // A short write only moves the position; the rest goes out in later rounds.
            data += put;
            length -= static_cast<std::size_t>(put);
        }
    }
    return 0;
}

// Closing the input gives the program its end of file, while the output pipes stay open for wait
// to drain.
int GenExec::closefd(int which) {
    if (which == 1) {
        CloseFd(&in_fd_);
    }
    return 0;
}

int GenExec::wait() {
    if (!running_) {
        return 127 << 8;
    }
    // Closed first, because a program that reads to the end of its input would otherwise not exit,
    // and finish has no deadline here.
    CloseFd(&in_fd_);
    return finish(-1);
}

int QXLProcessMAgent::execute(const QXLProcessExecData& data, QXLProcessExecResult* result) {
    HWExec runner;
    ExecutionArgs args;
    for (const std::string& arg : data.args) {
        args.push_back(arg);
    }
    const int status = runner.execWithOutputError(args, 0, data.timeout_ms);
    QXLProcessExecResult out;
    out.status = status;
    out.exit_code = (status & 0xff00) >> 8;
    out.output = runner.getOutput(GenExec::kStdout);
    out.error = runner.getOutput(GenExec::kStderr);
    if (result != nullptr) {
        *result = out;
    }
    // The whole status is tested, not exit_code: a program ended by SIGKILL has status 9 and
    // exit_code 0. The result has already been filled in by then, so the caller gets the output of
    // a failed run too.
    if (status != 0) {
        const std::string program = data.args.empty() ? std::string("(nothing)") : data.args[0];
        setErrorMessage("%s failed (%d): %s", program.c_str(), out.exit_code, out.error.c_str());
        return -1;
    }
    return 0;
}

}  // namespace QXL
