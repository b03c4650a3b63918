/*
 * Turns a message tree into a length-prefixed binary frame and back. Encoding walks the tree
 * twice: the first walk checks the limits and adds up the size, the second writes without
 * checking. Decoding is split into one call for the length field and one for the payload, which is
 * a format byte followed by the root node and its descendants, depth first. The measuring, writing
 * and reading code each spell out the same field order, so a change to the layout has to be made
 * in all three. Failures return false with the reason in why.
 */
#include "platform/agent/tree/tree_codec.h"

#include <memory>
#include <utility>

#include "platform/agent/tree/tree_wire.h"

namespace QXL {

// Named rather than anonymous: the agent library is built in shared
// translation units, and the directive below must stay in here.
namespace treecodec_detail {

using namespace treewire;

// Lowest byte first whatever the host's byte order: 258 in 4 bytes goes out as 02 01 00 00. Bits
// above the given width are dropped, so the value has to fit.
void TreePut(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The length goes first and there is no terminator, so zero bytes inside the text survive.
void TreePutString(std::string& out, const std::string& text) {
    TreePut(out, text.size(), 4);
    out += text;
}

// Undoes TreePut by starting from the last byte: 02 01 00 00 gives 1 * 256 + 2 = 258. It checks no
// bounds; the caller must know the bytes are there.
std::uint64_t TreeGet(const unsigned char* data, int bytes) {
    std::uint64_t value = 0;
    for (int i = bytes; i-- > 0;)
        value = (value << 8) | data[i];
    return value;
}

// Keeps the wire codes apart from the enum's own values. There is no default case, so compilers
// that warn about unhandled enum values point here when a type is added.
std::uint8_t WireType(QXLTreeValueType type) {
    switch (type) {
        case QXLTreeValueType::None: return kTypeNone;
        case QXLTreeValueType::Int32: return kTypeInt32;
        case QXLTreeValueType::Int64: return kTypeInt64;
        case QXLTreeValueType::Bool: return kTypeBool;
        case QXLTreeValueType::Text: return kTypeText;
        case QXLTreeValueType::Bytes: return kTypeBytes;
    }
    return kTypeNone;
}

// Shared by the measuring and the writing code, so both agree on which marks are present. A pair
// counts as present when either half is set: type 0:5 sets kMarkTypeId and both numbers are
// written. Zero and empty marks get no bit, and the reader refuses a bit that comes with such a
// value.
std::uint8_t MarkBits(const QXLTreeNode& node) {
    std::uint8_t bits = 0;
    if (node.namespaceId != 0)
        bits |= kMarkNamespaceId;
    if (!node.namespaceText.empty())
        bits |= kMarkNamespaceText;
    if (node.typeNamespaceId != 0 || node.typeId != 0)
        bits |= kMarkTypeId;
    if (!node.typeNamespaceText.empty() || !node.typeText.empty())
        bits |= kMarkTypeText;
    if (!node.itemNamespaceType.empty())
        bits |= kMarkItemNamespaceType;
    return bits;
}

// Sizes a tree against the bounds before anything is written; stops at the
// first bound passed, so that a huge tree costs no more than the walk to it.
class TreeMeasure {
  public:
    // Adds the encoded size of the node and its subtree to size_. The root has depth 0, so a node
    // at depth kMaxDepth still passes, and the check also bounds the recursion here and in
    // TreeWriteNode. The counters run over the whole walk, so an instance serves one tree.
    bool Node(const QXLTreeNode& node, std::uint32_t depth, std::string& why) {
        if (depth > kMaxDepth) {
            why = "tree nested deeper than " + std::to_string(kMaxDepth) + " levels";
            return false;
        }
        if (++nodes_ > kMaxNodes) {
            why = "tree of more than " + std::to_string(kMaxNodes) + " nodes";
            return false;
        }
        if (node.children.size() > kMaxChildren) {
            why = "node with " + std::to_string(node.children.size()) +
                  " children, above the limit of " + std::to_string(kMaxChildren);
            return false;
        }
        if (node.attributes.size() > kMaxAttributes) {
            why = "node with " + std::to_string(node.attributes.size()) +
                  " attributes, above the limit of " + std::to_string(kMaxAttributes);
            return false;
        }
        // The key kind byte, then a 4-byte tag or a 4-byte length with the name: the name "id"
        // takes 1 + 4 + 2 = 7 bytes.
        Add(1 + (node.named ? 4 + node.name.size() : 4));
        Add(1);
        switch (node.type) {
            case QXLTreeValueType::None: break;
            case QXLTreeValueType::Int32: Add(4); break;
            case QXLTreeValueType::Int64: Add(8); break;
            case QXLTreeValueType::Bool: Add(1); break;
            case QXLTreeValueType::Text:
            case QXLTreeValueType::Bytes: Add(4 + node.bytes.size()); break;
        }
        Add(1);
        const std::uint8_t bits = MarkBits(node);
        if (bits & kMarkNamespaceId)
            Add(4);
        if (bits & kMarkNamespaceText)
            Add(4 + node.namespaceText.size());
        if (bits & kMarkTypeId)
            Add(8);
        // The 8 is for the two length fields; both strings are written even when one is empty.
        if (bits & kMarkTypeText)
            Add(8 + node.typeNamespaceText.size() + node.typeText.size());
        if (bits & kMarkItemNamespaceType)
            Add(4 + node.itemNamespaceType.size());
        Add(4);
        for (const auto& [name, value] : node.attributes)
            Add(8 + name.size() + value.size());
        // With this child count, a node with a tag and nothing else comes to 5 + 1 + 1 + 4 + 4 =
        // 15 bytes, so a bare root makes a payload of 16 with the format byte.
        Add(4);
        // The total so far is tested before the children are visited, so an oversized node ends
        // the walk at once. The last node visited tests the size of the whole tree.
        if (size_ > kMaxTreePayload) {
            why = "tree above the frame limit of " + std::to_string(kMaxTreePayload) + " bytes";
            return false;
        }
        for (const auto& child : node.children)
            if (!Node(*child, depth + 1, why))
                return false;
        return true;
    }
    std::size_t Size() const { return size_; }

  private:
    void Add(std::size_t bytes) { size_ += bytes; }

    std::size_t size_ = 1;  // the format byte
    std::uint32_t nodes_ = 0;
};

// Has to match TreeMeasure::Node field for field, because the frame's length field is taken from
// the measured size. It must run only on a tree that has passed the measure. There are no end
// marks: the attribute and child counts alone tell the reader where a node stops.
void TreeWriteNode(const QXLTreeNode& node, std::string& out) {
    if (node.named) {
        out += static_cast<char>(kKeyName);
        TreePutString(out, node.name);
    } else {
        out += static_cast<char>(kKeyTag);
        // The cast keeps the bit pattern of a negative tag: -1 goes out as FF FF FF FF, and
        // TreeReader::Int32 turns it back into -1.
        TreePut(out, static_cast<std::uint32_t>(node.tag), 4);
    }
    out += static_cast<char>(WireType(node.type));
    switch (node.type) {
        case QXLTreeValueType::None: break;
        case QXLTreeValueType::Int32:
            // Takes the low 32 bits, so it relies on an Int32 node holding a number in that range,
            // as putValue(int) does.
            TreePut(out, static_cast<std::uint32_t>(node.number), 4);
            break;
        case QXLTreeValueType::Int64: TreePut(out, static_cast<std::uint64_t>(node.number), 8); break;
        // Reduced to 0 or 1 because the reader refuses other values.
        case QXLTreeValueType::Bool: out += static_cast<char>(node.number != 0 ? 1 : 0); break;
        case QXLTreeValueType::Text:
        case QXLTreeValueType::Bytes: TreePutString(out, node.bytes); break;
    }
    const std::uint8_t bits = MarkBits(node);
    out += static_cast<char>(bits);
    if (bits & kMarkNamespaceId)
        TreePut(out, static_cast<std::uint32_t>(node.namespaceId), 4);
    if (bits & kMarkNamespaceText)
        TreePutString(out, node.namespaceText);
    if (bits & kMarkTypeId) {
        TreePut(out, static_cast<std::uint32_t>(node.typeNamespaceId), 4);
        TreePut(out, static_cast<std::uint32_t>(node.typeId), 4);
    }
    if (bits & kMarkTypeText) {
        TreePutString(out, node.typeNamespaceText);
        TreePutString(out, node.typeText);
    }
    if (bits & kMarkItemNamespaceType)
        TreePutString(out, node.itemNamespaceType);
    TreePut(out, node.attributes.size(), 4);
    for (const auto& [name, value] : node.attributes) {
        TreePutString(out, name);
        TreePutString(out, value);
    }
    TreePut(out, node.children.size(), 4);
    for (const auto& child : node.children)
        TreeWriteNode(*child, out);
}

// Reads a payload front to back; every read checks what is left first, and
// every count is checked against its bound and the bytes left before
// anything is reserved for it.
class TreeReader {
  public:
    // Keeps a pointer into the caller's buffer, which must outlive the reader. The bytes are read
    // as unsigned so that those from 0x80 up aren't sign-extended when TreeGet joins them.
    TreeReader(const char* data, std::size_t size)
        : data_(reinterpret_cast<const unsigned char*>(data)), left_(size) {}

    // Takes nothing from the payload when too few bytes are left.
    bool Number(std::uint64_t& value, int bytes) {
        if (left_ < static_cast<std::size_t>(bytes))
            return Cut();
        value = TreeGet(data_, bytes);
        Skip(bytes);
        return true;
    }
    bool Int32(int& value) {
        std::uint64_t raw = 0;
        if (!Number(raw, 4))
            return false;
        // Going through the 32-bit types restores the sign: FF FF FF FF gives -1, not 4294967295.
        value = static_cast<std::int32_t>(static_cast<std::uint32_t>(raw));
        return true;
    }
    bool String(std::string& out, const char* what) {
        std::uint64_t length = 0;
        if (!Number(length, 4))
            return false;
        // Compared before the assignment, so a false length causes neither a large allocation nor
        // a read past the end: a length of 100 with 10 bytes left stops here.
        if (length > left_)
            return Fail(std::string(what) + " of " + std::to_string(length) +
                        " bytes, more than the " + std::to_string(left_) + " left");
        out.assign(reinterpret_cast<const char*>(data_), length);
        Skip(length);
        return true;
    }
    bool NonEmpty(std::string& out, const char* what) {
        if (!String(out, what))
            return false;
        return !out.empty() || Fail(std::string("empty ") + what + " marked as present");
    }

    // Reads in the order TreeWriteNode writes, filling the node in place. The node must be newly
    // made, since fields that the payload leaves out aren't reset. On failure it stays half filled
    // and has to be discarded, as decodeTreePayload does with its local tree.
    bool Node(QXLTreeNode& node, std::uint32_t depth) {
        if (depth > kMaxDepth)
            return Fail("tree nested deeper than " + std::to_string(kMaxDepth) + " levels");
        if (++nodes_ > kMaxNodes)
            return Fail("tree of more than " + std::to_string(kMaxNodes) + " nodes");
        std::uint64_t key = 0, type = 0, bits = 0, count = 0;
        if (!Number(key, 1))
            return false;
        if (key == kKeyTag) {
            if (!Int32(node.tag))
                return false;
        } else if (key == kKeyName) {
            node.named = true;
            if (!String(node.name, "name"))
                return false;
        } else {
            return Fail("unknown key kind " + std::to_string(key));
        }
        // The encoder refuses a root with a key as well, so both directions keep the same rule.
        if (depth == 0 && (node.named || node.tag != 0))
            return Fail("root node with a key");
        if (!Number(type, 1))
            return false;
        std::uint64_t number = 0;
        switch (type) {
            case kTypeNone: node.type = QXLTreeValueType::None; break;
            case kTypeInt32:
                node.type = QXLTreeValueType::Int32;
                if (!Number(number, 4))
                    return false;
                node.number = static_cast<std::int32_t>(static_cast<std::uint32_t>(number));
                break;
            case kTypeInt64:
                node.type = QXLTreeValueType::Int64;
                if (!Number(number, 8))
                    return false;
                node.number = static_cast<std::int64_t>(number);
                break;
            case kTypeBool:
                node.type = QXLTreeValueType::Bool;
                if (!Number(number, 1))
                    return false;
                if (number > 1)
                    return Fail("boolean value " + std::to_string(number));
                node.number = static_cast<std::int64_t>(number);
                break;
            case kTypeText:
                node.type = QXLTreeValueType::Text;
                if (!String(node.bytes, "text"))
                    return false;
                break;
            case kTypeBytes:
                node.type = QXLTreeValueType::Bytes;
                if (!String(node.bytes, "bytes"))
                    return false;
                break;
            default: return Fail("unknown value type " + std::to_string(type));
        }
        if (!Number(bits, 1))
            return false;
        // An unknown bit can't be skipped: its mark may bring fields of unknown size, which would
        // then be read as the attribute count.
        if ((bits & ~static_cast<std::uint64_t>(kMarksKnown)) != 0)
            return Fail("unknown marks " + std::to_string(bits));
        if ((bits & kMarkNamespaceId) && !NonZero(node.namespaceId, "namespace id"))
            return false;
        if ((bits & kMarkNamespaceText) && !NonEmpty(node.namespaceText, "namespace text"))
            return false;
        if (bits & kMarkTypeId) {
            if (!Int32(node.typeNamespaceId) || !Int32(node.typeId))
                return false;
            // One half may be 0, as in 0:5, but not both, since MarkBits sets no bit for 0:0.
            if (node.typeNamespaceId == 0 && node.typeId == 0)
                return Fail("type id 0:0 marked as present");
        }
        if (bits & kMarkTypeText) {
            if (!String(node.typeNamespaceText, "type namespace") ||
                !String(node.typeText, "type text"))
                return false;
            if (node.typeNamespaceText.empty() && node.typeText.empty())
                return Fail("empty type text marked as present");
        }
        if ((bits & kMarkItemNamespaceType) &&
            !NonEmpty(node.itemNamespaceType, "item namespace type"))
            return false;

        if (!Number(count, 4))
            return false;
        if (count > kMaxAttributes)
            return Fail("node with " + std::to_string(count) + " attributes, above the limit of " +
                        std::to_string(kMaxAttributes));
        // Bounds the count by the bytes left before memory is reserved, so a short payload can't
        // claim room for a great many attributes. Dividing the bytes left avoids a product that
        // could overflow.
        if (count > left_ / kMinAttributeSize)
            return Fail("node claims " + std::to_string(count) + " attributes in " +
                        std::to_string(left_) + " bytes");
        node.attributes.reserve(count);
        for (std::uint64_t i = 0; i < count; ++i) {
            std::pair<std::string, std::string> attribute;
            if (!String(attribute.first, "attribute name") ||
                !String(attribute.second, "attribute text"))
                return false;
            node.attributes.push_back(std::move(attribute));
        }

        if (!Number(count, 4))
            return false;
        if (count > kMaxChildren)
            return Fail("node with " + std::to_string(count) + " children, above the limit of " +
                        std::to_string(kMaxChildren));
        // nodes_ already includes this node and was held to kMaxNodes above, so the subtraction
        // can't wrap. Children are counted when they are read, which makes this an early refusal
        // before the reserve.
        if (count > kMaxNodes - nodes_)
            return Fail("tree of more than " + std::to_string(kMaxNodes) + " nodes");
        if (count > left_ / kMinNodeSize)
            return Fail("node claims " + std::to_string(count) + " children in " +
                        std::to_string(left_) + " bytes");
        node.children.reserve(count);
        for (std::uint64_t i = 0; i < count; ++i) {
            node.children.push_back(std::make_unique<QXLTreeNode>());
            // Reads the child with its whole subtree, so on return the reader stands at the next
            // sibling's key kind byte.
            if (!Node(*node.children.back(), depth + 1))
                return false;
        }
        return true;
    }

    std::size_t Left() const { return left_; }
    const std::string& Why() const { return why_; }

  private:
    bool NonZero(int& value, const char* what) {
        if (!Int32(value))
            return false;
        return value != 0 || Fail(std::string(what) + " 0 marked as present");
    }
    bool Cut() { return Fail("tree cut short"); }
    // Keeps the first reason given and returns false, so that a caller can fail and return in one
    // expression.
    bool Fail(std::string why) {
        if (why_.empty())
            why_ = std::move(why);
        return false;
    }
    // The pointer and the count move together. The caller must have checked the count against
    // left_, which would otherwise wrap to a huge value and defeat later checks.
    void Skip(std::size_t count) {
        data_ += count;
        left_ -= count;
    }

    const unsigned char* data_;
    std::size_t left_;
    std::uint32_t nodes_ = 0;
    std::string why_;
};

}  // namespace treecodec_detail

// Appends to out, so several frames can be gathered in one buffer; on a refusal out keeps what it
// had.
bool encodeTreeFrame(const QXLMessageTree& tree, std::string& out, std::string& why) {
    using namespace treewire;
    using namespace treecodec_detail;
    TreeMeasure measure;
    if (!measure.Node(tree.root(), 0, why))
        return false;
    if (tree.root().named || tree.root().tag != 0) {
        why = "root node with a key";
        return false;
    }
    std::string frame;
    frame.reserve(kFrameHeaderSize + measure.Size());
    // The length covers the format byte and the tree but not itself: a bare root gives a length of
    // 16 followed by 16 bytes.
    TreePut(frame, measure.Size(), 4);
    frame += static_cast<char>(kTreeFormat);
    TreeWriteNode(tree.root(), frame);
    out += frame;
    return true;
}

// Reads 4 bytes from header without a check, so the caller must have them all. With the limit
// tested here, an oversized frame can be refused before its payload is read. The length is set
// even when it is refused.
bool decodeTreeFrameLength(const unsigned char* header, std::uint32_t& length, std::string& why) {
    using namespace treewire;
    using namespace treecodec_detail;
    length = static_cast<std::uint32_t>(TreeGet(header, 4));
    if (length > kMaxTreePayload) {
        why = "frame of " + std::to_string(length) + " bytes, above the limit of " +
              std::to_string(kMaxTreePayload);
        return false;
    }
    return true;
}

bool decodeTreePayload(const char* data, std::size_t size, QXLMessageTree& tree, std::string& why) {
    using namespace treewire;
    using namespace treecodec_detail;
    // Emptied first, so a refusal below leaves an empty tree, not the old content. Cursors that
    // stood below the old root are invalid from here on.
    tree = QXLMessageTree();
    if (size > kMaxTreePayload) {
        why = "tree of " + std::to_string(size) + " bytes, above the limit of " +
              std::to_string(kMaxTreePayload);
        return false;
    }
    TreeReader in(data, size);
    std::uint64_t format = 0;
    if (!in.Number(format, 1)) {
        why = in.Why();
        return false;
    }
    if (format != kTreeFormat) {
        why = "unknown tree format " + std::to_string(format);
        return false;
    }
    // Built apart and moved into the result at the end, so the caller never gets a partly read
    // tree.
    QXLMessageTree built;
    if (!in.Node(built.root(), 0)) {
        why = in.Why();
        return false;
    }
    // A payload holds exactly one tree; bytes left over mean that the frame's length and its
    // content disagree.
    if (in.Left() != 0) {
        why = std::to_string(in.Left()) + " bytes after the tree";
        return false;
    }
    tree = std::move(built);
    return true;
}

}  // namespace QXL
