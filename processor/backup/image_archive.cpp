/*
 * Keeps one backup archive selected, opened and positioned on a point in time. Selecting a
 * location puts a stream in stream_; OpenRead or OpenWrite then has that stream make a reader or
 * builder, hands it the stored password and, for an image archive being read, gets a computer
 * handle from the engine's property interface. That handle and the point's GUID drive point
 * lookup, while a file archive answers from its reader instead. The point iterators sit on top and
 * may open the archive themselves. Close releases the handle but keeps the stream, so the same
 * selection can be opened again.
 */
#include "processor/backup/image_archive.h"

#include <cstring>
#include <string>
#include <utility>

#include "da_api/da_properties.h"
#include "da_api/da_property.h"
#include "file/dir.h"
#include "file/ioctl_requests.h"
#include "file/machine_tree/remote_files.h"
#include "file/machine_tree/unixtree.h"
#include "processor/backup/archive_file.h"
#include "processor/backup/messages.h"
#include "processor/convert/printable.h"
#include "processor/diskadm/da_browser.h"
#include "processor/file/selection_item.h"

namespace DaProcessor {

namespace {

// Serves as both the position before the first point and the mark that a walk has ended.
constexpr unsigned long long kNoEnginePit = 0xFFFFFFFF;

// Replaces a secret, wiping the storage of the old value first.
void ReplaceSecret(Processor::String& field, const Processor::String& value) {
    // The wipe has to come first, since assigning may release the old buffer with the secret still
    // in it. As a result, value must not be the same string as field.
    Processor::WipeString(field);
    field = value;
}

// The printable form of a field; true only when there was something to encode.
bool EncodeField(Processor::String& out, const Processor::String& field) {
    // Encoding goes to a local so that out keeps its previous content when the function returns
    // false.
    Processor::String encoded;
    if (!Processor::Encode(encoded, field) || encoded.isEmpty())
        return false;
    out = encoded;
    Processor::WipeString(encoded);
    return true;
}

// Decodes text into field, which is emptied (and wiped) first.
bool DecodeField(Processor::String& field, const Processor::String& text) {
    // A failed decode therefore still costs the old value; there is no way back to it.
    Processor::WipeString(field);
    return Processor::Decode(field, text);
}

}  // namespace

// ---- points ------------------------------------------------------------

std::unique_ptr<Processor::Browser::Iterator> PitsBrowser::_CreateIterator(
    const Processor::Interface* object) {
    const Processor::AutoRef<ImageArchive> archive = Processor::interface_cast<ImageArchive>(object);
    if (!archive)
        return nullptr;
    // ImageArchive is a virtual base of ImageArchiveImpl, so the downcast has to be dynamic.
    // Another implementation of the interface gives null and has no points here.
    auto* impl = dynamic_cast<ImageArchiveImpl*>(static_cast<ImageArchive*>(archive));
    if (impl == nullptr)
        return nullptr;
    // A file archive already known as such is listed from its reader and is not opened here; with
    // no reader yet, there is no iterator.
    if (impl->IsFileArchive()) {
        ImageStream* stream = impl->_GetArchive();
        FileBackupReader* reader = stream != nullptr ? stream->GetFileBackupReader() : nullptr;
        return reader != nullptr ? reader->GetPitIterator() : nullptr;
    }
    if (impl->IsArchiveOnPlace())
        return nullptr;
    // Listing points can thus open the archive as a side effect. The result is dropped because the
    // state is asked again just below, and an archive in the bad-password state is not retried.
    if (impl->GetOpenState() == ImageArchive::OPEN_NOT_OPEN)
        (void)impl->Open();
    if (impl->GetOpenState() == ImageArchive::OPEN_OK) {
        // Opening may have shown the archive to be a file archive after all.
        if (impl->IsFileArchive()) {
            FileBackupReader* reader = impl->_GetArchive()->GetFileBackupReader();
            return reader != nullptr ? reader->GetPitIterator() : nullptr;
        }
        // GetComputer insists on an index to fill; only the handle is used here.
        unsigned pit = 0;
        const unsigned computer = impl->GetComputer(pit);
        if (computer != 0)
            return std::make_unique<PitsIteratorRegular>(computer);
    }
    return nullptr;
}

// The browser can be a local because the iterators it returns are built from a reader or a
// computer handle, not from the browser. A null result is kept as it is, and every method treats
// it as a walk with no points.
ArchivePitsIterator::ArchivePitsIterator(ImageArchiveImpl* archive) : archive_(archive) {
    PitsBrowser browser;
    points_ = browser._CreateIterator(static_cast<ImageArchive*>(archive));
}

void ArchivePitsIterator::prev() {
    // The cached point belongs to the old position; keeping it would make Pit() return the point
    // just left.
    current_ = nullptr;
    if (points_)
        points_->prev();
}

void ArchivePitsIterator::next() {
    current_ = nullptr;
    if (points_)
        points_->next();
}

bool ArchivePitsIterator::valid() const { return points_ && points_->valid(); }

// Resolves the point on first use and caches it until the next move. Checking valid() first means
// the underlying iterator is not asked for an item past its end, where an empty reference is
// returned.
Processor::AutoRef<ArchivePit> ArchivePitsIterator::Pit() const {
    if (!current_ && valid()) {
        const Processor::AutoRef<Processor::BrowserItem> item = points_->CurrentItem();
        current_ = Processor::interface_cast<ArchivePit>(
            static_cast<const Processor::Interface*>(static_cast<Processor::BrowserItem*>(item)));
    }
    return current_;
}

Processor::ResultRef<Processor::Interface> ArchivePitsIterator::Current() const {
    const Processor::AutoRef<ArchivePit> pit = Pit();
    return Processor::ResultRef<Processor::Interface>(static_cast<Processor::Interface*>(static_cast<ArchivePit*>(pit)));
}

// ---- the archive -------------------------------------------------------

ImageArchiveImpl::ImageArchiveImpl(const ComputerIdentifier* computer) : computer_(computer) {}

ImageArchiveImpl::~ImageArchiveImpl() {
    // Close goes first because it still needs stream_, which _CloseArchive destroys. The qualified
    // names spell out that a derived class's overrides do not run from a destructor.
    ImageArchiveImpl::Close();
    ImageArchiveImpl::_CloseArchive();
    Processor::WipeString(password_);
    Processor::WipeString(net_user_);
    Processor::WipeString(net_password_);
}

void ImageArchiveImpl::_SetStream(std::unique_ptr<ImageStream> stream,
                                  const Processor::String& name) {
    _CloseArchive();
    stream_ = std::move(stream);
    selected_name_ = name;
}

bool ImageArchiveImpl::SelectArchive(const Processor::String& name, rio_dir* directory) {
    _CloseArchive();
    // Owns the tree only when the caller passed none, and releases it on return; a directory
    // passed in stays the caller's.
    std::unique_ptr<rio_dir> owned_tree;
    if (directory == nullptr) {
        if (computer_ != nullptr) {
            owned_tree.reset(OpenRemoteFiles(const_cast<ComputerIdentifier*>(computer_)));
            if (!owned_tree)
                return false;
        } else {
            owned_tree.reset(GUIFiles());
            if (!owned_tree)
                return false;
        }
        directory = owned_tree.get();
    }
    // The copy must outlive the logon request and last, which both point into its buffer.
    const std::u16string whole(name.view());
    if (!net_user_.isEmpty() || !net_password_.isEmpty()) {
        // The location may need the credentials to open the folder at all;
        // a folder that does not take them answers as it will when opened.
        set_password_ioctl logon;
        // An empty credential is sent as null, so a user without a password arrives as a name and
        // a null password.
        logon.user = net_user_.isEmpty() ? nullptr : net_user_.c_str();
        logon.password = net_password_.isEmpty() ? nullptr : net_password_.c_str();
        logon.item = whole.c_str();
        directory->IOCTL(logon);
        // Clears any error the logon left, so that it is not taken for a failure of the folder
        // opening below.
        directory->DiscardError();
    }
    const file_char_t* last = whole.c_str();
    // Last goes in as the whole path and comes back at the file name: for /backups/disk.img the
    // folder is /backups and last points at disk.img.
    std::unique_ptr<rio_dir> folder(directory->OpenDirOfFile(last));
    if (!folder) {
        directory->DiscardError();
        return false;
    }
    const Processor::String file_name(last);
    // Set only once the folder is open, so a failed selection leaves no stream, while
    // selected_name_ still holds the earlier name.
    stream_ = std::make_unique<ArchiveFile>(this, std::move(folder), file_name);
    selected_name_ = name;
    return true;
}

// Even a refused selection drops the old stream, so a following OpenRead answers
// OPEN_NOT_SELECTED.
bool ImageArchiveImpl::SelectArchiveHidden() {
    _CloseArchive();
    return false;
}

bool ImageArchiveImpl::SelectArchive(BackupPlace*, bool) {
    _CloseArchive();
    return false;
}

bool ImageArchiveImpl::SelectArchive(const RecorderInfo*, const Processor::String&) {
    _CloseArchive();
    return false;
}

// Adds nothing itself and only reports whether list has entries. SelectArchiveDevice passes a
// fresh list, so it gets past this check only if a derived class overrides this to fill it.
bool ImageArchiveImpl::_FillRecorderList(RecorderList& list) { return !list.empty(); }

bool ImageArchiveImpl::SelectArchiveDevice(const Processor::String& id) {
    _CloseArchive();
    RecorderList list;
    if (!_FillRecorderList(list)) {
        EmitMessage(Messages::kLoadCdromInfo);
        return false;
    }
    EmitMessage(Messages::kCdromNotFoundByPath, Processor::Variant(id));
    return false;
}

bool ImageArchiveImpl::GetArchiveDeviceInfo(RecorderInfo*) const { return false; }

// Drops the stream and the browser only. The computer handle, point GUID and selected name stay;
// releasing the handle is the work of Close().
void ImageArchiveImpl::_CloseArchive() {
    browser_.reset();
    stream_.reset();
}

// ---- credentials -------------------------------------------------------

void ImageArchiveImpl::SetPassword(const Processor::String& password) {
    // Only the stored value changes; it reaches a reader or builder through OpenRead, OpenWrite or
    // IsEncrypted.
    ReplaceSecret(password_, password);
}

bool ImageArchiveImpl::SetNetUsername(const Processor::String& user) {
    ReplaceSecret(net_user_, user);
    return true;
}

bool ImageArchiveImpl::SetNetPassword(const Processor::String& password) {
    ReplaceSecret(net_password_, password);
    return true;
}

bool ImageArchiveImpl::GetPassword(Processor::String& out) const {
    if (password_.isEmpty())
        return false;
    out = password_;
    return true;
}

bool ImageArchiveImpl::GetNetUsername(Processor::String& out) const {
    // User and password are looked up separately, so a stored user can be paired with the stream's
    // password.
    if (!net_user_.isEmpty()) {
        out = net_user_;
        return true;
    }
    return stream_ && stream_->GetUsername(out);
}

bool ImageArchiveImpl::GetNetPassword(Processor::String& out) const {
    if (!net_password_.isEmpty()) {
        out = net_password_;
        return true;
    }
    return stream_ && stream_->GetPassword(out);
}

bool ImageArchiveImpl::SetEncodedPassword(const Processor::String& text) {
    return DecodeField(password_, text);
}
bool ImageArchiveImpl::SetEncodedNetUsername(const Processor::String& text) {
    return DecodeField(net_user_, text);
}
bool ImageArchiveImpl::SetEncodedNetPassword(const Processor::String& text) {
    return DecodeField(net_password_, text);
}
bool ImageArchiveImpl::GetEncodedPassword(Processor::String& out) const {
    return EncodeField(out, password_);
}
bool ImageArchiveImpl::GetEncodedNetUsername(Processor::String& out) const {
    // Encodes only the stored value; unlike GetNetUsername, it does not fall back to the stream.
    return EncodeField(out, net_user_);
}
bool ImageArchiveImpl::GetEncodedNetPassword(Processor::String& out) const {
    return EncodeField(out, net_password_);
}

bool ImageArchiveImpl::_SetPassword(PasswordProtected* target,
                                    const Processor::String& password) const {
    if (target == nullptr)
        return false;
    if (password.isEmpty())
        return target->SetPassword(nullptr, 0);
    const int units = password.length();
    std::string narrow(static_cast<std::size_t>(units), '\0');
    // One byte per unit keeps the length unchanged but loses the high byte: U+0141 becomes 0x41,
    // the same as the letter A.
    for (int i = 0; i < units; ++i)
        narrow[static_cast<std::size_t>(i)] = static_cast<char>(password[i] & 0xFF);
    const bool accepted = target->SetPassword(narrow.data(), static_cast<unsigned>(units));
    // A plain memset on a buffer about to be destroyed may be optimised away; explicit_bzero is
    // not.
    explicit_bzero(narrow.data(), narrow.size());
    return accepted;
}

PasswordProtected* ImageArchiveImpl::_GetPasswordProtected() const {
    if (!stream_)
        return nullptr;
    // The order decides who answers when several exist: builders come before the reader of the
    // same kind, and image objects before file ones. The last return may be null, which callers
    // must expect.
    if (stream_->GetBuilder() != nullptr)
        return stream_->GetBuilder();
    if (stream_->GetReader() != nullptr)
        return stream_->GetReader();
    if (stream_->GetFileBackupBuilder() != nullptr)
        return stream_->GetFileBackupBuilder();
    return stream_->GetFileBackupReader();
}

bool ImageArchiveImpl::CheckPassword(const Processor::String& password) {
    return _SetPassword(_GetPasswordProtected(), password);
}

bool ImageArchiveImpl::IsEncrypted() {
    if (!stream_ || !stream_->CanProtected())
        return false;
    PasswordProtected* target = _GetPasswordProtected();
    if (target == nullptr)
        return false;
    // The probe really sets the empty password on the target, so the stored one has to be put back
    // afterwards. When the stored password is empty too, there is nothing to restore.
    const bool encrypted = !_SetPassword(target, Processor::String());
    if (!password_.isEmpty())
        (void)_SetPassword(target, password_);
    return encrypted;
}

// ---- opening -----------------------------------------------------------

ImageArchive::open_result ImageArchiveImpl::OpenRead() {
    if (!stream_)
        return OPEN_NOT_SELECTED;
    // Going through the getters lets the stream's own credentials fill in for missing ones; if
    // neither has any, the logon gets empty strings.
    Processor::String user, password;
    (void)GetNetUsername(user);
    (void)GetNetPassword(password);
    const bool logged_on = stream_->Logon(user, password);
    // Wiped before the result is tested, so the copy is cleared on the failure path as well.
    Processor::WipeString(password);
    if (!logged_on) {
        Processor::String path;
        (void)stream_->GetPath(path);
        EmitMessage(Messages::kLogonIncorrect, Processor::Variant(path));
        return OPEN_LOGON_FAILED;
    }
    // A reader left by an earlier attempt is reused, so a retry after a wrong password does not
    // create it again.
    if (stream_->GetReader() == nullptr && stream_->GetFileBackupReader() == nullptr) {
        if (!stream_->CreateReader(pit_guid_, last_file_error_))
            return OPEN_CREATE_FAILED;
    }
    // The kind is known only once a reader exists, and the branches below depend on it.
    SetArchiveKind(stream_->GetFileBackupReader() != nullptr ? KIND_FILE : KIND_IMAGE);
    // A nonzero handle means an image archive is already open, so password and point are not
    // applied again. File archives get no handle here and pass through both steps on each call.
    if (computer_handle_ != 0)
        return OPEN_OK;
    PasswordProtected* reader = IsFileArchive()
                                    ? static_cast<PasswordProtected*>(stream_->GetFileBackupReader())
                                    : static_cast<PasswordProtected*>(stream_->GetReader());
    if (!_SetPassword(reader, password_)) {
        EmitMessage(Messages::kIncorrectPassword);
        return OPEN_BAD_PASSWORD;
    }
    if (IsImageArchive()) {
        // Handing over the reader and reading back the resulting computer must not be interrupted,
        // or the handle could be that of another archive. The section ends before SelectPitUID,
        // which takes its own.
        CurrentSection section;
        (void)DaSetProperty(DAP_OPEN_ARCHIVE,
                            reinterpret_cast<std::uintptr_t>(stream_->CatchReader()));
        if (DaGetProperty(DAP_COMPUTER_ARCHIVE) == 0) {
            // No engine layer opens image archives yet: say so as the
            // location would for a kind it cannot read.
            last_file_error_ = Common::Error(LINE_TAG, FILE_UNSUPPORTED);
            return OPEN_CREATE_FAILED;
        }
        computer_handle_ = static_cast<unsigned>(DaGetProperty(DAP_COMPUTER));
    }
    // A null GUID asks for no particular point and succeeds without a search.
    if (!SelectPitUID(pit_guid_))
        return OPEN_PIT_NOT_FOUND;
    return OPEN_OK;
}

ImageArchive::open_result ImageArchiveImpl::OpenWrite() {
    if (!stream_)
        return OPEN_NOT_SELECTED;
    // The increment type counts only when the builder is created; an existing builder just
    // receives the current split size.
    if (stream_->GetBuilder() == nullptr && stream_->GetFileBackupBuilder() == nullptr) {
        if (!stream_->CreateBuilder(increment_type_, split_size_, last_file_error_))
            return OPEN_CREATE_FAILED;
    } else {
        (void)stream_->SetSplitOptions(split_size_);
    }
    SetArchiveKind(stream_->GetBuilder() != nullptr ? KIND_IMAGE : KIND_FILE);
    PasswordProtected* builder =
        stream_->GetBuilder() != nullptr
            ? static_cast<PasswordProtected*>(stream_->GetBuilder())
            : static_cast<PasswordProtected*>(stream_->GetFileBackupBuilder());
    if (!_SetPassword(builder, password_)) {
        EmitMessage(Messages::kIncorrectPassword);
        return OPEN_BAD_PASSWORD;
    }
    return OPEN_OK;
}

ImageArchive::open_result ImageArchiveImpl::GetOpenState() const {
    if (!stream_)
        return OPEN_NOT_OPEN;
    switch (stream_->GetStatus()) {
        case 1:
            return OPEN_OK;
        case 0:
            // A file archive has no computer handle to show, so for it this status counts as open.
            // An image archive without a handle is reported as having its password refused.
            return computer_handle_ == 0 && !IsFileArchive() ? OPEN_BAD_PASSWORD : OPEN_OK;
        default:
            return OPEN_NOT_OPEN;
    }
}

void ImageArchiveImpl::Close() {
    if (computer_handle_ != 0) {
        // The archive's computer is made current first because the check and the close that follow
        // carry no handle of their own.
        CurrentSection section;
        (void)DaSetProperty(DAP_COMPUTER, computer_handle_);
        if (DaGetProperty(DAP_COMPUTER_ARCHIVE) != 0)
            (void)DaSetProperty(DAP_CLOSE_COMPUTER, 0);
        computer_handle_ = 0;
    }
    browser_.reset();
    // Forgets the requested point, so a later OpenRead selects none unless SelectPitUID is called
    // again.
    pit_guid_ = PitGuid();
    if (stream_)
        stream_->Close();
}

bool ImageArchiveImpl::NetLogon() {
    if (!stream_)
        return false;
    // Uses only the stored credentials, whereas OpenRead also falls back to the stream's.
    return stream_->Logon(net_user_, net_password_);
}

// ---- points ------------------------------------------------------------

bool ImageArchiveImpl::SelectPitUID(const PitGuid& guid) {
    // Stored before the search and kept if that fails, so GetPit can try again while the index is
    // 0.
    pit_guid_ = guid;
    return _RefreshArchivePit();
}

bool ImageArchiveImpl::_RefreshArchivePit() {
    if (pit_guid_.IsNull())
        return true;
    if (computer_handle_ != 0) {
        // Start and end of the walk share one value: the current point is set to it, each step
        // moves on, and reading it back means no points are left.
        unsigned long long index = kNoEnginePit;
        {
            CurrentSection section;
            (void)DaSetProperty(DAP_COMPUTER, computer_handle_);
            (void)DaSetProperty(DAP_ARCHIVE_PIT_CUR, kNoEnginePit);
            for (;;) {
                (void)DaSetProperty(DAP_ARCHIVE_PIT_NEXT, 0);
                // Only the low 32 bits are compared, so an end mark widened to 0xFFFFFFFFFFFFFFFF
                // still equals 0xFFFFFFFF.
                index = DaGetProperty(DAP_ARCHIVE_PIT_CUR) & 0xFFFFFFFFULL;
                if (index == kNoEnginePit)
                    break;
                const auto* uuid = reinterpret_cast<const unsigned char*>(
                    static_cast<std::uintptr_t>(DaGetProperty(DAP_ARCHIVE_PIT_UUID)));
                // Compares raw bytes, so PitGuid must keep the engine's layout and size. A point
                // without a UUID is passed over.
                if (uuid != nullptr && std::memcmp(uuid, &pit_guid_, sizeof(pit_guid_)) == 0)
                    break;
            }
        }
        if (index == kNoEnginePit) {
            EmitMessage(Messages::kArchivePitNotFound);
            return false;
        }
        pit_index_ = static_cast<unsigned>(index);
    } else {
        pit_index_ = 0;
    }
    // Without an engine computer the index comes from the file reader. Only the engine walk above
    // can make this method fail.
    if (pit_index_ == 0 && stream_ && stream_->GetFileBackupReader() != nullptr)
        pit_index_ = stream_->GetFileBackupReader()->FindPitIndex(pit_guid_);
    return true;
}

unsigned ImageArchiveImpl::GetPit() {
    // Index 0 also stands for not resolved yet, so the lookup is repeated while it is 0 and a GUID
    // is set.
    if (pit_index_ == 0 && !pit_guid_.IsNull())
        (void)_RefreshArchivePit();
    return pit_index_;
}

std::unique_ptr<ArchivePitsIterator> ImageArchiveImpl::GetPitsIterator() {
    // Callers need two checks: null means no selection, while a walk that could not list anything
    // comes back non-null but not valid.
    if (!stream_)
        return nullptr;
    if (!browser_)
        browser_ = std::make_unique<PitsBrowser>();
    return std::make_unique<ArchivePitsIterator>(this);
}

bool ImageArchiveImpl::HasPits() {
    std::unique_ptr<ArchivePitsIterator> points = GetPitsIterator();
    if (!points || !points->valid())
        return false;
    // With one point this step ends the walk and the answer is false; with two it lands on the
    // second.
    points->next();
    return points->valid();
}

bool ImageArchiveImpl::IsEmpty() {
    if (IsArchiveOnHidden())
        return true;  // this system's kit has no service partition
    std::unique_ptr<ArchivePitsIterator> points = GetPitsIterator();
    // An archive that cannot be opened, for example for a wrong password, also counts as empty,
    // since no points can be listed.
    return !points || !points->valid();
}

unsigned ImageArchiveImpl::GetComputer(unsigned& pit) const {
    // The caller's pit is written only on success, so it should be initialised beforehand.
    if (computer_handle_ != 0) {
        pit = pit_index_;
        return computer_handle_;
    }
    EmitMessage(Messages::kInternalError,
                Processor::Variant(Processor::String(
                    u"Attempt to receive the identifier of a computer of unopened archive")),
                Processor::Variant(1U), Processor::Variant(selected_name_));
    return 0;
}

void ImageArchiveImpl::_ValidateArchiveComputer() {
    if (computer_handle_ == 0)
        return;
    CurrentSection section;
    (void)DaSetProperty(DAP_COMPUTER, computer_handle_);
    if (DaGetProperty(DAP_COMPUTER_ARCHIVE) == 0) {
        (void)DaSetProperty(DAP_COMPUTER_ARCHIVE, 0);
        // Setting the property can change which computer is current, so the handle is read again
        // inside the same section. If it comes back 0, later calls treat the archive as having no
        // computer.
        computer_handle_ = static_cast<unsigned>(DaGetProperty(DAP_COMPUTER));
    }
}

}  // namespace DaProcessor
