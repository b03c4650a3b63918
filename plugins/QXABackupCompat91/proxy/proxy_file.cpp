#include "plugins/QXABackupCompat91/proxy/proxy_file.h"

#include "file/file_error.h"
#include "file/ioctl_requests.h"
#include "plugins/QXABackupCompat91/errors/bridge_log.h"

namespace QXA::Jqr91 {

namespace {

using Hold = std::lock_guard<std::mutex>;

}  // namespace

QXAProxyRIOFile::QXAProxyRIOFile(QXAProxyLinkSP link)
    : link_(std::move(link)), client_(link_->channel) {}

QXAProxyRIOFile::~QXAProxyRIOFile() {
    Hold hold(link_->exchange);
    (void)client_.close();  // always -1: a close has no outcome to report
}

int QXAProxyRIOFile::open(const std::string& name, bool flag) {
    Hold hold(link_->exchange);
    return client_.open(name, flag);
}

int QXAProxyRIOFile::create(const std::string& name) {
    Hold hold(link_->exchange);
    return client_.create(name);
}

void QXAProxyRIOFile::Read(void* buffer, unsigned size, unsigned& got) {
    Hold hold(link_->exchange);
    client_.Read(buffer, size, got);
    TakeOutcome();
}

void QXAProxyRIOFile::Write(const void* data, unsigned size, unsigned& put) {
    Hold hold(link_->exchange);
    client_.Write(data, size, put);
    TakeOutcome();
}

void QXAProxyRIOFile::Flush() {
    Hold hold(link_->exchange);
    client_.Flush();
    TakeOutcome();
}

void QXAProxyRIOFile::Truncate(file_off_t length) {
    Hold hold(link_->exchange);
    client_.Truncate(length);
    TakeOutcome();
}

void QXAProxyRIOFile::Rewind() {
    Hold hold(link_->exchange);
    client_.Rewind();
    TakeOutcome();
}

file_off_t QXAProxyRIOFile::Size() {
    Hold hold(link_->exchange);
    const file_off_t size = client_.Size();
    TakeOutcome();
    return size;
}

file_off_t QXAProxyRIOFile::Seek(file_off_t position) {
    Hold hold(link_->exchange);
    const file_off_t at = client_.Seek(position);
    TakeOutcome();
    return at;
}

file_off_t QXAProxyRIOFile::SeekRel(file_off_t offset) {
    Hold hold(link_->exchange);
    const file_off_t at = client_.SeekRel(offset);
    TakeOutcome();
    return at;
}

file_off_t QXAProxyRIOFile::SeekEnd(file_off_t offset) {
    Hold hold(link_->exchange);
    const file_off_t at = client_.SeekEnd(offset);
    TakeOutcome();
    return at;
}

void QXAProxyRIOFile::IOCTL(ioctl_argument& request) {
    const auto log = QXA_LOGGER("virtual void QXA::Jqr91::QXAProxyRIOFile::IOCTL(ioctl_argument&)");
    log.put(4, "Calling [%s]", log.signature());
    Hold hold(link_->exchange);
    switch (request.tag) {
        case preload_region_ioctl::kTag: {
            auto& region = static_cast<preload_region_ioctl&>(request);
            client_.PreloadRegionIOCTL(region.start, region.length);
            break;
        }
        case get_volume_bounds_ioctl::kTag: {
            auto& bounds = static_cast<get_volume_bounds_ioctl&>(request);
            client_.GetVolumeBoundsIOCTL(bounds.start, bounds.size);
            break;
        }
        case write_padding_ioctl::kTag: {
            auto& padding = static_cast<write_padding_ioctl&>(request);
            unsigned value = padding.written;
            client_.WritePaddingIOCTL(value);
            padding.written = value;
            break;
        }
        case dismount_fs_ioctl::kTag:
            client_.DismountFsIOCTL();
            break;
        default:
            log.put(2, "Unknown IOCTL requested: %lu", static_cast<unsigned long>(request.tag));
            SetError(LINE_TAG, FILE_UNSUPPORTED);
            return;
    }
    TakeOutcome();
}

}  // namespace QXA::Jqr91
