/*
 * Keeps backups as folders on disk: below a storage's root lies a folder per environment, and in
 * it each backup has a data folder named by its creation time and a records folder with the same
 * name plus a suffix. The storage calls take one process-wide lock, ask whether an injected
 * failure is due, turn the id and the storage into a target, then walk down from the root by
 * descriptors. The helpers in the unnamed namespaces expect that lock to be held already. A
 * backup's entry record carries its state: created, then transfer, then filled; recoverUnfinished
 * removes what was left in transfer. Failures come back as a code, with the last-error text set
 * beside it.
 */
#include "platform/agent/storage/backup_storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>

#include "platform/agent/configuration.h"
#include "platform/agent/error_tables.h"
#include "platform/agent/fs_utils.h"
#include "platform/agent/last_error.h"
#include "platform/agent/records/guid.h"
#include "platform/agent/storage/storage_format.h"
#include "platform/agent/storage_config.h"
#include "platform/agent/tree/tree_codec.h"
#include "platform/agent/tree/tree_wire.h"

namespace QXL {

namespace {

namespace fmt = storagefmt;

// A failure waiting for one kind of call: skip calls pass first, then code is answered once. With
// code 402 and skip 2, the third call answers 402 and the fourth runs normally.
struct StorageInjection {
    int code = 0;
    int skip = 0;
};

// Shared by all storage objects of the process and guarded by lock. The mutex is not recursive, so
// a step that runs under it must use the plain helpers and not a method that takes the lock again.
struct StorageState {
    std::mutex lock;
    std::map<std::string, std::string> storages;
    std::map<QXLStorageCall, StorageInjection> injections;
    bool unavailable = false;
    std::shared_ptr<QXLBackupStorageMBaseLocal> override_storage;
};

// Built on first use, so code that runs during static initialisation can already register a
// storage here.
StorageState& storageState() {
    static StorageState state;
    return state;
}

// Counts the checks made by injected(), so one updateSerializerData can count twice. It is atomic
// because accessCount reads it without the lock; relaxed order will do, as no other data is
// published through it.
std::atomic<std::uint64_t> storage_accesses{0};

// A file descriptor that closes itself.
class StorageFd {
  public:
    // -1 stands for "holds nothing", so an object may wrap the result of a failed open and be
    // asked with ok().
    explicit StorageFd(int fd = -1) : fd_(fd) {}
    StorageFd(const StorageFd&) = delete;
    StorageFd& operator=(const StorageFd&) = delete;
    ~StorageFd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const noexcept { return fd_; }
    bool ok() const noexcept { return fd_ >= 0; }
    // Closes what it held before taking fd over, so fd must not be the descriptor already held.
    void reset(int fd) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    // Gives the descriptor up to another owner.
    int release() noexcept {
        // Afterwards the destructor has nothing to close; closing is the new owner's task.
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

// A folder below parent, never through a link; made first when make is set.
int openStorageDir(int parent, const std::string& name, bool make) {
    // A folder that exists already is no error. Whether the name is a real directory is decided by
    // the open below, which fails on a link or a plain file.
    if (make && ::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST)
        return -1;
    return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The call answers its injected code (0: none).
int injected(QXLStorageCall call) {
    // Counted before the lookup, so a call that is about to fail counts as well. The caller holds
    // the lock, since the map may change below.
    storage_accesses.fetch_add(1, std::memory_order_relaxed);
    auto& state = storageState();
    auto found = state.injections.find(call);
    if (found == state.injections.end())
        return 0;
    // Each call let through uses up one skip; the entry stays in the map for the later ones.
    if (found->second.skip > 0) {
        --found->second.skip;
        return 0;
    }
    const int code = found->second.code;
    // Erased before it is answered, so the failure strikes once.
    state.injections.erase(found);
    // Code 310 leaves the error text alone: getBackupInfo still fills its record and returns 310
    // beside it. Through storageCall it ends the call as other codes do.
    if (code != 310)
        setErrorMessage("Backup storage failure %d (injected)", code);
    return code;
}

// One storage call under the storage's lock: the call's injected code when
// one is due, else what the step answers.
template <class Step>
int storageCall(QXLStorageCall call, Step&& step) {
    // Held until the step has returned, so a read, change and write of a record cannot mix with
    // another thread's. It does not hold off other processes.
    std::lock_guard<std::mutex> hold(storageState().lock);
    if (const int code = injected(call); code != 0)
        return code;
    return step();
}

// The storage's folder: the default one, or a configured name. 402 when it
// cannot be used.
int resolveStorage(const QXLDSLocation* custom, std::string& folder) {
    if (custom != nullptr) {
        if (custom->type == DSLT_SMB) {
            setErrorMessage("Backup storage on a network share is not available on this node");
            return 402;
        }
        // The location's path is a name to look up, not a folder. With "second" registered for
        // /srv/b, the path "second" gives /srv/b, while the path "/srv/b" answers 402.
        auto found = storageState().storages.find(custom->path);
        if (found == storageState().storages.end()) {
            setErrorMessage("Backup storage %s is not configured on this node", custom->path.c_str());
            return 402;
        }
        folder = found->second;
        return 0;
    }
    // Asked for anew on each call; a default storage that is not local or has an empty path counts
    // as unavailable.
    QXLDSConfiguration configuration;
    if (QXLBackupStorageMLocal().getStorageConfig(&configuration) != 0 ||
        configuration.location.type != DSLT_LOCAL || configuration.location.path.empty()) {
        setErrorMessage("Backup storage settings are unavailable");
        return 402;
    }
    folder = configuration.location.path;
    return 0;
}

// The open storage and the parts of one id.
struct StorageTarget {
    std::string folder;
    std::string eid;
    std::string time;
    // 0, or the code the caller returns as it is; folder is set only with 0.
    int code = 0;
};

StorageTarget targetOf(const std::string& id, const QXLDSLocation* custom) {
    StorageTarget target;
    // Checked before a path is built from the id: an accepted id gives a GUID in its canonical
    // spelling and a run of digits, so neither part can bring a slash of its own into a path.
    if (!splitBackupId(id, target.eid, target.time)) {
        setErrorMessage("Invalid backup id %s", id.c_str());
        target.code = kErrorNameRefused;
        return target;
    }
    target.code = resolveStorage(custom, target.folder);
    return target;
}

// The environment's folder below a storage's root (made when make is set):
// 0, or the errno of the step that failed; root_failed tells whether that
// was opening the storage's root.
int openEnvDir(const std::string& folder, const std::string& eid, bool make, StorageFd& env,
               bool& root_failed) {
    // The root itself may be a link, as there is no O_NOFOLLOW here; the names below it are opened
    // with that flag.
    StorageFd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    root_failed = !root.ok();
    if (root_failed)
        return errno;
    const int fd = openStorageDir(root.get(), eid, make);
    // errno is copied into the result before the destructor of root closes its descriptor, which
    // could change it.
    if (fd < 0)
        return errno;
    env.reset(fd);
    return 0;
}

// The record folder of a backup (made when make is set, with the EID
// folder above it).
int openRecordDir(const StorageTarget& target, bool make, StorageFd& out) {
    StorageFd env;
    bool root_failed = false;
    // The caller gets a bare errno and no text; storageFailure makes the message from it, and
    // incrementsOf uses it merely to pass a backup over.
    if (const int error = openEnvDir(target.folder, target.eid, make, env, root_failed); error != 0)
        return error;
    const std::string name = target.time + fmt::kRecordSuffix;
    const int fd = openStorageDir(env.get(), name, false);
    if (fd < 0)
        return errno;
    out.reset(fd);
    return 0;
}

// Answers 0 or an errno value, so that callers can tell a missing record (ENOENT) from a damaged
// one (EINVAL).
int readRecordTree(int dir, const char* name, QXLMessageTree& tree) {
    StorageFd file(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file.ok())
        return errno;
    struct stat about {};
    if (::fstat(file.get(), &about) != 0)
        return errno;
    // Checked before memory is taken for the content. A name that is not a regular file gets EFBIG
    // too.
    if (!S_ISREG(about.st_mode) || static_cast<std::uint64_t>(about.st_size) > fmt::kMaxRecordFile)
        return EFBIG;
    std::string bytes(static_cast<std::size_t>(about.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::read(file.get(), bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        // The end of the file before the size fstat gave means that it shrank meanwhile; that is
        // EIO, as the rest of bytes would be zeros nobody wrote.
        if (got <= 0)
            return got < 0 ? errno : EIO;
        done += static_cast<std::size_t>(got);
    }
    return decodeRecordFile(bytes, tree) ? 0 : EINVAL;
}

// Written under a work name and renamed, so a record is whole or absent.
int writeRecordTree(int dir, const char* name, const QXLMessageTree& tree) {
    std::string bytes, why;
    // The same limit as in readRecordTree, so no record is written that could not be read back for
    // its size.
    if (!encodeTreeFrame(tree, bytes, why) || bytes.size() > fmt::kMaxRecordFile)
        return EFBIG;
    // A work file left by an interrupted write is removed first, because O_EXCL below would refuse
    // to open over it.
    const std::string work = std::string(name) + ".new";
    ::unlinkat(dir, work.c_str(), 0);
    StorageFd file(::openat(dir, work.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.ok())
        return errno;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(file.get(), bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            // Kept before unlinkat, which may overwrite errno.
            const int error = put < 0 ? errno : EIO;
            ::unlinkat(dir, work.c_str(), 0);
            return error;
        }
        // write may take only a part; the loop goes on from there.
        done += static_cast<std::size_t>(put);
    }
    // The rename replaces an older record in one step: whoever opens the name gets the old content
    // or the new, not a mixture.
    if (::renameat(dir, work.c_str(), dir, name) != 0) {
        const int error = errno;
        ::unlinkat(dir, work.c_str(), 0);
        return error;
    }
    return 0;
}

// The block's children by key: one replaces every child of that key.
void mergeBlock(QXLTreeNode& into, const QXLTreeNode& from) {
    // Two passes, because a key may come more than once in the new block. Merging a=3, a=4 into
    // a=1, b=2 drops a=1 first and then appends both, giving b=2, a=3, a=4. Replacing one by one
    // would lose a=3 when a=4 arrives.
    std::vector<const QXLTreeNode*> added;
    for (const auto& child : from.children)
        added.push_back(child.get());
    for (const QXLTreeNode* child : added) {
        std::erase_if(into.children, [child](const std::unique_ptr<QXLTreeNode>& old) {
            // The key is all three together: a named child and an unnamed one do not replace each
            // other even with equal tags.
            return old->named == child->named && old->tag == child->tag && old->name == child->name;
        });
    }
    for (const QXLTreeNode* child : added)
        into.children.push_back(std::make_unique<QXLTreeNode>(*child));
}

// Turns an errno into the last-error text and the code to return. ENOENT from whichever step reads
// as a missing backup, and what is then unused; otherwise what is a verb phrase, as in "Can't read
// the entry of backup".
int storageFailure(int error, const char* what, const std::string& id) {
    if (error == ENOENT) {
        setErrorMessage("Backup %s not found", id.c_str());
        return kErrorBackupNotFound;
    }
    setErrorMessage("Can't %s of backup %s: %s", what, id.c_str(), std::strerror(error));
    return kErrorStorage;
}

int readEntryOf(int dir, QXLStorageEntry& entry) {
    QXLMessageTree tree;
    if (const int error = readRecordTree(dir, fmt::kEntryFile, tree); error != 0)
        return error;
    // A tree that decodes but holds no usable entry counts as damaged, EINVAL, like one that does
    // not decode.
    return readStorageEntry(tree, entry) ? 0 : EINVAL;
}

// Rewrites the entry with another state. The old state is not compared with the new one, so the
// order created, transfer, filled rests with the callers.
int setEntryState(const std::string& id, const QXLDSLocation* custom, int state) {
    StorageTarget target = targetOf(id, custom);
    if (target.code != 0)
        return target.code;
    StorageFd dir;
    if (const int error = openRecordDir(target, false, dir); error != 0)
        return storageFailure(error, "open the records", id);
    // Read first to carry nodeEid over: the file is replaced whole, and the new one holds just the
    // node and the state.
    QXLStorageEntry entry;
    if (const int error = readEntryOf(dir.get(), entry); error != 0)
        return storageFailure(error, "read the entry", id);
    QXLMessageTree tree;
    auto cursor = tree.getIterator();
    cursor.putValue(entry.nodeEid, fmt::kEntryNode);
    cursor.putValue(state, fmt::kEntryState);
    if (const int error = writeRecordTree(dir.get(), fmt::kEntryFile, tree); error != 0)
        return storageFailure(error, "write the entry", id);
    return 0;
}

bool allDigits(const std::string& text) {
    // Empty text is refused explicitly, since all_of answers true for it.
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The ids of the environment's backups in one storage folder, oldest first
// (a backup's folder is named by its creation time).
int listIdsIn(const std::string& folder, const std::string& envEid, std::vector<std::string>& ids) {
    // Gathered apart from ids, so a failure leaves the caller's list as it was.
    std::vector<std::string> found;
    StorageFd env;
    bool root_failed = false;
    if (const int error = openEnvDir(folder, envEid, false, env, root_failed); error != 0) {
        // A root that does not open is an error even when it is merely absent; below it, a missing
        // environment folder just means an empty list.
        if (root_failed)
            return storageFailure(error, "list the storage", envEid);
        if (error == ENOENT) {
            ids.clear();
            return 0;  // no backups yet
        }
        return storageFailure(error, "list the backups", envEid);
    }
    DIR* listing = ::fdopendir(env.get());
    if (listing == nullptr)
        return storageFailure(errno, "list the backups", envEid);
    // Released only once fdopendir has succeeded: before that env must still close the descriptor,
    // and afterwards closedir does, so it is neither leaked nor closed twice.
    env.release();  // the listing owns it now
    while (dirent* item = ::readdir(listing)) {
        const std::string name = item->d_name;
        // The exact length keeps the records folders out, whose names are longer by the suffix;
        // the digits test drops other names of that length.
        if (name.size() == fmt::kTimeDigits && allDigits(name))
            found.push_back(envEid + "/" + name);
    }
    ::closedir(listing);
    // readdir gives no useful order. The names have equal length and consist of digits, so sorting
    // them as text sorts them by time.
    std::sort(found.begin(), found.end());
    ids = std::move(found);
    return 0;
}

// The backups whose chain starts at the full backup `target`: their
// serializer data names it as their base. Removing a full backup alone would
// leave them listed while nothing can restore them any more.
int incrementsOf(const StorageTarget& target, const std::string& id, std::vector<std::string>& found) {
    // Goes through the environment's backups in the same storage, oldest first, and found keeps
    // that order, which removeBackup relies on when it walks backwards.
    std::vector<std::string> ids;
    if (const int code = listIdsIn(target.folder, target.eid, ids); code != 0)
        return code;
    for (const std::string& other : ids) {
        if (other == id)
            continue;
        // A copy with another time is enough, since an increment lies in the same storage and
        // environment as its full backup.
        StorageTarget of = target;
        of.time = other.substr(other.find('/') + 1);
        StorageFd dir;
        QXLMessageTree serializer;
        std::string base;
        // A backup counts only when its base reads back equal to id. One without serializer data,
        // or whose records do not open, is passed over and does not fail the call.
        if (openRecordDir(of, false, dir) == 0 &&
            readRecordTree(dir.get(), fmt::kSerializerFile, serializer) == 0 &&
            serializer.getIterator().getValue(base, fmt::kTagBaseId) == 0 && base == id)
            found.push_back(other);
    }
    return 0;
}

int removeBackupFiles(const std::string& id, const QXLDSLocation* custom) {
    StorageTarget target = targetOf(id, custom);
    if (target.code != 0)
        return target.code;
    const std::string base = target.folder + "/" + target.eid + "/" + target.time;
    // The data folder goes first: listIdsIn looks for that one, so a backup is not listed with its
    // records already gone.
    for (const std::string& path : {base, base + fmt::kRecordSuffix}) {
        const int error = removeDirectory(path);
        // A missing folder counts as removed, so repeating a removal that stopped half-way
        // finishes it, and removing an unknown backup answers 0.
        if (error != 0 && error != ENOENT)
            return storageFailure(error, "remove the folders", id);
    }
    return 0;
}

}  // namespace

bool splitBackupId(const std::string& id, std::string& eid, std::string& time) {
    const auto slash = id.find('/');
    if (slash == std::string::npos)
        return false;
    std::string head = id.substr(0, slash), tail = id.substr(slash + 1);
    QXLGUIDBase guid;
    // Parsed and printed again, the text must come out unchanged. Another spelling of the same
    // GUID is refused, which keeps one environment to one folder name.
    if (!guid.fromString(head) || guid.toString() != head)
        return false;
    // The cut was made at the first slash, so a second one lands in tail and fails the digits
    // test.
    if (tail.size() != fmt::kTimeDigits || !allDigits(tail))
        return false;
    // Set only now: a refused id leaves both outputs untouched.
    eid = std::move(head);
    time = std::move(tail);
    return true;
}

bool isEnvironmentFolderName(const std::string& name) {
    // The same round trip as in splitBackupId, for a name that comes without a time.
    QXLGUIDBase guid;
    return guid.fromString(name) && guid.toString() == name;
}

bool decodeRecordFile(const std::string& bytes, QXLMessageTree& tree) {
    // The lower bound comes before the header is read below, which would otherwise run past the
    // end of a short file.
    if (bytes.size() < treewire::kFrameHeaderSize || bytes.size() > fmt::kMaxRecordFile)
        return false;
    std::uint32_t length = 0;
    std::string why;
    if (!decodeTreeFrameLength(reinterpret_cast<const unsigned char*>(bytes.data()), length, why))
        return false;
    // The payload must fill the file exactly: for a length of 100, a file with 99 or 101 bytes
    // after the header is refused, so neither a cut record nor one with a tail gets through.
    if (length != bytes.size() - treewire::kFrameHeaderSize)
        return false;
    return decodeTreePayload(bytes.data() + treewire::kFrameHeaderSize, length, tree, why);
}

bool readStorageEntry(QXLMessageTree& tree, QXLStorageEntry& entry) {
    auto cursor = tree.getIterator();
    // Filled apart, so entry keeps its old content when a value is missing or out of range.
    QXLStorageEntry read;
    if (cursor.getValue(read.nodeEid, fmt::kEntryNode) != 0 ||
        cursor.getValue(read.state, fmt::kEntryState) != 0)
        return false;
    // The states are consecutive in meaning from created to filled; a number outside these bounds
    // marks the entry as damaged.
    if (read.state < fmt::kStateCreated || read.state > fmt::kStateFilled)
        return false;
    entry = std::move(read);
    return true;
}

int backupKindOf(QXLMessageTree& serializer) {
    int kind = 0;
    auto cursor = serializer.getIterator();
    // A missing type answers 0, just as getBackupInfo does when the serializer data cannot be read
    // at all.
    if (cursor.getValue(kind, fmt::kTagBackupType) != 0)
        return 0;
    return kind;
}

QXLBackupStorageMBaseLocal::QXLBackupStorageMBaseLocal(QXLAccessProviderSP access)
    : access_(std::move(access)) {}
QXLBackupStorageMBaseLocal::~QXLBackupStorageMBaseLocal() = default;

int QXLBackupStorageMBaseLocal::listBackups(const std::string& envEid, std::vector<std::string>& ids,
                                            int /*flag*/, const QXLDSLocation* custom) {
    return storageCall(QXLStorageCall::List, [&] {
        std::string folder;
        if (const int code = resolveStorage(custom, folder); code != 0)
            return code;
        // The environment id becomes a folder name below the root, so it has to pass the same
        // check as the first half of a backup id.
        QXLGUIDBase guid;
        if (!guid.fromString(envEid) || guid.toString() != envEid) {
            setErrorMessage("Invalid environment id %s", envEid.c_str());
            return kErrorNameRefused;
        }
        return listIdsIn(folder, envEid, ids);
    });
}

int QXLBackupStorageMBaseLocal::getBackupInfo(const std::string& id, QXLBackup& out,
                                              const QXLDSLocation* custom) {
    // Locks and asks for the injected code itself instead of using storageCall, because code 310
    // must not end the call here: the record is still filled and 310 returned with it.
    std::lock_guard<std::mutex> hold(storageState().lock);
    const int code = injected(QXLStorageCall::ReadRecord);
    if (code != 0 && code != 310)
        return code;
    StorageTarget target = targetOf(id, custom);
    if (target.code != 0)
        return target.code;
    StorageFd dir;
    if (const int error = openRecordDir(target, false, dir); error != 0)
        return storageFailure(error, "open the records", id);
    QXLStorageEntry entry;
    if (const int error = readEntryOf(dir.get(), entry); error != 0)
        return storageFailure(error, "read the entry", id);
    QXLBackup record;
    std::tm when{};
    // tm counts years from 1900 and months from 0: the year digits 1970 give 70 and the month
    // digits 03 give 2. targetOf has let only digits through, so stoi meets no other characters.
    when.tm_year = std::stoi(target.time.substr(0, 4)) - 1900;
    when.tm_mon = std::stoi(target.time.substr(4, 2)) - 1;
    when.tm_mday = std::stoi(target.time.substr(6, 2));
    when.tm_hour = std::stoi(target.time.substr(8, 2));
    when.tm_min = std::stoi(target.time.substr(10, 2));
    when.tm_sec = std::stoi(target.time.substr(12, 2));
    // timegm takes the fields as UTC, so the result does not depend on the machine's time zone.
    record.creationTime = static_cast<std::int64_t>(::timegm(&when));
    record.id = id;
    record.nodeEid.fromString(entry.nodeEid);
    record.envEid.fromString(target.eid);
    // A kind of -1 tells a backup that is not filled yet from a filled one whose kind is unknown,
    // which has 0.
    if (entry.state != fmt::kStateFilled) {
        record.kind = -1;
    } else {
        QXLMessageTree serializer;
        record.kind = readRecordTree(dir.get(), fmt::kSerializerFile, serializer) == 0
                          ? backupKindOf(serializer)
                          : 0;
    }
    QXLMessageTree info;
    // The information is optional: when it is missing or does not read, the record goes out
    // without it and the call still succeeds.
    if (readRecordTree(dir.get(), fmt::kInfoFile, info) == 0) {
        auto cursor = info.getIterator();
        QXLInfo read;
        if (QXLInfo::Reader().read(cursor, read) == 0)
            record.info = std::move(read);
    }
    // Assigned at the very end, so a failed call leaves out unchanged. The code returned is 0 or
    // the injected 310.
    out = std::move(record);
    return code;
}

int QXLBackupStorageMBaseLocal::createBackup(const std::string& id, const QXLDSLocation* custom) {
    return storageCall(QXLStorageCall::Create, [&] {
        StorageTarget target = targetOf(id, custom);
        if (target.code != 0)
            return target.code;
        StorageFd env;
        bool root_failed = false;
        // With make set, the environment's folder is created along with its first backup; the
        // storage's root has to exist.
        if (const int error = openEnvDir(target.folder, target.eid, true, env, root_failed); error != 0)
            return storageFailure(error, root_failed ? "open the storage" : "make the folder", id);
        const std::string records = target.time + fmt::kRecordSuffix;
        // mkdirat doubles as the test for an existing backup: of two callers with the same id only
        // one can make the folder, even from different processes.
        if (::mkdirat(env.get(), records.c_str(), 0700) != 0) {
            if (errno == EEXIST) {
                setErrorMessage("Backup %s exists", id.c_str());
                return kErrorBackupExists;
            }
            return storageFailure(errno, "make the records", id);
        }
        // The folder comes second: a backup is listed only with its records.
        if (::mkdirat(env.get(), target.time.c_str(), 0700) != 0) {
            // Saved before the empty records folder is taken back, since that call may change
            // errno.
            const int error = errno;
            ::unlinkat(env.get(), records.c_str(), AT_REMOVEDIR);
            if (error == EEXIST) {
                setErrorMessage("Backup %s exists", id.c_str());
                return kErrorBackupExists;
            }
            return storageFailure(error, "make the folder", id);
        }
        StorageFd dir(openStorageDir(env.get(), records, false));
        QXLMessageTree tree;
        auto cursor = tree.getIterator();
        // The entry names this node as the backup's owner node; setEntryState later carries the
        // value over.
        cursor.putValue(QXLConfiguration::getLocalEID(), fmt::kEntryNode);
        cursor.putValue(fmt::kStateCreated, fmt::kEntryState);
        const int error = dir.ok() ? writeRecordTree(dir.get(), fmt::kEntryFile, tree) : errno;
        // Without an entry the backup could not be read, so both folders go again and the id can
        // be used for another try. error still holds the first failure, whatever the removals
        // answer.
        if (error != 0) {
            const std::string base = target.folder + "/" + target.eid + "/" + target.time;
            removeDirectory(base);
            removeDirectory(base + fmt::kRecordSuffix);
            return storageFailure(error, "write the entry", id);
        }
        return 0;
    });
}

namespace {

// Shared by the serializer and metadata getters and by updateSerializerData, all of which call it
// under the lock. out changes only when the whole record was read.
int readBlock(const std::string& id, const char* file, QXLAnyData& out, const QXLDSLocation* custom) {
    StorageTarget target = targetOf(id, custom);
    if (target.code != 0)
        return target.code;
    StorageFd dir;
    if (const int error = openRecordDir(target, false, dir); error != 0)
        return storageFailure(error, "open the records", id);
    QXLMessageTree tree;
    if (const int error = readRecordTree(dir.get(), file, tree); error != 0)
        return storageFailure(error, "read the records", id);
    out.block() = std::move(tree);
    return 0;
}

int storeBlock(const std::string& id, const char* file, const QXLMessageTree& block, bool merge,
               const QXLDSLocation* custom) {
    StorageTarget target = targetOf(id, custom);
    if (target.code != 0)
        return target.code;
    StorageFd dir;
    if (const int error = openRecordDir(target, false, dir); error != 0)
        return storageFailure(error, "open the records", id);
    // Worked on as a copy. The root loses its tag and name, so the stored block does not depend on
    // where in a larger tree the caller took it from.
    QXLMessageTree tree = block;
    tree.root().tag = 0;
    tree.root().named = false;
    tree.root().name.clear();
    // With merge, stored children whose keys the new block lacks are kept; without it, the file is
    // replaced whole.
    if (merge) {
        QXLMessageTree stored;
        const int error = readRecordTree(dir.get(), file, stored);
        if (error == 0) {
            mergeBlock(stored.root(), tree.root());
            tree = std::move(stored);
        } else if (error != ENOENT) {
            // Only a missing file may pass and start a new record. Going on after another error
            // would replace stored data that merely failed to read.
            return storageFailure(error, "read the records", id);
        }
    }
    if (const int error = writeRecordTree(dir.get(), file, tree); error != 0)
        return storageFailure(error, "write the records", id);
    return 0;
}

}  // namespace

int QXLBackupStorageMBaseLocal::getSerializerData(const std::string& id, QXLAnyData& out,
                                                  const QXLDSLocation* custom) {
    return storageCall(QXLStorageCall::ReadSerializer, [&] {
        return readBlock(id, fmt::kSerializerFile, out, custom);
    });
}

int QXLBackupStorageMBaseLocal::putSerializerData(const std::string& id, const QXLAnyData& data,
                                                  const QXLDSLocation* custom) {
    return storageCall(QXLStorageCall::StoreSerializer, [&] {
        // Merges, so successive calls can each add their part of the serializer data; putMetadata
        // replaces its block instead.
        return storeBlock(id, fmt::kSerializerFile, data.block(), true, custom);
    });
}

int QXLBackupStorageMBaseLocal::updateSerializerData(const std::string& id,
                                                     const std::function<bool(QXLMessageTree& block)>& change,
                                                     const QXLDSLocation* custom) {
    // One lock spans the read, the change and the write, so no other thread's update is lost
    // between them. change runs under it too and must not call a storage method that locks, or the
    // thread would wait for itself.
    return storageCall(QXLStorageCall::ReadSerializer, [&] {
        QXLAnyData stored;
        if (const int code = readBlock(id, fmt::kSerializerFile, stored, custom); code != 0)
            return code;
        // False means there is nothing to write: the file stays as it is and the call succeeds.
        if (!change(stored.block()))
            return 0;
        // The lock is held already, so the store's failure is asked for directly; storageCall
        // would lock a second time. The file has not been touched at this point.
        if (const int code = injected(QXLStorageCall::StoreSerializer); code != 0)
            return code;
        // Stored without merging: the block was read whole, and a merge would bring back the
        // children that change took out.
        return storeBlock(id, fmt::kSerializerFile, stored.block(), false, custom);
    });
}

int QXLBackupStorageMBaseLocal::getMetadata(const std::string& id, QXLAnyData& out,
                                            const QXLDSLocation* custom) {
    return storageCall(QXLStorageCall::ReadMetadata, [&] {
        return readBlock(id, fmt::kMetadataFile, out, custom);
    });
}

int QXLBackupStorageMBaseLocal::putMetadata(const std::string& id, const QXLAnyData& data,
                                            const QXLDSLocation* custom) {
    return storageCall(QXLStorageCall::StoreMetadata, [&] {
        return storeBlock(id, fmt::kMetadataFile, data.block(), false, custom);
    });
}

int QXLBackupStorageMBaseLocal::putInfo(const std::string& id, const QXLInfo& info,
                                        const QXLDSLocation* custom) {
    return storageCall(QXLStorageCall::StoreInfo, [&] {
        QXLMessageTree tree;
        auto cursor = tree.getIterator();
        // The information is turned into a tree before the records are opened, so a failure here
        // leaves the stored file alone.
        if (QXLInfo::Writer().write(cursor, info) != 0) {
            setErrorMessage("Can't write the information of backup %s", id.c_str());
            return kErrorStorage;
        }
        return storeBlock(id, fmt::kInfoFile, tree, false, custom);
    });
}

int QXLBackupStorageMBaseLocal::getBackupFolder(const std::string& id, std::string& path,
                                                const QXLDSLocation* custom) {
    return storageCall(QXLStorageCall::Folder, [&] {
        StorageTarget target = targetOf(id, custom);
        if (target.code != 0)
            return target.code;
        StorageFd env;
        bool root_failed = false;
        // error carries the first failure through the steps below, which are skipped once it is
        // set: a missing environment folder ends as "not found", the same as a missing backup
        // folder.
        int error = openEnvDir(target.folder, target.eid, false, env, root_failed);
        if (error != 0 && root_failed)
            return storageFailure(error, "open the storage", id);
        // Opened only to prove that the folder is there and is a real directory; the descriptor
        // closes on return and the caller gets a path.
        StorageFd folder(error == 0 ? openStorageDir(env.get(), target.time, false) : -1);
        if (error == 0 && !folder.ok())
            error = errno;
        if (error != 0)
            return storageFailure(error, "open the folder", id);
        path = canonizePath(target.folder) + "/" + target.eid + "/" + target.time;
        return 0;
    });
}

int QXLBackupStorageMBaseLocal::rollback(const std::vector<std::string>& ids,
                                         const QXLDSLocation* custom) {
    return storageCall(QXLStorageCall::RollBack, [&] {
        int first = 0;
        // A failure does not stop the loop, so as much as possible is removed, and the first code
        // that is not 0 is returned: results of 0, 402, 0 give 402. Increments are not looked up
        // here; the caller names each backup that has to go.
        for (const std::string& id : ids) {
            const int code = removeBackupFiles(id, custom);
            if (first == 0)
                first = code;
        }
        return first;
    });
}

int QXLBackupStorageMBaseLocal::markTransferStarted(const std::string& id, const QXLDSLocation* custom) {
    // From here until markRecordFilled, recoverUnfinished treats the backup as broken off and
    // removes it.
    return storageCall(QXLStorageCall::MarkTransfer, [&] {
        return setEntryState(id, custom, fmt::kStateTransfer);
    });
}

int QXLBackupStorageMBaseLocal::markRecordFilled(const std::string& id, const QXLDSLocation* custom) {
    // Once filled, the backup is left alone by recoverUnfinished, and getBackupInfo reports its
    // kind in place of -1.
    return storageCall(QXLStorageCall::MarkFilled, [&] {
        return setEntryState(id, custom, fmt::kStateFilled);
    });
}

int QXLBackupStorageMBaseLocal::removeBackup(const std::string& id, const QXLDSLocation* custom) {
    return storageCall(QXLStorageCall::Remove, [&] {
        StorageTarget target = targetOf(id, custom);
        if (target.code != 0)
            return target.code;
        // A full backup goes with its increments, newest first, so that a
        // failure part-way leaves a chain that still restores up to its end.
        std::vector<std::string> increments;
        if (const int code = incrementsOf(target, id, increments); code != 0)
            return code;
        // The list is oldest first, hence the walk from its end: for a full backup F with
        // increments I1 and I2 the order is I2, I1, F. The first failure stops it, with F still in
        // place for what remains. An id no other backup names as its base goes alone.
        for (auto it = increments.rbegin(); it != increments.rend(); ++it)
            if (const int code = removeBackupFiles(*it, custom); code != 0)
                return code;
        return removeBackupFiles(id, custom);
    });
}

void QXLBackupStorageMBaseLocal::addStorage(const std::string& name, const std::string& folder) {
    std::lock_guard<std::mutex> hold(storageState().lock);
    // A name registered before now points to the new folder. The folder is not looked at here, so
    // a wrong one shows up with the first call that opens it.
    storageState().storages[name] = folder;
}

// Tells whether the location resolves, without opening the folder. It neither counts as an access
// nor uses up an injected failure.
int QXLBackupStorageMBaseLocal::checkLocation(const QXLDSLocation* custom) {
    std::lock_guard<std::mutex> hold(storageState().lock);
    std::string folder;
    return resolveStorage(custom, folder);
}

void QXLBackupStorageMBaseLocal::clearStorages() {
    std::lock_guard<std::mutex> hold(storageState().lock);
    // Custom names answer 402 from now on; the default storage is not in this map and goes on
    // working.
    storageState().storages.clear();
}

void QXLBackupStorageMBaseLocal::injectFailure(QXLStorageCall call, int code, int skip) {
    std::lock_guard<std::mutex> hold(storageState().lock);
    // Replaces a failure still waiting for the same call, with its remaining skips.
    storageState().injections[call] = StorageInjection{code, skip};
}

void QXLBackupStorageMBaseLocal::clearFailures() {
    std::lock_guard<std::mutex> hold(storageState().lock);
    storageState().injections.clear();
}

std::uint64_t QXLBackupStorageMBaseLocal::accessCount() {
    return storage_accesses.load(std::memory_order_relaxed);
}

// Removes backups whose transfer was broken off and adds a line for each. A transfer under way has
// the same state as a broken one, so this has to run before new transfers start.
void QXLBackupStorageMBaseLocal::recoverUnfinished(std::vector<std::string>& lines) {
    // Copied under the lock and used after it is released; the lock is then taken again for each
    // folder and each removal, so other calls can get in between.
    std::vector<std::string> folders;
    {
        std::lock_guard<std::mutex> hold(storageState().lock);
        QXLDSConfiguration configuration;
        if (QXLBackupStorageMLocal().getStorageConfig(&configuration) == 0 && !configuration.location.path.empty())
            folders.push_back(configuration.location.path);
        for (const auto& [name, folder] : storageState().storages)
            folders.push_back(folder);
    }
    for (const std::string& folder : folders) {
        std::vector<std::string> unfinished;
        {
            std::lock_guard<std::mutex> hold(storageState().lock);
            StorageFd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            // closedir closes the descriptor the listing was given, and root is still needed to
            // open the folders below, so the listing gets a duplicate.
            DIR* envs = root.ok() ? ::fdopendir(::dup(root.get())) : nullptr;
            if (envs == nullptr)
                continue;
            while (dirent* env = ::readdir(envs)) {
                QXLGUIDBase guid;
                const std::string eid = env->d_name;
                // Passes over ".", ".." and whatever else is not named as an environment.
                if (!guid.fromString(eid) || guid.toString() != eid)
                    continue;
                StorageFd envFd(openStorageDir(root.get(), eid, false));
                DIR* items = envFd.ok() ? ::fdopendir(::dup(envFd.get())) : nullptr;
                if (items == nullptr)
                    continue;
                const std::string suffix = fmt::kRecordSuffix;
                while (dirent* item = ::readdir(items)) {
                    const std::string name = item->d_name;
                    // Looks for records folders, not data folders, since the state is kept in the
                    // records: digits of the exact length, then the suffix and nothing more.
                    if (name.size() != fmt::kTimeDigits + suffix.size() ||
                        name.compare(fmt::kTimeDigits, std::string::npos, suffix) != 0 ||
                        !allDigits(name.substr(0, fmt::kTimeDigits)))
                        continue;
                    StorageFd records(openStorageDir(envFd.get(), name, false));
                    QXLStorageEntry entry;
                    // Backups that are created or filled stay, and so does one whose entry does
                    // not read, as nothing shows that its transfer had begun.
                    if (records.ok() && readEntryOf(records.get(), entry) == 0 &&
                        entry.state == fmt::kStateTransfer)
                        unfinished.push_back(eid + "/" + name.substr(0, fmt::kTimeDigits));
                }
                ::closedir(items);
            }
            ::closedir(envs);
        }
        // Removed only after the listings are closed, so no directory changes while it is being
        // read.
        for (const std::string& id : unfinished) {
            std::lock_guard<std::mutex> hold(storageState().lock);
            const std::string base = folder + "/" + id;
            const int a = removeDirectory(base);
            const int b = removeDirectory(base + fmt::kRecordSuffix);
            // A half that is already gone counts as removed, so a roll-back interrupted earlier
            // can be completed. Otherwise the line gives the data folder's error first, then that
            // of the records.
            if ((a == 0 || a == ENOENT) && (b == 0 || b == ENOENT))
                lines.push_back(id + " rolled back");
            else
                lines.push_back(id + " stays: " + std::strerror(a != 0 && a != ENOENT ? a : b));
        }
    }
}

std::shared_ptr<QXLDataStorageMLocal> QXLLibFunctionality::getDataStorageMLocal(QXLAccessProviderSP /*access*/,
                                                                              const std::string& name) {
    if (name != "backup")
        return nullptr;
    std::lock_guard<std::mutex> hold(storageState().lock);
    // Tested first, so an unavailable storage hides an override as well.
    if (storageState().unavailable)
        return nullptr;
    if (storageState().override_storage)
        return storageState().override_storage;
    // The stand-in's storage needs no access of the agent.
    return std::make_shared<QXLBackupStorageMLocalImpl40>();
}

void QXLLibFunctionality::setStorageUnavailable(bool unavailable) {
    std::lock_guard<std::mutex> hold(storageState().lock);
    storageState().unavailable = unavailable;
}

void QXLLibFunctionality::setStorageOverride(std::shared_ptr<QXLBackupStorageMBaseLocal> storage) {
    std::lock_guard<std::mutex> hold(storageState().lock);
    // An empty pointer turns the override off again; callers that already hold the former object
    // keep it alive.
    storageState().override_storage = std::move(storage);
}

template <>
QXLLibFunctionality& QXLFunctionality<QXLLibFunctionality>::kit() {
    // One kit for the whole process, made at the first call; its settings live in storageState.
    static QXLLibFunctionality kit;
    return kit;
}

}  // namespace QXL
