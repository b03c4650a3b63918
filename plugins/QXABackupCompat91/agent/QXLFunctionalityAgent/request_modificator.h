// The request modifiers that every prototype and manager client of the
// agent inherits (header code of the agent framework, compiled into the
// plug-in). Each sets a field of the request's context record and gives the
// object back (getThis), so calls chain. The in-process variant ignores what
// makes no sense inside one process (remote targets, sessions, exclusive
// use, connections, transactions) and keeps the rest.
#pragma once

#include <memory>
#include <string>

#include "platform/agent/request_record.h"

namespace QXL {

// Collects the settings of a request in its context record through calls that can be chained. The
// implementing setters write into getContext() and return getThis(), which the concrete class
// supplies, so timeout(30, true)->priority(2) leaves timeout 30, timeout_set true and priority 2
// in one record. The local variant overrides some setters to write nothing and still return
// getThis(), so the same chain works there.
template <class Interface>
class QXLRequestModificator : public virtual QXLRequest {
  public:
    ~QXLRequestModificator() override = default;
    virtual int beginTransaction() = 0;
    virtual int endTransaction(std::shared_ptr<void> handler) = 0;
    virtual Interface* async(std::shared_ptr<void> handler, const std::string& name) = 0;
    virtual Interface* sync(std::shared_ptr<void> handler, const std::string& name) = 0;
    virtual Interface* timeout(int value, bool flag) = 0;
    virtual Interface* remote(const std::string& target, bool flag) = 0;
    virtual Interface* priority(int value) = 0;
    virtual Interface* exclusive() = 0;
    virtual Interface* connection(intrusive_ptr<QXLRefCounter> connection) = 0;
    virtual Interface* progress(bool flag) = 0;
    virtual Interface* log(bool flag) = 0;
    virtual Interface* session(const std::string& name) = 0;
    virtual Interface* store() = 0;
    virtual Interface* getThis() = 0;
};

// getThis stays pure here, so a concrete class must define it, as QXAEnvMAgent does by returning
// this. The base depends on Interface, which is why its members are reached through this->.
template <class Interface>
class QXLRequestModificatorImpl : public QXLRequestModificator<Interface> {
  public:
    int beginTransaction() override { return 0; }
    // Nothing is recorded; the handler passed in is only released.
    int endTransaction(std::shared_ptr<void>) override { return 0; }
    Interface* async(std::shared_ptr<void> handler, const std::string& name) override {
        return call(false, std::move(handler), name);
    }
    Interface* sync(std::shared_ptr<void> handler, const std::string& name) override {
        return call(true, std::move(handler), name);
    }
    Interface* timeout(int value, bool flag) override {
        // Value and flag are stored independently: timeout(30, false) still leaves 30 in the
        // record, with timeout_set false.
        this->getContext().timeout = value;
        this->getContext().timeout_set = flag;
        return this->getThis();
    }
    Interface* remote(const std::string& target, bool flag) override {
        this->getContext().remote_target = target;
        this->getContext().remote = flag;
        return this->getThis();
    }
    Interface* priority(int value) override {
        this->getContext().priority = value;
        return this->getThis();
    }
    Interface* exclusive() override {
        // Only ever set to true; no modifier here clears it again.
        this->getContext().exclusive = true;
        return this->getThis();
    }
    Interface* connection(intrusive_ptr<QXLRefCounter> connection) override {
        // The context takes over this reference, and an empty pointer drops the connection it
        // held.
        this->getContext().connection = std::move(connection);
        return this->getThis();
    }
    Interface* progress(bool flag) override {
        this->getContext().progress = flag;
        return this->getThis();
    }
    Interface* log(bool flag) override {
        this->getContext().log = flag;
        return this->getThis();
    }
    Interface* session(const std::string& name) override {
        this->getContext().session = name;
        return this->getThis();
    }
    Interface* store() override {
        this->getContext().store = true;
        return this->getThis();
    }

  protected:
    Interface* call(bool synchronous, std::shared_ptr<void> handler, const std::string& name) {
        QXLRequestContextRecord& context = this->getContext();
        // The handler is replaced even by an empty one, whereas an empty name keeps the earlier
        // call_name: async(h, "a") then sync(nullptr, "") leaves no handler, the name "a" and
        // synchronous true.
        context.handler = std::move(handler);
        if (!name.empty())
            context.call_name = name;
        context.synchronous = synchronous;
        return this->getThis();
    }
};

// async, sync, timeout, priority, progress, log and store are inherited unchanged and still write
// to the context.
template <class Interface>
class QXLRequestModificatorLocal : public QXLRequestModificatorImpl<Interface> {
  public:
    int beginTransaction() override { return 0; }
    int endTransaction(std::shared_ptr<void>) override { return 0; }
    Interface* remote(const std::string&, bool) override { return this->getThis(); }
    Interface* exclusive() override { return this->getThis(); }
    Interface* connection(intrusive_ptr<QXLRefCounter>) override { return this->getThis(); }
    Interface* session(const std::string&) override { return this->getThis(); }
};

}  // namespace QXL
