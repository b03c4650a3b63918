// The agent's structured messages: a tree of nodes, and the cursor that
// operators read and write them with.
//
// Requests, answers and data blocks between the agent and its operators are
// trees. Each node has a key (a numeric tag, or a name; the root has tag 0
// and no name), at most one typed value (32-bit integer, 64-bit integer,
// boolean, text, or bytes; a text that travels base64-encoded is kept as its
// decoded bytes), attributes (name and text, in the order set), marks of
// namespace and type, and ordered children. Several children may share a key:
// that is how a list travels.
//
// The cursor (QXLTreeIterator) stands on one node at a time and answers 0 for
// success and non-zero otherwise, leaving itself and the tree unchanged on a
// failure, so that a reader can probe for optional keys. A tree and its
// cursors are used by one thread at a time; a cursor must not outlive its
// tree, and only the cursor that removes a node may be inside it.
//
// The flat message of the node file channel (platform/agent/message.h) is a
// separate, older form with its own cursor; the two never mix. The wire form
// of a tree is in platform/agent/tree/tree_codec.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace QXL {

enum class QXLTreeValueType : std::uint8_t {
    None = 'n',
    Int32 = 'i',
    Int64 = 'l',
    Bool = 'o',
    Text = 's',
    Bytes = 'b',
};

struct QXLTreeNode {
    // The key: a name when named is true, otherwise the tag.
    int tag = 0;
    bool named = false;
    std::string name;

    QXLTreeValueType type = QXLTreeValueType::None;
    std::int64_t number = 0;  // Int32, Int64 and Bool (0 or 1)
    std::string bytes;        // Text and Bytes

    std::vector<std::pair<std::string, std::string>> attributes;

    // Marks: the node's namespace, as an id or a text (id 0 and the empty
    // text: none); its type, as a type id within a namespace id or a type
    // text within a namespace text (the type's own namespace, kept apart
    // from the node's); and the namespace type of the node's items.
    int namespaceId = 0;
    std::string namespaceText;
    int typeNamespaceId = 0;
    int typeId = 0;
    std::string typeNamespaceText;
    std::string typeText;
    std::string itemNamespaceType;

    std::vector<std::unique_ptr<QXLTreeNode>> children;

    QXLTreeNode() = default;
    // Deep copy.
    QXLTreeNode(const QXLTreeNode& other);
    QXLTreeNode& operator=(const QXLTreeNode& other);
    QXLTreeNode(QXLTreeNode&&) noexcept = default;
    QXLTreeNode& operator=(QXLTreeNode&&) noexcept = default;
    ~QXLTreeNode() = default;

    bool keyIs(int wanted) const noexcept { return !named && tag == wanted; }
    bool keyIs(const std::string& wanted) const noexcept { return named && name == wanted; }
    // Same key, value, attributes, marks and children, in order.
    bool operator==(const QXLTreeNode& other) const;
};

class QXLTreeIterator;

class QXLMessageTree {
  public:
    QXLMessageTree() = default;
    QXLMessageTree(const QXLMessageTree&) = default;
    QXLMessageTree& operator=(const QXLMessageTree&) = default;
    QXLMessageTree(QXLMessageTree&&) noexcept = default;
    QXLMessageTree& operator=(QXLMessageTree&&) noexcept = default;

    QXLTreeNode& root() noexcept { return root_; }
    const QXLTreeNode& root() const noexcept { return root_; }

    // A cursor on the root.
    QXLTreeIterator getIterator();

    // A readable text of the whole tree, one node a line, indented by depth
    // (bytes in hexadecimal, long contents cut), for tools and logs.
    std::string dump() const;

    bool operator==(const QXLMessageTree& other) const { return root_ == other.root_; }

  private:
    QXLTreeNode root_;
};

class QXLTreeIterator {
  public:
    explicit QXLTreeIterator(QXLMessageTree& tree) : root_(&tree.root()) {}

    QXLTreeNode& current() noexcept { return path_.empty() ? *root_ : *path_.back().node; }
    const QXLTreeNode& current() const noexcept {
        return path_.empty() ? *root_ : *path_.back().node;
    }
    // 0 on the root.
    std::size_t depth() const noexcept { return path_.size(); }

    // Moves into the first child with the key.
    int enterChild(int tag);
    int enterChild(const std::string& name);
    // Adds a child with the key after the existing children and moves into it.
    int addChild(int tag);
    int addChild(const std::string& name);
    // The first child with the key (as enterChild), then each further
    // sibling with the same key in order.
    int enterFirstItem(int tag) { return enterChild(tag); }
    int nextItem(int tag);
    // The first child whatever its key, then each further sibling in order:
    // a walk over every child.
    int enterFirstChild();
    int nextSibling();
    // Back to the parent; non-zero on the root.
    int leave();
    // Removes the current node with its subtree and moves to the parent;
    // non-zero on the root.
    int remove();

    // Marks of the current node. Namespace id 0 clears the namespace id; a
    // type is marked with the namespace it belongs to.
    int setNamespaceId(int id);
    int setNamespaceText(const std::string& text);
    int setTypeId(int namespaceId, int typeId);
    int setTypeText(const std::string& namespaceText, const std::string& typeText);
    int setItemNamespaceType(const std::string& value);

    // Attributes of the current node: setting a name again replaces its text.
    int setAttribute(const std::string& name, const std::string& value);
    int getAttribute(const std::string& name, std::string& value) const;

    // Writers: tag 0 writes the current node's own value; another tag writes
    // the value of the first child with that tag, adding one when there is
    // none. The value replaces what the node held.
    int putValue(int value, int tag);
    int putValue(long value, int tag);
    int putValue(long long value, int tag);
    int putValue(unsigned value, int tag);
    int putValue(bool value, int tag);
    int putValue(const std::string& value, int tag);
    int putValue(const char* value, int tag);
    // Bytes of any content (a text that travels base64-encoded).
    int putValueBase64(const std::string& value, int tag);
    int putValueBase64(const void* data, std::size_t size, int tag);

    // Readers: tag 0 reads the current node's own value, another tag the
    // first child's with that tag. Non-zero, with the variable unchanged,
    // when there is no such node or its value does not convert: integers
    // convert to a wider or narrower integer when the number fits, booleans
    // only from a boolean, texts only from a text, bytes only from bytes.
    int getValue(int& value, int tag) const;
    int getValue(long& value, int tag) const;
    int getValue(long long& value, int tag) const;
    int getValue(unsigned& value, int tag) const;
    int getValue(bool& value, int tag) const;
    int getValue(std::string& value, int tag) const;
    int getValueBase64(std::string& value, int tag) const;

  private:
    struct Step {
        QXLTreeNode* node;
        std::size_t index;  // in the parent's children
    };

    QXLTreeNode& parent() noexcept {
        return path_.size() < 2 ? *root_ : *path_[path_.size() - 2].node;
    }
    const QXLTreeNode* valueNode(int tag) const;
    QXLTreeNode* valueNodeForWrite(int tag);
    int putNumber(QXLTreeValueType type, std::int64_t number, int tag);
    int putBytes(QXLTreeValueType type, std::string bytes, int tag);
    template <class Key>
    int enter(const Key& key);
    template <class Key>
    int add(const Key& key);
    template <class Integer>
    int getInteger(Integer& value, int tag) const;

    QXLTreeNode* root_;
    std::vector<Step> path_;
};

inline QXLTreeIterator QXLMessageTree::getIterator() {
    return QXLTreeIterator(*this);
}

}  // namespace QXL
