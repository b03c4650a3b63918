// The backup node's two operators: "backup_deserializer" (a backup's side)
// and "restore_serializer" (a whole restore's side). Each command's handler
// reads its arguments by tag from the request message and calls one method
// of the request's prototype (server/), which ends the command. The request
// parameters are each operator's own record (QXLHaulControlOperator).
#pragma once

#include "plugins/QXABackupCompat91/agent/QXLFunctionalityAgent/haul_operator.h"
#include "plugins/QXABackupCompat91/server/backup_deserializer.h"
#include "plugins/QXABackupCompat91/server/restore_serializer.h"

namespace QXA::Jqr91 {

class QXABackupDeserializerOperator : public QXL::QXLHaulControlOperator<QXL::QXLBackupDeserializerParams> {
  public:
    QXABackupDeserializerOperator();

    QXL::intrusive_ptr<QXL::QXLHaulSerializerBasePrototype> createSerializer() override;

  private:
    int initSerializer(QXL::QXLHaulSerializerBasePrototype& prototype,
                       std::shared_ptr<QXL::QXLHaulSerializerBaseParams> params) override;
    QXL::QXLBackupDeserializerPrototype* getSerializer() const;

    void prepareBackup(QXL::QXLRequestLocal& request);
    void storeDravlinFile(QXL::QXLRequestLocal& request);
    void waitStoreDravlinFinish(QXL::QXLRequestLocal& request);
    void storeFile(QXL::QXLRequestLocal& request);
    void waitStoreFileFinish(QXL::QXLRequestLocal& request);
    void fillBackupInfo(QXL::QXLRequestLocal& request);
    void putSerializerData(QXL::QXLRequestLocal& request);
    void putMetadata(QXL::QXLRequestLocal& request);
    void cleanupOldBackups(QXL::QXLRequestLocal& request);
};

class QXARestoreSerializerOperator : public QXL::QXLHaulControlOperator<QXL::QXLRestoreSerializerParams> {
  public:
    QXARestoreSerializerOperator();

    std::shared_ptr<QXL::QXLHaulSerializerBaseParams> newParams() override;
    QXL::intrusive_ptr<QXL::QXLHaulSerializerBasePrototype> createSerializer() override;

  private:
    int initSerializer(QXL::QXLHaulSerializerBasePrototype& prototype,
                       std::shared_ptr<QXL::QXLHaulSerializerBaseParams> params) override;
    QXL::QXLRestoreSerializerPrototype* getSerializer() const;

    void prepareRestore(QXL::QXLRequestLocal& request);
    void restoreDravlinFile(QXL::QXLRequestLocal& request);
    void waitRetoreDravlinFinish(QXL::QXLRequestLocal& request);
    void restoreFile(QXL::QXLRequestLocal& request);
    void waitRestoreFileFinish(QXL::QXLRequestLocal& request);
    void getSerializerData(QXL::QXLRequestLocal& request);
    void getMetadata(QXL::QXLRequestLocal& request);
};

}  // namespace QXA::Jqr91
