/*
 * Builds each request as a message and reads the answer straight into the caller's object:
 * beginCommand opens the message, and endCommandWithAnswer takes the reader for the answer and
 * gives the code that is returned.
 */
#include "plugins/QXABackupCompat91/agent/QXLFunctionalityAgent/env_manager_agent.h"

#include "platform/agent/binding/message_binding.h"
#include "platform/container/records/env_tags.h"
#include "platform/container/service/env_service.h"

namespace QXA {

QXAEnvMAgent::QXAEnvMAgent(const QXL::QXLEID& node, QXL::QXLAccessProviderSP access)
    : QXL::QXLRequestAgent(node, std::move(access)) {
    setTarget(qxaenvm, qxaenvmNS);
}

int QXAEnvMAgent::getInfo(const std::set<QXL::QXLEID>& eids, QXL::QXLEnvList& records, unsigned filter) {
    QXL::QXLMessageTree* message = beginCommand(envtags::kGetInfo, 0, nullptr);
    QXL::QXLTreeIterator cursor = message->getIterator();
    const QXL::QXLWriterIDT<int, QXL::QXLGUID::Writer> item(envtags::kEidItem);
    for (const QXL::QXLEID& eid : eids) {
        if (item.write(cursor, static_cast<const QXL::QXLGUIDBase&>(eid)) != 0) {
            break;  // the items written so far go; the manager answers for them
        }
    }
    cursor.addChild(envtags::kInfoFlag);
    cursor.leave();
    // Filter 0 sends only kInfoFlag, kAllConfig adds a bare kWithConfig, and another value such as
    // 4 adds kWithConfig and then the value under kFilter.
    if (filter != 0) {
        cursor.addChild(envtags::kWithConfig);
        cursor.leave();
        if (filter != kAllConfig) {
            cursor.putValue(filter, envtags::kFilter);
        }
    }
    return endCommandWithAnswer(QXL::newQXLReaderData(records, QXL::QXLEnvListReader(envtags::kEnvItem)));
}

int QXAEnvMAgent::getVtSettings(std::shared_ptr<QXAVtSettings>& settings) {
    // Replaced before the request is made, so after a failure the caller holds a new record, not
    // its earlier settings.
    settings = std::make_shared<QXAVtSettings>();
    beginCommand(envtags::kGetVtSettings, 0, nullptr);
    return endCommandWithAnswer(QXL::newQXLReaderData(*settings, QXAVtSettings::Reader(QXL::kReaderRequired),
                                                      envtags::kVtSettings, QXL::kReaderRequired));
}

}  // namespace QXA
