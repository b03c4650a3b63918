// The agent's value records that the plug-in holds, copies and hands back to
// the agent: storage locations and credentials, stored objects and backups,
// security tokens, connection descriptions, and the parameter records of the
// operators.
//
// Copies and assignments are member by member, deep. Fields whose meaning is
// the agent's (the second credential text, the location's last text, the
// object's second number, what a backup adds besides its container, the
// token's sets) are only carried and kept unchanged. Records that travel in
// messages have a nested Writer and Reader (record_tags.h).
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/agent/binding/writer_base.h"
#include "platform/agent/records/guid.h"
#include "platform/agent/records/info.h"
#include "platform/agent/records/properties.h"

namespace QXL {

class QXLTreeIterator;

// Credentials: two optional texts (unset by default) and a GUID.
struct QXLAuthName {
    QXLOptionalProperty<std::string> first;
    QXLOptionalProperty<std::string> second;
    QXLGUID guid;

    struct Writer : QXLWriterBase {
        int write(QXLTreeIterator& cursor, const QXLAuthName& value) const;
    };
    struct Reader {
        explicit Reader(QXLReaderFlags flag_ = kReaderRequired) : flag(flag_) {}
        int read(QXLTreeIterator& cursor, QXLAuthName& value) const;
        QXLReaderFlags flag;
    };
};

// Where a data storage lies. Storage kind 1 is a network share; any other is
// local (the values of QXLDSLocationType, platform/agent/storage_config.h).
struct QXLDSLocation {
    std::int32_t type = 0;
    std::string path;
    QXLAuthName authName;
    std::string extra;

    struct Writer : QXLWriterBase {
        int write(QXLTreeIterator& cursor, const QXLDSLocation& value) const;
    };
    struct Reader {
        explicit Reader(QXLReaderFlags flag_ = kReaderRequired) : flag(flag_) {}
        int read(QXLTreeIterator& cursor, QXLDSLocation& value) const;
        QXLReaderFlags flag;
    };
};

// An object kept in a data storage. Backups are ordered by creation time
// (seconds since 1970); kind 0 is a full backup.
class QXLDSObjectInfo {
  public:
    QXLDSObjectInfo() = default;
    QXLDSObjectInfo(const QXLDSObjectInfo&) = default;
    QXLDSObjectInfo& operator=(const QXLDSObjectInfo&) = default;
    virtual ~QXLDSObjectInfo() = default;

    std::int64_t creationTime = 0;
    std::int64_t second = 0;
    std::int32_t kind = 0;
    std::string id;
    QXLEID nodeEid;
    QXLInfo info;
};

class QXLBackup : public QXLDSObjectInfo {
  public:
    QXLEID envEid;
    std::string text;
    std::int32_t firstValue = 0;
    std::int32_t secondValue = 0;
    std::uint8_t flag = 0;
};

// A security identifier.
struct QXLSID {
    std::vector<std::uint8_t> bytes;
    auto operator<=>(const QXLSID&) const = default;
};

// A security token. Each thread acts with its current token; a thread that
// never set one acts with the empty token.
struct QXLToken : QXLSID {
    std::set<QXLSID> groups;
    std::set<std::string> names;
    std::set<std::string> otherNames;
    QXLOptionalProperty<QXLAuthName> authName;

    // Makes the token the calling thread's current one; returns the token
    // that was current.
    static QXLToken setCurrent(const QXLToken& token);
    static QXLToken getCurrent();
    // The agent's own identity.
    static const QXLToken& getAgentToken();
};

// Acts with a token for as long as it lives, then puts back the token it
// replaced (which it keeps in its own base).
class QXLTokenHolder : public QXLToken {
  public:
    explicit QXLTokenHolder(const QXLToken& token) { static_cast<QXLToken&>(*this) = setCurrent(token); }
    QXLTokenHolder(const QXLTokenHolder&) = delete;
    QXLTokenHolder& operator=(const QXLTokenHolder&) = delete;
    ~QXLTokenHolder() { setCurrent(*this); }
};

// The connection description handed to every prototype's init.
class QXLConnectivityInfo {
  public:
    virtual ~QXLConnectivityInfo() = default;
};

class QXLConnectionInfo : public QXLConnectivityInfo {
  public:
    QXLAuthName authName;
    std::string text;
};

struct QXLRemoveBackupOptions {
    QXLOptionalProperty<QXLDSLocation> customStorage;
};

struct QXLBackupOperationStuff {
    QXLOptionalProperty<QXLConnectionInfo> connection;
};

struct QXLBackupMConfig {
    QXLBackupOperationStuff stuff;
};

// The base of the operators' parameter records, passed as a shared pointer
// and narrowed by dynamic cast.
class QXLHaulSerializerBaseParams {
  public:
    virtual ~QXLHaulSerializerBaseParams() = default;
};

// Parameters of "restore_serializer": an optional custom storage and the
// backup id.
class QXLRestoreSerializerParams : public QXLHaulSerializerBaseParams {
  public:
    QXLOptionalProperty<QXLDSLocation> customStorage;
    QXLProperty<std::string> backupId;

    // The location when it was specified, null otherwise (also when its fields
    // were filled through operator-> without specifying it).
    const QXLDSLocation* getCustomStorage() const {
        return customStorage.isSpecified() ? &customStorage.get() : nullptr;
    }

    struct Writer : QXLWriterBase {
        int write(QXLTreeIterator& cursor, const QXLRestoreSerializerParams& value) const;
    };
    // The backup id is required when the flag is not 0; the custom storage is
    // always optional.
    struct Reader {
        explicit Reader(QXLReaderFlags flag_ = kReaderRequired) : flag(flag_) {}
        int read(QXLTreeIterator& cursor, QXLRestoreSerializerParams& value) const;
        QXLReaderFlags flag;
    };
};

struct QXLFilerOptions {
    explicit QXLFilerOptions(int value_ = 0) : value(value_) {}
    int value;
};

}  // namespace QXL
