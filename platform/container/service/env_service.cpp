/*
 * Answers one numbered command from a request tree by asking a local manager and writing its
 * findings into the answer tree. ServeEnvManager picks the handler by command, and each handler
 * makes its own manager for the call, so nothing is kept here between requests. Failures leave
 * through Fail, whose code becomes the command's result. MakeEnvRecord turns a registry record
 * into the form that is sent.
 */
#include "platform/container/service/env_service.h"

#include <string>
#include <vector>

#include "platform/agent/binding/message_binding.h"
#include "platform/agent/error_tables.h"
#include "platform/agent/last_error.h"
#include "platform/container/manager/env_manager.h"
#include "platform/container/records/env_tags.h"
#include "platform/container/records/vt_settings.h"

namespace QXA {
namespace {

// The answer is replaced, not added to, so records already written before a failure do not go out
// beside the error. Returning code lets a handler fail in one statement.
int Fail(QXL::QXLMessageTree& answer, int code, const std::string& text) {
    answer = QXL::QXLMessageTree();
    QXL::QXLTreeIterator cursor = answer.getIterator();
    cursor.putValue(code, envtags::kResult);
    cursor.putValue(text, envtags::kResultText);
    return code;
}

int AnswerInfo(QXL::QXLMessageTree& message, QXL::QXLMessageTree& answer) {
    QXL::QXLTreeIterator request = message.getIterator();
    std::vector<std::string> eids;
    if (request.enterFirstItem(envtags::kEidItem) == 0) {
        do {
            QXL::QXLEID eid;
            if (QXL::QXLGUID::Reader().read(request, eid) != 0) {
                request.leave();
                return Fail(answer, -1, "getInfo: an EID of the request is no GUID");
            }
            eids.push_back(eid.toString());
        } while (request.nextItem(envtags::kEidItem) == 0);
        request.leave();
    }
    // No 1185: no configuration; 1185 alone: all of it; with 1877: the
    // groups of keys the filter names.
    const bool with_config = request.enterChild(envtags::kWithConfig) == 0;
    if (with_config) {
        request.leave();
    }
    // A filter sent without 1185 is not looked at. A filter of 0 sent with 1185 ends like no 1185
    // at all, since the loop below tests only the number.
    unsigned filter = with_config ? QXAEnvMLocal::kAllConfig : 0;
    // Entering the child only tests that it is there: an absent filter keeps kAllConfig, while one
    // that is present but unreadable fails the request.
    if (with_config && request.enterChild(envtags::kFilter) == 0) {
        request.leave();
        if (request.getValue(filter, envtags::kFilter) != 0) {
            return Fail(answer, -1, "getInfo: the filter of the request is no number");
        }
    }
    std::vector<std::shared_ptr<ContainerPlatform::ContainerRecord>> records;
    QXAEnvMLocal manager;
    if (manager.getInfo(eids, &records, filter) != 0) {
        return Fail(answer, -1, QXL::getErrorMessage());
    }
    QXL::QXLTreeIterator cursor = answer.getIterator();
    for (const auto& record : records) {
        QXL::QXLEnv env = MakeEnvRecord(*record);
        // MakeEnvRecord fills in the configuration whatever the filter, so it is blanked here when
        // none was asked for.
        if (filter == 0) {
            env.setVirtualConfig(QXAEnvConfig());
        }
        if (QXL::QXLWriterIDT<int, QXL::QXLEnv::Writer>(envtags::kEnvItem).write(cursor, env) != 0) {
            return Fail(answer, -1, "getInfo: a record cannot be written");
        }
    }
    return 0;
}

int AnswerVtSettings(QXL::QXLMessageTree& answer) {
    std::shared_ptr<ContainerPlatform::NodeSettings> settings;
    QXAEnvMLocal manager;
    if (manager.getVtSettings(&settings) != 0) {
        return Fail(answer, -1, QXL::getErrorMessage());
    }
    QXL::QXLTreeIterator cursor = answer.getIterator();
    if (QXL::putObject(cursor, QXAVtSettings::fromNodeSettings(*settings), QXAVtSettings::Writer(),
                       envtags::kVtSettings) != 0) {
        return Fail(answer, -1, "getVtSettings: the settings cannot be written");
    }
    return 0;
}

}  // namespace

QXL::QXLEnv MakeEnvRecord(const ContainerPlatform::ContainerRecord& record) {
    QXL::QXLEnv env;
    std::string text;
    // Registry text such as {ab-12} becomes ab-12 before it is parsed. When parsing fails the
    // record still goes out, with the EID it was constructed with.
    for (const char c : record.eid) {
        if (c != '{' && c != '}') {
            text += c;
        }
    }
    QXL::QXLEID eid;
    if (eid.fromString(text)) {
        env.setEID(eid);
    }
    env.setStatus(QXL::QXLEnvStatus{record.status});
    env.setVirtualConfig(QXAEnvConfig::fromValues(record.veid, record.values));
    return env;
}

int ServeEnvManager(int command, QXL::QXLMessageTree& message, QXL::QXLMessageTree& answer) {
    switch (command) {
        case envtags::kGetInfo:
            return AnswerInfo(message, answer);
        case envtags::kGetVtSettings:
            return AnswerVtSettings(answer);
        default:
            return Fail(answer, QXL::kErrorUnsupportedCommand,
                        "The container manager has no command " + std::to_string(command));
    }
}

}  // namespace QXA
