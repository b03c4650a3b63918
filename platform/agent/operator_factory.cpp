/*
 * Keeps the process-wide table from names to operator factories and gives operators their base
 * behaviour. Registering, unregistering, finding and listing take one lock, and the observer is
 * called while it is held. The table stores plain pointers without a reference of its own, so a
 * factory must be unregistered before its memory goes; a lookup hands out a counted reference
 * instead.
 */
#include "platform/agent/operator_factory.h"

#include <map>
#include <mutex>

#include "platform/agent/configuration.h"
#include "platform/agent/logger.h"
#include "platform/agent/request_local.h"

namespace QXL {

namespace {

struct OperatorRegistry {
    std::mutex lock;
    std::map<std::string, QXLOpFactory*> factories;
    std::function<void(const std::string&, bool)> observer;
};

// Never destroyed: plug-ins unregister from their own destructors, which may
// run at exit after this library's static objects are gone.
OperatorRegistry& Registry() {
    // Made on first use, so it is there for whichever static constructor registers first; the
    // language lets only one thread build it.
    static OperatorRegistry* registry = new OperatorRegistry;
    return *registry;
}

}  // namespace

QXLOperatorPrototype::QXLOperatorPrototype() = default;
QXLOperatorPrototype::~QXLOperatorPrototype() = default;

void QXLOperatorPrototype::endRequest(QXLRequestLocal& request) {
    request.beginCommand("finish");
    request.endCommand(QXLRequestErrorData(0, ""));
}

void QXLOperatorPrototype::initAccesser(intrusive_ptr<QXLAccesserPrototype> accesser) {
    accesser_ = std::move(accesser);
}

void QXLOperatorPrototype::setConfiguration(const QXLMessageTree* message) {
    // The old tree is freed before the new one is copied, so the pointer from getConfiguration()
    // must not be passed back in.
    configuration_.reset();
    if (message == nullptr)
        return;
    configuration_ = std::make_unique<QXLMessageTree>(*message);
    updateEID(false);
}

void QXLOperatorPrototype::updateEID(bool /*announce*/) {
    eid_ = QXLConfiguration::getLocalEID();
}

intrusive_ptr<QXLOpSyncAccessPrototype> QXLOpSyncAccessPrototype::createInstance(
    const std::string& name, QXLOperatorPrototype* op) {
    // The ID is taken at this moment; a later setID on the operator does not reach the access. A
    // null operator gives an empty ID.
    return intrusive_ptr<QXLOpSyncAccessPrototype>(
        new QXLOpSyncAccessPrototype(name, op != nullptr ? op->getID() : std::string()));
}

int registerOperatorFactory(QXLOpFactory* factory) {
    if (factory == nullptr)
        return -1;
    OperatorRegistry& registry = Registry();
    std::lock_guard<std::mutex> hold(registry.lock);
    // emplace leaves an existing entry alone, so registering the same factory twice also gives -1,
    // and the observer hears nothing of it.
    if (!registry.factories.emplace(factory->getName(), factory).second)
        return -1;
    if (registry.observer)
        registry.observer(factory->getName(), true);
    return 0;
}

void unregisterOperatorFactory(QXLOpFactory* factory) {
    if (factory == nullptr)
        return;
    OperatorRegistry& registry = Registry();
    std::lock_guard<std::mutex> hold(registry.lock);
    auto found = registry.factories.find(factory->getName());
    if (found == registry.factories.end() || found->second != factory)
        return;
    registry.factories.erase(found);
    if (registry.observer)
        registry.observer(factory->getName(), false);
}

intrusive_ptr<QXLOpFactory> findOperatorFactory(const std::string& name) {
    OperatorRegistry& registry = Registry();
    std::lock_guard<std::mutex> hold(registry.lock);
    auto found = registry.factories.find(name);
    // A factory whose last reference is gone may still be listed until its destructor unregisters
    // it. Taking a reference then fails and the name counts as not found. The lock holds up that
    // removal, so the pointer stays usable during the attempt.
    if (found == registry.factories.end() || !intrusive_ptr_try_add_ref(found->second))
        return {};
    // Takes over the reference just gained; adding another would keep the factory from ever being
    // released.
    return intrusive_ptr<QXLOpFactory>(found->second, intrusive_ptr<QXLOpFactory>::adopt_t{});
}

std::vector<std::string> operatorFactoryNames() {
    OperatorRegistry& registry = Registry();
    std::lock_guard<std::mutex> hold(registry.lock);
    std::vector<std::string> names;
    for (const auto& [name, factory] : registry.factories)
        names.push_back(name);
    return names;
}

void setOperatorRegistryObserver(std::function<void(const std::string&, bool)> observer) {
    OperatorRegistry& registry = Registry();
    std::lock_guard<std::mutex> hold(registry.lock);
    registry.observer = std::move(observer);
}

}  // namespace QXL
