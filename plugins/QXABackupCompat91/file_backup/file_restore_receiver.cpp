#include "plugins/QXABackupCompat91/file_backup/file_restore_receiver.h"

#include <list>
#include <memory>

#include "platform/agent/last_error.h"
#include "plugins/QXABackupCompat91/errors/bridge_log.h"
#include "plugins/QXABackupCompat91/errors/call_trace.h"
#include "plugins/QXABackupCompat91/errors/dravlin_error_message.h"
#include "plugins/QXABackupCompat91/errors/utf8_text.h"
#include "plugins/QXABackupCompat91/progress/file_progress.h"
#include "plugins/QXABackupCompat91/proxy/proxy_dir.h"
#include "processor/backup/restore.h"

namespace QXA::Jqr91 {

namespace {

constexpr char kRestoreSignature[] =
    "int QXA::Jqr91::QXAFileRestoreReceiver::restore(QXL::QXLRequestContextSP, const char*)";

// Opens the selected archive for reading unless it is open already.
bool OpenForReading(DaProcessor::Restore& operation) {
    std::int32_t state = operation.GetOpenState();
    if (state == DaProcessor::ImageArchive::OPEN_NOT_OPEN)
        state = operation.Open();
    return state == DaProcessor::ImageArchive::OPEN_OK;
}

}  // namespace

int QXAFileRestoreReceiver::init() {
    QXA_TRACE_CALL("int QXA::Jqr91::QXAFileRestoreReceiver::init()");
    return 0;
}

int QXAFileRestoreReceiver::setSource(const std::string& name, QXL::QXLChannelEndSP channel) {
    QXA_TRACE_CALL(
        "int QXA::Jqr91::QXAFileRestoreReceiver::setSource(const std::string&, "
        "QXL::QXLChannelEndSP)");
    name_ = name;
    channel_ = std::move(channel);
    return 0;
}

void QXAFileRestoreReceiver::setDestination(const std::string& destination) {
    QXA_TRACE_CALL(
        "void QXA::Jqr91::QXAFileRestoreReceiver::setDestination(const std::string&)");
    destination_ = destination;
}

int QXAFileRestoreReceiver::setRestoreFiles(const QXL::QXLBackupFileList& files) {
    QXA_TRACE_CALL(
        "int QXA::Jqr91::QXAFileRestoreReceiver::setRestoreFiles(const QXL::QXLBackupFileList&)");
    files_ = files;
    return 0;
}

int QXAFileRestoreReceiver::restore(QXL::QXLRequestContextSP context, const char* message) {
    QXA_LOGGER(kRestoreSignature).put(4, "Calling [%s]", kRestoreSignature);
    std::string why;
    const int result = run(context, message, why);
    // Releasing the operation closes what it still holds of the archive over
    // the ended channel, and those failures set the thread's text: the
    // caller reads the run's own reason.
    if (result != 0)
        QXL::setErrorMessage("%s", why.c_str());
    return result;
}

int QXAFileRestoreReceiver::run(QXL::QXLRequestContextSP context, const char* message,
                                std::string& why) {
    const auto log = QXA_LOGGER(kRestoreSignature);
    const Processor::AutoRef<DaProcessor::Restore> operation(new DaProcessor::Restore(nullptr));
    Processor::AutoRelease<Processor::Progress> progress(
        createDravlinProgres(context, message, operation));
    int result = -1;
    if (channel_ == nullptr) {
        // A second run without a new source: there is no channel to the archive.
        QXL::setErrorMessage("Failed to find archive");
        log.put(2, "%s", QXL::getErrorMessage());
        why = QXL::getErrorMessage();
        return result;
    }
    {
        const auto proxy = std::make_unique<QXAProxyDir>(channel_);
        const Processor::String name(std::u16string_view(fromUTF8(name_)));
        if (!operation->SelectArchive(name, proxy.get())) {
            QXL::setErrorMessage("Failed to find archive");
            log.put(2, "%s", QXL::getErrorMessage());
        } else if (!OpenForReading(*operation)) {
            QXL::setErrorMessage("Can't open archive");
            log.put(2, "%s", QXL::getErrorMessage());
        } else {
            if (!files_.empty()) {
                DaProcessor::Paths paths;
                for (const std::string& file : files_)
                    paths.emplace_back(std::u16string_view(fromUTF8(file)));
                operation->SelectArchiveFiles(paths, DaProcessor::Paths());
            }
            // Local paths are UTF-8 like every other path of the bridge; a
            // byte-per-unit conversion would send a non-ASCII destination
            // (or archive path) somewhere else.
            if (!destination_.empty())
                operation->SelectDestination(
                    Processor::String(std::u16string_view(fromUTF8(destination_))));
            if (operation->Prepare(nullptr)) {
                if (operation->Execute(progress) != 0) {
                    setDravlinErrorMessage("Failed to perform the file restore",
                                           operation->GetLastFileError());
                    log.put(2, "%s", QXL::getErrorMessage());
                    // Done closes what the run still holds of the archive
                    // over the ended channel, which sets the thread's text
                    // again: the run's own reason is taken first.
                    why = QXL::getErrorMessage();
                } else {
                    result = 0;
                }
                operation->Done();
            } else {
                setDravlinErrorMessage("Failed to start the file restore",
                                       operation->GetLastFileError());
                log.put(2, "%s", QXL::getErrorMessage());
            }
        }
    }
    if (why.empty())
        why = QXL::getErrorMessage();
    // The backup node's transfer ends when this end closes.
    channel_->close();
    channel_.reset();
    return result;
}

}  // namespace QXA::Jqr91
