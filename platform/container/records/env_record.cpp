/*
 * Holds container configurations and records, fills the container number into their values, and
 * carries both through a message tree. Each writer has a reader using the same tags, with a field
 * left out on one side read as its default on the other. Reading a list goes from the type key of
 * each item to a maker in a process-wide table; the built-in maker reads the record, which reads
 * its configuration, which reads its text map. The record and configuration readers fill a local
 * object and move it out at the end, and they leave every child they entered before they return.
 */
#include "platform/container/records/env_record.h"

#include <mutex>
#include <utility>

#include "platform/agent/binding/message_binding.h"
#include "platform/agent/tree/message_tree.h"
#include "platform/container/records/env_tags.h"
#include "platform/container/records/text_map.h"

namespace QXA {
namespace {

bool HasVeidReference(const std::string& text) {
    return text.find("$VEID") != std::string::npos || text.find("${VEID}") != std::string::npos;
}

// Searching goes on behind the inserted text, so a replacement that contains what is not replaced
// again. what must not be empty: an empty text is found at every position and the loop would not
// end.
std::string ReplaceAll(std::string text, const std::string& what, const std::string& with) {
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
    return text;
}

// Letters, digits and "_" only, with no digit in front. The ranges are spelled out so that the
// locale has no say in what counts as a letter.
bool KeyIsValid(const std::string& key) {
    if (key.empty() || key.size() > QXAEnvConfig::kMaxKeyBytes || (key[0] >= '0' && key[0] <= '9')) {
        return false;
    }
    for (const char c : key) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) {
            return false;
        }
    }
    return true;
}

}  // namespace

// A version without a name gives an empty text, since the name alone is returned.
std::string QXATemplate::toString() const {
    return name.empty() || version.empty() ? name : name + "/" + version;
}

// Only the first "/" splits: "a/b/c" gives name "a" and version "b/c". Without one the whole text
// is the name.
QXATemplate QXATemplate::fromString(const std::string& text) {
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos) {
        return {text, {}};
    }
    return {text.substr(0, slash), text.substr(slash + 1)};
}

// The values are taken unchecked; the bounds on keys and texts are applied only in Reader::read.
// The type stays at the default of 1.
QXAEnvConfig QXAEnvConfig::fromValues(unsigned veid, std::map<std::string, std::string> values) {
    QXAEnvConfig config;
    config.veid_ = veid;
    config.values_ = std::move(values);
    return config;
}

int QXAEnvConfig::getVeid(unsigned& veid) const {
    if (!veid_) {
        return -1;
    }
    veid = *veid_;
    return 0;
}

// With number 101, "/private/$VEID" and "/private/${VEID}" both give "/private/101". A value
// without a reference is returned even when no number is set. value is assigned only on success,
// which the getters below pass on to their callers.
int QXAEnvConfig::getExpanded(const std::string& key, std::string& value) const {
    const auto found = values_.find(key);
    if (found == values_.end()) {
        return -1;
    }
    if (!HasVeidReference(found->second)) {
        value = found->second;
        return 0;
    }
    if (!veid_) {
        return -1;
    }
    const std::string number = std::to_string(*veid_);
    // Neither form contains the other, because of the brace after "$", so the order of the two
    // passes does not change the result.
    value = ReplaceAll(ReplaceAll(found->second, "${VEID}", number), "$VEID", number);
    return 0;
}

int QXAEnvConfig::getName(std::string& name) const {
    return getExpanded("NAME", name);
}
int QXAEnvConfig::getVEPrivate(std::string& path) const {
    return getExpanded("VE_PRIVATE", path);
}
int QXAEnvConfig::getVERoot(std::string& path) const {
    return getExpanded("VE_ROOT", path);
}
int QXAEnvConfig::getUUID(std::string& uuid) const {
    return getExpanded("UUID", uuid);
}
int QXAEnvConfig::getQoS(std::string& qos) const {
    return getExpanded("QOS", qos);
}

// Skips the expansion, so it works without a number and the pattern can serve a container with
// another one.
int QXAEnvConfig::getVEPrivateVar(std::string& pattern) const {
    const auto found = values_.find("VE_PRIVATE");
    if (found == values_.end()) {
        return -1;
    }
    pattern = found->second;
    return 0;
}

int QXAEnvConfig::getVERootVar(std::string& pattern) const {
    const auto found = values_.find("VE_ROOT");
    if (found == values_.end()) {
        return -1;
    }
    pattern = found->second;
    return 0;
}

// An empty value counts as absent here, unlike in getAppTemplates, where a present but empty key
// gives 0 and an empty list.
int QXAEnvConfig::getOSTemplate(QXATemplate& os_template) const {
    std::string text;
    if (getExpanded("OSTEMPLATE", text) != 0 || text.empty()) {
        return -1;
    }
    os_template = QXATemplate::fromString(text);
    return 0;
}

int QXAEnvConfig::getAppTemplates(std::vector<QXATemplate>& templates) const {
    std::string text;
    if (getExpanded("TEMPLATES", text) != 0) {
        return -1;
    }
    std::vector<QXATemplate> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find_first_of(" \t", at);
        const std::string word = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // Two blanks in a row give an empty word between them, which is dropped.
        if (!word.empty()) {
            out.push_back(QXATemplate::fromString(word));
        }
        if (end == std::string::npos) {
            break;
        }
        at = end + 1;
    }
    // Replaces what the caller's list held instead of adding to it.
    templates = std::move(out);
    return 0;
}

int QXAEnvConfig::getLayout(int& layout) const {
    std::string text;
    // Three digits at most keep the value below 1000, so the sum below cannot overflow.
    if (getExpanded("VELAYOUT", text) != 0 || text.empty() || text.size() > 3) {
        return -1;
    }
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return -1;
        }
        // "12" goes from 0 to 1, then to 1 * 10 + 2 = 12. Signs and blanks have already been
        // refused.
        value = value * 10 + (c - '0');
    }
    layout = value;
    return 0;
}

int QXAEnvConfig::Writer::write(QXL::QXLTreeIterator& cursor, const QXAEnvConfig& value) const {
    if (cursor.putValue(value.type_, envtags::kConfigType) != 0) {
        return -1;
    }
    // Left out when there is no number, which the reader takes as "none" rather than as 0.
    if (value.veid_ && cursor.putValue(*value.veid_, envtags::kConfigVeid) != 0) {
        return -1;
    }
    return WriteTextMap(cursor, envtags::kConfigValues, value.values_);
}

int QXAEnvConfig::Reader::read(QXL::QXLTreeIterator& cursor, QXAEnvConfig& value) const {
    QXAEnvConfig built;
    // Stands when the message carries no type.
    int type = 1;
    if (cursor.current().type != QXL::QXLTreeValueType::None) {
        return -1;  // a configuration is a node of fields, never a value
    }
    if (cursor.enterChild(envtags::kConfigType) == 0) {
        const int got = cursor.getValue(type, 0);
        // Left before the result is looked at, so the cursor is back at the configuration's node
        // on failure too. The other fields follow the same pattern.
        cursor.leave();
        if (got != 0) {
            return -1;
        }
    }
    built.type_ = type;
    if (cursor.enterChild(envtags::kConfigVeid) == 0) {
        unsigned veid = 0;
        const int got = cursor.getValue(veid, 0);
        cursor.leave();
        if (got != 0) {
            return -1;
        }
        built.veid_ = veid;
    }
    // Run on each entry before it is kept. Refusing newlines and NUL bytes keeps each value a
    // single line of plain text.
    const auto accept = [](const std::string& key, const std::string& text) {
        return KeyIsValid(key) && text.size() <= kMaxValueBytes &&
               text.find('\0') == std::string::npos && text.find('\n') == std::string::npos;
    };
    if (ReadTextMap(cursor, envtags::kConfigValues, kMaxKeys, accept, built.values_) != 0) {
        return -1;
    }
    value = std::move(built);
    return 0;
}

}  // namespace QXA

namespace QXL {
namespace {

// The container maker is put in at construction, so kTypeKey can be found before any registration.
// lock guards parsers.
struct ParserTable {
    explicit ParserTable(QXLEnv::Parser container) { parsers[QXLEnv::kTypeKey] = std::move(container); }
    std::mutex lock;
    std::map<std::string, QXLEnv::Parser> parsers;
};

// Turns the reader's status into the makers' convention, where a null pointer means the record
// could not be read.
std::shared_ptr<QXLEnv> ParseContainerRecord(QXLTreeIterator& cursor) {
    auto record = std::make_shared<QXLEnv>();
    if (QXLEnv::Reader().read(cursor, *record) != 0) {
        return nullptr;
    }
    return record;
}

ParserTable& Parsers() {
    // An object of the library, freed when a plug-in holding this layer is
    // unloaded (see Services() in service/request_agent.cpp).
    static ParserTable table(&ParseContainerRecord);
    return table;
}

}  // namespace

void QXLEnv::registerParser(const std::string& type_key, Parser parser) {
    ParserTable& table = Parsers();
    std::lock_guard<std::mutex> hold(table.lock);
    if (parser) {
        table.parsers[type_key] = std::move(parser);
    } else {
        table.parsers.erase(type_key);
    }
}

QXLEnv::Parser QXLEnv::findParser(const std::string& type_key) {
    ParserTable& table = Parsers();
    std::lock_guard<std::mutex> hold(table.lock);
    const auto found = table.parsers.find(type_key);
    // The maker is copied out under the lock and called after it is released. A maker may
    // therefore register others without a deadlock, and removing a key does not disturb a call
    // already under way.
    return found == table.parsers.end() ? Parser() : found->second;
}

std::string QXLEnv::typeKeyOf(const QXLTreeIterator& cursor) {
    const QXLTreeNode& node = cursor.current();
    return node.typeNamespaceText + ":" + node.typeText;
}

int QXLEnv::Writer::write(QXLTreeIterator& cursor, const QXLEnv& value) const {
    // The EID is written as a plain QXLGUID, matching the QXLGUID reader used below. A null one is
    // left out and comes back as the default.
    if (!value.eid_.isNull() && putObj(cursor, static_cast<const QXLGUID&>(value.eid_), QXA::envtags::kEnvEid) != 0) {
        return -1;
    }
    if (cursor.putValue(value.status_.state, QXA::envtags::kEnvState) != 0) {
        return -1;
    }
    return putObject(cursor, value.config_, QXA::QXAEnvConfig::Writer(), QXA::envtags::kEnvConfig);
}

// A missing field is no error: without a state the record has 0, which is neither running nor
// down.
int QXLEnv::Reader::read(QXLTreeIterator& cursor, QXLEnv& value) const {
    QXLEnv built;
    if (cursor.enterChild(QXA::envtags::kEnvEid) == 0) {
        const int got = QXLGUID::Reader().read(cursor, built.eid_);
        cursor.leave();
        if (got != 0) {
            return -1;
        }
    }
    if (cursor.enterChild(QXA::envtags::kEnvState) == 0) {
        const int got = cursor.getValue(built.status_.state, 0);
        cursor.leave();
        if (got != 0) {
            return -1;
        }
    }
    if (cursor.enterChild(QXA::envtags::kEnvConfig) == 0) {
        const int got = QXA::QXAEnvConfig::Reader().read(cursor, built.config_);
        cursor.leave();
        if (got != 0) {
            return -1;
        }
    }
    value = std::move(built);
    return 0;
}

int QXLEnvListReader::read(QXLTreeIterator& cursor, QXLEnvList& list) const {
    if (cursor.enterFirstItem(item_tag) != 0) {
        return 0;
    }
    int result = 0;
    do {
        // A null slot is added first and filled once the maker succeeds; on failure it is taken
        // off, so no null record from this item stays in the list.
        list.emplace_back();
        const QXLEnv::Parser parser = QXLEnv::findParser(QXLEnv::typeKeyOf(cursor));
        // The maker must return with the cursor on the item it was given, because nextItem goes on
        // from there.
        std::shared_ptr<QXLEnv> record = parser ? parser(cursor) : nullptr;
        if (!record) {
            list.pop_back();
            result = -1;
            break;
        }
        list.back() = std::move(record);
    } while (cursor.nextItem(item_tag) == 0);
    cursor.leave();
    return result;
}

}  // namespace QXL
