/*
 * Opens an existing archive and controls access to its points. The constructor tries the empty
 * password, and until a password matches, the calls that list, browse or restore points return
 * FILE_ACCESS_DENIED. Past that check they fetch a point from the repository and pass on the most
 * specific error there is: the repository's, the point's or its tree's.
 */
#include "archive/open/essence.h"

#include "archive/format/errors.h"
#include "archive/restore/restorer.h"
#include "common/assert.h"
#include "file/file_error.h"

namespace Archive {

EssenceImpl::EssenceImpl(ri_file& file, Common::Error& error)
    : repository_(file, error), input_(file) {
    // The file's own pending error counts only if the repository reported none.
    if (error.Code() == 0 && file.Bad()) {
        error = file.GetError();
    }
    if (error.Code() == 0 && repository_.IsValid()) {
        // An archive that accepts the empty password is open at once; any other stays locked until
        // SetPassword succeeds.
        access_denied_ = !repository_.CheckPassword(u"");
    }
}

bool EssenceImpl::SetPassword(const std::u16string& password) {
    QVA_ASSERT(repository_.IsValid());
    // The result replaces the earlier state, so a wrong password locks an archive that was already
    // open.
    access_denied_ = !repository_.CheckPassword(password);
    return !access_denied_;
}

Common::Error EssenceImpl::GetPitNumber(unsigned* number) const {
    QVA_ASSERT(number != nullptr);
    // On refusal the caller's number is left unchanged.
    if (access_denied_) {
        return Common::Error(LINE_TAG, FILE_ACCESS_DENIED);
    }
    *number = repository_.GetPitNumber();
    return {};
}

Common::Error EssenceImpl::GetPit(unsigned pit, const Pit*& out) {
    out = nullptr;
    if (access_denied_) {
        return Common::Error(LINE_TAG, FILE_ACCESS_DENIED);
    }
    Common::Error error;
    out = repository_.GetPit(pit, error);
    return error;
}

Common::Error EssenceImpl::OpenPointDir(unsigned pit, std::unique_ptr<ri_dir>* dir) {
    // Cleared first, so the caller never keeps a directory from an earlier call after a failure.
    dir->reset();
    if (access_denied_) {
        return Common::Error(LINE_TAG, FILE_ACCESS_DENIED);
    }
    Common::Error error;
    PitImpl* point = repository_.GetPit(pit, error);
    if (point == nullptr) {
        return error;
    }
    *dir = point->GetDir();
    if (*dir != nullptr) {
        return Common::Error();
    }
    // No directory was made, so the cause is looked up: with a header present the tree could not
    // be read; without one the point holds the error.
    Header::Manager* header = point->GetHeader();
    return header != nullptr ? header->GetTreeError() : point->GetError();
}

// Returns a header only when its tree is readable too, so Restore can pass the tree on without
// testing it. On every failure the header is null and the error tells why.
Common::Error EssenceImpl::GetRestoreHeader(unsigned pit, const Header::Manager** header) {
    *header = nullptr;
    if (access_denied_) {
        return Common::Error(LINE_TAG, FILE_ACCESS_DENIED);
    }
    Common::Error error;
    PitImpl* point = repository_.GetPit(pit, error);
    if (point == nullptr) {
        return error;
    }
    const Header::Manager* found = point->GetHeader();
    if (found == nullptr) {
        return point->GetError();
    }
    // Asking for the tree here brings a reading error out now, before an operation is created.
    if (found->GetTree() == nullptr) {
        return found->GetTreeError();
    }
    *header = found;
    return Common::Error();
}

std::unique_ptr<Operation> EssenceImpl::Restore(unsigned pit, rio_dir* target, unsigned flags,
                                                i_dir* selection, RestoreCallback* callback,
                                                Common::Error& error) {
    QVA_ASSERT(target != nullptr);
    const Header::Manager* header = nullptr;
    error = GetRestoreHeader(pit, &header);
    // A null header is the sign of failure; error already holds the reason.
    if (header == nullptr) {
        return nullptr;
    }
    const Header::Title& title = header->GetTitle();
    // The title's NeedCIComparing value is passed only along with a selection; a restore without
    // one uses the shorter constructor.
    if (selection != nullptr) {
        return std::make_unique<Restorer>(title.GetVersion(), header->GetTree(), &input_, target,
                                          flags, selection, title.NeedCIComparing(), callback);
    }
    return std::make_unique<Restorer>(title.GetVersion(), header->GetTree(), &input_, target, flags,
                                      callback);
}

// Works from the input alone and does not look at access_denied_, so an archive that is still
// locked can be verified without its password.
std::unique_ptr<Verifier> EssenceImpl::Verify(Verifier::ProgressSink progress) const {
    return std::make_unique<Verifier>(input_, std::move(progress));
}

std::unique_ptr<EssenceImpl> Open(ri_file* file, Common::Error* error) {
    QVA_ASSERT(file != nullptr);
    Common::Error own;
    auto essence = std::make_unique<EssenceImpl>(*file, own);
    if (error != nullptr) {
        *error = own;
    }
    // An object is handed out only if there was no error and the repository is valid, which
    // SetPassword requires.
    if (own.Code() != 0 || !essence->IsValid()) {
        return nullptr;
    }
    return essence;
}

}  // namespace Archive
