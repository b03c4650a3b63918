// The agent's in-process side of a haul (one backup or restore request
// between two nodes): the base of the plug-in's local prototypes, and the
// interfaces of the backup node's two roles.
//
// Why this base: every command of a prototype opens and ends one command on
// the request it serves (beginCommand, endCommand), so that the agent reads
// each command's outcome and answer in one place. A prototype made by the
// agent's multiplexer serves its own request; an operator hands it the
// request of each command (useRequest) before it calls the command.
//
// One request thread uses a prototype at a time.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/agent/agent_types.h"
#include "platform/agent/channel_end.h"
#include "platform/agent/functional_multiplexer.h"
#include "platform/agent/records/any_data.h"
#include "platform/agent/records/info.h"
#include "platform/agent/records/value_records.h"
#include "platform/agent/request_local.h"

namespace QXL {

class QXLHaulSerializerBaseLocalPrototype {
  public:
    explicit QXLHaulSerializerBaseLocalPrototype(QXLAccessProviderSP access)
        : access_(access), own_(std::make_shared<QXLRequestContextPrototype>(), access) {}
    virtual ~QXLHaulSerializerBaseLocalPrototype() = default;

    // The request the next commands end on (null: the prototype's own).
    void useRequest(QXLRequestLocal* request) noexcept { request_ = request; }
    QXLRequestLocal& requestLocal() noexcept { return request_ != nullptr ? *request_ : own_; }
    QXLRequestContextPrototype& getContextLocal() noexcept { return requestLocal().getContextLocal(); }
    const QXLAccessProviderSP& accessProvider() const noexcept { return access_; }

    // The base steps of every prototype: 0.
    int baseInit(std::shared_ptr<QXLConnectionInfo> connection,
                 std::shared_ptr<QXLHaulSerializerBaseParams> params);
    int baseFinish();

  protected:
    void beginCommand(const std::string& name) { requestLocal().beginCommand(name); }
    // The code, after ending the command with it and the empty text.
    int endCommand(int code);
    int endCommandWithAnswer(int code, const std::function<int(QXLMessageTree&)>& writer);

  private:
    QXLAccessProviderSP access_;
    QXLRequestLocal own_;
    QXLRequestLocal* request_ = nullptr;
};

// The backup node's side of a backup.
class QXLBackupDeserializerPrototype : public QXLHaulDeserializerPrototype {
  public:
    virtual int init(std::shared_ptr<QXLConnectionInfo> connection,
                     std::shared_ptr<QXLHaulSerializerBaseParams> params) = 0;
    virtual int prepareBackup(std::string* id, int* type) = 0;
    virtual int storeDravlinFile(QXLChannelEndSP channel) = 0;
    virtual int waitStoreDravlinFinish() = 0;
    virtual int storeFile(QXLChannelEndSP channel, std::string name, bool closeOnFinish) = 0;
    virtual int waitStoreFileFinish() = 0;
    virtual int fillBackupInfo() = 0;
    virtual int putSerializerData(const QXLAnyData& data) = 0;
    virtual int putMetadata(const QXLInfo& info, const QXLAnyData& data) = 0;
    virtual int cleanupOldBackups() = 0;
    virtual int getBaseMetadata(QXLAnyData* data) = 0;
    virtual int prepareFullBackup(std::string* id) = 0;
    virtual int finish() = 0;
};

// The backup node's side of a whole restore.
class QXLRestoreSerializerPrototype : public QXLHaulSerializerPrototype {
  public:
    virtual int init(std::shared_ptr<QXLConnectionInfo> connection,
                     std::shared_ptr<QXLHaulSerializerBaseParams> params) = 0;
    virtual int prepareRestore() = 0;
    virtual int restoreDravlinFile(QXLChannelEndSP channel) = 0;
    virtual int waitRestoreDravlinFinish() = 0;
    virtual int restoreFile(QXLChannelEndSP channel, std::string name, bool closeOnFinish) = 0;
    virtual int waitRestoreFileFinish() = 0;
    virtual int getSerializerData(QXLAnyData* data) = 0;
    virtual int getMetadata(QXLAnyData* data) = 0;
    virtual int finish() = 0;
};

}  // namespace QXL
