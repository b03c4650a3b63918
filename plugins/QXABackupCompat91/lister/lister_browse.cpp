// Walking, describing and reading the lister's tree.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "file/file_error.h"
#include "file/ioctl_requests.h"
#include "platform/agent/last_error.h"
#include "plugins/QXABackupCompat91/errors/dravlin_error_message.h"
#include "plugins/QXABackupCompat91/errors/utf8_text.h"
#include "plugins/QXABackupCompat91/lister/lister_data.h"
#include "plugins/QXABackupCompat91/lister/lister_paths.h"

namespace QXA::Jqr91 {

namespace {

// The agent's file types of the file layer's types; anything else is 0.
constexpr int kFileTypeRows[][2] = {
    {0, 8},     {1, 2},     {2, 6},     {3, 1},     {4, 12},    {5, 10},    {6, 10},
    {128, 4},   {129, 16},  {130, 16},  {131, 17},  {132, 17},  {133, 19},  {134, 19},
    {135, 16},  {136, 20},  {137, 0},   {138, 4},   {139, 4},   {140, 4},   {141, 4},
    {142, 4},   {143, 4},   {144, 4},   {145, 4},   {146, 4},   {147, 4},   {148, 4},
    {149, 4},
};

// The map is built from kFileTypeRows on the first call and shared afterwards; a local static is
// initialised once even when threads race. emplace keeps the first row for a key, so a second row
// for the same type would have no effect.
const std::unordered_map<int, int>& FileTypeTable() {
    static const std::unordered_map<int, int> table = [] {
        std::unordered_map<int, int> made;
        for (const auto& row : kFileTypeRows)
            made.emplace(row[0], row[1]);
        return made;
    }();
    return table;
}

// Also true for an empty string, since all_of holds over an empty range: opendir takes "", "/" and
// "\/" alike as the root.
bool OnlySeparators(const std::string& path) {
    return std::all_of(path.begin(), path.end(), [](char c) { return c == '/' || c == '\\'; });
}

// The error of object, taken off it; a stand-in when it holds none.
Common::Error TakeError(file_object& object, unsigned fallback) {
    // object is used without a null test, so callers pass the iterator when there is one and its
    // folder otherwise. The fallback gives a message a code even when the failure left none.
    Common::Error error = object.GetError();
    return error.Code() != 0 ? error : Common::Error(LINE_TAG, fallback);
}

}  // namespace

QXABackupLister::OpenDirHandle::OpenDirHandle() {
    QXA_TRACE_CALL("QXA::Jqr91::QXABackupLister::OpenDirHandle::OpenDirHandle()");
}

QXABackupLister::OpenDirHandle::~OpenDirHandle() {
    QXA_TRACE_CALL("QXA::Jqr91::QXABackupLister::OpenDirHandle::~OpenDirHandle()");
    // The handle owns both pointers. The iterator goes first because it was obtained from dir.
    // Deleting null does nothing, so a half-filled handle is released the same way.
    delete entry;
    delete dir;
}

void QXABackupLister::OpenDirHandle::setEntry(i_dir::iterator* next) {
    // The handle takes ownership of next. Without this test, passing the current iterator again
    // would delete it and keep a dangling pointer.
    if (next == entry)
        return;
    delete entry;
    entry = next;
}

// Gives the type number before it is moved into st_mode; stat shifts it left by 12. A row value of
// 8 becomes 8 << 12 = 0100000, the regular-file bits. A type with no row adds no type bits.
int QXABackupLister::convertFileType(int type) const {
    QXA_TRACE_CALL("int QXA::Jqr91::QXABackupLister::convertFileType(int) const");
    const auto& table = FileTypeTable();
    const auto found = table.find(type);
    return found != table.end() ? found->second : 0;
}

// Opens the folder named by the whole path, where stat and seekPath stop one component short. The
// handle comes back without an entry, so the first readdir starts the walk. The caller owns it and
// ends it with closedir; null means failure, with the reason in the error message.
QXABackupLister::OpenDirHandle* QXABackupLister::opendir(const std::string& path) {
    const auto log = QXA_LOGGER(
        "QXA::Jqr91::QXABackupLister::OpenDirHandle* QXA::Jqr91::QXABackupLister::opendir(const "
        "std::string&)");
    QXA_TRACE_CALL(
        "QXA::Jqr91::QXABackupLister::OpenDirHandle* QXA::Jqr91::QXABackupLister::opendir(const "
        "std::string&)");
    auto handle = std::make_unique<OpenDirHandle>();
    Common::Error why(LINE_TAG, FILE_NOT_FOUND, "nothing is open");
    if (data->root != nullptr) {
        std::vector<std::u16string> components;
        if (OnlySeparators(path)) {
            // The root is cloned because a handle deletes its dir; handing out data->root itself
            // would destroy the tree that later calls use.
            handle->dir = Clone(data->root.get());
            if (handle->dir == nullptr)
                why = TakeError(*data->root, FILE_OPEN_ERROR);
        } else if (!SplitListerPath(path, components)) {
            why = Common::Error(LINE_TAG, FILE_NOT_FOUND, "not a path");
        } else {
            handle->dir =
                OpenFolderInside(data->root.get(), components, components.size(), why).release();
        }
    }
    if (handle->dir != nullptr)
        return handle.release();
    (void)setDravlinErrorMessage("Unable to open directory", why);
    log.put(1, "[QXABackupLister::opendir] %s", QXL::getErrorMessage());
    return nullptr;
}

// The first call creates the iterator and later calls advance it. A handle from seekPath already
// has an entry, so readdir moves on from there. 0 means an entry is ready for stat, getname or
// openFile; -1 stands for the end, an unusable handle or an iterator that could not be made.
int QXABackupLister::readdir(OpenDirHandle* handle) {
    const auto log = QXA_LOGGER(
        "int QXA::Jqr91::QXABackupLister::readdir(QXA::Jqr91::QXABackupLister::OpenDirHandle*)");
    QXA_TRACE_CALL(
        "int QXA::Jqr91::QXABackupLister::readdir(QXA::Jqr91::QXABackupLister::OpenDirHandle*)");
    if (handle == nullptr || handle->dir == nullptr)
        return -1;
    if (handle->entry != nullptr) {
        handle->entry->Next();
    } else {
        handle->entry = handle->dir->GetIterator();
        if (handle->entry == nullptr) {
            (void)setDravlinErrorMessage("Unable to read directory",
                                         TakeError(*handle->dir, FILE_READ_ERROR));
            log.put(1, "[QXABackupLister::readdir] %s", QXL::getErrorMessage());
            return -1;
        }
    }
    return handle->entry->Good() ? 0 : -1;
}

int QXABackupLister::closedir(OpenDirHandle* handle) {
    QXA_TRACE_CALL(
        "int QXA::Jqr91::QXABackupLister::closedir(QXA::Jqr91::QXABackupLister::OpenDirHandle*)");
    delete handle;
    return 0;
}

// Describes the current entry, so readdir or seekPath must have placed one; otherwise it returns
// -6 and leaves st untouched. Fields not assigned below keep what the caller had in them.
int QXABackupLister::stat(OpenDirHandle* handle, QXL::stat_t& st) {
    const auto log = QXA_LOGGER(
        "int QXA::Jqr91::QXABackupLister::stat(QXA::Jqr91::QXABackupLister::OpenDirHandle*, "
        "QXL::stat_t&)");
    QXA_TRACE_CALL(
        "int QXA::Jqr91::QXABackupLister::stat(QXA::Jqr91::QXABackupLister::OpenDirHandle*, "
        "QXL::stat_t&)");
    if (handle == nullptr || handle->entry == nullptr || handle->entry->Bad()) {
        log.put(1, "[QXABackupLister::stat] Called with invalid iterator");
        return -6;
    }
    i_dir::iterator* entry = handle->entry;
    const unsigned permissions = entry->UnixPermissions();
    // Unknown permissions become 0777. Known ones keep their low 12 bits, which include set-id and
    // sticky. Permissions 0644 with a converted type of 8 give 0100644.
    const unsigned bits = permissions == kFileValueNotKnown ? 0777u : (permissions & 0xfffu);
    st.st_mode = static_cast<mode_t>(bits | (static_cast<unsigned>(convertFileType(entry->FileType()))
                                             << 12));
    st.st_nlink = entry->HardLinkCount();
    st.st_uid = entry->OwnerID();
    st.st_gid = entry->GroupID();
    st.st_size = entry->Size();
    // The entry's times are in milliseconds and the fraction is dropped: 1500 becomes 1 second.
    st.st_atime = static_cast<time_t>(entry->AccessTime() / 1000);
    st.st_mtime = static_cast<time_t>(entry->ModificationTime() / 1000);
    st.st_ctime = static_cast<time_t>(entry->StatusChangeTime() / 1000);
    return 0;
}

// Finds an entry through its parent: for "a/b/c" it opens a/b and asks that folder for c. The
// handle is on the stack, so its destructor frees the folder and iterator on every return. Failed
// lookups give -11, while the overload taking a handle gives -6.
int QXABackupLister::stat(const std::string& path, QXL::stat_t& st) {
    const auto log =
        QXA_LOGGER("int QXA::Jqr91::QXABackupLister::stat(const std::string&, QXL::stat_t&)");
    QXA_TRACE_CALL("int QXA::Jqr91::QXABackupLister::stat(const std::string&, QXL::stat_t&)");
    std::vector<std::u16string> components;
    Common::Error why(LINE_TAG, FILE_NOT_FOUND, "nothing is open");
    OpenDirHandle handle;
    if (data->root != nullptr) {
        if (!SplitListerPath(path, components))
            why = Common::Error(LINE_TAG, FILE_NOT_FOUND, "not a path");
        else
            handle.dir = OpenFolderInside(data->root.get(), components,
                                          components.empty() ? 0 : components.size() - 1, why)
                             .release();
    }
    if (handle.dir == nullptr) {
        (void)setDravlinErrorMessage("Unable to open directory", why);
        log.put(1, "[QXABackupLister::stat] path=%s, %s", path.c_str(), QXL::getErrorMessage());
        return -11;
    }
    // No components means the root, which is described by its own folder object. The same test
    // guards the size() - 1 above, which would wrap around at zero.
    if (components.empty()) {
        log.put(4, "[QXABackupLister::stat] opening root directory");
        handle.entry = handle.dir->GetSelfIterator();
    } else {
        handle.entry = handle.dir->GetIterator(components.back().c_str());
    }
    if (handle.entry == nullptr || handle.entry->Bad()) {
        why = handle.entry != nullptr ? TakeError(*handle.entry, FILE_NOT_FOUND)
                                      : TakeError(*handle.dir, FILE_NOT_FOUND);
        (void)setDravlinErrorMessage("Unable to get file information", why);
        log.put(1, "[QXABackupLister::stat] path=%s, %s", path.c_str(), QXL::getErrorMessage());
        return -11;
    }
    return stat(&handle, st);
}

// Does the same parent lookup as stat by path, but hands the positioned handle to the caller, who
// frees it with closedir. The root cannot be sought: its entry stays null and the call ends in
// "Unable to find file", although stat accepts that path.
QXABackupLister::OpenDirHandle* QXABackupLister::seekPath(const std::string& path) {
    const auto log = QXA_LOGGER(
        "QXA::Jqr91::QXABackupLister::OpenDirHandle* QXA::Jqr91::QXABackupLister::seekPath(const "
        "std::string&)");
    QXA_TRACE_CALL(
        "QXA::Jqr91::QXABackupLister::OpenDirHandle* QXA::Jqr91::QXABackupLister::seekPath(const "
        "std::string&)");
    std::vector<std::u16string> components;
    Common::Error why(LINE_TAG, FILE_NOT_FOUND, "nothing is open");
    auto handle = std::make_unique<OpenDirHandle>();
    if (data->root != nullptr) {
        if (!SplitListerPath(path, components))
            why = Common::Error(LINE_TAG, FILE_NOT_FOUND, "not a path");
        else
            handle->dir = OpenFolderInside(data->root.get(), components,
                                           components.empty() ? 0 : components.size() - 1, why)
                              .release();
    }
    if (handle->dir == nullptr) {
        (void)setDravlinErrorMessage("Unable to open directory", why);
        log.put(1, "[QXABackupLister::seekPath] path = %s, %s", path.c_str(), QXL::getErrorMessage());
        return nullptr;
    }
    // The root has no entry of its own in its folder.
    if (!components.empty())
        handle->entry = handle->dir->GetIterator(components.back().c_str());
    if (handle->entry == nullptr || handle->entry->Bad()) {
        why = handle->entry != nullptr ? TakeError(*handle->entry, FILE_NOT_FOUND)
                                       : TakeError(*handle->dir, FILE_NOT_FOUND);
        (void)setDravlinErrorMessage("Unable to find file", why);
        log.put(1, "[QXABackupLister::seekPath] path = %s, %s", path.c_str(), QXL::getErrorMessage());
        return nullptr;
    }
    return handle.release();
}

// Needs a handle that readdir or seekPath has positioned. The caller owns the result and passes it
// to closeFile. A failed open sets no message, and its error is dropped from dir so that a later
// TakeError does not report it for something else.
ri_file* QXABackupLister::openFile(OpenDirHandle* handle) {
    QXA_TRACE_CALL(
        "ri_file* QXA::Jqr91::QXABackupLister::openFile(QXA::Jqr91::QXABackupLister::OpenDirHandle*)");
    if (handle == nullptr || handle->entry == nullptr || handle->dir == nullptr)
        return nullptr;
    ri_file* file = handle->dir->OpenI(handle->entry, false);
    if (file == nullptr)
        handle->dir->DiscardError();
    return file;
}

ri_file* QXABackupLister::openFile(std::string path) {
    QXA_TRACE_CALL("ri_file* QXA::Jqr91::QXABackupLister::openFile(std::string)");
    // The temporary handle is freed on return, so the opened file has to work without the folder
    // and iterator it came from.
    std::unique_ptr<OpenDirHandle> handle(seekPath(path));
    if (handle == nullptr)
        return nullptr;
    return openFile(handle.get());
}

// Returns the bytes that arrived even if the read also failed; the failure shows only in the error
// message. A result of 0 can therefore mean a null file, the end of the data or an error.
unsigned int QXABackupLister::readFile(ri_file* file, void* buffer, unsigned int size) {
    const auto log =
        QXA_LOGGER("unsigned int QXA::Jqr91::QXABackupLister::readFile(ri_file*, void*, unsigned int)");
    QXA_TRACE_CALL("unsigned int QXA::Jqr91::QXABackupLister::readFile(ri_file*, void*, unsigned int)");
    if (file == nullptr)
        return 0;
    unsigned got = 0;
    file->Read(buffer, size, got);
    if (file->Bad()) {
        const Common::Error error = file->GetError();
        (void)setDravlinErrorMessage("Read from file failed", error);
        log.put(1, "[QXABackupLister::readFile] %s", QXL::getErrorMessage());
    }
    return got;
}

int QXABackupLister::seekFile(ri_file* file, QXL::qxloffset_t offset) {
    QXA_TRACE_CALL("int QXA::Jqr91::QXABackupLister::seekFile(ri_file*, QXL::qxloffset_t)");
    // With a null file or an offset of zero or less no Seek is made, and the position stays where
    // it was.
    if (file == nullptr || offset <= 0)
        return 0;
    (void)file->Seek(offset);
    return file->Good() ? 0 : -1;
}

void QXABackupLister::closeFile(ri_file* file) {
    QXA_TRACE_CALL("void QXA::Jqr91::QXABackupLister::closeFile(ri_file*)");
    delete file;
}

// size is written only on success, so test the returned pointer before using it.
std::shared_ptr<char> QXABackupLister::getEA(OpenDirHandle* handle, unsigned int& size) {
    const auto log = QXA_LOGGER(
        "boost::shared_ptr<char> "
        "QXA::Jqr91::QXABackupLister::getEA(QXA::Jqr91::QXABackupLister::OpenDirHandle*, unsigned "
        "int&)");
    QXA_TRACE_CALL(
        "boost::shared_ptr<char> "
        "QXA::Jqr91::QXABackupLister::getEA(QXA::Jqr91::QXABackupLister::OpenDirHandle*, unsigned "
        "int&)");
    if (handle == nullptr || handle->entry == nullptr)
        return nullptr;
    get_raw_extended_attributes_ioctl request;
    handle->entry->IOCTL(request);
    if (handle->entry->Good()) {
        size = request.size;
        // Ownership of request.data passes to the shared_ptr. The array deleter is needed because
        // shared_ptr<char> would otherwise use plain delete.
        return std::shared_ptr<char>(request.data, std::default_delete<char[]>());
    }
    // Taken off the entry in every case: a walk over the same handle goes on.
    Common::Error error = handle->entry->GetError();
    // The message is set only above debug level 3, so at lower levels a failed request does not
    // overwrite the message of an earlier failure.
    if (QXL::debug_level.load(std::memory_order_relaxed) > 3) {
        (void)setDravlinErrorMessage("Failed to get extended attributes", error);
        log.put(4, "[QXABackupLister::getEA] %s", QXL::getErrorMessage());
    }
    return nullptr;
}

// buffer changes only in the swap near the end. The -6, 405 and 407 returns leave it as it was,
// and so does an entry of size 0, which returns 0 before the file is opened.
int QXABackupLister::getFileContents(OpenDirHandle* handle, std::vector<char>& buffer) {
    const auto log = QXA_LOGGER(
        "int QXA::Jqr91::QXABackupLister::getFileContents(QXA::Jqr91::QXABackupLister::OpenDirHandle*, "
        "std::vector<char, std::allocator<char> >&)");
    QXA_TRACE_CALL(
        "int QXA::Jqr91::QXABackupLister::getFileContents(QXA::Jqr91::QXABackupLister::OpenDirHandle*, "
        "std::vector<char, std::allocator<char> >&)");
    if (handle == nullptr || handle->entry == nullptr || handle->dir == nullptr)
        return -6;
    const file_off_t claimed = handle->entry->Size();
    if (claimed == 0)
        return 0;
    std::unique_ptr<ri_file> file(handle->dir->OpenI(handle->entry, false));
    if (file == nullptr) {
        (void)setDravlinErrorMessage("Unable to open source file",
                                     TakeError(*handle->dir, FILE_OPEN_ERROR));
        log.put(1, "[QXABackupLister::getFileContents] %s", QXL::getErrorMessage());
        return 405;
    }
    // The archive's size is a claim: the buffer grows with what arrives, up
    // to the claim and never beyond the bound (one byte more tells that the
    // data does not fit).
    const std::size_t wanted =
        claimed > 0 && static_cast<std::uint64_t>(claimed) <= kMaxContentsBytes
            ? static_cast<std::size_t>(claimed)
            : kMaxContentsBytes + 1;
    std::vector<char> read;
    std::size_t done = 0;
    while (done < wanted) {
        if (read.size() == done) {
            // Space starts at 64 KiB and doubles, capped at wanted. For a claim of 100000 it is
            // 65536 first, then min(100000, 131072) = 100000.
            const std::size_t grown = std::min(wanted, std::max<std::size_t>(64 * 1024, done * 2));
            read.resize(grown);
        }
        // The cap keeps the request within an unsigned int. A read may bring less than asked; the
        // next turn then fills the rest of the same space before growing it.
        const std::size_t ask = std::min<std::size_t>(read.size() - done, 1u << 30);
        unsigned got = 0;
        file->Read(read.data() + done, static_cast<unsigned>(ask), got);
        if (got == 0)
            break;
        done += got;
    }
    // Reachable only when the claim was negative or above the bound, since only then does wanted
    // exceed kMaxContentsBytes.
    if (done > kMaxContentsBytes) {
        QXL::setErrorMessage("File is too large to read into memory");
        log.put(1, "[QXABackupLister::getFileContents] %s", QXL::getErrorMessage());
        return 407;
    }
    file->DiscardError();
    read.resize(done);
    read.shrink_to_fit();
    buffer.swap(read);
    return 0;
}

int QXABackupLister::getLinkTarget(OpenDirHandle* handle, std::string& target) {
    QXA_TRACE_CALL(
        "int QXA::Jqr91::QXABackupLister::getLinkTarget(QXA::Jqr91::QXABackupLister::OpenDirHandle*, "
        "std::string&)");
    // FILE_TYPE_SYMLINK is required, and anything else returns -6 with target unchanged.
    if (handle == nullptr || handle->entry == nullptr || handle->entry->FileType() != FILE_TYPE_SYMLINK)
        return -6;
    target = toUTF8(utf16FromPointer(handle->entry->SymbolicLinkTarget()));
    return 0;
}

char* QXABackupLister::getname(OpenDirHandle* handle) {
    QXA_TRACE_CALL(
        "char* QXA::Jqr91::QXABackupLister::getname(QXA::Jqr91::QXABackupLister::OpenDirHandle*)");
    if (handle == nullptr || handle->entry == nullptr)
        return nullptr;
    const std::string name = toUTF8(utf16FromPointer(handle->entry->FileName()));
    // The result points into name_buffer, which all handles of this lister share. The next getname
    // call overwrites or reallocates it, so a caller that keeps a name must copy it first. The
    // terminator is added by hand because begin() to end() leaves it out.
    name_buffer.assign(name.begin(), name.end());
    name_buffer.push_back('\0');
    return name_buffer.data();
}

}  // namespace QXA::Jqr91
