// The agent's named-value tree: a backup's metadata and the text of a
// progress report.
//
// A QXLInfo is a name, a text, a flag (preset to true) and its child values,
// several per name allowed, kept in name order and, within one name, in the
// order they were added. Copies are deep. Assigning a text drops the children
// and replaces the text; the name and the flag stay.
//
// In a message, the text is the node's own value, the name and a false flag
// are attributes ("name", "flag"), and each child is a child node named by its
// key. Its writer marks each node with namespace id 292 and type id 161.
#pragma once

#include <map>
#include <string>

#include "platform/agent/binding/writer_base.h"

namespace QXL {

class QXLTreeIterator;

struct QXLInfo {
    QXLInfo() = default;
    QXLInfo(const QXLInfo&) = default;
    QXLInfo& operator=(const QXLInfo&) = default;
    QXLInfo(QXLInfo&&) = default;
    QXLInfo& operator=(QXLInfo&&) = default;
    ~QXLInfo() = default;

    QXLInfo& operator=(const std::string& value) {
        children.clear();
        text = value;
        return *this;
    }

    bool operator==(const QXLInfo& other) const = default;

    std::string name;
    std::string text;
    bool flag = true;
    std::multimap<std::string, QXLInfo> children;

    struct Writer : QXLWriterBase {
        int namespaceId() const { return 292; }
        int typeId() const { return 161; }
        int write(QXLTreeIterator& cursor, const QXLInfo& value) const;
    };
    // Reads the current node; -1, with the value unchanged, when a part has
    // the wrong type. The flag is kept for the agent's callers.
    struct Reader {
        explicit Reader(QXLReaderFlags flag_ = kReaderRequired) : flag(flag_) {}
        int read(QXLTreeIterator& cursor, QXLInfo& value) const;
        QXLReaderFlags flag;
    };
};

}  // namespace QXL
