// Message trees: the cursor's moves and typed readers, and the wire form,
// which round trips exactly and refuses malformed or oversized payloads
// before they cost memory.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "platform/agent/tree/message_tree.h"
#include "platform/agent/tree/tree_codec.h"
#include "platform/agent/tree/tree_wire.h"

namespace {

using QXL::QXLMessageTree;
using QXL::QXLTreeIterator;
namespace tw = QXL::treewire;

// Builds a tree that uses each kind of value and mark the tests need. addChild moves the cursor
// into the new child, so each one is paired with a leave; a missing leave would hang the following
// nodes under the wrong parent.
QXLMessageTree SampleTree() {
    QXLMessageTree tree;
    QXLTreeIterator it = tree.getIterator();
    it.putValue("backup_deserializer", 1770);
    it.putValue(-7, 1010);
    it.putValue(-5ll, 1087);
    it.putValue(true, 1088);
    it.putValueBase64(std::string("a\0b\xff", 4), 1307);
    it.addChild(1501);
    it.setItemNamespaceType("ids");
    // Three siblings share tag 1010, which makes them a list to walk with enterFirstItem and
    // nextItem. Each keeps its text under tag 0, and the round trip test reads it back from there.
    for (const char* id : {"first", "second", "third"}) {
        it.addChild(1010);
        it.putValue(id, 0);
        it.leave();
    }
    it.leave();
    it.addChild(std::string("metadata"));
    // The first number is the namespace and the second the type: they come back as typeNamespaceId
    // 292 and typeId 161.
    it.setTypeId(292, 161);
    it.setAttribute("key", "name");
    // An attribute may have an empty value and must survive the round trip, unlike a marked type
    // or namespace text, which the decoder refuses when empty.
    it.setAttribute("empty", "");
    it.setNamespaceId(7);
    it.setNamespaceText("qx");
    it.setTypeText("qx", "info");
    it.addChild(std::string("metadata"));  // a named child under a named node
    it.leave();
    it.leave();
    it.addChild(1600);  // a node with no value and no children
    it.leave();
    return tree;
}

// A failed encoding is reported here but does not stop the calling test, which then goes on with
// whatever the frame holds.
std::string Encode(const QXLMessageTree& tree) {
    std::string frame, why;
    EXPECT_TRUE(QXL::encodeTreeFrame(tree, frame, why)) << why;
    return frame;
}

// Decodes a whole frame (length, then payload).
bool DecodeFrame(const std::string& frame, QXLMessageTree& tree, std::string& why) {
    // The length reader takes only a pointer, so the size has to be checked before the header
    // bytes are read.
    if (frame.size() < tw::kFrameHeaderSize) {
        why = "short";
        return false;
    }
    std::uint32_t length = 0;
    if (!QXL::decodeTreeFrameLength(reinterpret_cast<const unsigned char*>(frame.data()), length,
                                    why))
        return false;
    // The prefix must match the remaining bytes exactly. This also keeps the payload decoder from
    // being handed a length that reaches past the end of the string.
    if (length != frame.size() - tw::kFrameHeaderSize) {
        why = "frame length differs";
        return false;
    }
    return QXL::decodeTreePayload(frame.data() + tw::kFrameHeaderSize, length, tree, why);
}

TEST(MessageTreeTest, RoundTripKeepsEveryPart) {
    const QXLMessageTree sample = SampleTree();
    const std::string frame = Encode(sample);
    QXLMessageTree read;
    std::string why;
    ASSERT_TRUE(DecodeFrame(frame, read, why)) << why;
    // Equality shows that nothing was lost in decoding, and the second encoding below shows that
    // equal trees give the same bytes.
    EXPECT_TRUE(read == sample) << read.dump();
    EXPECT_EQ(Encode(read), frame);

    QXLTreeIterator it = read.getIterator();
    std::vector<std::string> ids;
    ASSERT_EQ(it.enterChild(1501), 0);
    EXPECT_EQ(it.current().itemNamespaceType, "ids");
    // enterFirstItem goes down into the first item, and nextItem then moves sideways to the next
    // sibling with the same tag. When none is left, nextItem fails and the cursor stays on the
    // last item.
    for (int more = it.enterFirstItem(1010); more == 0; more = it.nextItem(1010)) {
        std::string id;
        EXPECT_EQ(it.getValue(id, 0), 0);
        ids.push_back(id);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"first", "second", "third"}));
    // Two leaves are needed: the first goes from the last item up to node 1501, the second from
    // there to the root at depth 0.
    ASSERT_EQ(it.leave(), 0);
    ASSERT_EQ(it.leave(), 0);
    EXPECT_EQ(it.depth(), 0u);
    ASSERT_EQ(it.enterChild(std::string("metadata")), 0);
    EXPECT_EQ(it.current().typeNamespaceId, 292);
    EXPECT_EQ(it.current().typeId, 161);
    std::string attribute;
    EXPECT_EQ(it.getAttribute("key", attribute), 0);
    EXPECT_EQ(attribute, "name");
    EXPECT_NE(it.getAttribute("missing", attribute), 0);
    EXPECT_EQ(attribute, "name");
}

TEST(MessageTreeTest, CursorMovesAndFailuresLeaveItInPlace) {
    QXLMessageTree tree = SampleTree();
    QXLTreeIterator it = tree.getIterator();
    // At the root there is no parent to go to, nothing that may be removed and no sibling, so all
    // three calls fail.
    EXPECT_NE(it.leave(), 0);
    EXPECT_NE(it.remove(), 0);
    EXPECT_NE(it.nextItem(1010), 0);
    // A tag never finds a named child, nor a name a tagged one.
    EXPECT_NE(it.enterChild(std::string("1501")), 0);
    // Tag 0 is no child's key; in the wire form it is the tag the root carries.
    EXPECT_NE(it.enterChild(0), 0);
    EXPECT_EQ(it.depth(), 0u);

    // Removing the middle item keeps its siblings in order, and the cursor
    // is back on the list.
    ASSERT_EQ(it.enterChild(1501), 0);
    ASSERT_EQ(it.enterFirstItem(1010), 0);
    ASSERT_EQ(it.nextItem(1010), 0);
    // The cursor stands on "second" at depth 2. Removing that node puts the cursor on its parent,
    // 1501, at depth 1, so the walk has to begin again with enterFirstItem.
    ASSERT_EQ(it.remove(), 0);
    EXPECT_EQ(it.depth(), 1u);
    std::string first, last;
    ASSERT_EQ(it.enterFirstItem(1010), 0);
    EXPECT_EQ(it.getValue(first, 0), 0);
    ASSERT_EQ(it.nextItem(1010), 0);
    EXPECT_EQ(it.getValue(last, 0), 0);
    EXPECT_NE(it.nextItem(1010), 0);
    EXPECT_EQ(first + "," + last, "first,third");
    // The failed nextItem left the cursor on "third", so this leave returns to 1501, where the
    // next values are put.
    it.leave();

    // putValue under a tag replaces the value of the first child with it.
    it.putValue("a", 7);
    it.putValue(3, 7);
    // The three children are "first", "third" and a single child with tag 7. The second put
    // changed that child from a text to an integer instead of adding another.
    EXPECT_EQ(it.current().children.size(), 3u);
    int three = 0;
    EXPECT_EQ(it.getValue(three, 7), 0);
    EXPECT_EQ(three, 3);
}

TEST(MessageTreeTest, ReadersConvertOnlyWhatFits) {
    QXLMessageTree tree;
    QXLTreeIterator it = tree.getIterator();
    it.putValue(-1, 1);
    // 2147483648 is one too many for an int but fits an unsigned and a long long, so just the int
    // reader has to refuse it.
    it.putValue(static_cast<long long>(INT_MAX) + 1, 2);
    it.putValue(std::string("12"), 3);
    it.putValue(true, 4);
    it.putValueBase64(std::string("\x00\x01", 2), 5);
    it.putValue(static_cast<long long>(UINT_MAX), 6);

    // For each tag, the flags tell which of the six readers should succeed. Tag 9 is never put, so
    // it stands for a missing value.
    struct Case {
        int tag;
        bool asInt, asWide, asUnsigned, asBool, asText, asBytes;
    };
    // Integers convert between widths and signs only when the number fits: -1 is refused as
    // unsigned. There is no conversion between kinds, so the text "12" is not parsed as a number
    // and true does not read as 1.
    const Case cases[] = {
        {.tag = 1, .asInt = true, .asWide = true, .asUnsigned = false, .asBool = false, .asText = false, .asBytes = false},
        {.tag = 2, .asInt = false, .asWide = true, .asUnsigned = true, .asBool = false, .asText = false, .asBytes = false},
        {.tag = 3, .asInt = false, .asWide = false, .asUnsigned = false, .asBool = false, .asText = true, .asBytes = false},
        {.tag = 4, .asInt = false, .asWide = false, .asUnsigned = false, .asBool = true, .asText = false, .asBytes = false},
        {.tag = 5, .asInt = false, .asWide = false, .asUnsigned = false, .asBool = false, .asText = false, .asBytes = true},
        {.tag = 6, .asInt = false, .asWide = true, .asUnsigned = true, .asBool = false, .asText = false, .asBytes = false},
        {.tag = 9, .asInt = false, .asWide = false, .asUnsigned = false, .asBool = false, .asText = false, .asBytes = false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        // The starting values differ from whatever is stored in the tree: no number there is 42
        // and the one boolean is true. A reader that wrote to its target before failing would
        // therefore be noticed.
        int number = 42;
        long long wide = 42;
        unsigned positive = 42;
        bool flag = false;
        std::string text = "kept", bytes = "kept";
        EXPECT_EQ(it.getValue(number, c.tag) == 0, c.asInt);
        EXPECT_EQ(it.getValue(wide, c.tag) == 0, c.asWide);
        EXPECT_EQ(it.getValue(positive, c.tag) == 0, c.asUnsigned);
        EXPECT_EQ(it.getValue(flag, c.tag) == 0, c.asBool);
        EXPECT_EQ(it.getValue(text, c.tag) == 0, c.asText);
        EXPECT_EQ(it.getValueBase64(bytes, c.tag) == 0, c.asBytes);
        // A failed read leaves the variable as it was.
        if (!c.asInt) {
            EXPECT_EQ(number, 42);
        }
        if (!c.asWide) {
            EXPECT_EQ(wide, 42);
        }
        if (!c.asUnsigned) {
            EXPECT_EQ(positive, 42u);
        }
        if (!c.asBool) {
            EXPECT_FALSE(flag);
        }
        if (!c.asText) {
            EXPECT_EQ(text, "kept");
        }
        if (!c.asBytes) {
            EXPECT_EQ(bytes, "kept");
        }
    }
}

// Little-endian pieces of hand-made payloads.
struct Bytes {
    std::string out;
    Bytes& u8(unsigned v) { out += static_cast<char>(v); return *this; }
    Bytes& u32(std::uint32_t v) {
        // The lowest byte goes first: 200 becomes C8 00 00 00.
        for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
        return *this;
    }
    Bytes& str(const std::string& s) { u32(static_cast<std::uint32_t>(s.size())); out += s; return *this; }
    // A node with a tag key, the value bytes given, no marks or attributes,
    // and the child count given (the children follow from the caller).
    Bytes& node(int tag, const std::string& value, std::uint32_t children) {
        u8(tw::kKeyTag).u32(static_cast<std::uint32_t>(tag));
        out += value;
        // The order is the marks byte, the attribute count, then the child count. With marks at 0,
        // no marked parts come between the first two. A node without a value takes 1 + 4 + 1 + 1 +
        // 4 + 4 = 15 bytes.
        return u8(0).u32(0).u32(children);
    }
};

// A node without a value still has its type byte, with nothing after it.
std::string None() { return std::string(1, static_cast<char>(tw::kTypeNone)); }

bool DecodePayload(const std::string& payload, std::string& why) {
    QXLMessageTree tree;
    // The tree starts with a value in it, so the check after a refusal proves that the decoder
    // cleared old content and did not merely leave a new tree alone.
    tree.getIterator().putValue(1, 1);
    const bool ok = QXL::decodeTreePayload(payload.data(), payload.size(), tree, why);
    if (!ok) {
        EXPECT_TRUE(tree == QXLMessageTree()) << "a refused payload leaves the tree empty";
    }
    return ok;
}

TEST(MessageTreeTest, MalformedPayloadsAreRefused) {
    std::string deep;
    {
        Bytes b;
        b.u8(tw::kTreeFormat);
        // Builds a chain in which each node claims one child and the last claims none, so depth is
        // the only thing wrong with it. The root is at depth 0 and must have tag 0; the last node
        // lies at kMaxDepth + 1, one level too deep.
        for (std::uint32_t depth = 0; depth <= tw::kMaxDepth + 1; ++depth)
            b.node(depth == 0 ? 0 : 1, None(), depth <= tw::kMaxDepth ? 1 : 0);
        deep = b.out;
    }
    std::string deepest;  // exactly at the bound: accepted
    {
        Bytes b;
        b.u8(tw::kTreeFormat);
        for (std::uint32_t depth = 0; depth <= tw::kMaxDepth; ++depth)
            b.node(depth == 0 ? 0 : 1, None(), depth < tw::kMaxDepth ? 1 : 0);
        deepest = b.out;
    }
    struct Case {
        const char* name;
        std::string payload;
        const char* why;  // a part of the reason; null when accepted
    };
    // Each bad payload breaks one rule and is otherwise well formed up to that point, so the
    // reason can be matched. The smallest accepted one is 16 bytes: the format byte and a 15-byte
    // root. "children beyond bytes" uses a count that is within the limit but has no bytes behind
    // it, which separates that check from the limit itself.
    const Case cases[] = {
        {.name = "smallest", .payload = Bytes().u8(tw::kTreeFormat).node(0, None(), 0).out, .why = nullptr},
        {.name = "at depth bound", .payload = deepest, .why = nullptr},
        {.name = "empty", .payload = "", .why = "cut short"},
        {.name = "old format", .payload = Bytes().u8(1).node(0, None(), 0).out, .why = "format"},
        {.name = "beyond depth", .payload = deep, .why = "deeper"},
        {.name = "children above bound",
         .payload = Bytes().u8(tw::kTreeFormat).node(0, None(), tw::kMaxChildren + 1).out,
         .why = "above the limit"},
        // Counts the bytes cannot hold are refused before anything is reserved.
        {.name = "children beyond bytes",
         .payload = Bytes().u8(tw::kTreeFormat).node(0, None(), tw::kMaxChildren).out,
         .why = "claims"},
        {.name = "attributes beyond bytes",
         .payload = Bytes().u8(tw::kTreeFormat).u8(tw::kKeyTag).u32(0).u8(tw::kTypeNone).u8(0).u32(200).out,
         .why = "claims"},
        {.name = "text beyond bytes",
         .payload = Bytes().u8(tw::kTreeFormat).u8(tw::kKeyTag).u32(0).u8(tw::kTypeText).u32(0xFFFFFFF0).out,
         .why = "more than"},
        {.name = "unknown type", .payload = Bytes().u8(tw::kTreeFormat).node(0, "x", 0).out, .why = "value type"},
        {.name = "boolean 2",
         .payload = Bytes().u8(tw::kTreeFormat).node(0, std::string{static_cast<char>(tw::kTypeBool), 2}, 0).out,
         .why = "boolean"},
        {.name = "unknown key", .payload = Bytes().u8(tw::kTreeFormat).u8('Z').out, .why = "key kind"},
        {.name = "root with a tag", .payload = Bytes().u8(tw::kTreeFormat).node(5, None(), 0).out, .why = "root"},
        {.name = "unknown marks",
         .payload = Bytes().u8(tw::kTreeFormat).u8(tw::kKeyTag).u32(0).u8(tw::kTypeNone).u8(0x80).out,
         .why = "marks"},
        {.name = "empty marked text",
         .payload = Bytes().u8(tw::kTreeFormat).u8(tw::kKeyTag).u32(0).u8(tw::kTypeNone)
                        .u8(tw::kMarkTypeText).str("").str("").u32(0).u32(0).out,
         .why = "empty type text"},
        {.name = "type id 0:0",
         .payload = Bytes().u8(tw::kTreeFormat).u8(tw::kKeyTag).u32(0).u8(tw::kTypeNone)
                        .u8(tw::kMarkTypeId).u32(0).u32(0).u32(0).u32(0).out,
         .why = "0:0"},
        {.name = "empty namespace text",
         .payload = Bytes().u8(tw::kTreeFormat).u8(tw::kKeyTag).u32(0).u8(tw::kTypeNone)
                        .u8(tw::kMarkNamespaceText).str("").u32(0).u32(0).out,
         .why = "empty namespace text"},
        {.name = "trailing byte", .payload = Bytes().u8(tw::kTreeFormat).node(0, None(), 0).u8(0).out,
         .why = "after the tree"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        const bool ok = DecodePayload(c.payload, why);
        EXPECT_EQ(ok, c.why == nullptr) << why;
        // Matching part of the reason makes sure the intended check refused the payload, and not
        // an earlier one that happened to fail.
        if (c.why != nullptr) {
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
        }
    }

    // Every cut of a full sample is refused with a reason.
    const std::string frame = Encode(SampleTree());
    const std::string payload = frame.substr(tw::kFrameHeaderSize);
    // Sizes run from 0 to one byte short of the whole. DecodePayload also checks at each cut that
    // the nodes read so far were dropped.
    for (std::size_t size = 0; size < payload.size(); ++size) {
        std::string why;
        EXPECT_FALSE(DecodePayload(payload.substr(0, size), why)) << size;
        EXPECT_FALSE(why.empty()) << size;
    }
}

TEST(MessageTreeTest, NodeTotalAndFrameLengthAreBounded) {
    // Four nodes of 16384 children each reach the node bound of the tree
    // before the bytes run out.
    Bytes b;
    // Children follow their parent directly, so each tag 1 node is written just before its own
    // leaves. The total would be 1 + 4 + 4 * 16384 = 65541 nodes, though no single node goes over
    // the child limit.
    b.u8(tw::kTreeFormat).node(0, None(), 4);
    for (int i = 0; i < 4; ++i) {
        b.node(1, None(), tw::kMaxChildren);
        // The shift binds tighter than the comparison, so the guard is 5 MiB. At 15 bytes a node
        // the payload stays under 1 MiB, and the loop ends by its count.
        for (std::uint32_t j = 0; j < tw::kMaxChildren && b.out.size() < 5u << 20; ++j)
            b.node(2, None(), 0);
    }
    std::string why;
    EXPECT_FALSE(DecodePayload(b.out, why));
    EXPECT_NE(why.find("nodes"), std::string::npos) << why;

    // Four header bytes are enough here: the length is refused before there is any payload to look
    // at.
    const std::string header = Bytes().u32(tw::kMaxTreePayload + 1).out;
    std::uint32_t length = 0;
    EXPECT_FALSE(QXL::decodeTreeFrameLength(reinterpret_cast<const unsigned char*>(header.data()),
                                            length, why));
    EXPECT_NE(why.find("above the limit"), std::string::npos) << why;
}

TEST(MessageTreeTest, EncoderRefusesWhatTheDecoderWould) {
    QXLMessageTree deep;
    QXLTreeIterator it = deep.getIterator();
    // With no leave between the calls, each child goes under the one before, which gives a chain
    // exactly kMaxDepth deep. That is the same bound the decoder accepts.
    for (std::uint32_t i = 0; i < tw::kMaxDepth; ++i)
        it.addChild(1);
    std::string out = "kept", why;
    EXPECT_TRUE(QXL::encodeTreeFrame(deep, out, why)) << why;
    it.addChild(1);
    // The successful encoding replaced the text, so it is set again to show that a refused one
    // leaves the output untouched.
    out = "kept";
    EXPECT_FALSE(QXL::encodeTreeFrame(deep, out, why));
    EXPECT_EQ(out, "kept");
    EXPECT_NE(why.find("deeper"), std::string::npos) << why;

    QXLMessageTree wide;
    QXLTreeIterator top = wide.getIterator();
    // The leave after each addChild keeps the new nodes side by side under the root. The loop runs
    // once more than kMaxChildren, so the root is one child over the limit.
    for (std::uint32_t i = 0; i <= tw::kMaxChildren; ++i) {
        top.addChild(1);
        top.leave();
    }
    EXPECT_FALSE(QXL::encodeTreeFrame(wide, out, why));
    EXPECT_NE(why.find("children"), std::string::npos) << why;

    QXLMessageTree big;
    // The value already fills the whole payload limit, so the format byte and node fields around
    // it take the frame over.
    big.getIterator().putValueBase64(std::string(tw::kMaxTreePayload, 'x'), 1);
    EXPECT_FALSE(QXL::encodeTreeFrame(big, out, why));
    EXPECT_NE(why.find("frame limit"), std::string::npos) << why;
}

}  // namespace
