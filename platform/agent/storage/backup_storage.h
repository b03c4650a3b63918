// The agent's backup storage, as the backup node's operators use it: backups
// by id, each with its own folder (which the node file channel writes and
// serves) and its records (serializer data, metadata, information, and the
// entry that says how far the backup got). The layout on disk is in
// storage_format.h and docs/backup-storage.md.
//
// Why a stand-in of this shape: the operators name a backup only by its id
// and a storage only by a configured name, so nothing a requester sends can
// make the storage read or write outside its folders. An id is
// "EID/YYYYmmddHHMMSS" with EID a GUID's lower-case text, else it is refused;
// a custom location must name a storage configured on this node (else 402).
//
// Every operation answers 0 or an agent error code and, on a failure, sets
// the calling thread's last-error text. For tests, each kind of call can be
// made to answer a code of choice (injectFailure), and every call is counted
// (accessCount), so that a test can show that a refused request never reached
// the storage. Settings, injections and the records are process-wide and
// used by every request thread at once: all of it is under one lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/agent/functional_multiplexer.h"
#include "platform/agent/operator_factory.h"
#include "platform/agent/records/any_data.h"
#include "platform/agent/records/info.h"
#include "platform/agent/records/value_records.h"

namespace QXL {

// What the library kit hands out by storage name.
class QXLDataStorageMLocal {
  public:
    virtual ~QXLDataStorageMLocal() = default;
};

enum class QXLStorageCall {
    List,
    ReadRecord,
    Create,
    ReadSerializer,
    StoreSerializer,
    ReadMetadata,
    StoreMetadata,
    StoreInfo,
    Folder,
    RollBack,
    Remove,
    MarkTransfer,
    MarkFilled,
};

class QXLBackupStorageMBaseLocal : public QXLDataStorageMLocal {
  public:
    explicit QXLBackupStorageMBaseLocal(QXLAccessProviderSP access = {});
    ~QXLBackupStorageMBaseLocal() override;

    // The ids of the environment's backups (EID text), oldest first. The
    // flag is the agent's and is not looked at.
    virtual int listBackups(const std::string& envEid, std::vector<std::string>& ids, int flag,
                            const QXLDSLocation* custom);
    // The backup's record: creation time from the id, node EID as recorded at
    // creation, environment EID the id's prefix, kind the 1007 of its
    // serializer data (0 full) once its record was filled, -1 before (an
    // unfinished backup: no base for anything).
    virtual int getBackupInfo(const std::string& id, QXLBackup& out, const QXLDSLocation* custom);
    // A new entry with its folder; 409 when the id exists.
    virtual int createBackup(const std::string& id, const QXLDSLocation* custom);
    // The serializer data; a second store merges into the first: each key of
    // the new block replaces the children with that key, the others stay.
    virtual int getSerializerData(const std::string& id, QXLAnyData& out, const QXLDSLocation* custom);
    virtual int putSerializerData(const std::string& id, const QXLAnyData& data,
                                  const QXLDSLocation* custom);
    // The serializer data changed in one step: read, handed to change, and
    // stored whole when change answers true (false: left as it was), all
    // under the storage's lock, so that two requests updating one block (two
    // increments of one chain adding themselves to its full backup's list)
    // never write over each other's change. It is a read and a store of the
    // serializer data: the injected failures of both apply, in that order.
    // change must not call the storage.
    virtual int updateSerializerData(const std::string& id, const std::function<bool(QXLMessageTree& block)>& change,
                                     const QXLDSLocation* custom);
    virtual int getMetadata(const std::string& id, QXLAnyData& out, const QXLDSLocation* custom);
    virtual int putMetadata(const std::string& id, const QXLAnyData& data, const QXLDSLocation* custom);
    virtual int putInfo(const std::string& id, const QXLInfo& info, const QXLDSLocation* custom);
    // The absolute path of the backup's folder (404 when it is not there).
    virtual int getBackupFolder(const std::string& id, std::string& path, const QXLDSLocation* custom);
    // Removes each backup (folder and records); a missing one counts as
    // removed. The first failure's code, after trying every id.
    virtual int rollback(const std::vector<std::string>& ids, const QXLDSLocation* custom);
    // The archive transfer started: the backup is unfinished until its record
    // is filled.
    virtual int markTransferStarted(const std::string& id, const QXLDSLocation* custom);
    // The record was filled: the backup is finished.
    virtual int markRecordFilled(const std::string& id, const QXLDSLocation* custom);
    // Removal of a whole backup by the backup manager (QXLBackupMLocal). A
    // full backup goes with the backups whose base it is (newest first), which
    // could never be restored without it.
    virtual int removeBackup(const std::string& id, const QXLDSLocation* custom);

    // Storages other than the default one (the agent's storage configuration),
    // by name, for custom locations.
    static void addStorage(const std::string& name, const std::string& folder);
    // 0 when the location (null: the default storage) can be used; 402 with
    // the last-error text when it names no configured storage.
    static int checkLocation(const QXLDSLocation* custom);
    static void clearStorages();

    // The next calls of that kind: after `skip` calls that run as usual, one
    // answers code without doing anything (310 for ReadRecord: the record is
    // read and the code answered).
    static void injectFailure(QXLStorageCall call, int code, int skip = 0);
    static void clearFailures();
    // Storage calls made so far in this process.
    static std::uint64_t accessCount();

    // Rolls back, in every configured storage, each backup left unfinished
    // (its transfer started, its record never filled), as finish would have:
    // one line per backup ("ID rolled back", or why it stays).
    static void recoverUnfinished(std::vector<std::string>& lines);

  private:
    QXLAccessProviderSP access_;
};

// A backup id's parts; false when the id is not "EID/TIME" as above.
bool splitBackupId(const std::string& id, std::string& eid, std::string& time);
// True when name is an environment's folder of a storage (a GUID's lower-case
// text): what is in it belongs to the storage's records.
bool isEnvironmentFolderName(const std::string& name);

// The reading core of the storage, as the node runs it on what it finds on
// disk: a record file's bytes to its tree (false when malformed or too
// large), and an entry's fields.
bool decodeRecordFile(const std::string& bytes, QXLMessageTree& tree);
struct QXLStorageEntry {
    std::string nodeEid;
    int state = 0;
};
bool readStorageEntry(QXLMessageTree& tree, QXLStorageEntry& entry);
// The backup type (1007) of a serializer data block; 0 when absent.
int backupKindOf(QXLMessageTree& serializer);

// The library kit that hands out data storages by name ("backup").
class QXLLibFunctionality {
  public:
    // The storage, or null (unknown name, or storages made unavailable).
    std::shared_ptr<QXLDataStorageMLocal> getDataStorageMLocal(QXLAccessProviderSP access,
                                                               const std::string& name);
    // Tests: no storage is handed out while set.
    static void setStorageUnavailable(bool unavailable);
    // Tests: this storage is handed out in place of the usual one (null: the
    // usual one again).
    static void setStorageOverride(std::shared_ptr<QXLBackupStorageMBaseLocal> storage);
};

template <>
QXLLibFunctionality& QXLFunctionality<QXLLibFunctionality>::kit();

}  // namespace QXL
