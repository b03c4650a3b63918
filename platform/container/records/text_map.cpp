/*
 * Stores a text map as one tagged node with a named child per entry, and reads it back. Both
 * functions leave the nodes they entered on failure too, so the caller's cursor ends where it
 * began.
 */
#include "platform/container/records/text_map.h"

namespace QXA {

int WriteTextMap(QXL::QXLTreeIterator& cursor, int tag, const TextMap& map) {
    if (cursor.addChild(tag) != 0) {
        return -1;
    }
    int result = 0;
    for (const auto& [key, text] : map) {
        if (cursor.addChild(key) != 0) {
            result = -1;
            break;
        }
        result = cursor.putValue(text, 0);
        cursor.leave();
        if (result != 0) {
            break;
        }
    }
    cursor.leave();
    return result;
}

int ReadTextMap(QXL::QXLTreeIterator& cursor, int tag, std::size_t max_entries,
                const std::function<bool(const std::string& key, const std::string& text)>& accept,
                TextMap& map) {
    // A missing node reads as an empty map, not as a failure.
    if (cursor.enterChild(tag) != 0) {
        return 0;
    }
    int result = 0;
    if (cursor.enterFirstChild() == 0) {
        do {
            const QXL::QXLTreeNode& node = cursor.current();
            std::string text;
            // The bound counts what map already held on entry. Entries accepted before a refused
            // one stay in map, so callers pass a map they can discard.
            if (!node.named || map.size() >= max_entries || cursor.getValue(text, 0) != 0 ||
                !accept(node.name, text)) {
                result = -1;
                break;
            }
            map[node.name] = std::move(text);
        } while (cursor.nextSibling() == 0);
        cursor.leave();
    }
    cursor.leave();
    return result;
}

}  // namespace QXA
