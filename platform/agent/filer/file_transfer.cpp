/*
 * Moves one file over a channel, with a sender and a receiver built on the same transfer end. Init
 * opens the file and stores the channel, start runs the static loop on a thread, and waitFinish
 * joins it and returns the result. While the thread runs it uses the shared descriptor, channel
 * and result without a lock, so the result is to be read after the join.
 */
#include "platform/agent/filer/file_transfer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/agent/last_error.h"
#include "platform/agent/message.h"

namespace QXL {

namespace {

bool singleComponent(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// The routine's file opened relative to its folder, never through a link.
int openRoutine(const QXLFileRoutine& routine, int flags) {
    const int folder = ::open(routine.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return -1;
    // The mode 0600, less the umask, applies when the flags create the file.
    const int fd = ::openat(folder, routine.name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Closing the folder may change errno, and the caller builds its error text from it, so the
    // value from openat is kept and put back.
    const int error = errno;
    ::close(folder);
    errno = error;
    return fd;
}

}  // namespace

// Checks the form of the names without touching the disk; a missing folder shows up later, when
// the transfer end opens the file.
QXLFileRoutineSP QXLFilerLocal::createRoutine(const std::string& folder, const std::string& name) const {
    if (folder.empty() || folder[0] != '/' || folder.find('\0') != std::string::npos ||
        !singleComponent(name))
        return nullptr;
    return std::make_shared<QXLFileRoutine>(QXLFileRoutine{folder, name});
}

QXLFileTransferEnd::~QXLFileTransferEnd() {
    if (thread_.joinable()) {
        if (channel)
            channel->close();
        // The descriptor is closed after the join, as the running thread still reads or writes
        // through it.
        thread_.join();
    }
    if (fd >= 0)
        ::close(fd);
}

int QXLFileTransferEnd::open(QXLChannelEndSP to, QXLFileRoutineSP routine, int flags, const char* verb,
                             const char* action) {
    if (!to || !routine) {
        setErrorMessage("No channel or file to %s", verb);
        return -1;
    }
    // Opened before any member changes, so a failure leaves an earlier file and channel in place.
    const int opened = openRoutine(*routine, flags);
    if (opened < 0) {
        setErrorMessage("Can't %s %s: %s", action, routine->name.c_str(), std::strerror(errno));
        return -1;
    }
    if (fd >= 0)
        ::close(fd);
    fd = opened;
    channel = std::move(to);
    return 0;
}

int QXLFileTransferEnd::start(void (*body)(QXLFileTransferEnd& end)) {
    if (fd < 0 || thread_.joinable())
        return -1;
    thread_ = std::thread([this, body] { body(*this); });
    return 0;
}

// Without a started transfer this returns the initial -1. A second call skips the join and gives
// the same result.
int QXLFileTransferEnd::waitFinish() {
    if (thread_.joinable())
        thread_.join();
    return result;
}

// After a success with close_on_finish unset the channel stays open for further use by the caller.
void QXLFileTransferEnd::finishChannel() {
    if (close_on_finish || result != 0)
        channel->close();
}

int QXLFileReceiver::init(QXLChannelEndSP channel, QXLFileRoutineSP routine, const QXLFilerOptions&) {
    // O_EXCL makes init fail when the name exists already.
    return end_.open(std::move(channel), std::move(routine), O_WRONLY | O_CREAT | O_EXCL, "receive", "create");
}

int QXLFileReceiver::startReceiveData() {
    return end_.start(&QXLFileReceiver::run);
}

void QXLFileReceiver::run(QXLFileTransferEnd& end) {
    for (;;) {
        std::unique_ptr<QXLMessage> message;
        // The result is still -1 until the end message arrives, so a channel that ends early
        // counts as a failure even if every chunk so far was written.
        if (end.channel->receive(message) != 0 || !message) {
            end.result = -1;
            break;
        }
        QXLMessageIterator cursor(*message);
        const std::string* chunk = cursor.peekValueBase64(kFileChunkTag);
        if (chunk != nullptr) {
            if (chunk->size() > kMaxFileChunk) {
                end.result = -1;
                break;
            }
            // write may take fewer bytes than asked, so the loop goes on from done; an interrupted
            // call is repeated.
            std::size_t done = 0;
            while (done < chunk->size()) {
                const ssize_t put = ::write(end.fd, chunk->data() + done, chunk->size() - done);
                if (put < 0 && errno == EINTR)
                    continue;
                if (put <= 0)
                    break;
                done += static_cast<std::size_t>(put);
            }
            if (done != chunk->size()) {
                end.result = -1;
                break;
            }
        }
        // Tested after the chunk is written, so a message carrying both data and the end mark
        // loses nothing. Success also needs fsync to report the data flushed.
        if (message->setting(0) == 1) {
            end.result = ::fsync(end.fd) == 0 ? 0 : -1;
            break;
        }
    }
    end.finishChannel();
}

int QXLFileSender::init(QXLChannelEndSP channel, QXLFileRoutineSP routine) {
    return end_.open(std::move(channel), std::move(routine), O_RDONLY, "send", "open");
}

int QXLFileSender::startSendData() {
    return end_.start(&QXLFileSender::run);
}

void QXLFileSender::run(QXLFileTransferEnd& end) {
    end.result = 0;
    for (;;) {
        std::string chunk(kMaxFileChunk, '\0');
        const ssize_t got = ::read(end.fd, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            end.result = -1;
            break;
        }
        chunk.resize(static_cast<std::size_t>(got));
        auto message = std::make_unique<QXLMessage>();
        QXLMessageIterator cursor(*message);
        // A read of 0 bytes is the end of the file and sends the end mark without a chunk. A file
        // of 2.5 MiB read in full blocks gives chunks of 1, 1 and 0.5 MiB and then the end
        // message; an empty file gives the end message alone.
        const bool last = got == 0;
        if (!last)
            cursor.putValueBase64(std::move(chunk), kFileChunkTag);
        else
            message->setSetting(0, 1);
        if (end.channel->send(std::move(message)) != 0) {
            end.result = -1;
            break;
        }
        if (last)
            break;
    }
    end.finishChannel();
}

}  // namespace QXL
