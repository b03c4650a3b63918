// The agent's plain-file transfer between the two nodes of a request: a
// routine names one file in a folder, the receiver writes what the peer sends
// into a new file there, the sender sends a file from there.
//
// Why so strict: the name comes from the other node. A routine takes a
// single path component only (no "/", no NUL, not "", "." or ".."); the
// folder is opened first and the file relative to it with O_NOFOLLOW, the
// receiver's with O_CREAT|O_EXCL too, so no link and no existing file is
// ever written through or over.
//
// On the channel a file travels as messages of at most kMaxFileChunk bytes
// under tag kFileChunkTag; a message with setting 0 = 1 ends the file. The
// transfer runs on a thread of its own from start* until waitFinish.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <thread>

#include "platform/agent/channel_end.h"
#include "platform/agent/operator_factory.h"
#include "platform/agent/records/value_records.h"

namespace QXL {

inline constexpr int kFileChunkTag = 1;
inline constexpr std::size_t kMaxFileChunk = 1u << 20;

struct QXLFileRoutine {
    std::string folder;
    std::string name;
};
using QXLFileRoutineSP = std::shared_ptr<QXLFileRoutine>;

class QXLFilerLocal {
  public:
    explicit QXLFilerLocal(QXLAccessProviderSP access = {}) : access_(std::move(access)) {}
    // The routine of the file name in folder; null when the name is not one
    // path component or the folder is not an absolute path.
    QXLFileRoutineSP createRoutine(const std::string& folder, const std::string& name) const;

  private:
    QXLAccessProviderSP access_;
};

// What both ends of a file transfer share: the channel, the open file and
// the thread that moves it. Its end closes the channel first, so that a
// transfer still running stops, then waits for the thread.
class QXLFileTransferEnd {
  public:
    QXLFileTransferEnd() = default;
    QXLFileTransferEnd(const QXLFileTransferEnd&) = delete;
    QXLFileTransferEnd& operator=(const QXLFileTransferEnd&) = delete;
    ~QXLFileTransferEnd();

    // Opens the routine's file with flags (beside O_NOFOLLOW); 0, or -1 with
    // the last-error text ("No channel or file to <verb>", "Can't <action>
    // <name>: why").
    int open(QXLChannelEndSP channel, QXLFileRoutineSP routine, int flags, const char* verb, const char* action);
    // Runs body on the transfer's thread; -1 when nothing is open or a
    // transfer runs already.
    int start(void (*body)(QXLFileTransferEnd& end));
    int waitFinish();
    // The body's end: the channel closes when asked to or when the transfer
    // failed.
    void finishChannel();

    QXLChannelEndSP channel;
    int fd = -1;
    bool close_on_finish = false;
    int result = -1;

  private:
    std::thread thread_;
};

class QXLFileReceiver {
  public:
    // Creates the file; 0, or -1 with the last-error text set.
    int init(QXLChannelEndSP channel, QXLFileRoutineSP routine, const QXLFilerOptions& options);
    void setCloseOnFinish(bool close) noexcept { end_.close_on_finish = close; }
    int startReceiveData();
    // Waits for the transfer; its result (0: the whole file arrived).
    int waitFinish() { return end_.waitFinish(); }

  private:
    static void run(QXLFileTransferEnd& end);

    QXLFileTransferEnd end_;
};

class QXLFileSender {
  public:
    // Opens the file for reading; 0, or -1 with the last-error text set.
    int init(QXLChannelEndSP channel, QXLFileRoutineSP routine);
    void setCloseOnFinish(bool close) noexcept { end_.close_on_finish = close; }
    int startSendData();
    int waitFinish() { return end_.waitFinish(); }

  private:
    static void run(QXLFileTransferEnd& end);

    QXLFileTransferEnd end_;
};

}  // namespace QXL
