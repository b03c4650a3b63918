// The agent's operators and the process-wide registry of their factories.
//
// An operator answers the commands of one kind of request ("backup_deserializer"
// and the like). A plug-in makes its operators known by building one factory
// per operator while its static objects are constructed; the factory enters
// itself here by name and leaves in its destructor, which runs when the
// plug-in is unloaded, so no entry outlives the code behind it. The agent
// (here: the node processes' control connection) finds a factory by name,
// makes an operator and an accesser from it and hands the operator each
// command of the request.
//
// The registry is process-wide and used from every request thread: all of it
// is under its lock. A lookup never revives a factory that is being destroyed.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/agent/ref_counter.h"
#include "platform/agent/tree/message_tree.h"

namespace QXL {

class QXLRequestLocal;
class QXLOpFactory;
class QXLAccesserPrototype;

// An operator: the commands of one kind of request.
//
// The agent hands an operator its accesser (initAccesser) and its settings
// (setConfiguration). The operator holds its accesser and the accesser its
// operator: whoever drops the pair first gives the operator a null accesser,
// or neither is ever released.
class QXLOperatorPrototype : public virtual QXLRefCounter {
  public:
    QXLOperatorPrototype();
    ~QXLOperatorPrototype() override;

    const std::string& getID() const noexcept { return id_; }
    void setID(const std::string& id) { id_ = id; }
    const char* getNamespace() const noexcept { return namespace_; }
    void setNamespace(const char* name) noexcept { namespace_ = name != nullptr ? name : ""; }

    virtual void init() {}
    virtual int reconfigure() { return 0; }

    // Keeps the accesser, releasing the one held before (null: none).
    virtual void initAccesser(intrusive_ptr<QXLAccesserPrototype> accesser);
    const intrusive_ptr<QXLAccesserPrototype>& getAccesser() const noexcept { return accesser_; }
    // Drops the configuration held; with a message, keeps a copy of it as
    // the new configuration and then runs updateEID(false). A null message
    // only drops the old one.
    virtual void setConfiguration(const QXLMessageTree* message);
    // The configuration kept; null when there is none.
    const QXLMessageTree* getConfiguration() const noexcept { return configuration_.get(); }
    // Takes the node's EID (QXLConfiguration::getLocalEID) as the
    // operator's; the flag is the agent's (whether to announce the change)
    // and the stand-in has nobody to announce it to.
    virtual void updateEID(bool announce);
    const std::string& getEID() const noexcept { return eid_; }

    // The names of the commands the operator knows.
    virtual std::vector<std::string> commands() const = 0;
    // Runs one command of the request; the outcome (code, text, answer) is
    // left in the request. A command the operator does not know answers
    // kErrorUnsupportedCommand.
    virtual void call(const std::string& command, QXLRequestLocal& request) = 0;
    // The agent's end of the request for this operator (not a command):
    // what the request prepared is finished or rolled back here, whether
    // its commands succeeded or not. The outcome is left in the request;
    // an operator with nothing to end answers 0.
    virtual void endRequest(QXLRequestLocal& request);

  private:
    std::string id_;
    const char* namespace_ = "";
    intrusive_ptr<QXLAccesserPrototype> accesser_;
    std::unique_ptr<QXLMessageTree> configuration_;
    std::string eid_;
};

// The agent's handler of the notifications it sends an operator. The
// plug-in's operators take none: process does nothing.
class QXLSignalHandlerPrototype : public virtual QXLRefCounter {
  public:
    ~QXLSignalHandlerPrototype() override = default;
    virtual void process() {}
};

// What the agent holds of an operator while it serves requests.
class QXLAccesserPrototype : public virtual QXLRefCounter {
  public:
    ~QXLAccesserPrototype() override = default;
    virtual intrusive_ptr<QXLOperatorPrototype> getOperator() const = 0;
};

// The agent's pool of operators of one factory: the stand-in keeps the one
// operator it is made with and the pool's numbers (least, most, step).
class QXLAccesserPoolPrototype : public QXLAccesserPrototype {
  public:
    QXLAccesserPoolPrototype(intrusive_ptr<QXLOperatorPrototype> op, const QXLOpFactory* factory,
                             int least, int most, int step)
        : operator_(std::move(op)), factory_(factory), least_(least), most_(most), step_(step) {}
    intrusive_ptr<QXLOperatorPrototype> getOperator() const override { return operator_; }
    const QXLOpFactory* factory() const noexcept { return factory_; }
    int least() const noexcept { return least_; }
    int most() const noexcept { return most_; }
    int step() const noexcept { return step_; }

  private:
    intrusive_ptr<QXLOperatorPrototype> operator_;
    const QXLOpFactory* factory_;
    int least_, most_, step_;
};

// The access an in-process prototype acts through: on behalf of which
// operator (and so which client) it works.
class QXLOpSyncAccessPrototype : public virtual QXLRefCounter {
  public:
    static intrusive_ptr<QXLOpSyncAccessPrototype> createInstance(const std::string& name,
                                                                  QXLOperatorPrototype* op);
    const std::string& name() const noexcept { return name_; }
    const std::string& operatorId() const noexcept { return operator_id_; }

  private:
    QXLOpSyncAccessPrototype(std::string name, std::string operator_id)
        : name_(std::move(name)), operator_id_(std::move(operator_id)) {}
    std::string name_;
    std::string operator_id_;
};

using QXLAccessProviderSP = intrusive_ptr<QXLOpSyncAccessPrototype>;

// A factory of one operator, known by its name.
class QXLOpFactory : public virtual QXLRefCounter {
  public:
    QXLOpFactory(const char* name, int value) : name_(name != nullptr ? name : ""), value_(value) {}
    ~QXLOpFactory() override = default;

    const std::string& getName() const noexcept { return name_; }
    int getValue() const noexcept { return value_; }

    virtual intrusive_ptr<QXLOperatorPrototype> newOperator() = 0;
    virtual intrusive_ptr<QXLAccesserPrototype> newAccesser(intrusive_ptr<QXLOperatorPrototype> op) = 0;

  private:
    std::string name_;
    int value_;
};

// The registry. register: 0, or -1 when the name is taken (the first factory
// stays). unregister removes the entry only when it is this factory, so a
// refused second factory cannot remove the first; twice is harmless.
int registerOperatorFactory(QXLOpFactory* factory);
void unregisterOperatorFactory(QXLOpFactory* factory);
// A reference to the factory of that name; empty when there is none.
intrusive_ptr<QXLOpFactory> findOperatorFactory(const std::string& name);
// The registered names, sorted.
std::vector<std::string> operatorFactoryNames();

// Hears each entry and removal (true: entered) under the registry's lock; it
// must not call the registry. An empty function removes it. For tests.
void setOperatorRegistryObserver(std::function<void(const std::string& name, bool entered)> observer);

}  // namespace QXL
