// A file of the backup node as the engine on the container node sees it: a
// random-access file whose every operation is one or more requests of the
// node file channel on the file's remote handle (docs/node-file-channel.md).
//
// Only the proxy directory (proxy/proxy_dir.h) makes proxy files, and it
// hands one out only after its open or create on the backup node succeeded;
// the file then keeps that handle for life. The file keeps no position, size
// or data of its own: every question goes to the backup node, and after each
// operation the file's error is the outcome of its last request (a success
// clears an earlier failure). Destroying the file sends "close" exactly once,
// whatever its state.
//
// The backup node holds a file from OpenI for reading only and one from a
// create for reading and writing; the proxy does not check the mode itself.
// Control requests: PRLD, GVBN, WPAD and DMNT go to the backup node; any
// other tag is refused here (0x4000E, a level-2 line) and nothing is sent.
//
// Read-ahead. A file from OpenI is an archive volume that nobody writes
// while a transfer runs, and the engine reads it in small pieces, often the
// same bytes twice (a restore's walk after its stream read-ahead). A small
// read of such a file that no kept block holds asks the backup node for a
// block of kReadAheadBlock bytes from its position on, in one "read"; the
// file keeps the last kReadAheadBlocks blocks (within the link's budget,
// proxy/proxy_link.h), and a read inside a kept block sends nothing. Everything else stays as the
// protocol has it: every seek, Size and SeekEnd goes to the backup node,
// reads ask at most 0xF00000 bytes, a read as large as a block goes out as
// it is. The file keeps the position the engine sees and the backup node's
// own (they differ after a block read): a relative seek is sent corrected by
// the difference, and a read that misses the blocks first moves the backup
// node's position where it must be. A write, a truncation or a flush drops
// the blocks (the backup node refuses them on such a file anyway). A block
// that came back shorter than asked met the end of the file: a read that
// reaches its end stops there (the next one asks again).
#pragma once

#include <list>
#include <string>
#include <vector>

#include "file/file.h"
#include "plugins/QXABackupCompat91/channel/client_data_exchange.h"
#include "plugins/QXABackupCompat91/proxy/proxy_link.h"

namespace QXA::Jqr91 {

class QXAProxyRIOFile : public rio_file {
  public:
    // A file without a handle yet, on the link's channel; sends nothing.
    explicit QXAProxyRIOFile(QXAProxyLinkSP link);
    QXAProxyRIOFile(const QXAProxyRIOFile&) = delete;
    QXAProxyRIOFile& operator=(const QXAProxyRIOFile&) = delete;
    // Sends "close" for the handle the file holds (-1 when it never got one).
    ~QXAProxyRIOFile() override;

    // The remote open and create of the proxy directory: 0 when the file got
    // its handle, else -1 with the reason in lastError(). A file that open
    // gave reads ahead.
    int open(const std::string& name, bool flag);
    int create(const std::string& name);
    const Common::Error& lastError() const noexcept { return client_.lastError(); }

    using i_file::Read;
    using o_file::Write;
    void Read(void* buffer, unsigned size, unsigned& got) override;
    void Write(const void* data, unsigned size, unsigned& put) override;
    void Flush() override;
    void Truncate(file_off_t length) override;
    void Rewind() override;
    file_off_t Size() override;
    file_off_t Seek(file_off_t position) override;
    file_off_t SeekRel(file_off_t offset) override;
    file_off_t SeekEnd(file_off_t offset) override;
    void IOCTL(ioctl_argument& request) override;

  private:
    struct Block {
        file_off_t start = 0;
        std::vector<char> bytes;  // its size: the bytes the block holds
    };

    // The file's error becomes the outcome of the client's last request.
    void TakeOutcome() { SetError(client_.lastError()); }
    // A position the backup node answered: the engine's and the node's.
    file_off_t Positioned(file_off_t at);
    // Moves the backup node's position to at; false with the error set.
    bool RemoteTo(file_off_t at);
    // Reads straight from the backup node at the engine's position.
    void ReadThrough(char* buffer, unsigned size, unsigned& got);
    // The kept block that holds the engine's position, fetched when missing;
    // null at the end of the file, on a failure (error set) or when no block
    // can be kept (budget spent by other files).
    const Block* BlockAtPosition(bool& no_room);
    void DropBlocks();

    QXAProxyLinkSP link_;
    QXAClientDataExchange client_;
    bool read_ahead_ = false;
    file_off_t position_ = 0;         // where the engine is (read-ahead files)
    file_off_t remote_position_ = 0;  // where the backup node is; -1: not known
    std::list<Block> blocks_;         // most recently used first
};

// The read-ahead block and how many of them one file keeps.
inline constexpr unsigned kReadAheadBlock = 1u << 20;
inline constexpr std::size_t kReadAheadBlocks = 16;

}  // namespace QXA::Jqr91
