/*
 * Copies, compares and prints trees of nodes, and moves a cursor through them to read and write
 * values. The cursor keeps a path of steps from the root down, a step being a node pointer and its
 * index among the parent's children; an empty path means the root. Moves push, replace or pop the
 * last step, and sibling moves and removal go through the parent with the stored index. Value
 * access finds a node by tag from the current one, then checks or sets its type. Children are
 * separate heap allocations, so the pointers in the path survive growth of a children list.
 */
#include "platform/agent/tree/message_tree.h"

#include <cstdio>
#include <limits>
#include <type_traits>

namespace QXL {

// Written out by hand because the unique_ptr children can't be copied by default. A field added to
// the node has to be added here and in operator== as well; otherwise copies lose it with no
// compile error.
QXLTreeNode::QXLTreeNode(const QXLTreeNode& other)
    : tag(other.tag),
      named(other.named),
      name(other.name),
      type(other.type),
      number(other.number),
      bytes(other.bytes),
      attributes(other.attributes),
      namespaceId(other.namespaceId),
      namespaceText(other.namespaceText),
      typeNamespaceId(other.typeNamespaceId),
      typeId(other.typeId),
      typeNamespaceText(other.typeNamespaceText),
      typeText(other.typeText),
      itemNamespaceType(other.itemNamespaceType) {
    children.reserve(other.children.size());
    for (const auto& child : other.children)
        children.push_back(std::make_unique<QXLTreeNode>(*child));
}

QXLTreeNode& QXLTreeNode::operator=(const QXLTreeNode& other) {
    if (this != &other) {
        // The full copy is made before this node changes, so a failed allocation leaves it as it
        // was. It also makes assigning from one of the node's own descendants work, since the
        // source is read before the old children are destroyed.
        QXLTreeNode copy(other);
        *this = std::move(copy);
    }
    return *this;
}

bool QXLTreeNode::operator==(const QXLTreeNode& other) const {
    if (tag != other.tag || named != other.named || name != other.name || type != other.type ||
        number != other.number || bytes != other.bytes || attributes != other.attributes ||
        namespaceId != other.namespaceId || namespaceText != other.namespaceText ||
        typeNamespaceId != other.typeNamespaceId || typeId != other.typeId ||
        typeNamespaceText != other.typeNamespaceText || typeText != other.typeText ||
        itemNamespaceType != other.itemNamespaceType || children.size() != other.children.size())
        return false;
    // The equal child counts checked above are what allows one index for both lists.
    for (std::size_t i = 0; i < children.size(); ++i)
        if (!(*children[i] == *other.children[i]))
            return false;
    return true;
}

namespace {

// The limit counts input bytes, not printed characters: a 100-byte text shows its first 64 bytes,
// then "... (100 bytes)". In text mode bytes from 0x80 up pass unchanged, so UTF-8 stays readable,
// though the cut may fall inside a character.
std::string DumpContent(const std::string& bytes, bool text) {
    constexpr std::size_t kShown = 64;
    std::string out;
    const std::size_t shown = bytes.size() < kShown ? bytes.size() : kShown;
    for (std::size_t i = 0; i < shown; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        // The backslash is escaped too, as \x5c, so that one in the content can't be read as the
        // start of an escape.
        if (text && c >= 0x20 && c != 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            // Holds the longer form: a backslash, x, two digits and the terminating null.
            char hex[5];
            std::snprintf(hex, sizeof hex, text ? "\\x%02x" : "%02x", c);
            out += hex;
        }
    }
    if (shown < bytes.size())
        out += "... (" + std::to_string(bytes.size()) + " bytes)";
    return out;
}

// Prints the node, then its children one level deeper. An unnamed child of the root with tag 7 and
// the 32-bit value 5 gives two spaces and "7 int 5". Line breaks inside contents are escaped,
// which keeps a node on one line.
void DumpNode(const QXLTreeNode& node, std::size_t depth, std::string& out) {
    out.append(2 * depth, ' ');
    if (node.named)
        out += "\"" + DumpContent(node.name, true) + "\"";
    else
        out += std::to_string(node.tag);
    switch (node.type) {
        case QXLTreeValueType::None: break;
        case QXLTreeValueType::Int32: out += " int " + std::to_string(node.number); break;
        case QXLTreeValueType::Int64: out += " int64 " + std::to_string(node.number); break;
        case QXLTreeValueType::Bool: out += node.number != 0 ? " bool true" : " bool false"; break;
        case QXLTreeValueType::Text: out += " text \"" + DumpContent(node.bytes, true) + "\""; break;
        case QXLTreeValueType::Bytes: out += " bytes " + DumpContent(node.bytes, false); break;
    }
    for (const auto& [key, value] : node.attributes)
        out += " @" + DumpContent(key, true) + "=\"" + DumpContent(value, true) + "\"";
    if (node.namespaceId != 0)
        out += " ns=" + std::to_string(node.namespaceId);
    if (!node.namespaceText.empty())
        out += " ns=\"" + DumpContent(node.namespaceText, true) + "\"";
    // Either half is enough to show the pair, so a type id 5 without a namespace id prints as
    // type=0:5.
    if (node.typeNamespaceId != 0 || node.typeId != 0)
        out += " type=" + std::to_string(node.typeNamespaceId) + ":" + std::to_string(node.typeId);
    if (!node.typeNamespaceText.empty() || !node.typeText.empty())
        out += " type=\"" + DumpContent(node.typeNamespaceText, true) + "\":\"" +
               DumpContent(node.typeText, true) + "\"";
    if (!node.itemNamespaceType.empty())
        out += " items=\"" + DumpContent(node.itemNamespaceType, true) + "\"";
    out += '\n';
    for (const auto& child : node.children)
        DumpNode(*child, depth + 1, out);
}

}  // namespace

std::string QXLMessageTree::dump() const {
    std::string out;
    DumpNode(root_, 0, out);
    return out;
}

// Searches from the front, so among children that share a key the first one wins. An int key
// matches unnamed nodes only and a string key named ones only, through the two keyIs overloads.
// The path changes only on a match.
template <class Key>
int QXLTreeIterator::enter(const Key& key) {
    QXLTreeNode& node = current();
    for (std::size_t i = 0; i < node.children.size(); ++i) {
        if (node.children[i]->keyIs(key)) {
            path_.push_back({node.children[i].get(), i});
            return 0;
        }
    }
    return 1;
}

// Doesn't look for an existing child with the key: adding the same tag twice makes two list items.
template <class Key>
int QXLTreeIterator::add(const Key& key) {
    QXLTreeNode& node = current();
    auto child = std::make_unique<QXLTreeNode>();
    if constexpr (std::is_same_v<Key, int>) {
        child->tag = key;
    } else {
        child->named = true;
        child->name = key;
    }
    // Room for the step is made before the child joins the tree. The later push to the path then
    // can't fail and leave behind a child that the cursor never entered.
    path_.reserve(path_.size() + 1);
    node.children.push_back(std::move(child));
    path_.push_back({node.children.back().get(), node.children.size() - 1});
    return 0;
}

int QXLTreeIterator::enterChild(int tag) {
    return enter(tag);
}

int QXLTreeIterator::enterChild(const std::string& name) {
    return enter(name);
}

int QXLTreeIterator::addChild(int tag) {
    return add(tag);
}

int QXLTreeIterator::addChild(const std::string& name) {
    return add(name);
}

// Starts just after the current index: with children tagged 5, 7, 5 and the cursor on the first,
// it looks at index 1, then stops at index 2. When nothing more matches, the cursor stays on the
// last item, so the caller still has to call leave() to reach the parent.
int QXLTreeIterator::nextItem(int tag) {
    if (path_.empty())
        return 1;
    QXLTreeNode& owner = parent();
    for (std::size_t i = path_.back().index + 1; i < owner.children.size(); ++i) {
        if (owner.children[i]->keyIs(tag)) {
            path_.back() = {owner.children[i].get(), i};
            return 0;
        }
    }
    return 1;
}

int QXLTreeIterator::enterFirstChild() {
    QXLTreeNode& node = current();
    if (node.children.empty())
        return 1;
    path_.push_back({node.children.front().get(), 0});
    return 0;
}

int QXLTreeIterator::nextSibling() {
    if (path_.empty())
        return 1;
    QXLTreeNode& owner = parent();
    // The stored index must still be the node's place in the parent's list; a change to earlier
    // siblings made outside this cursor would make the walk skip or repeat one.
    const std::size_t next = path_.back().index + 1;
    if (next >= owner.children.size())
        return 1;
    path_.back() = {owner.children[next].get(), next};
    return 0;
}

int QXLTreeIterator::leave() {
    if (path_.empty())
        return 1;
    path_.pop_back();
    return 0;
}

// Leaves the cursor on the parent, not on the next sibling, and later siblings move down by one
// index. A loop that removes list items therefore enters the first match again after each removal.
int QXLTreeIterator::remove() {
    if (path_.empty())
        return 1;
    QXLTreeNode& owner = parent();
    const std::size_t index = path_.back().index;
    // The step goes before the erase frees the node it points to; its index was saved above
    // because the pop discards it.
    path_.pop_back();
    owner.children.erase(owner.children.begin() + static_cast<std::ptrdiff_t>(index));
    return 0;
}

int QXLTreeIterator::setNamespaceId(int id) {
    current().namespaceId = id;
    return 0;
}

int QXLTreeIterator::setNamespaceText(const std::string& text) {
    current().namespaceText = text;
    return 0;
}

int QXLTreeIterator::setTypeId(int namespaceId, int typeId) {
    current().typeNamespaceId = namespaceId;
    current().typeId = typeId;
    return 0;
}

int QXLTreeIterator::setTypeText(const std::string& namespaceText, const std::string& typeText) {
    current().typeNamespaceText = namespaceText;
    current().typeText = typeText;
    return 0;
}

int QXLTreeIterator::setItemNamespaceType(const std::string& value) {
    current().itemNamespaceType = value;
    return 0;
}

// Replacing keeps the attribute's place in the order, which matters because operator== compares
// the lists in order. If a node holds a name twice, the first entry is the one changed here and
// read by getAttribute.
int QXLTreeIterator::setAttribute(const std::string& name, const std::string& value) {
    for (auto& attribute : current().attributes) {
        if (attribute.first == name) {
            attribute.second = value;
            return 0;
        }
    }
    current().attributes.emplace_back(name, value);
    return 0;
}

int QXLTreeIterator::getAttribute(const std::string& name, std::string& value) const {
    for (const auto& attribute : current().attributes) {
        if (attribute.first == name) {
            value = attribute.second;
            return 0;
        }
    }
    return 1;
}

// Because tag 0 stands for the current node, a child whose own tag is 0 can't be reached this way;
// enterChild(0) does reach it.
const QXLTreeNode* QXLTreeIterator::valueNode(int tag) const {
    const QXLTreeNode& node = current();
    if (tag == 0)
        return &node;
    for (const auto& child : node.children)
        if (child->keyIs(tag))
            return child.get();
    return nullptr;
}

// Same lookup as valueNode, except that a missing child is appended. The cursor stays where it is,
// so several tagged values can be written in a row from one parent.
QXLTreeNode* QXLTreeIterator::valueNodeForWrite(int tag) {
    QXLTreeNode& node = current();
    if (tag == 0)
        return &node;
    for (const auto& child : node.children)
        if (child->keyIs(tag))
            return child.get();
    auto child = std::make_unique<QXLTreeNode>();
    child->tag = tag;
    node.children.push_back(std::move(child));
    return node.children.back().get();
}

// Clears bytes, as putBytes zeroes number, so that nothing of an earlier value of another type
// remains to make operator== see a difference. Attributes, marks and children of the node are
// kept.
int QXLTreeIterator::putNumber(QXLTreeValueType type, std::int64_t number, int tag) {
    QXLTreeNode* node = valueNodeForWrite(tag);
    node->type = type;
    node->number = number;
    node->bytes.clear();
    return 0;
}

int QXLTreeIterator::putBytes(QXLTreeValueType type, std::string bytes, int tag) {
    QXLTreeNode* node = valueNodeForWrite(tag);
    node->type = type;
    node->number = 0;
    node->bytes = std::move(bytes);
    return 0;
}

int QXLTreeIterator::putValue(int value, int tag) {
    return putNumber(QXLTreeValueType::Int32, value, tag);
}

// Stored as 64-bit whatever the width of long on the platform, so the type in the tree doesn't
// depend on the build.
int QXLTreeIterator::putValue(long value, int tag) {
    return putNumber(QXLTreeValueType::Int64, value, tag);
}

int QXLTreeIterator::putValue(long long value, int tag) {
    return putNumber(QXLTreeValueType::Int64, value, tag);
}

// Values above 2147483647 don't fit a signed 32-bit integer, so the wider type is used: 4000000000
// stays positive.
int QXLTreeIterator::putValue(unsigned value, int tag) {
    return putNumber(QXLTreeValueType::Int64, value, tag);
}

int QXLTreeIterator::putValue(bool value, int tag) {
    return putNumber(QXLTreeValueType::Bool, value ? 1 : 0, tag);
}

int QXLTreeIterator::putValue(const std::string& value, int tag) {
    return putBytes(QXLTreeValueType::Text, value, tag);
}

// Without this overload a string literal would convert to bool rather than to std::string. A null
// pointer is written as an empty text.
int QXLTreeIterator::putValue(const char* value, int tag) {
    return putBytes(QXLTreeValueType::Text, value != nullptr ? value : "", tag);
}

int QXLTreeIterator::putValueBase64(const std::string& value, int tag) {
    return putBytes(QXLTreeValueType::Bytes, value, tag);
}

int QXLTreeIterator::putValueBase64(const void* data, std::size_t size, int tag) {
    // Null is accepted with size 0 and gives an empty value; the pointer isn't used then.
    if (data == nullptr && size != 0)
        return 1;
    return putBytes(QXLTreeValueType::Bytes,
                    size == 0 ? std::string() : std::string(static_cast<const char*>(data), size),
                    tag);
}

// Accepts either stored width and checks the number itself: 4000000000 reads into an unsigned but
// not into an int, and -1 does not read into an unsigned. The variable is assigned last, so it is
// untouched on failure.
template <class Integer>
int QXLTreeIterator::getInteger(Integer& value, int tag) const {
    const QXLTreeNode* node = valueNode(tag);
    if (node == nullptr ||
        (node->type != QXLTreeValueType::Int32 && node->type != QXLTreeValueType::Int64))
        return 1;
    const std::int64_t number = node->number;
    if constexpr (std::is_signed_v<Integer>) {
        if (number < static_cast<std::int64_t>(std::numeric_limits<Integer>::min()) ||
            number > static_cast<std::int64_t>(std::numeric_limits<Integer>::max()))
            return 1;
    } else {
        if (number < 0 ||
            static_cast<std::uint64_t>(number) > std::numeric_limits<Integer>::max())
            return 1;
    }
    value = static_cast<Integer>(number);
    return 0;
}

int QXLTreeIterator::getValue(int& value, int tag) const {
    return getInteger(value, tag);
}

int QXLTreeIterator::getValue(long& value, int tag) const {
    return getInteger(value, tag);
}

int QXLTreeIterator::getValue(long long& value, int tag) const {
    return getInteger(value, tag);
}

int QXLTreeIterator::getValue(unsigned& value, int tag) const {
    return getInteger(value, tag);
}

int QXLTreeIterator::getValue(bool& value, int tag) const {
    const QXLTreeNode* node = valueNode(tag);
    if (node == nullptr || node->type != QXLTreeValueType::Bool)
        return 1;
    value = node->number != 0;
    return 0;
}

int QXLTreeIterator::getValue(std::string& value, int tag) const {
    const QXLTreeNode* node = valueNode(tag);
    if (node == nullptr || node->type != QXLTreeValueType::Text)
        return 1;
    value = node->bytes;
    return 0;
}

int QXLTreeIterator::getValueBase64(std::string& value, int tag) const {
    const QXLTreeNode* node = valueNode(tag);
    if (node == nullptr || node->type != QXLTreeValueType::Bytes)
        return 1;
    value = node->bytes;
    return 0;
}

}  // namespace QXL
