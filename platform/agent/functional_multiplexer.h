// The agent's functional multiplexers and the haul-control kit.
//
// A multiplexer keeps, by name, the factories of one kind of handle (an
// in-process prototype of a backup or a restore side): a plug-in registers
// its local factories while it starts and removes them while it stops, and
// the agent's operators look one up per request to create a prototype. The
// haul-control kit holds eight groups of three multiplexers (haul controls,
// serializer prototypes, deserializer prototypes); the first three groups
// are backup, restore and selective restore.
//
// Lookups come from request threads while a plug-in may (in principle)
// register: each multiplexer's maps are under its lock.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/agent/operator_factory.h"
#include "platform/agent/ref_counter.h"

namespace QXL {

// The prototypes' common interface and the two sides of a haul.
class QXLHaulSerializerBasePrototype : public virtual QXLRefCounter {
  public:
    ~QXLHaulSerializerBasePrototype() override = default;
    // The agent's end of the request (every side has one, whatever its
    // role): releases or rolls back what the request prepared.
    virtual int finish() { return 0; }
};
class QXLHaulSerializerPrototype : public QXLHaulSerializerBasePrototype {};
class QXLHaulDeserializerPrototype : public QXLHaulSerializerBasePrototype {};
class QXLHaulControl {
  public:
    virtual ~QXLHaulControl() = default;
};

template <class Handle>
class QXLFunctionalFactoryLocal {
  public:
    virtual ~QXLFunctionalFactoryLocal() = default;
    virtual Handle createNew(QXLAccessProviderSP access) = 0;
};

// Creates a Prototype made with the access provider; the handle (an
// intrusive pointer) takes the first reference.
template <class Handle, class Prototype>
class QXLFunctionalFactoryLocalImpl : public QXLFunctionalFactoryLocal<Handle> {
  public:
    Handle createNew(QXLAccessProviderSP access) override {
        return Handle(new Prototype(std::move(access)));
    }
};

template <class Handle>
class QXLFunctionalFactoryAgent {
  public:
    virtual ~QXLFunctionalFactoryAgent() = default;
};

template <class Handle>
class QXLFunctionalMultiplexer {
  public:
    using LocalFactorySP = std::shared_ptr<QXLFunctionalFactoryLocal<Handle>>;

    // 0 when the name was free; -1 when taken: the first factory stays and
    // the new one is dropped.
    int registerLocalFactory(LocalFactorySP factory, const std::string& name) {
        std::lock_guard<std::mutex> hold(lock_);
        return local_.emplace(name, std::move(factory)).second ? 0 : -1;
    }
    // An unknown name changes nothing.
    int unregisterLocalFactory(const std::string& name) {
        std::lock_guard<std::mutex> hold(lock_);
        return local_.erase(name) != 0 ? 0 : -1;
    }
    LocalFactorySP findLocalFactory(const std::string& name) const {
        std::lock_guard<std::mutex> hold(lock_);
        auto found = local_.find(name);
        return found != local_.end() ? found->second : nullptr;
    }
    std::size_t localFactoryCount() const {
        std::lock_guard<std::mutex> hold(lock_);
        return local_.size();
    }

  private:
    mutable std::mutex lock_;
    std::map<std::string, LocalFactorySP> local_;
    std::map<std::string, std::shared_ptr<QXLFunctionalFactoryAgent<Handle>>> agent_;
    std::map<std::string, std::string> texts_;
};

class QXLHaulControlFactory {
  public:
    using ControlMultiplexer = QXLFunctionalMultiplexer<std::shared_ptr<QXLHaulControl>>;
    using SerializerMultiplexer = QXLFunctionalMultiplexer<intrusive_ptr<QXLHaulSerializerPrototype>>;
    using DeserializerMultiplexer =
        QXLFunctionalMultiplexer<intrusive_ptr<QXLHaulDeserializerPrototype>>;

    struct Group {
        ControlMultiplexer controls;
        SerializerMultiplexer serializers;
        DeserializerMultiplexer deserializers;
    };
    static constexpr std::size_t kGroups = 8;
    static constexpr std::size_t kBackup = 0, kRestore = 1, kSelectiveRestore = 2;

    SerializerMultiplexer& getBackupSerializerMultiplexer() { return groups_[kBackup].serializers; }
    DeserializerMultiplexer& getBackupDeserializerMultiplexer() {
        return groups_[kBackup].deserializers;
    }
    SerializerMultiplexer& getRestoreSerializerMultiplexer() { return groups_[kRestore].serializers; }
    DeserializerMultiplexer& getRestoreDeserializerMultiplexer() {
        return groups_[kRestore].deserializers;
    }
    DeserializerMultiplexer& getSelectiveRestoreDeserializerMultiplexer() {
        return groups_[kSelectiveRestore].deserializers;
    }
    Group& group(std::size_t index) { return groups_.at(index); }

  private:
    std::array<Group, kGroups> groups_;
};

// A process-wide kit. The library that carries the kit defines kit() for its
// type (the plug-in's entry carries the haul-control kit).
template <class Kit>
class QXLFunctionality {
  public:
    static Kit& kit();
};

}  // namespace QXL
