/*
 * Maps a QXLInfo tree onto message nodes and back by recursion, one node per value. The writer
 * leaves out an empty name and a true flag, and the reader restores those as defaults, so the two
 * must change together. Each descent into a child is matched by a leave, on failure too, so the
 * cursor ends where it began.
 */
#include "platform/agent/records/info.h"

#include <utility>

#include "platform/agent/binding/message_binding.h"
#include "platform/agent/records/record_tags.h"

namespace QXL {

int QXLInfo::Writer::write(QXLTreeIterator& cursor, const QXLInfo& value) const {
    int result = cursor.putValue(value.text, 0);
    if (!value.name.empty())
        result |= cursor.setAttribute(recordtags::kInfoName, value.name);
    if (!value.flag)
        result |= cursor.setAttribute(recordtags::kInfoFlag, "0");
    for (const auto& [key, child] : value.children) {
        cursor.addChild(key);
        const int written = putObjectInternal(cursor, child, *this);
        cursor.leave();
        if (written != 0)
            return written;
    }
    return result;
}

int QXLInfo::Reader::read(QXLTreeIterator& cursor, QXLInfo& value) const {
    QXLInfo built;
    const QXLTreeNode& node = cursor.current();
    if (node.type != QXLTreeValueType::None && cursor.getValue(built.text, 0) != 0)
        return -1;
    if (cursor.getAttribute(recordtags::kInfoName, built.name) != 0)
        built.name.clear();
    std::string flag;
    // A missing flag keeps the preset true; a text other than "0" or "1" fails the read.
    if (cursor.getAttribute(recordtags::kInfoFlag, flag) == 0) {
        if (flag != "0" && flag != "1")
            return -1;
        built.flag = flag == "1";
    }
    if (cursor.enterFirstChild() == 0) {
        int result = 0;
        do {
            const QXLTreeNode& child = cursor.current();
            // In a do-while, continue still evaluates the condition, so the loop moves on to the
            // next sibling.
            if (!child.named)
                continue;  // children of a QXLInfo are named; others are not its own
            QXLInfo item;
            result = read(cursor, item);
            if (result != 0)
                break;
            built.children.emplace(child.name, std::move(item));
        } while (cursor.nextSibling() == 0);
        cursor.leave();
        if (result != 0)
            return result;
    }
    value = std::move(built);
    return 0;
}

}  // namespace QXL
