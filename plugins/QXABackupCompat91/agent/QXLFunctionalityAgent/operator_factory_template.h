// The operator factory and the functional operator base that the plug-in's
// operators are built on (header code of the agent framework, compiled into
// the plug-in). The operator of one side of a haul is in haul_operator.h.
//
// newOperatorFactory builds a factory and enters it in the host's registry
// by name; the factory leaves the registry first thing in its destructor, so
// that no lookup reaches it once its code may go (the plug-in's globals are
// destroyed at unload). A second factory under a taken name is not entered
// and the first stays.
#pragma once

#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/agent/error_tables.h"
#include "platform/agent/logger.h"
#include "platform/agent/operator_factory.h"
#include "platform/agent/request_local.h"

namespace QXL {

template <class A, class B>
struct scalarPair {
    A first;
    B second;
};

// An operator whose commands are a table of member functions by name.
class QXLOperatorFunctionalPrototype : public QXLOperatorPrototype, public QXLSignalHandlerPrototype {
  public:
    using Handler = void (QXLOperatorFunctionalPrototype::*)(QXLRequestLocal& request);
    struct QXLOpMethodInfo {
        Handler handler = nullptr;
        int flags = 0;
        const void* extra = nullptr;
    };

    std::vector<std::string> commands() const override {
        std::vector<std::string> names;
        for (const auto& [name, info] : table_) {
            if (!name.empty())
                names.push_back(name);
        }
        return names;
    }

    void call(const std::string& command, QXLRequestLocal& request) override {
        auto found = table_.find(command);
        if (command.empty() || found == table_.end() || found->second.handler == nullptr) {
            request.beginCommand(command);
            addError(request, kErrorUnsupportedCommand);
            return;
        }
        (this->*(found->second.handler))(request);
    }

    virtual void disconnectClient() {}
    virtual int preProcess() { return 0; }
    virtual int postProcess() { return 0; }

  protected:
    // Every entry is inserted, the closing one (empty name, no handler)
    // included.
    template <std::size_t N>
    void fillCommands(const scalarPair<const char*, QXLOpMethodInfo> (&entries)[N]) {
        for (const auto& entry : entries)
            table_.emplace(entry.first != nullptr ? entry.first : "", entry.second);
    }

    // The table entry of a command served by one of the operator's own
    // member functions.
    template <class Operator>
    static QXLOpMethodInfo commandEntry(void (Operator::*handler)(QXLRequestLocal&)) {
        static_assert(std::is_base_of_v<QXLOperatorFunctionalPrototype, Operator>);
        return {static_cast<Handler>(handler), 0, nullptr};
    }

    // Ends the command with the code and the agent's standard text of it
    // (QXLErrors, else QXLLibErrors).
    static void addError(QXLRequestLocal& request, int code) {
        const char* text = "";
        if (auto found = QXLErrors.find(code); found != QXLErrors.end())
            text = found->second;
        else if (auto lib = QXLLibErrors.find(code); lib != QXLLibErrors.end())
            text = lib->second;
        request.endCommand(QXLRequestErrorData(code, text));
    }

  private:
    std::map<std::string, QXLOpMethodInfo> table_;
};

template <class Operator, class Name, int Least, int Most, int Step, bool Flag>
class QXLOperatorFactory : public QXLOpFactory {
  public:
    QXLOperatorFactory(Name name, const char* name_space, int value)
        : QXLOpFactory(name, value), namespace_(name_space != nullptr ? name_space : "") {}
    ~QXLOperatorFactory() override { unregisterOperatorFactory(this); }

    intrusive_ptr<QXLOperatorPrototype> newOperator() override {
        intrusive_ptr<Operator> made(new Operator());
        made->setID(getName());
        made->setNamespace(namespace_);
        return made;
    }
    intrusive_ptr<QXLAccesserPrototype> newAccesser(intrusive_ptr<QXLOperatorPrototype> op) override {
        return intrusive_ptr<QXLAccesserPrototype>(
            new QXLAccesserPoolPrototype(std::move(op), this, Least, Most, Step));
    }
    const char* getNamespaceText() const noexcept { return namespace_; }

  private:
    const char* namespace_;
};

template <class Operator, int Least, int Most, int Step, bool Flag>
intrusive_ptr<QXLOpFactory> newOperatorFactory(const char* name, const char* name_space, int value) {
    intrusive_ptr<QXLOpFactory> factory(
        new QXLOperatorFactory<Operator, const char*, Least, Most, Step, Flag>(name, name_space, value));
    if (registerOperatorFactory(factory.get()) != 0) {
        Log2("agent", __FILE__, __LINE__, __func__, "")
            .put(1, "An operator factory named [%s] is registered already", name);
    }
    return factory;
}

}  // namespace QXL
