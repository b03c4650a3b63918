// Making, opening and releasing a lister.
#include <cstdio>
#include <memory>
#include <string>

#include "backup/archive_appender.h"
#include "da_api/mount_fs.h"
#include "file/dir_iterator.h"
#include "file/ioctl_requests.h"
#include "file/unix/os_files.h"
#include "platform/agent/last_error.h"
#include "platform/agent/storage_config.h"
#include "plugins/QXABackupCompat91/errors/dravlin_error_message.h"
#include "plugins/QXABackupCompat91/errors/utf8_text.h"
#include "plugins/QXABackupCompat91/lister/lister_data.h"
#include "plugins/QXABackupCompat91/union/union_dir.h"
#include "processor/backup/image_archive.h"
#include "processor/backup/pits_browser.h"
#include "processor/backup/snapshot_creator.h"
#include "resizer/backup/image_reader.h"
#include "resizer/kit/archive_seams.h"
#include "resizer/kit/ext_tree.h"

namespace QXA::Jqr91 {

namespace {

// Sets the last-error text, logs it at level and gives -1.
int OpenFailed(const QXL::Logger& log, int level, const std::string& text) {
    // The text goes through "%s" because it holds caller paths: a path with "%d" in it would
    // otherwise be read as a format.
    QXL::setErrorMessage("%s", text.c_str());
    log.put(level, "%s", text.c_str());
    return -1;
}

// The folder that holds path inside dir (null: the local file system), and
// the file name within it.
std::unique_ptr<rio_dir> FolderOfArchive(rio_dir* dir, const std::u16string& wide,
                                         const file_char_t*& name) {
    // On return name points into wide's buffer, so wide must stay alive and unchanged for as long
    // as the caller uses name.
    rio_dir* in = dir != nullptr ? dir : OSFiles();
    name = wide.c_str();
    std::unique_ptr<rio_dir> folder(in->OpenDirOfFile(name));
    // A null result is the only sign of failure the caller gets, so the tree's own error is
    // dropped here rather than left on a tree that others use too.
    if (folder == nullptr)
        in->DiscardError();
    return folder;
}

}  // namespace

QXABackupLister::Data::Data() {
    QXA_TRACE_CALL("QXA::Jqr91::QXABackupLister::Data::Data()");
}

// Releases what depends on something before the thing itself: the folders first, then the
// partition the root may be mounted from, then the reader that gave the partition, and the archive
// last. The implicit order is the reverse of the declarations, which would drop the partition and
// the archive before the folders opened from them, so a new slot needs its place in this list.
QXABackupLister::Data::~Data() {
    QXA_TRACE_CALL("QXA::Jqr91::QXABackupLister::Data::~Data()");
    contents.reset();
    root.reset();
    partition.reset();
    reader.reset();
    archive_file.reset();
    restore = static_cast<DaProcessor::Restore*>(nullptr);
}

QXABackupLister::QXABackupLister() {
    QXA_TRACE_CALL("QXA::Jqr91::QXABackupLister::QXABackupLister()");
    data = std::make_unique<Data>();
}

// Resetting here runs Data's ordered release inside this body, not after it when the members go.
QXABackupLister::~QXABackupLister() {
    QXA_TRACE_CALL("QXA::Jqr91::QXABackupLister::~QXABackupLister()");
    data.reset();
}

// Selects the archive, opens it, moves to the wanted point when index is above 0, and takes the
// first entry of its contents as the root. It fills restore, contents and root; each failure sets
// the last-error text and gives -1.
int QXABackupLister::openFileArchive(const std::string& path, rio_dir* dir, int index) {
    static constexpr char kSignature[] =
        "int QXA::Jqr91::QXABackupLister::openFileArchive(const std::string&, rio_dir*, int)";
    const auto log = QXA_LOGGER(kSignature);
    QXA_TRACE_CALL(
        "int QXA::Jqr91::QXABackupLister::openFileArchive(const std::string&, rio_dir*, int)");
    rio_dir* in = dir != nullptr ? dir : OSFiles();
    data->restore = new DaProcessor::Restore;
    DaProcessor::Restore* restore = data->restore;

    const std::u16string wide = fromUTF8(path);
    const file_char_t* rest = wide.c_str();
    // Opened only to prove that the archive's folder exists; the selection below works from the
    // whole path and from in, not from this folder.
    std::unique_ptr<rio_dir> folder(in->OpenDirOfFile(rest));
    if (folder == nullptr)
        in->DiscardError();
    // The archive selects its file by the whole path inside dir.
    if (folder == nullptr || !restore->SelectArchive(engineFromUtf16(wide), in))
        return OpenFailed(log, 1, "Can't select archive " + path);

    // Selecting may already have opened the archive, so Open runs only when the state says it has
    // not; either way the state must end as OPEN_OK.
    int state = restore->GetOpenState();
    if (state == DaProcessor::ImageArchive::OPEN_NOT_OPEN)
        state = restore->Open();
    if (state != DaProcessor::ImageArchive::OPEN_OK)
        return OpenFailed(log, 1, "Can't open archive " + path);

    // An index of 0 or below selects nothing and keeps the point the archive opened with.
    // Otherwise index is compared with each point's id, not its position: 3 means the point whose
    // GetId() is 3, even if it comes first. The selection itself is made by that point's UID, and
    // no match, or a refused selection, fails the open.
    if (index > 0) {
        bool selected = false;
        std::unique_ptr<DaProcessor::ArchivePitsIterator> points = restore->GetPitsIterator();
        for (; points != nullptr && points->valid(); points->next()) {
            const Processor::AutoRef<DaProcessor::ArchivePit> point = points->Pit();
            if (point && point->GetId() == static_cast<unsigned>(index)) {
                selected = restore->SelectPitUID(DaProcessor::PitGuid(point->GetUID()));
                break;
            }
        }
        if (!selected)
            return OpenFailed(log, 1, "Can't set archive index");
    }

    // This must follow the point selection, since the contents are asked of the archive as it then
    // stands.
    data->contents = restore->GetContents();
    if (data->contents != nullptr) {
        std::unique_ptr<i_dir::iterator> first(data->contents->GetIterator());
        // Only the first entry is tried. Empty contents, a bad iterator or an entry that does not
        // open all leave root null, and the single check further down reports them alike.
        if (first != nullptr && first->Good()) {
            std::unique_ptr<i_dir> top(data->contents->OpenDir(first.get()));
            // top keeps ownership until the cast succeeds, so a folder of another type is freed by
            // top; on success release comes before reset, leaving one owner.
            if (auto* root = dynamic_cast<ri_dir*>(top.get())) {
                top.release();
                data->root.reset(root);
            }
        }
        data->contents->DiscardError();
    }
    if (data->root == nullptr)
        return OpenFailed(log, 1, "Can't get archive contents " + path);
    // A lister is walked item after item: its readers may read ahead and
    // share the streams they inflate (a refusal leaves reading as it was).
    share_item_reading_ioctl share;
    data->contents->IOCTL(share);
    data->contents->DiscardError();
    return 0;
}

// Builds a chain in which each link rests on the one before: volumes as one file, an image reader
// over it, a partition from the reader, and a file system mounted on the partition. The links stay
// in data because the root reads through them. The contents slot is not filled here, so
// getRootDir(true) gives null if this was the lister's only open.
int QXABackupLister::openPartitionBackup(const std::string& path, rio_dir* dir, int index) {
    static constexpr char kSignature[] =
        "int QXA::Jqr91::QXABackupLister::openPartitionBackup(const std::string&, rio_dir*, int)";
    const auto log = QXA_LOGGER(kSignature);
    QXA_TRACE_CALL(
        "int QXA::Jqr91::QXABackupLister::openPartitionBackup(const std::string&, rio_dir*, int)");
    const std::u16string wide = fromUTF8(path);
    const file_char_t* name = nullptr;
    std::unique_ptr<rio_dir> folder = FolderOfArchive(dir, wide, name);
    if (folder == nullptr)
        return OpenFailed(log, 1, "Can't open directory of " + path);

    MultiFileArchiveParameters parameters;
    parameters.SilentMedia = false;
    // The largest signed 64-bit value, so in practice no size limit splits the file.
    parameters.SplitSize = 0x7FFFFFFFFFFFFFFF;
    parameters.WriteSpeed = 0;
    QXL::QXLBackupStorageMLocal storage;
    QXL::QXLDSConfiguration configuration;
    // An unreadable configuration does not stop the open: the location is set to local, and the
    // branch below then leaves NoCache false.
    if (storage.getStorageConfig(&configuration) != 0) {
        log.put(1, "[%s], Can't open storage config", kSignature);
        configuration.location.type = QXL::DSLT_LOCAL;
    }
    if (configuration.location.type == QXL::DSLT_SMB) {
        log.put(4, "[%s], DSLT_SMB", kSignature);
        parameters.NoCache = true;
    } else {
        log.put(4, "[%s], DSLT_LOCAL", kSignature);
        parameters.NoCache = false;
    }

    Common::Error error;
    std::unique_ptr<rio_file> volumes =
        AppendMultiFileArchive(folder.get(), name, nullptr, nullptr, parameters, error);
    if (volumes == nullptr) {
        char text[64];
        std::snprintf(text, sizeof text, ":  %u", error.Code());
        return OpenFailed(log, 2, "Can't open file " + path + text);
    }
    data->archive_file = std::move(volumes);

    // The reader takes the file over whatever happens.
    if (const Common::Error made = DaProcessor::OpenImageReader(data->archive_file, &data->reader);
        made.Code() != 0) {
        // Drops whatever the failed call may have left in the slot, so that no half-made reader
        // stays in data.
        data->reader.reset();
        (void)setDravlinErrorMessage("Can't create backup reader", made);
        log.put(2, "%s", QXL::getErrorMessage());
        return -1;
    }

    ::BackupImageReader* reader = resizer::kit::ImageReaderOf(data->reader.get());
    const int count = reader != nullptr ? static_cast<int>(reader->GetImagesCount()) : 0;
    // A negative index means the last image: with 4 images, -1 becomes 3. With no images it
    // becomes -1, the loop does not run, and the null partition is reported below.
    if (index < 0)
        index = count - 1;
    for (int i = 0; i < count; ++i) {
        // At most one i can match. If the image there is not a partition, nothing else is tried
        // and partition stays null.
        if (i == index && reader->GetImageType(static_cast<unsigned>(i)) ==
                              ::BackupImageReader::kPartition) {
            data->partition = reader->GetVirtualPartition(static_cast<unsigned>(i));
            if (data->partition != nullptr)
                break;
        }
    }
    if (data->partition == nullptr) {
        // The caller's text stays short, while count and the resolved index go to the log only.
        QXL::setErrorMessage("Can not get Virtual Partition");
        log.put(1, "[QXABackupLister::openPartitionBackup] Failed to select partition. count=%d, index=%d",
                count, index);
        return -1;
    }

    // Read-only whatever the kit is asked: nothing of a backup is changed by
    // browsing it.
    std::unique_ptr<ri_dir> root;
    // The range starts at sector 0 and its bound is one past the last sector: a highest sector of
    // 999 gives 1000.
    if (const Common::Error mounted = resizer::kit::MountExtFileSystem(
            data->partition.get(), 0, data->partition->GetMaxAbsSector() + 1, root);
        mounted.Code() != 0 || root == nullptr) {
        return OpenFailed(log, 1, "Can't mount partition " + path);
    }
    data->root = std::move(root);
    return 0;
}

// Checks that path is an existing folder, finds the partition that holds it and mounts a snapshot
// of that partition as the root. The mount is given the partition alone, so the root is not
// narrowed to path.
int QXABackupLister::openSnapshot(const std::string& path) {
    const auto log = QXA_LOGGER("int QXA::Jqr91::QXABackupLister::openSnapshot(const std::string&)");
    QXA_TRACE_CALL("int QXA::Jqr91::QXABackupLister::openSnapshot(const std::string&)");
    const std::u16string wide = fromUTF8(path);
    std::unique_ptr<rio_dir> folder(OSFiles()->OpenDir(wide.c_str()));
    // The local tree opens a folder lazily: it must be there, and be a
    // folder, before the volume that would hold it is snapshotted.
    std::unique_ptr<i_dir::iterator> self(folder != nullptr ? folder->GetSelfIterator() : nullptr);
    if (folder == nullptr || self == nullptr || self->Bad() || !IsFolderType(self->FileType())) {
        OSFiles()->DiscardError();
        return OpenFailed(log, 1, "Can't open directory to snapshot " + path);
    }
    // The iterator has done its check and is let go before the partition lookup, so it is not held
    // while the snapshot is made.
    self.reset();
    // find_dir then id in one section under the engine-wide lock: another
    // request's selection never comes between them.
    const unsigned partition = DaProcessor::GetPartition(folder.get());
    // Zero is the answer for "no partition", so it must not reach the mount.
    if (partition == 0)
        return OpenFailed(log, 1, "Can't determine snapshot partition");
    std::unique_ptr<rio_dir> root(MountAnyFileSystem.MountSnapshot(partition, true));
    if (root == nullptr)
        return OpenFailed(log, 1, "Can't create snapshot");
    data->root = std::move(root);
    return 0;
}

// Needs no opened lister and touches no Data. An empty list and a failed openDirs both give a null
// pointer, so callers test the result; the union is shared with the caller and goes with its last
// holder.
rio_dirSP QXABackupLister::openDirStack(const QXL::QXLStringList& paths) {
    QXA_TRACE_CALL(
        "static QXA::Jqr91::rio_dirSP QXA::Jqr91::QXABackupLister::openDirStack(const "
        "QXL::QXLStringList&)");
    if (paths.empty())
        return rio_dirSP();
    auto made = std::make_shared<QXAUnionDir>();
    if (made->openDirs(paths) != 0)
        return rio_dirSP();
    return made;
}

// The lister keeps ownership: the pointer holds only while the lister lives and its slot is not
// filled again. It is null before a successful open, and with contents set also when the contents
// are not an ri_dir.
ri_dir* QXABackupLister::getRootDir(bool contents) {
    QXA_TRACE_CALL("ri_dir* QXA::Jqr91::QXABackupLister::getRootDir(bool)");
    if (!contents)
        return data->root.get();
    return dynamic_cast<ri_dir*>(data->contents.get());
}

}  // namespace QXA::Jqr91
