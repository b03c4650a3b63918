// The agent's haul-control operator: the operator of one side of a haul (a
// backup or a restore between the two nodes), header code of the agent
// framework compiled into the plug-in. Beyond a functional operator it
// reaches the request's data channel to the peer node (getPhysHandle), over
// which the node file channel runs, and it can serve its commands through
// one in-process prototype per request.
//
// Why the base does the set-up: an operator that makes a prototype
// (createSerializer) gets it with the request's parameter record (newParams,
// deserializeParams) and the prototype's init run before the first command;
// each command's handler then only reads its arguments and calls one method
// of the prototype, which ends the command on the request it is handed. An
// init that fails ends the command with its own outcome, and nothing else
// runs. An operator that makes none (the default) serves its commands itself.
//
// QXLHaulControlOperator<Record> below is the base of an operator whose
// request parameters are one record type read and written by the record's
// own reader and writer, so that each operator names only its record (and
// whether a record that does not read in full still reaches its prototype).
// The request's end (endRequest) runs the prototype's finish, which is no
// command of the operator: the agent calls it once, whatever came before.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/agent/binding/message_binding.h"
#include "platform/agent/haul/haul_local.h"
#include "plugins/QXABackupCompat91/agent/QXLFunctionalityAgent/operator_factory_template.h"

namespace QXL {

class QXLHaulControlOperatorPrototype : public QXLOperatorFunctionalPrototype {
  public:
    virtual std::shared_ptr<QXLHaulSerializerBaseParams> newParams() { return nullptr; }
    virtual int deserializeParams(QXLTreeIterator& /*request*/,
                                  std::shared_ptr<QXLHaulSerializerBaseParams> /*params*/) {
        return -1;
    }
    virtual int serializeParams(std::shared_ptr<QXLHaulSerializerBaseParams> /*params*/,
                                QXLTreeIterator& /*message*/) {
        return -1;
    }
    // The request's prototype; null: the operator serves its commands itself.
    virtual intrusive_ptr<QXLHaulSerializerBasePrototype> createSerializer() { return {}; }

    void call(const std::string& command, QXLRequestLocal& request) override {
        const std::vector<std::string> known = commands();
        if (std::find(known.begin(), known.end(), command) == known.end()) {
            QXLOperatorFunctionalPrototype::call(command, request);  // unsupported: nothing is set up
            return;
        }
        if (!prototype_) {
            intrusive_ptr<QXLHaulSerializerBasePrototype> made = createSerializer();
            if (!made) {
                QXLOperatorFunctionalPrototype::call(command, request);
                return;
            }
            auto* local = dynamic_cast<QXLHaulSerializerBaseLocalPrototype*>(made.get());
            if (local == nullptr) {
                request.beginCommand(command);
                request.endCommand(QXLRequestErrorData(-1, "no prototype for this request"));
                return;
            }
            std::shared_ptr<QXLHaulSerializerBaseParams> params = newParams();
            auto cursor = request.params().getIterator();
            if (!params || deserializeParams(cursor, params) != 0)
                params.reset();  // the prototype's init refuses missing parameters
            local->useRequest(&request);
            const int initialised = initSerializer(*made, params);
            local->useRequest(nullptr);
            if (initialised != 0)
                return;  // init ended the command with its outcome
            prototype_ = made;
        }
        auto* local = dynamic_cast<QXLHaulSerializerBaseLocalPrototype*>(prototype_.get());
        local->useRequest(&request);
        QXLOperatorFunctionalPrototype::call(command, request);
        local->useRequest(nullptr);
    }

    // The request's end: the prototype's finish runs once, on this request,
    // and the prototype goes (a later command would make a new one).
    void endRequest(QXLRequestLocal& request) override {
        if (!prototype_) {
            QXLOperatorFunctionalPrototype::endRequest(request);
            return;
        }
        intrusive_ptr<QXLHaulSerializerBasePrototype> ending = std::move(prototype_);
        prototype_.reset();
        auto* local = dynamic_cast<QXLHaulSerializerBaseLocalPrototype*>(ending.get());
        local->useRequest(&request);
        ending->finish();
        local->useRequest(nullptr);
    }

  protected:
    // The request's data channel to the peer node; empty when it names none.
    static QXLChannelEndSP getPhysHandle(const QXLRequestLocal& request) { return request.getPhysHandle(); }
    // The request's data channel for a command that cannot run without one;
    // when the request names none, the command ends with -1 and the text
    // every such command answers, and the handler only returns on empty.
    static QXLChannelEndSP requireChannel(QXLRequestLocal& request, const std::string& command) {
        QXLChannelEndSP channel = request.getPhysHandle();
        if (!channel) {
            request.beginCommand(command);
            request.endCommand(QXLRequestErrorData(-1, "the request names no data channel"));
        }
        return channel;
    }
    // The request's prototype (set up by call).
    const intrusive_ptr<QXLHaulSerializerBasePrototype>& serializer() const noexcept { return prototype_; }

  private:
    // Runs the prototype's init on the request; its code.
    virtual int initSerializer(QXLHaulSerializerBasePrototype& /*prototype*/,
                               std::shared_ptr<QXLHaulSerializerBaseParams> /*params*/) {
        return 0;
    }

    intrusive_ptr<QXLHaulSerializerBasePrototype> prototype_;
};

// What a haul-control operator makes of a parameter record that does not
// read in full (a required field missing, a present one that does not read).
enum class QXLIncompleteParams {
    // -1: the request's prototype gets no record at all.
    Refused,
    // 0: the prototype gets what the reader left in the record and refuses
    // it itself, with its own text, at the command that needs it.
    HandedOn,
};

// A haul-control operator whose parameter record is a Record: made empty,
// read from the request's parameters and written back with the record's own
// reader (its fields required) and writer. A record of another type is -1.
template <class Record, QXLIncompleteParams Incomplete = QXLIncompleteParams::Refused>
class QXLHaulControlOperator : public QXLHaulControlOperatorPrototype {
  public:
    std::shared_ptr<QXLHaulSerializerBaseParams> newParams() override { return std::make_shared<Record>(); }
    int deserializeParams(QXLTreeIterator& request, std::shared_ptr<QXLHaulSerializerBaseParams> params) override {
        auto* record = dynamic_cast<Record*>(params.get());
        if (record == nullptr)
            return -1;
        const int read = getObj(request, *record, 0);
        return Incomplete == QXLIncompleteParams::HandedOn ? 0 : read;
    }
    int serializeParams(std::shared_ptr<QXLHaulSerializerBaseParams> params, QXLTreeIterator& message) override {
        const auto* record = dynamic_cast<const Record*>(params.get());
        return record != nullptr ? putObj(message, *record, 0) : -1;
    }
};

}  // namespace QXL
