// The server's handlers of the commands that open, read, write and position
// files.
#include <cerrno>
#include <string>

#include "file/file_error.h"
#include "file/ioctl_requests.h"
#include "plugins/QXABackupCompat91/channel/channel_names.h"
#include "plugins/QXABackupCompat91/channel/node_channel_format.h"
#include "plugins/QXABackupCompat91/channel/srv_data_exchange.h"
#include "plugins/QXABackupCompat91/errors/bridge_log.h"

namespace QXA::Jqr91 {

using namespace channel;
using QXL::QXLMessageIterator;

namespace {

void TraceFileCommand() {
    QXA_LOGGER("QXA::Jqr91::QXASrvDataExchangePrototype handler").put(4, "Calling");
}

// Used wherever getValue fails for a value the command cannot do without. The tag goes into the
// text, for instance "request without value 1087" for a seek without its position.
Common::Error MissingValue(int tag) {
    const std::string text = "request without value " + std::to_string(tag);
    return Common::Error(LINE_TAG, FILE_CORRUPTED, text.c_str());
}

// EMFILE goes along with the engine code so that the peer can tell a full table from a file that
// could not be opened for another reason.
Common::Error TooManyFiles() {
    Common::Error error(LINE_TAG, FILE_OPEN_ERROR, "too many open files in this transfer");
    error.AddPosixError(EMFILE);
    return error;
}

// The name under 1156 as text, checked.
Common::Error NameOf(QXLMessageIterator* request, std::u16string& name) {
    std::string bytes;
    if (request->getValue(bytes, kTagName) != 0)
        return MissingValue(kTagName);
    return TakeChannelName(bytes, name);
}

}  // namespace

// The common end of open and create. The handle goes into the reply first, then the error state of
// the folder that opened the file; write is null for a file that may only be read.
void QXASrvDataExchangePrototype::AddFile(ri_file* file, rio_file* write, file_object& from,
                                          QXLMessageIterator* reply) {
    reply->putValue(files_.Add(file, write), kTagNewHandle);
    putDravlinError(from.GetError(), reply);
}

void QXASrvDataExchangePrototype::open(QXLMessageIterator* request, QXLMessageIterator* reply) {
    TraceFileCommand();
    // The create tag turns the request into a create before anything else is looked at, so the
    // read-only check and the choice of the last folder are made there and hold for both ways of
    // asking.
    if (request->findValue(kTagCreate) == 0) {
        create(request, reply);
        return;
    }
    Common::Error refusal;
    // The folder itself is not used here; the call makes sure that dirs_ is not empty, which the
    // dirs_.back() calls below depend on.
    if (LastDir(refusal) == nullptr) {
        putDravlinError(refusal, reply);
        return;
    }
    std::u16string name;
    if (Common::Error bad = NameOf(request, name); bad.Code() != 0) {
        putDravlinError(bad, reply);
        return;
    }
    // Asked before any folder is touched, so a refused request leaves no opened file behind that
    // has no handle to close it by.
    if (!files_.CanAdd()) {
        putDravlinError(TooManyFiles(), reply);
        return;
    }
    const bool flag = request->findValue(kTagOpenFlag) == 0;
    // Folders are searched in the order they were given and the first hit wins: with three folders
    // and the name in the second and third, the second's file is opened. If none has it, the last
    // folder's error is the one reported, which is why the loop does not discard that one.
    for (auto& dir : dirs_) {
        if (ri_file* file = dir->OpenI(name.c_str(), flag)) {
            AddFile(file, nullptr, *dir, reply);
            return;
        }
        if (&dir != &dirs_.back())
            dir->DiscardError();  // the next folder may hold it
    }
    putDravlinError(dirs_.back()->GetError(), reply);
}

void QXASrvDataExchangePrototype::create(QXLMessageIterator* request, QXLMessageIterator* reply) {
    TraceFileCommand();
    Common::Error refusal = RefuseChange();
    rio_dir* dir = refusal.Code() == 0 ? LastDir(refusal) : nullptr;
    if (dir == nullptr) {
        putDravlinError(refusal, reply);
        return;
    }
    std::u16string name;
    if (Common::Error bad = NameOf(request, name); bad.Code() != 0) {
        putDravlinError(bad, reply);
        return;
    }
    // Must come before Create, or a transfer at its limit would leave a new empty file in the
    // folder and still answer with a refusal.
    if (!files_.CanAdd()) {
        putDravlinError(TooManyFiles(), reply);
        return;
    }
    if (std::unique_ptr<rio_file> made(dir->Create(name.c_str(), false, nullptr)); made != nullptr) {
        made.reset();  // closes the new file, which opens again for reading and writing
        if (rio_file* file = dir->OpenIO(name.c_str(), false)) {
            // The same object is passed as read view and as write view, which is what later lets
            // WriteView accept this handle.
            AddFile(file, file, *dir, reply);
            return;
        }
    }
    // Reached when either Create or OpenIO failed; both leave their error on the folder.
    putDravlinError(dir->GetError(), reply);
}

// The marker is written before the handle is read, so the reply reports success even for a missing
// handle, and an error from closing is not passed on. A peer that needs to know its data was
// written has to send a flush first.
void QXASrvDataExchangePrototype::close(QXLMessageIterator* request, QXLMessageIterator* reply) {
    TraceFileCommand();
    reply->putEmptyValue(kTagResult);
    int handle = kNoHandle;
    if (request->getValue(handle, kTagHandle) == 0)
        files_.Close(handle);
}

void QXASrvDataExchangePrototype::Read(QXLMessageIterator* request, QXLMessageIterator* reply) {
    TraceFileCommand();
    Common::Error refusal;
    const SrvOpenFiles::File* entry = Entry(request, refusal);
    if (entry == nullptr) {
        putDravlinError(refusal, reply);
        return;
    }
    int asked = 0;
    if (request->getValue(asked, kTagCount) != 0) {
        putDravlinError(MissingValue(kTagCount), reply);
        return;
    }
    // The cast lets one comparison catch negative counts as well: -1 becomes 4294967295 and is
    // refused. 15728640 itself is still allowed, and 0 gives an empty data value.
    const unsigned count = static_cast<unsigned>(asked);
    if (count > kMaxTransfer) {
        putDravlinError(Common::Error(LINE_TAG, FILE_CORRUPTED, "read count above 15728640 bytes"),
                        reply);
        return;
    }
    std::string buffer(count, '\0');
    unsigned done = 0;
    entry->ri()->Read(buffer.data(), count, done);
    // Cuts the buffer to what was read: 4096 asked and 100 read sends 100 bytes. The clamp to
    // count keeps resize from growing the buffer if done were ever larger.
    buffer.resize(done <= count ? done : count);
    reply->putValueBase64(std::move(buffer), kTagData);  // no second copy of the data
    // Sent along with the data, so a read that failed part of the way delivers both the bytes it
    // got and the error.
    putDravlinError(entry->ri()->GetError(), reply);
    // Runs after the file's error has been put in the reply, so nothing it does to the file can
    // change the result of this read. It is given the same clamped byte count as the reply.
    if (entry->ahead != nullptr)
        entry->ahead->AfterRead(*entry->ri(), done <= count ? done : count);
}

void QXASrvDataExchangePrototype::Write(QXLMessageIterator* request, QXLMessageIterator* reply) {
    TraceFileCommand();
    // Written from where the request keeps them, without a copy.
    const std::string* data = request->peekValueBase64(kTagData);
    // The pointer leads into the request, which receive keeps until handle has returned, so it
    // holds for the whole of this handler but must not be stored.
    if (data == nullptr)
        return;  // nothing to write: the reply stays empty
    Common::Error refusal = RefuseChange();
    rio_file* file = refusal.Code() == 0 ? WriteView(request, refusal) : nullptr;
    if (file == nullptr) {
        putDravlinError(refusal, reply);
        return;
    }
    unsigned done = 0;
    file->Write(data->data(), static_cast<unsigned>(data->size()), done);
    // The count is sent even when the write failed, so the peer can see how much of its data was
    // taken before the error.
    reply->putValue(static_cast<int>(done), kTagCount);
    putDravlinError(file->GetError(), reply);
}

// Needs no RefuseChange: only create adds files with a write view, and a restore refuses create,
// so WriteView turns down every handle of a restore anyway.
void QXASrvDataExchangePrototype::Flush(QXLMessageIterator* request, QXLMessageIterator* reply) {
    TraceFileCommand();
    Common::Error refusal;
    rio_file* file = WriteView(request, refusal);
    if (file == nullptr) {
        putDravlinError(refusal, reply);
        return;
    }
    file->Flush();
    putDravlinError(file->GetError(), reply);
}

// Uses the entry's positioning view, which files from open and from create both have, so no write
// view is required.
void QXASrvDataExchangePrototype::Rewind(QXLMessageIterator* request, QXLMessageIterator* reply) {
    TraceFileCommand();
    Common::Error refusal;
    const SrvOpenFiles::File* entry = Entry(request, refusal);
    if (entry == nullptr) {
        putDravlinError(refusal, reply);
        return;
    }
    entry->raccess()->Rewind();
    putDravlinError(entry->raccess()->GetError(), reply);
}

void QXASrvDataExchangePrototype::Truncate(QXLMessageIterator* request, QXLMessageIterator* reply) {
    TraceFileCommand();
    Common::Error refusal = RefuseChange();
    rio_file* file = refusal.Code() == 0 ? WriteView(request, refusal) : nullptr;
    if (file == nullptr) {
        putDravlinError(refusal, reply);
        return;
    }
    // The length is read as 64 bits, unlike the 32-bit count that Read takes under the same tag,
    // so files can be cut at lengths beyond 2 GiB.
    long long length = 0;
    if (request->getValue(length, kTagCount) != 0) {
        putDravlinError(MissingValue(kTagCount), reply);
        return;
    }
    file->Truncate(length);
    putDravlinError(file->GetError(), reply);
}

void QXASrvDataExchangePrototype::Size(QXLMessageIterator* request, QXLMessageIterator* reply) {
    TraceFileCommand();
    Common::Error refusal;
    const SrvOpenFiles::File* entry = Entry(request, refusal);
    if (entry == nullptr) {
        putDravlinError(refusal, reply);
        return;
    }
    // Size comes first because it may itself set the file's error, which the next line reports.
    // The number is sent in either case, so the peer has to look at the result before using it.
    reply->putValue(static_cast<long long>(entry->raccess()->Size()), kTagCount);
    putDravlinError(entry->raccess()->GetError(), reply);
}

// One body for the three seek commands. whence 0 calls Seek, 1 calls SeekRel and anything else
// SeekEnd. For example, seek_rel with -40 calls SeekRel(-40), and the position it returns goes
// back under the same tag the offset came in.
void QXASrvDataExchangePrototype::SeekWith(QXLMessageIterator* request, QXLMessageIterator* reply,
                                           int whence) {
    TraceFileCommand();
    Common::Error refusal;
    const SrvOpenFiles::File* entry = Entry(request, refusal);
    if (entry == nullptr) {
        putDravlinError(refusal, reply);
        return;
    }
    long long position = 0;
    if (request->getValue(position, kTagPosition) != 0) {
        putDravlinError(MissingValue(kTagPosition), reply);
        return;
    }
    raccess_file* file = entry->raccess();
    const file_off_t now = whence == 0   ? file->Seek(position)
                           : whence == 1 ? file->SeekRel(position)
                                         : file->SeekEnd(position);
    reply->putValue(static_cast<long long>(now), kTagPosition);
    putDravlinError(file->GetError(), reply);
}

void QXASrvDataExchangePrototype::Seek(QXLMessageIterator* request, QXLMessageIterator* reply) {
    SeekWith(request, reply, 0);
}

void QXASrvDataExchangePrototype::SeekRel(QXLMessageIterator* request, QXLMessageIterator* reply) {
    SeekWith(request, reply, 1);
}

void QXASrvDataExchangePrototype::SeekEnd(QXLMessageIterator* request, QXLMessageIterator* reply) {
    SeekWith(request, reply, 2);
}

void QXASrvDataExchangePrototype::WritePaddingIOCTL(QXLMessageIterator* request,
                                                    QXLMessageIterator* reply) {
    TraceFileCommand();
    Common::Error refusal = RefuseChange();
    rio_file* file = refusal.Code() == 0 ? WriteView(request, refusal) : nullptr;
    if (file == nullptr) {
        putDravlinError(refusal, reply);
        return;
    }
    int value = 0;
    if (request->getValue(value, kTagCount) != 0) {
        putDravlinError(MissingValue(kTagCount), reply);
        return;
    }
    // The record works both ways: written holds the requested amount going in and is read again
    // afterwards for the reply. The channel has only a signed 32-bit value for it, so the bits are
    // carried over unchanged: 3000000000 travels as -1294967296 and is cast back here.
    write_padding_ioctl record;
    record.written = static_cast<std::uint32_t>(value);
    file->IOCTL(record);
    reply->putValue(static_cast<int>(record.written), kTagCount);
    putDravlinError(file->GetError(), reply);
}

// Both region commands pass a start and a size in and send back what the file left in the record;
// a file that does not change the record makes the reply repeat the request. The two branches
// differ only in the record type and in the name of its size field.
void QXASrvDataExchangePrototype::Region(QXLMessageIterator* request, QXLMessageIterator* reply,
                                         bool preload) {
    TraceFileCommand();
    Common::Error refusal;
    rio_file* file = WriteView(request, refusal);
    if (file == nullptr) {
        putDravlinError(refusal, reply);
        return;
    }
    long long start = 0, size = 0;
    if (request->getValue(start, kTagStart) != 0 || request->getValue(size, kTagCount) != 0) {
        // start is read a second time just to find out which value was missing. When both are, the
        // start is the one named.
        putDravlinError(MissingValue(request->getValue(start, kTagStart) != 0 ? kTagStart
                                                                               : kTagCount),
                        reply);
        return;
    }
    if (preload) {
        preload_region_ioctl record;
        record.start = start;
        record.length = size;
        file->IOCTL(record);
        start = record.start;
        size = record.length;
    } else {
        get_volume_bounds_ioctl record;
        record.start = start;
        record.size = size;
        file->IOCTL(record);
        start = record.start;
        size = record.size;
    }
    reply->putValue(start, kTagStart);
    reply->putValue(size, kTagCount);
    putDravlinError(file->GetError(), reply);
}

void QXASrvDataExchangePrototype::GetVolumeBoundsIOCTL(QXLMessageIterator* request,
                                                       QXLMessageIterator* reply) {
    Region(request, reply, false);
}

void QXASrvDataExchangePrototype::PreloadRegionIOCTL(QXLMessageIterator* request,
                                                     QXLMessageIterator* reply) {
    Region(request, reply, true);
}

}  // namespace QXA::Jqr91
