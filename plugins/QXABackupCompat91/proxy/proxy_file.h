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
#pragma once

#include <string>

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
    // its handle, else -1 with the reason in lastError().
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
    // The file's error becomes the outcome of the client's last request.
    void TakeOutcome() { SetError(client_.lastError()); }

    QXAProxyLinkSP link_;
    QXAClientDataExchange client_;
};

}  // namespace QXA::Jqr91
