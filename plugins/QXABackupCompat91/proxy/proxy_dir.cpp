/*
 * Presents the far end of a channel as a directory, so that code written for local directories can
 * open, create and rename files there. Opening and creating go through Remote, which makes a file
 * object on the shared link; renaming, dismounting and the sector size are single exchanges made
 * here through a short-lived client while the link's exchange mutex is held. Results come back in
 * two parts, a return value and the error kept on the directory, and callers need to look at both.
 * Operations with no remote counterpart go through Unsupported, and a few are answered locally
 * without any exchange.
 */
#include "plugins/QXABackupCompat91/proxy/proxy_dir.h"

#include <memory>
#include <new>
#include <string>

#include "file/file_error.h"
#include "file/ioctl_requests.h"
#include "plugins/QXABackupCompat91/channel/client_data_exchange.h"
#include "plugins/QXABackupCompat91/errors/bridge_log.h"
#include "plugins/QXABackupCompat91/proxy/proxy_file.h"
#include "plugins/QXABackupCompat91/proxy/proxy_names.h"

// Every operation of the directory begins with its trace line.
#define PROXY_DIR_TRACE(signature)                                        \
    do {                                                                  \
        static constexpr char kSignature[] = signature;                   \
        QXA_LOGGER(kSignature).put(4, "Calling [%s]", kSignature);        \
    } while (false)

namespace QXA::Jqr91 {

namespace {

using Hold = std::lock_guard<std::mutex>;

// The sector size assumed when the backup node gives none.
constexpr unsigned kDefaultSectorSize = 512;

}  // namespace

// Wraps the channel in a new link. Directories opened from this one are given the same link, and
// with it the same mutex, so their exchanges take turns on the one channel. Making a second link
// for the same channel would lose that.
QXAProxyDir::QXAProxyDir(QXL::QXLChannelEndSP channel)
    : QXAProxyDir(std::make_shared<QXAProxyLink>(std::move(channel))) {}

// The other constructor delegates to this one, so each directory is traced once, with the same
// text, whether it began from a channel or from a link.
QXAProxyDir::QXAProxyDir(QXAProxyLinkSP link) : link_(std::move(link)) {
    PROXY_DIR_TRACE("QXA::Jqr91::QXAProxyDir::QXAProxyDir(QXL::QXLChannelEndSP)");
}

QXAProxyDir::~QXAProxyDir() {
    PROXY_DIR_TRACE("virtual QXA::Jqr91::QXAProxyDir::~QXAProxyDir()");
}

// The error is the same for every refused operation; the trace line written just before it tells
// which one was called.
void QXAProxyDir::Unsupported() {
    SetError(LINE_TAG, FILE_UNSUPPORTED);
}

// Shared path of OpenI, Create and CreateNoCache. The caller owns the file returned; null means
// that the directory's error has been set. On success the directory's error is not touched. The
// flag reaches the far end only when opening, as create has no use for it.
rio_file* QXAProxyDir::Remote(const file_char_t* name, bool create, bool flag) {
    std::string text;
    if (Common::Error refused = ProxyNameText(name, text); refused.Code() != 0) {
        SetError(refused);  // nothing is sent for a name that has no bytes
        return nullptr;
    }
    // The plain new would throw; this form returns null, which lets the shortage be reported as a
    // directory error like any other failure. From here on the unique_ptr deletes the file on
    // every early return.
    std::unique_ptr<QXAProxyRIOFile> file(new (std::nothrow) QXAProxyRIOFile(link_));
    if (file == nullptr) {
        SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
        return nullptr;
    }
    const int opened = create ? file->create(text) : file->open(text, flag);
    if (opened != 0) {
        // The file is about to be deleted, so its error is copied to the directory first. A
        // nonzero result with an error code of 0 would otherwise give the caller null together
        // with no error, so that case gets FILE_CORRUPTED.
        if (file->lastError().Code() != 0) {
            SetError(file->lastError());
        } else {
            // Neither a handle nor an error: no file came into being.
            SetError(Common::Error(LINE_TAG, FILE_CORRUPTED, "reply without handle"));
        }
        return nullptr;  // deleting the file sends its "close"
    }
    // Ownership passes to the caller only here, after the open or create has succeeded.
    return file.release();
}

ri_file* QXAProxyDir::OpenI(const file_char_t* name, bool share) {
    PROXY_DIR_TRACE("virtual ri_file* QXA::Jqr91::QXAProxyDir::OpenI(const file_char_t*, bool)");
    return Remote(name, false, share);
}

// The iterator and identifier forms are refused throughout the class. None of its GetIterator
// forms, nor GetSelfIterator, ever yields an iterator, so a caller cannot have obtained one from
// this directory.
ri_file* QXAProxyDir::OpenI(iterator*, bool) {
    PROXY_DIR_TRACE("virtual ri_file* QXA::Jqr91::QXAProxyDir::OpenI(i_dir::iterator*, bool)");
    Unsupported();
    return nullptr;
}

ri_file* QXAProxyDir::OpenI(const file_identifier*, bool) {
    PROXY_DIR_TRACE(
        "virtual ri_file* QXA::Jqr91::QXAProxyDir::OpenI(const file_identifier*, bool)");
    Unsupported();
    return nullptr;
}

// The name is not used and nothing is sent, so success does not show that such a directory exists
// at the far end. The new object shares this link, and files opened through it are asked for by
// exactly the name given at that time.
rio_dir* QXAProxyDir::OpenDir(const file_char_t*) {
    PROXY_DIR_TRACE("virtual rio_dir* QXA::Jqr91::QXAProxyDir::OpenDir(const file_char_t*)");
    auto* dir = new (std::nothrow) QXAProxyDir(link_);
    if (dir == nullptr) {
        SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
        return nullptr;
    }
    ClearError();
    return dir;
}

rio_dir* QXAProxyDir::OpenDir(iterator*) {
    PROXY_DIR_TRACE("virtual rio_dir* QXA::Jqr91::QXAProxyDir::OpenDir(i_dir::iterator*)");
    Unsupported();
    return nullptr;
}

rio_dir* QXAProxyDir::OpenDir(const file_identifier*) {
    PROXY_DIR_TRACE("virtual rio_dir* QXA::Jqr91::QXAProxyDir::OpenDir(const file_identifier*)");
    Unsupported();
    return nullptr;
}

// The name reference is left as it was rather than moved on to its last part. The caller thus
// still holds the whole path, and that is what an open through the returned directory sends.
rio_dir* QXAProxyDir::OpenDirOfFile(const file_char_t*&) {
    PROXY_DIR_TRACE(
        "virtual rio_dir* QXA::Jqr91::QXAProxyDir::OpenDirOfFile(const file_char_t*&)");
    auto* dir = new (std::nothrow) QXAProxyDir(link_);
    if (dir == nullptr)
        SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
    return dir;
}

i_dir::iterator* QXAProxyDir::GetIterator() {
    PROXY_DIR_TRACE("virtual i_dir::iterator* QXA::Jqr91::QXAProxyDir::GetIterator()");
    Unsupported();
    return nullptr;
}

i_dir::iterator* QXAProxyDir::GetIterator(const file_char_t*) {
    PROXY_DIR_TRACE(
        "virtual i_dir::iterator* QXA::Jqr91::QXAProxyDir::GetIterator(const file_char_t*)");
    Unsupported();
    return nullptr;
}

i_dir::iterator* QXAProxyDir::GetIterator(const file_identifier*) {
    PROXY_DIR_TRACE(
        "virtual i_dir::iterator* QXA::Jqr91::QXAProxyDir::GetIterator(const file_identifier*)");
    Unsupported();
    return nullptr;
}

i_dir::iterator* QXAProxyDir::GetSelfIterator() {
    PROXY_DIR_TRACE("virtual i_dir::iterator* QXA::Jqr91::QXAProxyDir::GetSelfIterator()");
    Unsupported();
    return nullptr;
}

const file_char_t* QXAProxyDir::FullPath() {
    PROXY_DIR_TRACE("virtual const file_char_t* QXA::Jqr91::QXAProxyDir::FullPath()");
    Unsupported();
    return nullptr;
}

dir_compare QXAProxyDir::CompareDir(i_dir*) {
    PROXY_DIR_TRACE("virtual dir_compare QXA::Jqr91::QXAProxyDir::CompareDir(i_dir*)");
    Unsupported();
    // An empty value that accompanies the error; it is not the outcome of a comparison.
    return dir_compare{};
}

int QXAProxyDir::CompareIDs(const file_identifier*, const file_identifier*) {
    PROXY_DIR_TRACE("virtual int QXA::Jqr91::QXAProxyDir::CompareIDs(const file_identifier*, "
                    "const file_identifier*)");
    Unsupported();
    // The 0 only fills the return value and must not be taken to mean that the two identifiers are
    // equal; the error tells the caller that nothing was compared.
    return 0;
}

// Answered without an exchange, so it works whatever state the channel is in.
file_type QXAProxyDir::DriveType() {
    PROXY_DIR_TRACE("virtual file_type QXA::Jqr91::QXAProxyDir::DriveType()");
    ClearError();
    return FILE_TYPE_REMOTE;
}

// The three sizes are not written, so the caller's variables keep their old values and mean
// nothing after this call.
void QXAProxyDir::GetDriveSize(file_off_t&, file_off_t&, file_off_t&) {
    PROXY_DIR_TRACE("virtual void QXA::Jqr91::QXAProxyDir::GetDriveSize(file_off_t&, "
                    "file_off_t&, file_off_t&)");
    Unsupported();
}

// The buffer is left untouched, without even a terminator, so it must not be read as a string on
// the strength of this call.
void QXAProxyDir::GetVolumeLabel(file_char_t*, unsigned) {
    PROXY_DIR_TRACE(
        "virtual void QXA::Jqr91::QXAProxyDir::GetVolumeLabel(file_char_t*, unsigned int)");
    Unsupported();
}

// Only the forward slash separates; a backslash counts as an ordinary character of a name. This
// and the next two queries are const and leave the directory's error as it was.
bool QXAProxyDir::IsPathSeparator(const file_char_t c) const {
    PROXY_DIR_TRACE(
        "virtual bool QXA::Jqr91::QXAProxyDir::IsPathSeparator(file_char_t) const");
    return c == u'/';
}

file_char_t QXAProxyDir::PathSeparator() const {
    PROXY_DIR_TRACE("virtual file_char_t QXA::Jqr91::QXAProxyDir::PathSeparator() const");
    return u'/';
}

bool QXAProxyDir::IsNativePath() const {
    PROXY_DIR_TRACE("virtual bool QXA::Jqr91::QXAProxyDir::IsNativePath() const");
    return false;
}

// Keeps its logger in a variable instead of using the trace macro, because the line for an unknown
// request needs it again.
void QXAProxyDir::IOCTL(ioctl_argument& request) {
    const auto log = QXA_LOGGER("virtual void QXA::Jqr91::QXAProxyDir::IOCTL(ioctl_argument&)");
    log.put(4, "Calling [%s]", log.signature());
    // The tag decides the real type of the request, so it has to be compared before the cast;
    // casting a request with another tag would write into the wrong structure.
    if (request.tag == nocache_dir_ioctl::kTag) {
        // This directory serves uncached access itself, through CreateNoCache, so it hands back
        // itself rather than a second object.
        static_cast<nocache_dir_ioctl&>(request).dir = this;
        ClearError();
        return;
    }
    if (request.tag == dismount_fs_ioctl::kTag) {
        // Held until the return, so no other holder of this mutex can put a message between the
        // request and its reply.
        Hold hold(link_->exchange);
        QXAClientDataExchange client(link_->channel);
        client.DismountFsIOCTL();
        // Copied on success too, which replaces any error left by an earlier operation.
        SetError(client.lastError());
        return;
    }
    // The cast makes the argument fit %lu whatever integer type the tag has.
    log.put(3, "Unknown IOCTL requested: %lu", static_cast<unsigned long>(request.tag));
    Unsupported();
}

void QXAProxyDir::EnableNotification(notification*) {
    PROXY_DIR_TRACE(
        "virtual void QXA::Jqr91::QXAProxyDir::EnableNotification(i_dir::notification*)");
    Unsupported();
}

void QXAProxyDir::ResumeNotification() {
    PROXY_DIR_TRACE("virtual void QXA::Jqr91::QXAProxyDir::ResumeNotification()");
    Unsupported();
}

const void* QXAProxyDir::GetShellIDLIST(const file_identifier*, bool) {
    PROXY_DIR_TRACE("virtual const void* QXA::Jqr91::QXAProxyDir::GetShellIDLIST(const "
                    "file_identifier*, bool)");
    Unsupported();
    return nullptr;
}

i_dir::dir_and_ident QXAProxyDir::ResolveShellIDLIST(const void*) {
    PROXY_DIR_TRACE("virtual i_dir::dir_and_ident "
                    "QXA::Jqr91::QXAProxyDir::ResolveShellIDLIST(const void*)");
    Unsupported();
    return {};
}

const void* QXAProxyDir::GetShellObject() {
    PROXY_DIR_TRACE("virtual const void* QXA::Jqr91::QXAProxyDir::GetShellObject()");
    Unsupported();
    return nullptr;
}

// All forms of OpenO and OpenIO are refused, which leaves Create and CreateNoCache as the ways to
// get a file for writing from this directory.
ro_file* QXAProxyDir::OpenO(const file_char_t*, bool) {
    PROXY_DIR_TRACE("virtual ro_file* QXA::Jqr91::QXAProxyDir::OpenO(const file_char_t*, bool)");
    Unsupported();
    return nullptr;
}

ro_file* QXAProxyDir::OpenO(iterator*, bool) {
    PROXY_DIR_TRACE("virtual ro_file* QXA::Jqr91::QXAProxyDir::OpenO(i_dir::iterator*, bool)");
    Unsupported();
    return nullptr;
}

ro_file* QXAProxyDir::OpenO(const file_identifier*, bool) {
    PROXY_DIR_TRACE(
        "virtual ro_file* QXA::Jqr91::QXAProxyDir::OpenO(const file_identifier*, bool)");
    Unsupported();
    return nullptr;
}

rio_file* QXAProxyDir::OpenIO(const file_char_t*, bool) {
    PROXY_DIR_TRACE(
        "virtual rio_file* QXA::Jqr91::QXAProxyDir::OpenIO(const file_char_t*, bool)");
    Unsupported();
    return nullptr;
}

rio_file* QXAProxyDir::OpenIO(iterator*, bool) {
    PROXY_DIR_TRACE(
        "virtual rio_file* QXA::Jqr91::QXAProxyDir::OpenIO(i_dir::iterator*, bool)");
    Unsupported();
    return nullptr;
}

rio_file* QXAProxyDir::OpenIO(const file_identifier*, bool) {
    PROXY_DIR_TRACE(
        "virtual rio_file* QXA::Jqr91::QXAProxyDir::OpenIO(const file_identifier*, bool)");
    Unsupported();
    return nullptr;
}

// The bool and the access rights are dropped, so a caller cannot rely on them having any effect at
// the far end.
rio_file* QXAProxyDir::Create(const file_char_t* name, bool, const file_access_internals*) {
    PROXY_DIR_TRACE("virtual rio_file* QXA::Jqr91::QXAProxyDir::Create(const file_char_t*, bool, "
                    "const file_access_internals*)");
    return Remote(name, true, false);
}

// Sends nothing and clears the error, so the caller carries on as after a removal although the far
// end was never asked.
void QXAProxyDir::Remove(const file_char_t*) {
    PROXY_DIR_TRACE("virtual void QXA::Jqr91::QXAProxyDir::Remove(const file_char_t*)");
    ClearError();
}

// Passes both names to the client as they came, without the ProxyNameText step that Remote makes
// first. The lock is declared before the client, so the client is destroyed before the mutex is
// released.
void QXAProxyDir::Rename(const file_char_t* from, const file_char_t* to) {
    PROXY_DIR_TRACE("virtual void QXA::Jqr91::QXAProxyDir::Rename(const file_char_t*, const "
                    "file_char_t*)");
    Hold hold(link_->exchange);
    QXAClientDataExchange client(link_->channel);
    client.Rename(from, to);
    SetError(client.lastError());
}

void QXAProxyDir::CreateDir(const file_char_t*, const file_access_internals*) {
    PROXY_DIR_TRACE("virtual void QXA::Jqr91::QXAProxyDir::CreateDir(const file_char_t*, const "
                    "file_access_internals*)");
    Unsupported();
}

void QXAProxyDir::RemoveDir(const file_char_t*) {
    PROXY_DIR_TRACE("virtual void QXA::Jqr91::QXAProxyDir::RemoveDir(const file_char_t*)");
    Unsupported();
}

void QXAProxyDir::SetAccessRights(const file_char_t*, const file_access_internals*) {
    PROXY_DIR_TRACE("virtual void QXA::Jqr91::QXAProxyDir::SetAccessRights(const file_char_t*, "
                    "const file_access_internals*)");
    Unsupported();
}

rio_file* QXAProxyDir::CreateNoCache(const file_char_t* name) {
    PROXY_DIR_TRACE(
        "virtual rio_file* QXA::Jqr91::QXAProxyDir::CreateNoCache(const file_char_t*)");
    rio_file* file = Remote(name, true, false);
    // Remote sets an error only when it fails, so one left by an earlier operation could still be
    // there after a success and is cleared. After a null the error must stay, since it is the
    // caller's only account of the failure.
    if (file != nullptr)
        ClearError();
    return file;
}

unsigned QXAProxyDir::GetSectorSize() {
    PROXY_DIR_TRACE("virtual unsigned int QXA::Jqr91::QXAProxyDir::GetSectorSize()");
    Hold hold(link_->exchange);
    QXAClientDataExchange client(link_->channel);
    const unsigned size = client.GetSectorSize();
    SetError(client.lastError());
    // A reply of 4096 is returned as it is, while 0 becomes 512, so callers can divide or align by
    // the result without a check. The client's error has already been copied, so the fallback does
    // not hide a failed exchange.
    return size != 0 ? size : kDefaultSectorSize;
}

}  // namespace QXA::Jqr91
