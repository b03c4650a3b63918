/*
 * Configures one engine backup operation, prepares it, runs it and turns the outcome into agent
 * codes and last-error text. The setters work on the operation that init makes; before init the
 * void ones pass nothing to the engine, while setSource and prepare fail with a text. A successful
 * prepare marks the operation as ready, and backup runs it, finishes it, removes the mark and
 * closes the channel. The channel must stay open until the operation is done, because the
 * archive's files are reached through it.
 */
#include "plugins/QXABackupCompat91/file_backup/file_backup_sender.h"

#include <list>
#include <utility>
#include <vector>

#include "file/unix/os_files.h"
#include "platform/agent/error_tables.h"
#include "platform/agent/last_error.h"
#include "plugins/QXABackupCompat91/errors/bridge_log.h"
#include "plugins/QXABackupCompat91/errors/call_trace.h"
#include "plugins/QXABackupCompat91/errors/dravlin_error_message.h"
#include "plugins/QXABackupCompat91/errors/utf8_text.h"
#include "plugins/QXABackupCompat91/progress/file_progress.h"
#include "plugins/QXABackupCompat91/progress/snapshot_progress.h"
#include "plugins/QXABackupCompat91/proxy/proxy_dir.h"
#include "processor/file/file_selection.h"

namespace QXA::Jqr91 {

namespace {

// Items found for a selection: each directory and identifier is owned here
// until the list goes; the selection copies what it keeps.
class OwnedItems {
  public:
    void add(std::unique_ptr<i_dir> dir, std::unique_ptr<file_identifier> ident) {
        items_.emplace_back(std::move(dir), std::move(ident));
    }
    // The pointers are lent, so the list is usable only while this object lives. Later calls to
    // add don't disturb them: growing the vector moves the owners, not the objects they own.
    std::list<i_dir::dir_and_ident> borrowed() const {
        std::list<i_dir::dir_and_ident> out;
        for (const auto& [dir, ident] : items_)
            out.emplace_back(dir.get(), ident.get());
        return out;
    }

  private:
    std::vector<std::pair<std::unique_ptr<i_dir>, std::unique_ptr<file_identifier>>> items_;
};

// The folder that holds a local path and the path's entry in it; false when
// either is missing.
bool FindLocal(const std::string& path, OwnedItems& into) {
    // Text that can't be converted comes back empty and so counts as a path that is missing.
    const std::u16string wide = fromUTF8(path);
    if (wide.empty())
        return false;
    const file_char_t* last = wide.c_str();
    std::unique_ptr<i_dir> dir(OSFiles()->OpenDirOfFile(last));
    // The null check below carries the result, so the error state is dropped whether or not the
    // folder opened.
    OSFiles()->DiscardError();
    if (dir == nullptr)
        return false;
    std::unique_ptr<i_dir::iterator> entry(dir->GetIterator(last));
    dir->DiscardError();
    if (entry == nullptr)
        return false;
    std::unique_ptr<file_identifier> ident(entry->GetIdentifier());
    if (ident == nullptr)
        return false;
    // The iterator goes when this function returns; the directory it came from lives on in the
    // collection, next to the identifier.
    into.add(std::move(dir), std::move(ident));
    return true;
}

std::list<Processor::String> Masks(const QXL::QXLBackupFileList& masks) {
    std::list<Processor::String> out;
    for (const std::string& mask : masks)
        out.emplace_back(mask.c_str());  // as invariant characters
    return out;
}

}  // namespace

// Both references point to the same engine object once prepare has run. The first keeps the
// settings for the sender's lifetime, the second says whether a run may start.
struct QXAFileBackupSender::Data {
    Processor::AutoRef<DaProcessor::Backup> backup;
    // Set by prepare, emptied by backup: the operation that backup runs.
    Processor::AutoRef<DaProcessor::Backup> operation;
};

const std::string QXAFileBackupSender::m_wildCardChars = "?*";

QXAFileBackupSender::QXAFileBackupSender() : data_(std::make_unique<Data>()) {
    QXA_TRACE_CALL("QXA::Jqr91::QXAFileBackupSender::QXAFileBackupSender()");
}

QXAFileBackupSender::~QXAFileBackupSender() {
    QXA_TRACE_CALL("QXA::Jqr91::QXAFileBackupSender::~QXAFileBackupSender()");
    // The operation is released before the channel, since it may still hold archive files that are
    // reached over that channel.
    data_.reset();
    channel_.reset();
}

int QXAFileBackupSender::init() {
    QXA_TRACE_CALL("int QXA::Jqr91::QXAFileBackupSender::init()");
    // A new operation has none of the settings made so far, so init has to come before the
    // setters.
    data_->backup = new DaProcessor::Backup(nullptr);
    return 0;
}

DaProcessor::Backup* QXAFileBackupSender::operation() const {
    // The pointer is borrowed: the sender keeps its reference, and the caller must not release it.
    return data_->backup;
}

bool QXAFileBackupSender::isPathExclusion(const std::string& exclusion) {
    return exclusion.find_first_of(m_wildCardChars) == std::string::npos &&
           exclusion.find('/') != std::string::npos;
}

void QXAFileBackupSender::setTarget(const std::string& name, QXL::QXLChannelEndSP channel) {
    QXA_TRACE_CALL(
        "void QXA::Jqr91::QXAFileBackupSender::setTarget(const std::string&, "
        "QXL::QXLChannelEndSP)");
    QXAProxyDir proxy(channel);
    // The engine opens a directory of its own from the proxy, which may go.
    if (data_->backup != nullptr)
        data_->backup->SelectTarget(Processor::String(std::u16string_view(fromUTF8(name))), &proxy);
    // Moved only after the proxy was built from it, as the move empties the parameter. It is kept
    // even when there is no operation, so that backup can still close it.
    channel_ = std::move(channel);
}

int QXAFileBackupSender::setSource(const QXL::QXLBackupFileList& includes,
                                   const QXL::QXLBackupFileList& excludes) {
    static constexpr char kSignature[] =
        "int QXA::Jqr91::QXAFileBackupSender::setSource(const QXL::QXLBackupFileList&, "
        "const QXL::QXLBackupFileList&)";
    const auto log = QXA_LOGGER(kSignature);
    log.put(4, "Calling [%s]", kSignature);
    if (includes.empty()) {
        QXL::setErrorMessage("Nothing to backup");
        return -1;
    }
    if (data_->backup == nullptr) {
        // init was not called: there is no operation to select for.
        QXL::setErrorMessage("Failed to start the file backup");
        return -1;
    }
    OwnedItems included;
    for (const std::string& path : includes) {
        log.put(4, "[%s] Process include file %s", "setSource", path.c_str());
        // The first missing include ends the call before anything reaches the operation. With
        // "/etc" and then a missing "/gone", the result is -1 with "'/gone' not found", and "/etc"
        // is not selected either.
        if (!FindLocal(path, included)) {
            QXL::setErrorMessage("'%s' not found", path.c_str());
            return -1;
        }
    }
    OwnedItems excluded;
    std::list<Processor::String> masks;
    for (const std::string& exclusion : excludes) {
        log.put(4, "[%s] Process exclude file %s", "setSource", exclusion.c_str());
        if (isPathExclusion(exclusion)) {
            // A path that is not there has nothing to leave out.
            (void)FindLocal(exclusion, excluded);
        } else {
            masks.emplace_back(exclusion.c_str());  // as invariant characters
        }
    }
    // The selection is built from lent pointers, so both collections must still be alive here;
    // they go when the function returns.
    data_->backup->SelectSource(
        Processor::CreateSelection(included.borrowed(), excluded.borrowed()));
    if (!masks.empty())
        data_->backup->SetFileMasks(masks);
    // Set on each successful call, so a list with only paths, or no exclusions at all, turns mask
    // exclusion off.
    data_->backup->ExcludeByMask(!masks.empty());
    return 0;
}

void QXAFileBackupSender::setCompression(int level) {
    QXA_TRACE_CALL("void QXA::Jqr91::QXAFileBackupSender::setCompression(int)");
    // The number becomes the engine's enum value unchanged, so the caller must pass one that the
    // enum defines. The same holds for the type in setIncremental.
    if (data_->backup != nullptr)
        data_->backup->SetCompression(static_cast<DaProcessor::Backup::Compression>(level));
}

void QXAFileBackupSender::setIncremental(int type) {
    QXA_TRACE_CALL("void QXA::Jqr91::QXAFileBackupSender::setIncremental(int)");
    if (data_->backup != nullptr)
        data_->backup->SetIncrementType(
            static_cast<DaProcessor::ImageArchive::IncrementType>(type));
}

void QXAFileBackupSender::excludeSystemFiles(bool system, bool hidden) {
    QXA_TRACE_CALL("void QXA::Jqr91::QXAFileBackupSender::excludeSystemFiles(bool, bool)");
    if (data_->backup == nullptr)
        return;
    data_->backup->ExcludeSystemFiles(system);
    data_->backup->ExcludeHiddenFiles(hidden);
}

void QXAFileBackupSender::setDescription(const std::string& text) {
    QXA_TRACE_CALL("void QXA::Jqr91::QXAFileBackupSender::setDescription(const std::string&)");
    // The view points into the temporary that fromUTF8 returns, which lasts until the end of this
    // statement; storing the view in a variable first would leave it dangling.
    if (data_->backup != nullptr)
        data_->backup->SetDescription(Processor::String(std::u16string_view(fromUTF8(text))));
}

void QXAFileBackupSender::setMasks(const QXL::QXLBackupFileList& masks) {
    QXA_TRACE_CALL(
        "void QXA::Jqr91::QXAFileBackupSender::setMasks(const QXL::QXLBackupFileList&)");
    if (data_->backup == nullptr)
        return;
    // An empty list is handed over too, and the next line then turns mask exclusion off.
    data_->backup->SetFileMasks(Masks(masks));
    data_->backup->ExcludeByMask(!masks.empty());
}

void QXAFileBackupSender::setSnapshotContainer(unsigned veid) {
    QXA_TRACE_CALL("void QXA::Jqr91::QXAFileBackupSender::setSnapshotContainer(unsigned int)");
    if (data_->backup != nullptr)
        data_->backup->SetSnapshotContainer(veid);
}

int QXAFileBackupSender::prepare(const QXL::QXLBackupFileList& snapshotPaths, bool allowSnapshot) {
    static constexpr char kSignature[] =
        "int QXA::Jqr91::QXAFileBackupSender::prepare(const QXL::QXLBackupFileList&, bool)";
    const auto log = QXA_LOGGER(kSignature);
    log.put(4, "Calling [%s]", kSignature);
    if (data_->backup == nullptr) {
        QXL::setErrorMessage("Failed to start the file backup");
        return 2502;
    }
    data_->backup->AllowCreateSnapshot(allowSnapshot);
    // This is a second reference to the same object, not a copy, so settings made up to now apply
    // to the run.
    data_->operation = data_->backup;
    Processor::AutoRelease<DravlinSnapshotProgress> snapshots(new DravlinSnapshotProgress);
    // The paths must be known before Prepare, because the snapshots are made during that call.
    snapshots->setSnapshotPaths(snapshotPaths);
    // Prepare reports success as true, whereas Execute in backup reports it as 0. With 2507 the
    // operation stays set, so backup can still run it.
    if (data_->operation->Prepare(snapshots))
        return snapshots->areSnapshotsFailed() ? 2507 : 0;
    setDravlinErrorMessage("Failed to start the file backup", data_->backup->GetLastFileError());
    log.put(2, "%s", QXL::getErrorMessage());
    // Clearing the reference makes a later backup report a failure instead of running an operation
    // that didn't prepare.
    data_->operation = nullptr;
    return 2502;
}

int QXAFileBackupSender::backup(QXL::QXLRequestContextSP context, const char* message) {
    static constexpr char kSignature[] =
        "int QXA::Jqr91::QXAFileBackupSender::backup(QXL::QXLRequestContextSP, const char*)";
    const auto log = QXA_LOGGER(kSignature);
    log.put(4, "Calling [%s]", kSignature);
    Processor::AutoRelease<Processor::Progress> progress(
        createDravlinProgres(context, message, data_->operation));
    // The result stays 2502 unless the run completes or its request was cancelled.
    int result = 2502;
    if (data_->operation == nullptr) {
        // Nothing was prepared: a run without a prepare has nothing to run.
        QXL::setErrorMessage("Failed to perform the file backup");
        log.put(2, "%s", QXL::getErrorMessage());
    } else {
        if (data_->operation->Execute(progress) != 0) {
            // Asked only after a failed run, so a cancel that arrives as the run completes still
            // gives 0. Without a context, a failure is reported as an engine error.
            if (context != nullptr && context->isCancelled()) {
                // The request's own cancel stopped the run (the engine saw
                // the flag, or the channel it closed): the agent is told of
                // the cancel, not of a failure it would retry or report.
                result = QXL::kErrorCancelled;
                // The text goes in as an argument, not as the format, so a percent sign in it is
                // not read as a conversion.
                QXL::setErrorMessage("%s", QXL::QXLLibErrors.at(QXL::kErrorCancelled));
                log.put(3, "[%s] %s", "backup", QXL::getErrorMessage());
            } else {
                setDravlinErrorMessage("Failed to perform the file backup",
                                       data_->operation->GetLastFileError());
                log.put(2, "%s", QXL::getErrorMessage());
            }
        } else {
            result = 0;
        }
        // Done closes the archive's files, over a channel that may be gone;
        // what those failures set must not replace the run's own reason.
        const std::string why = QXL::getErrorMessage();
        // Called after a failed run as well as a good one; it has no effect on the result already
        // chosen.
        data_->operation->Done();
        // The next backup needs a new prepare; without one it takes the branch above and returns
        // 2502.
        data_->operation = nullptr;
        if (result != 0)
            QXL::setErrorMessage("%s", why.c_str());
    }
    // Reached on each outcome, even when nothing was prepared, and only after Done, which still
    // needs the channel. The pointer itself is kept until the sender goes or setTarget replaces
    // it.
    if (channel_ != nullptr)
        channel_->close();
    return result;
}

}  // namespace QXA::Jqr91
