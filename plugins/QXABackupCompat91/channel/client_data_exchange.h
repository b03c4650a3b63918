// The container node's end of the node file channel.
//
// The engine on the container node keeps its archive in the backup node's
// storage but never touches those files itself: each file or directory
// operation becomes one request over the request's channel, and the backup
// node answers each with exactly one reply (docs/node-file-channel.md). One
// client stands for one remote file and keeps the handle the backup node
// gave it; a client without a handle (-1) sends directory commands. Many
// clients share one channel, one command at a time: the next message that
// arrives is taken as the reply to the request just sent.
//
// The outcome of every operation is the last engine error (lastError()),
// read right after the call together with the values returned. A reply comes
// from another machine, so every value in it is checked before use: a reply
// that breaks the protocol (more bytes than asked, a negative size or
// position, a "write" reply without a count, an error that reads back as
// success, a full name without its zero byte) sets 0x4000D and none of its
// values are used. A lost channel sets 0x40015.
#pragma once

#include <memory>
#include <string>

#include "common/error.h"
#include "file/file_types.h"
#include "platform/agent/channel_end.h"
#include "platform/agent/message.h"

namespace QXA::Jqr91 {

class QXAClientDataExchange {
  public:
    explicit QXAClientDataExchange(QXL::QXLChannelEndSP channel);
    QXAClientDataExchange(const QXAClientDataExchange&) = delete;
    QXAClientDataExchange& operator=(const QXAClientDataExchange&) = delete;
    // Sends nothing: the owner sends "close" first.
    ~QXAClientDataExchange();

    // A new request of that command with this client's handle; the iterator
    // is the caller's, the message the client's.
    QXL::QXLMessageIterator* beginCommand(const std::string& command);
    // Sends the request and waits for its reply; an iterator on the reply
    // (the caller's; the reply stays the client's until the next command), or
    // null when the channel failed.
    QXL::QXLMessageIterator* endCommand();

    // 0 when a file was opened (the client then holds its handle), else -1.
    int open(const std::string& name, bool flag);
    // 0 when a file was created, else -1. A refused "create" is asked once
    // more as "open" with the create marker.
    int create(const std::string& name);
    // Always -1; the handle is kept.
    int close();

    // Reads up to size bytes, at most kMaxTransfer per request, until size,
    // the end of the file or a failure. Never copies more than asked.
    void Read(void* buffer, unsigned size, unsigned& done);
    // One "read" of up to size bytes (at most kMaxTransfer): done is what the
    // backup node gave, 0 at the end of the file or on a failure.
    void ReadSome(void* buffer, unsigned size, unsigned& done);
    // Writes the block, in requests of at most kMaxTransfer bytes; done is 0
    // first and counts what the backup node wrote.
    void Write(const void* data, unsigned size, unsigned& done);
    void Flush();
    void Rewind();
    void Truncate(file_off_t length);
    // 0 without a valid reply.
    file_off_t Size();
    file_off_t Seek(file_off_t position);
    file_off_t SeekRel(file_off_t offset);
    file_off_t SeekEnd(file_off_t offset);
    void Rename(const file_char_t* old_name, const file_char_t* new_name);
    // 0 without a reply or without a value.
    unsigned GetSectorSize();
    // 0 with the full name (its last byte the terminating zero), non-zero
    // when nothing matched, -1 without a valid reply; full_name is kept
    // unless 0 is returned.
    int findFullName(const std::string& prefix, std::string& full_name);
    void WritePaddingIOCTL(unsigned& value);
    void DismountFsIOCTL();
    void GetVolumeBoundsIOCTL(file_off_t& start, file_off_t& size);
    void PreloadRegionIOCTL(file_off_t& start, file_off_t& size);

    const Common::Error& lastError() const noexcept { return last_error_; }
    int handle() const noexcept { return handle_; }

  private:
    // A reply value that breaks the protocol: 0x4000D with the reason.
    void Malformed(const char* why);
    // Sends one command without values and reads an int64 answer under tag;
    // 0 unless it is there and not negative.
    file_off_t PositionCommand(const char* command, int tag, const file_off_t* argument);
    void RegionCommand(const char* command, file_off_t& start, file_off_t& size);
    // One "read" of at most kMaxTransfer bytes; the number copied, 0 at the
    // end or on failure (stop tells which).
    unsigned ReadOnce(char* buffer, unsigned ask, bool& stop);

    Common::Error last_error_;
    int handle_;
    QXL::QXLChannelEndSP channel_;
    std::unique_ptr<QXL::QXLMessage> message_;
};

}  // namespace QXA::Jqr91
