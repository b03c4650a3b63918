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
    const int fd = ::openat(folder, routine.name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
    const int error = errno;
    ::close(folder);
    errno = error;
    return fd;
}

}  // namespace

QXLFileRoutineSP QXLFilerLocal::createRoutine(const std::string& folder, const std::string& name) const {
    if (folder.empty() || folder[0] != '/' || folder.find('\0') != std::string::npos ||
        !singleComponent(name))
        return nullptr;
    return std::make_shared<QXLFileRoutine>(QXLFileRoutine{folder, name});
}

QXLFileReceiver::~QXLFileReceiver() {
    if (thread_.joinable()) {
        if (channel_)
            channel_->close();
        thread_.join();
    }
    if (fd_ >= 0)
        ::close(fd_);
}

int QXLFileReceiver::init(QXLChannelEndSP channel, QXLFileRoutineSP routine, const QXLFilerOptions&) {
    if (!channel || !routine) {
        setErrorMessage("No channel or file to receive");
        return -1;
    }
    const int fd = openRoutine(*routine, O_WRONLY | O_CREAT | O_EXCL);
    if (fd < 0) {
        setErrorMessage("Can't create %s: %s", routine->name.c_str(), std::strerror(errno));
        return -1;
    }
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
    channel_ = std::move(channel);
    return 0;
}

int QXLFileReceiver::startReceiveData() {
    if (fd_ < 0 || thread_.joinable())
        return -1;
    thread_ = std::thread([this] { run(); });
    return 0;
}

void QXLFileReceiver::run() {
    for (;;) {
        std::unique_ptr<QXLMessage> message;
        if (channel_->receive(message) != 0 || !message) {
            result_ = -1;
            break;
        }
        QXLMessageIterator cursor(*message);
        const std::string* chunk = cursor.peekValueBase64(kFileChunkTag);
        if (chunk != nullptr) {
            if (chunk->size() > kMaxFileChunk) {
                result_ = -1;
                break;
            }
            std::size_t done = 0;
            while (done < chunk->size()) {
                const ssize_t put = ::write(fd_, chunk->data() + done, chunk->size() - done);
                if (put < 0 && errno == EINTR)
                    continue;
                if (put <= 0)
                    break;
                done += static_cast<std::size_t>(put);
            }
            if (done != chunk->size()) {
                result_ = -1;
                break;
            }
        }
        if (message->setting(0) == 1) {
            result_ = ::fsync(fd_) == 0 ? 0 : -1;
            break;
        }
    }
    if (close_on_finish_ || result_ != 0)
        channel_->close();
}

int QXLFileReceiver::waitFinish() {
    if (!thread_.joinable())
        return result_;
    thread_.join();
    return result_;
}

QXLFileSender::~QXLFileSender() {
    if (thread_.joinable()) {
        if (channel_)
            channel_->close();
        thread_.join();
    }
    if (fd_ >= 0)
        ::close(fd_);
}

int QXLFileSender::init(QXLChannelEndSP channel, QXLFileRoutineSP routine) {
    if (!channel || !routine) {
        setErrorMessage("No channel or file to send");
        return -1;
    }
    const int fd = openRoutine(*routine, O_RDONLY);
    if (fd < 0) {
        setErrorMessage("Can't open %s: %s", routine->name.c_str(), std::strerror(errno));
        return -1;
    }
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
    channel_ = std::move(channel);
    return 0;
}

int QXLFileSender::startSendData() {
    if (fd_ < 0 || thread_.joinable())
        return -1;
    thread_ = std::thread([this] { run(); });
    return 0;
}

void QXLFileSender::run() {
    result_ = 0;
    for (;;) {
        std::string chunk(kMaxFileChunk, '\0');
        const ssize_t got = ::read(fd_, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            result_ = -1;
            break;
        }
        chunk.resize(static_cast<std::size_t>(got));
        auto message = std::make_unique<QXLMessage>();
        QXLMessageIterator cursor(*message);
        const bool last = got == 0;
        if (!last)
            cursor.putValueBase64(std::move(chunk), kFileChunkTag);
        else
            message->setSetting(0, 1);
        if (channel_->send(std::move(message)) != 0) {
            result_ = -1;
            break;
        }
        if (last)
            break;
    }
    if (close_on_finish_ || result_ != 0)
        channel_->close();
}

int QXLFileSender::waitFinish() {
    if (!thread_.joinable())
        return result_;
    thread_.join();
    return result_;
}

}  // namespace QXL
