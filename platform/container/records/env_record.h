// The agent's records of containers as the container node's code gets them
// from the container manager: the parsed configuration (QXA::QXAEnvConfig),
// the container record with its state (QXL::QXLEnv), and the templates a
// configuration names (QXA::QXATemplate).
//
// Why one shape for all of them: the same record travels in the container
// manager's answers and, written by the "quarvane" collector, in a backup's
// metadata, from which a restore on another node reads it back. Everything
// read from a message is bounded (key count, key and value lengths) and
// checked before it is kept, since a backup's metadata comes from the
// backup node.
//
// A configuration keeps its values as the file wrote them, "$VEID" included
// (the private area and root are patterns on a node); the getters of paths
// give them with the number put in, the "...Var" getters as written.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/agent/binding/writer_base.h"
#include "platform/agent/records/guid.h"

namespace QXL {
class QXLTreeIterator;
}

namespace QXA {

// A template: a name and a version. Text form "name/version", or the name
// alone when either part is empty.
struct QXATemplate {
    std::string name;
    std::string version;

    std::string toString() const;
    // Splits at the first "/".
    static QXATemplate fromString(const std::string& text);
    bool operator==(const QXATemplate&) const = default;
};

class QXAEnvConfig {
public:
    // Bounds of what a configuration read from a message may hold.
    static constexpr std::size_t kMaxKeys = 512;
    static constexpr std::size_t kMaxKeyBytes = 64;
    static constexpr std::size_t kMaxValueBytes = 4096;

    // type: the agent's configuration type (the restores build type 1).
    explicit QXAEnvConfig(int type = 1) : type_(type) {}

    // A configuration of container veid from the keys of its file.
    static QXAEnvConfig fromValues(unsigned veid, std::map<std::string, std::string> values);

    int type() const noexcept { return type_; }

    // Getters: 0 with the value, or -1 (value unchanged) when the
    // configuration does not hold it. A path with "$VEID" in it needs the
    // number: without one it is -1 too.
    int getVeid(unsigned& veid) const;
    int getName(std::string& name) const;
    int getVEPrivate(std::string& path) const;
    int getVERoot(std::string& path) const;
    int getVEPrivateVar(std::string& pattern) const;
    int getVERootVar(std::string& pattern) const;
    int getUUID(std::string& uuid) const;
    int getOSTemplate(QXATemplate& os_template) const;
    // The application templates (blank separated in the file); -1 when the
    // configuration names none.
    int getAppTemplates(std::vector<QXATemplate>& templates) const;
    int getQoS(std::string& qos) const;
    int getLayout(int& layout) const;

    void setVeid(unsigned veid) { veid_ = veid; }
    void setName(const std::string& name) { values_["NAME"] = name; }
    void setVEPrivateVar(const std::string& pattern) { values_["VE_PRIVATE"] = pattern; }
    void setVERootVar(const std::string& pattern) { values_["VE_ROOT"] = pattern; }

    // Every key as written.
    const std::map<std::string, std::string>& values() const noexcept { return values_; }
    // The value of key, "$VEID" and "${VEID}" replaced by the number when
    // there is one. -1 when the key is absent, or when it needs a number
    // and there is none.
    int getExpanded(const std::string& key, std::string& value) const;

    bool operator==(const QXAEnvConfig&) const = default;

    // In a message: the number under one tag, each key as a named child
    // holding its text under another (docs/container-stand-in.md).
    struct Writer : QXL::QXLWriterBase {
        int write(QXL::QXLTreeIterator& cursor, const QXAEnvConfig& value) const;
    };
    struct Reader {
        explicit Reader(QXL::QXLReaderFlags flag_ = QXL::kReaderRequired) : flag(flag_) {}
        int read(QXL::QXLTreeIterator& cursor, QXAEnvConfig& value) const;
        QXL::QXLReaderFlags flag;
    };

private:
    int type_;
    std::optional<unsigned> veid_;
    std::map<std::string, std::string> values_;
};

}  // namespace QXA

namespace QXL {

// A container's state: 3 down, 4 mounted, 6 running.
struct QXLEnvStatus {
    int state = 0;
    bool isRunning() const noexcept { return state == 6; }
    bool isDown() const noexcept { return state == 3; }
    bool operator==(const QXLEnvStatus&) const = default;
};

// The agent's record of one container. Records travel as derived types
// chosen by a type key, the type marks of the record's node
// ("namespace:type"); the container records of this platform have the key
// kTypeKey.
class QXLEnv {
public:
    static constexpr const char* kTypeNamespace = "qxa";
    static constexpr const char* kTypeName = "QXAEnv";
    static constexpr const char* kTypeKey = "qxa:QXAEnv";

    QXLEnv() = default;
    virtual ~QXLEnv() = default;
    QXLEnv(const QXLEnv&) = default;
    QXLEnv& operator=(const QXLEnv&) = default;

    const QXLEID& getEID() const noexcept { return eid_; }
    void setEID(const QXLEID& eid) { eid_ = eid; }
    const QXLEnvStatus& getStatus() const noexcept { return status_; }
    void setStatus(QXLEnvStatus status) { status_ = status; }
    // The container's configuration (copied out by callers that change it).
    const QXA::QXAEnvConfig& getVirtualConfig() const noexcept { return config_; }
    void setVirtualConfig(QXA::QXAEnvConfig config) { config_ = std::move(config); }

    bool operator==(const QXLEnv&) const = default;

    // Marks the node with the type key, then the EID, the state and the
    // configuration under tags of their own.
    struct Writer : QXLWriterBase {
        const char* namespaceText() const { return kTypeNamespace; }
        const char* typeText() const { return kTypeName; }
        int write(QXLTreeIterator& cursor, const QXLEnv& value) const;
    };
    // Reads the fields at the current node whatever its type marks; -1,
    // the value unchanged, when a field is malformed or beyond a bound.
    struct Reader {
        explicit Reader(QXLReaderFlags flag_ = kReaderRequired) : flag(flag_) {}
        int read(QXLTreeIterator& cursor, QXLEnv& value) const;
        QXLReaderFlags flag;
    };

    // The makers of records by type key. kTypeKey is known from the start;
    // registering a key again replaces its maker, an empty maker removes it.
    using Parser = std::function<std::shared_ptr<QXLEnv>(QXLTreeIterator& cursor)>;
    static void registerParser(const std::string& type_key, Parser parser);
    // The maker of the key, empty when none is registered.
    static Parser findParser(const std::string& type_key);
    // The type key of the cursor's node: "namespace:type" of its type marks.
    static std::string typeKeyOf(const QXLTreeIterator& cursor);

private:
    QXLEID eid_;
    QXLEnvStatus status_;
    QXA::QXAEnvConfig config_;
};

using QXLEnvSP = std::shared_ptr<QXLEnv>;
using QXLEnvList = std::vector<QXLEnvSP>;

// Reads the records under the item tag into the list (appended). No item:
// 0, the list unchanged. Each item is made by the maker of its type key; an
// item whose key has no maker, or that its maker cannot read, is taken off
// again and ends the read with -1 (the records before it stay).
struct QXLEnvListReader {
    explicit QXLEnvListReader(int item_tag_) : item_tag(item_tag_) {}
    int read(QXLTreeIterator& cursor, QXLEnvList& list) const;
    int item_tag;
};

}  // namespace QXL
