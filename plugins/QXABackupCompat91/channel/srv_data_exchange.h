// The backup node's end of the node file channel: the server of one transfer.
//
// For one backup or restore the backup-node operator hands the server the
// storage folders of the backups involved (the last one is the transfer's
// own: the backup being written or restored) and the request's channel and
// context; its receive loop then executes each request on those folders and
// answers it with exactly one reply (docs/node-file-channel.md), until the
// container node ends the channel or the request is cancelled.
//
// Everything the peer sends is checked before it is used. Names must each be
// one plain entry of a folder (channel/channel_names.h), and files open only
// as regular files, never through a symbolic link (channel/channel_folder.h).
// A restore transfer is read-only: nothing in its folders is created,
// written, truncated or renamed. A "read" asks for at most kMaxTransfer bytes;
// at most kMaxOpenFiles files are open at once. Every refusal is an engine
// error in the reply; codes are listed in the reference.
//
// The server is counted (QXL::QXLRefCounter): the receiver and the transfer
// thread each hold a reference, and whichever lets go last destroys it. One
// thread at a time runs the loop and the handlers; the folders and the open
// files are that thread's alone.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "file/dir.h"
#include "platform/agent/agent_types.h"
#include "platform/agent/channel_end.h"
#include "platform/agent/ref_counter.h"
#include "platform/agent/request_context.h"
#include "plugins/QXABackupCompat91/channel/srv_open_files.h"

namespace QXA::Jqr91 {

// What a transfer may do to its folders.
enum class TransferMode {
    Backup,   // files may be created, written and renamed in the last folder
    Restore,  // read-only
};

class QXASrvDataExchangePrototype : public virtual QXL::QXLRefCounter {
  public:
    using Handler = void (QXASrvDataExchangePrototype::*)(QXL::QXLMessageIterator* request,
                                                           QXL::QXLMessageIterator* reply);

    QXASrvDataExchangePrototype(QXL::QXLChannelEndSP channel, QXL::QXLRequestContextSP context,
                                TransferMode mode = TransferMode::Backup);

    // Opens each path (an absolute path of the operator's own storage) as a
    // folder, in order. 0, or -1 at the first that cannot be opened.
    int openDirs(const QXL::QXLBackupFileList& paths);
    // Takes folders the operator has opened itself, in order.
    void adoptDirs(std::vector<std::unique_ptr<rio_dir>> folders);

    // Serves requests until the channel ends (0) or the request is cancelled
    // (311; the channel is then closed). A cancel closes the channel at once,
    // so a loop that waits for the next request stops too.
    int receive();

    // Executes one request and makes its reply (the receive loop's step).
    std::unique_ptr<QXL::QXLMessage> handle(QXL::QXLMessage& request);

    // The handlers, one per command.
    void open(QXL::QXLMessageIterator* request, QXL::QXLMessageIterator* reply);
    void create(QXL::QXLMessageIterator* request, QXL::QXLMessageIterator* reply);
    void close(QXL::QXLMessageIterator* request, QXL::QXLMessageIterator* reply);
    void Read(QXL::QXLMessageIterator* request, QXL::QXLMessageIterator* reply);
    void Write(QXL::QXLMessageIterator* request, QXL::QXLMessageIterator* reply);
    void Flush(QXL::QXLMessageIterator* request, QXL::QXLMessageIterator* reply);
    void Rewind(QXL::QXLMessageIterator* request, QXL::QXLMessageIterator* reply);
    void Truncate(QXL::QXLMessageIterator* request, QXL::QXLMessageIterator* reply);
    void Size(QXL::QXLMessageIterator* request, QXL::QXLMessageIterator* reply);
    void Seek(QXL::QXLMessageIterator* request, QXL::QXLMessageIterator* reply);
    void SeekRel(QXL::QXLMessageIterator* request, QXL::QXLMessageIterator* reply);
    void SeekEnd(QXL::QXLMessageIterator* request, QXL::QXLMessageIterator* reply);
    void WritePaddingIOCTL(QXL::QXLMessageIterator* request, QXL::QXLMessageIterator* reply);
    void DismountFsIOCTL(QXL::QXLMessageIterator* request, QXL::QXLMessageIterator* reply);
    void GetVolumeBoundsIOCTL(QXL::QXLMessageIterator* request, QXL::QXLMessageIterator* reply);
    void PreloadRegionIOCTL(QXL::QXLMessageIterator* request, QXL::QXLMessageIterator* reply);
    void Rename(QXL::QXLMessageIterator* request, QXL::QXLMessageIterator* reply);
    void GetSectorSize(QXL::QXLMessageIterator* request, QXL::QXLMessageIterator* reply);
    void findFullName(QXL::QXLMessageIterator* request, QXL::QXLMessageIterator* reply);

    const QXL::QXLChannelEndSP& channel() const noexcept { return channel_; }

  protected:
    // Closes every file, deletes the folders, closes the channel.
    ~QXASrvDataExchangePrototype() override;

  private:
    // The entry the request's handle names, or null with the refusal in
    // refusal (0x4000D without a handle, 0x40007 for no open file).
    const SrvOpenFiles::File* Entry(QXL::QXLMessageIterator* request, Common::Error& refusal) const;
    // The entry's write view, or null with the refusal (0x4000C for a file
    // made by "open").
    rio_file* WriteView(QXL::QXLMessageIterator* request, Common::Error& refusal) const;
    // The transfer's own folder, or null with 0x4000B when there is none.
    rio_dir* LastDir(Common::Error& refusal) const;
    // Null, or 0x4000C in a read-only transfer.
    Common::Error RefuseChange() const;
    // The region requests GVBN and PRLD.
    void Region(QXL::QXLMessageIterator* request, QXL::QXLMessageIterator* reply, bool preload);
    void SeekWith(QXL::QXLMessageIterator* request, QXL::QXLMessageIterator* reply, int whence);
    // Adds a just-opened file, answers its handle and the folder's result.
    void AddFile(ri_file* file, rio_file* write, file_object& from, QXL::QXLMessageIterator* reply);

    QXL::QXLChannelEndSP channel_;
    SrvOpenFiles files_;
    std::vector<std::unique_ptr<rio_dir>> dirs_;
    QXL::QXLRequestContextSP context_;
    TransferMode mode_;
};

// Writes the result of a reply: the empty 1008, then the serialised error
// under 1396 when its code is not 0.
void putDravlinError(const Common::Error& error, QXL::QXLMessageIterator* reply);

}  // namespace QXA::Jqr91
