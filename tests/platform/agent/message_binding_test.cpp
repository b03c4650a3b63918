// Binding values to message keys: replacing rather than doubling, required
// and optional keys, list reads and writes that keep what came before a bad
// element, records carried at the current node, named keys, the marks of
// QXLInfo, and fatal checks that only a fault in the code reaches.
#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/agent/binding/message_binding.h"
#include "platform/agent/records/any_data.h"
#include "platform/agent/records/info.h"
#include "platform/agent/records/value_records.h"
#include "platform/agent/tree/message_tree.h"
#include "platform/agent/tree/tree_codec.h"
#include "platform/agent/tree/tree_wire.h"

namespace {

using QXL::QXLMessageTree;
using QXL::QXLTreeIterator;
using TextWriter = QXL::QXLWriterSimple<std::string>;
using TextReader = QXL::QXLReaderSimple<std::string>;
using IntWriter = QXL::QXLWriterSimple<int>;
using IntReader = QXL::QXLReaderSimple<int>;
using Ids = std::list<std::string>;

// Through the wire and back, as every request and answer travels.
QXLMessageTree ThroughWire(const QXLMessageTree& tree) {
    std::string frame, why;
    EXPECT_TRUE(QXL::encodeTreeFrame(tree, frame, why)) << why;
    QXLMessageTree read;
    // The frame is a header followed by the payload, and the decoder takes the payload alone. Both
    // the start and the length therefore move by the header size.
    EXPECT_TRUE(QXL::decodeTreePayload(frame.data() + QXL::treewire::kFrameHeaderSize,
                                       frame.size() - QXL::treewire::kFrameHeaderSize, read, why))
        << why;
    // The checks above do not stop the test, so after a failure the caller goes on with whatever
    // was decoded.
    return read;
}

// Both writes use the same key. The second has to replace the first one's child, since with two
// children of one key a later read by that key could return the old value.
TEST(MessageBindingTest, PutObjectTwiceLeavesOneChildWithTheSecondValue) {
    QXLMessageTree tree;
    QXLTreeIterator it = tree.getIterator();
    EXPECT_EQ(QXL::putObject(it, std::string("first"), TextWriter(), 1498), 0);
    EXPECT_EQ(QXL::putObject(it, std::string("second"), TextWriter(), 1498), 0);
    ASSERT_EQ(tree.root().children.size(), 1u);
    std::string read;
    EXPECT_EQ(QXL::getObject(it, read, TextReader(), 1498), 0);
    EXPECT_EQ(read, "second");
    // Plain writers leave no marks.
    const QXL::QXLTreeNode& child = *tree.root().children[0];
    // Type marks belong to records whose writers set them. The zeros and the empty text here are
    // what a text writer must leave.
    EXPECT_EQ(child.namespaceId, 0);
    EXPECT_EQ(child.typeId, 0);
    EXPECT_TRUE(child.typeText.empty());
}

TEST(MessageBindingTest, MissingKeysRequiredAndOptional) {
    QXLMessageTree tree;
    QXLTreeIterator it = tree.getIterator();
    it.putValue("text", 1007);  // the wrong type for an integer
    struct Case {
        const char* name;
        int tag;
        QXL::QXLReaderFlags flag;
        int result;
    };
    // The flag decides only what a missing key means: -1 if required, 0 if optional. A key that is
    // present with the wrong type gives 1 even when it is optional, so a caller can tell bad data
    // from absent data.
    const Case cases[] = {
        {.name = "missing required", .tag = 1498, .flag = QXL::kReaderRequired, .result = -1},
        {.name = "missing optional", .tag = 1498, .flag = QXL::kReaderOptional, .result = 0},
        {.name = "wrong type", .tag = 1007, .flag = QXL::kReaderOptional, .result = 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int value = 77;
        QXL::QXLReaderIDT<int, IntReader> reader(c.tag, IntReader(), c.flag);
        EXPECT_EQ(reader.read(it, value), c.result);
        // In none of the three cases may the target be written, so it keeps 77. The depth of 0
        // shows that the reader also left any child it had entered; otherwise the next read would
        // start at the wrong node.
        EXPECT_EQ(value, 77);
        EXPECT_EQ(it.depth(), 0u);
    }
    // getObject's key is always required.
    int value = 77;
    EXPECT_EQ(QXL::getObject(it, value, IntReader(), 1498), -1);
    EXPECT_EQ(value, 77);
}

TEST(MessageBindingTest, ChainListsRoundTripAndKeepItemsBeforeABadOne) {
    QXLMessageTree tree;
    QXLTreeIterator it = tree.getIterator();
    const Ids chain{"base", "incr1", "incr2"};
    using ListWriter = QXL::QXLWriterListT<TextWriter>;
    using ListReader = QXL::QXLReaderListT<int, TextReader>;
    // The tag in ListWriter names each item and the tag in putObject names the list. The result is
    // one 1501 node with three 1010 children, each holding its text as its own value.
    EXPECT_EQ(QXL::putObject(it, chain, ListWriter(1010), 1501), 0);
    EXPECT_EQ(QXL::putObject(it, Ids{}, ListWriter(1010), 1502), 0);

    QXLMessageTree read = ThroughWire(tree);
    QXLTreeIterator in = read.getIterator();
    // The list starts with one element to show that the reader appends. A caller that reuses a
    // list has to clear it first, as this test does further down.
    Ids ids{"held"};
    EXPECT_EQ(QXL::getObject(in, ids, ListReader(1010, QXL::kReaderRequired), 1501), 0);
    EXPECT_EQ(ids, (Ids{"held", "base", "incr1", "incr2"})) << "items are appended";
    EXPECT_EQ(in.depth(), 0u);

    // An empty list is a childless list node; read with flag 1 it gives -1.
    ASSERT_EQ(in.enterChild(1502), 0);
    EXPECT_TRUE(in.current().children.empty());
    // enterChild moved the iterator down, and the reads below look up their keys from the current
    // node, so it must be back at the root.
    in.leave();
    ids.clear();
    // A required list without items counts as missing and gives -1, while an optional one gives 0.
    // The flag belongs to the list reader here, since getObject's own key is found in both cases.
    EXPECT_EQ(QXL::getObject(in, ids, ListReader(1010, QXL::kReaderRequired), 1502), -1);
    EXPECT_EQ(QXL::getObject(in, ids, ListReader(1010, QXL::kReaderOptional), 1502), 0);
    EXPECT_TRUE(ids.empty());

    // A list whose only child is not an item; and one whose second item has
    // the wrong type: -1, the item before it stays.
    in.addChild(1503);
    in.putValue("not an item", 1011);
    in.leave();
    // addChild steps into the new node, so each one needs its own leave. The last leave of this
    // block closes 1504 itself.
    in.addChild(1504);
    in.addChild(1010);
    in.putValue("good", 0);
    in.leave();
    in.addChild(1010);
    in.putValue(5, 0);
    in.leave();
    in.addChild(1010);
    in.putValue("never read", 0);
    in.leave();
    in.leave();
    EXPECT_EQ(QXL::getObject(in, ids, ListReader(1010, QXL::kReaderRequired), 1503), -1);
    EXPECT_TRUE(ids.empty());
    // The reader appends "good", meets the integer 5 where it wants text and stops there. The
    // third item is valid but is not reached, so a caller that gets -1 may still hold part of the
    // list.
    EXPECT_EQ(QXL::getObject(in, ids, ListReader(1010, QXL::kReaderRequired), 1504), -1);
    EXPECT_EQ(ids, (Ids{"good"}));
    EXPECT_EQ(in.depth(), 0u);
}

// Writes texts, failing on the one called "bad".
struct PickyWriter : QXL::QXLWriterBase {
    // Fails with 1 and not with the usual -1, so the test can see that the element writer's own
    // code comes back through the list writer and putObject.
    int write(QXLTreeIterator& cursor, const std::string& value) const {
        return value == "bad" ? 1 : cursor.putValue(value, 0);
    }
};

TEST(MessageBindingTest, ListWriteStopsAtTheFirstFailingElement) {
    QXLMessageTree tree;
    QXLTreeIterator it = tree.getIterator();
    EXPECT_EQ(QXL::putObject(it, Ids{"a", "bad", "c"}, QXL::QXLWriterListT<PickyWriter>(1010), 1501),
              1);
    ASSERT_EQ(it.enterChild(1501), 0);
    // The failing element's child was added before its write failed.
    ASSERT_EQ(it.current().children.size(), 2u);
    std::string first;
    // Both children have the key 1010, and a read by key takes the first of them.
    EXPECT_EQ(it.getValue(first, 1010), 0);
    EXPECT_EQ(first, "a");

    // A set of EIDs is written item by item with the GUID writer.
    QXL::QXLEID one, two;
    ASSERT_TRUE(one.fromString("00000000-0000-0000-0000-000000000001"));
    ASSERT_TRUE(two.fromString("00000000-0000-0000-0000-000000000002"));
    QXLMessageTree eids;
    QXLTreeIterator out = eids.getIterator();
    // The set is given as two, one but iterates in sorted order, so one is written first. The list
    // read back keeps the order of the tree, hence one, two.
    EXPECT_EQ(QXL::putObject(out, std::set<QXL::QXLEID>{two, one},
                             QXL::QXLWriterListT<QXL::QXLGUID::Writer>(1866), 1865),
              0);
    std::list<QXL::QXLEID> back;
    EXPECT_EQ(QXL::getObject(out, back, QXL::QXLReaderListT<int, QXL::QXLGUID::Reader>(1866), 1865), 0);
    EXPECT_EQ(back, (std::list<QXL::QXLEID>{one, two}));
}

TEST(MessageBindingTest, ParameterRecordRoundTripsAtTheCurrentNode) {
    QXL::QXLRestoreSerializerParams params;
    params.backupId.set("0123abcd-4567-89ab-cdef-0123456789ab/20261217120000");
    QXL::QXLDSLocation location;
    location.type = 1;
    location.path = "/backups";
    location.extra = "kept as is";
    // Only the first of the two names is set. The second has to come back as unspecified and not
    // as an empty text that counts as given.
    location.authName.first.set("user");
    ASSERT_TRUE(location.authName.guid.fromString("00000000-0000-0000-0000-0000000000ff"));
    params.customStorage.set(location);

    QXLMessageTree tree;
    QXLTreeIterator it = tree.getIterator();
    it.putValue("restore_serializer", 1770);  // a neighbour the record leaves alone
    // With key 0 the record adds no node of its own: its fields become children of the current
    // node, beside the command name written just before. Their tags must therefore differ from
    // those of their neighbours.
    ASSERT_EQ(QXL::putObj(it, params, 0), 0);
    QXLMessageTree read = ThroughWire(tree);
    QXLTreeIterator in = read.getIterator();
    QXL::QXLRestoreSerializerParams back;
    ASSERT_EQ(QXL::getObj(in, back, 0), 0);
    EXPECT_EQ(back.backupId.get(), params.backupId.get());
    ASSERT_NE(back.getCustomStorage(), nullptr);
    EXPECT_EQ(back.getCustomStorage()->type, 1);
    EXPECT_EQ(back.getCustomStorage()->path, "/backups");
    EXPECT_EQ(back.getCustomStorage()->extra, "kept as is");
    EXPECT_TRUE(back.getCustomStorage()->authName.first.isSpecified());
    EXPECT_FALSE(back.getCustomStorage()->authName.second.isSpecified());
    EXPECT_EQ(back.getCustomStorage()->authName.guid, location.authName.guid);
    std::string command;
    EXPECT_EQ(in.getValue(command, 1770), 0);
    EXPECT_EQ(command, "restore_serializer");

    // Without a custom storage it reads back unspecified; without a backup id
    // the required read fails and leaves the record as it was.
    QXL::QXLRestoreSerializerParams plain;
    plain.backupId.set("id");
    QXLMessageTree second;
    QXLTreeIterator out = second.getIterator();
    ASSERT_EQ(QXL::putObj(out, plain, 0), 0);
    // Starts as a copy that already has a custom storage. The read has to clear that field when
    // the tree lacks it; starting from a new record would not show the difference.
    QXL::QXLRestoreSerializerParams again = back;
    ASSERT_EQ(QXL::getObj(out, again, 0), 0);
    EXPECT_EQ(again.getCustomStorage(), nullptr);
    QXLMessageTree empty;
    QXLTreeIterator none = empty.getIterator();
    // The backup id is required and the tree is empty, so the read fails. The record keeps the
    // "id" of the read before, which means that a failed read cannot be noticed from the record
    // and the code has to be checked.
    EXPECT_EQ(QXL::getObj(none, again, 0), -1);
    EXPECT_EQ(again.backupId.get(), "id");
}

TEST(MessageBindingTest, TextKeysAndDataBlocks) {
    QXLMessageTree tree;
    QXLTreeIterator it = tree.getIterator();
    QXL::QXLAnyData block(1307);
    // This iterator writes into the block's own tree, so the values are in the block before it is
    // bound to any message.
    QXLTreeIterator fill = block.getIterator();
    fill.putValue(2, 1007);
    fill.putValue("base-id", 1498);
    // A block under its own tag, and the same block under a child name.
    ASSERT_EQ(QXL::putObj(it, block, 0), 0);
    QXL::QXLAnyData untagged;
    // Copies the content but not the tag, so under "metadata" the two values sit directly in the
    // named node with no 1307 node between them.
    untagged.block() = block.block();
    ASSERT_EQ(QXL::putObj(it, untagged, "metadata"), 0);

    QXLMessageTree read = ThroughWire(tree);
    QXLTreeIterator in = read.getIterator();
    for (const char* key : {"", "metadata"}) {
        SCOPED_TRACE(key);
        // The reading block needs the same tag as the one that was written. For the empty key the
        // data lies in the 1307 child of the current node; for "metadata" it lies in the named
        // node itself, hence tag 0.
        QXL::QXLAnyData data(*key == '\0' ? 1307 : 0);
        ASSERT_EQ(QXL::getObj(in, data, key), 0);
        QXLTreeIterator at = data.getIterator();
        int type = 0;
        std::string base;
        EXPECT_EQ(at.getValue(type, 1007), 0);
        EXPECT_EQ(at.getValue(base, 1498), 0);
        EXPECT_EQ(type, 2);
        EXPECT_EQ(base, "base-id");
        EXPECT_EQ(in.depth(), 0u);
    }
    QXL::QXLAnyData missing(1307);
    EXPECT_EQ(QXL::getObj(in, missing, "nothing"), -1);
    QXLMessageTree empty;
    QXLTreeIterator none = empty.getIterator();
    // Key 0 stays at the current node, which exists, but the block's own tag 1307 is not found
    // there and that gives -1. The same read with the optional flag, in the next check, gives 0.
    EXPECT_EQ(QXL::getObj(none, missing, 0), -1);
    EXPECT_EQ(QXL::QXLAnyData::Reader(QXL::kReaderOptional).read(none, missing), 0);
}

TEST(MessageBindingTest, InfoCarriesItsMarksAndChildren) {
    QXL::QXLInfo info;
    info.name = "ct";
    info.text = "container 101";
    info.flag = false;
    QXL::QXLInfo size;
    size.text = "42";
    info.children.emplace("size", size);
    info.children.emplace("size", QXL::QXLInfo());

    QXLMessageTree tree;
    QXLTreeIterator it = tree.getIterator();
    ASSERT_EQ(QXL::putObj(it, info, 1134), 0);
    const QXL::QXLTreeNode& node = *tree.root().children.at(0);
    EXPECT_EQ(node.typeNamespaceId, 292);
    // These two fields are set by the record's writer and stay on the node, unlike those of the
    // plain text writer tested earlier, which stay zero.
    EXPECT_EQ(node.typeId, 161);
    EXPECT_EQ(node.namespaceId, 0) << "the namespace is cleared after the write";

    QXLMessageTree read = ThroughWire(tree);
    QXLTreeIterator in = read.getIterator();
    QXL::QXLInfo back;
    ASSERT_EQ(QXL::getObj(in, back, 1134), 0);
    EXPECT_TRUE(back == info);

    // An answer writer over the value: the request writes it when it ends.
    QXLMessageTree answer;
    QXLTreeIterator out = answer.getIterator();
    // newQXLWriterData returns a bare pointer that the caller owns. It must build the very tree
    // that putObj built from the same value and key, marks included, as the comparison below
    // checks.
    std::unique_ptr<QXL::QXLMsgWriter> writer(QXL::newQXLWriterData(info, 1134));
    ASSERT_EQ(writer->write(out), 0);
    EXPECT_TRUE(answer == tree);
    QXL::QXLInfo viaReader;
    // The reader is bound to viaReader when it is made and fills it only when read is called, so
    // that variable has to outlive the reader.
    std::unique_ptr<QXL::QXLMsgReader> reader(
        QXL::newQXLReaderData(viaReader, QXL::QXLInfo::Reader(), 1134, QXL::kReaderRequired));
    ASSERT_EQ(reader->read(out), 0);
    EXPECT_TRUE(viaReader == info);
}

TEST(MessageBindingTest, AnswerWritersPointAtTheirValue) {
    QXL::QXLAnyData block(1307);
    std::string id = "not yet";
    int backend = 0;
    // The writers refer to block, id and backend and do not copy them. These three must outlive
    // the array, and a change made after this point still shows in the output.
    std::unique_ptr<QXL::QXLMsgWriter> writers[] = {
        std::unique_ptr<QXL::QXLMsgWriter>(QXL::newQXLWriterData(block)),
        std::unique_ptr<QXL::QXLMsgWriter>(QXL::newQXLWriterData(block, 1499)),
        std::unique_ptr<QXL::QXLMsgWriter>(QXL::newQXLWriterData(id, TextWriter(), 1498)),
        std::unique_ptr<QXL::QXLMsgWriter>(QXL::newQXLWriterData(backend, IntWriter(), 1307)),
    };
    // Filled after the writers were made: they write what the values hold
    // when the request ends.
    block.getIterator().putValue(3, 1007);
    id = "ct/20261217120000";
    backend = 2;

    std::vector<std::string> dumps;
    for (auto& writer : writers) {
        // A new tree for each writer: the first and the last both write the key 1307 and would
        // otherwise meet in one answer.
        QXLMessageTree answer;
        QXLTreeIterator it = answer.getIterator();
        ASSERT_EQ(writer->write(it), 0);
        dumps.push_back(ThroughWire(answer).dump());
    }
    EXPECT_EQ(dumps[0], "0\n  1307\n    1007 int 3\n");
    // The key given to the writer adds a level: 1499 holds the block's own 1307 node, which holds
    // the value. Without a key, as in the first dump, 1307 stands directly under the root.
    EXPECT_EQ(dumps[1], "0\n  1499\n    1307\n      1007 int 3\n");
    EXPECT_EQ(dumps[2], "0\n  1498 text \"ct/20261217120000\"\n");
    EXPECT_EQ(dumps[3], "0\n  1307 int 2\n");
}

// A base and a derived record, as a list of containers is read.
struct Listed {
    // Being virtual, it makes the type polymorphic, which the dynamic_cast in the test below
    // needs.
    virtual ~Listed() = default;
    std::string name;
};
struct DerivedListed : Listed {
    struct Reader {
        // The list reader builds this element reader from the last argument of its own
        // constructor, so a type used with it needs a constructor that takes that flag.
        explicit Reader(bool strict_) : strict(strict_) {}
        // The cursor already stands on the item, so key 0 reads the item's own value. Without one,
        // a strict reader fails with -1, while a lenient reader accepts the item and leaves the
        // name empty.
        int read(QXLTreeIterator& cursor, DerivedListed& value) const {
            if (cursor.getValue(value.name, 0) != 0)
                return strict ? -1 : 0;
            return 0;
        }
        bool strict;
    };
};

TEST(MessageBindingTest, DerivedListMakesNewObjectsAndHandsItsFlagOn) {
    QXLMessageTree tree;
    QXLTreeIterator it = tree.getIterator();
    it.addChild(1865);
    for (int i = 0; i < 3; ++i) {
        it.addChild(1866);
        // The middle item gets a node but no name, so the tree holds "ct0", a nameless item and
        // "ct2". That one item is what separates the lenient read from the strict one.
        if (i != 1)
            it.putValue("ct" + std::to_string(i), 0);
        it.leave();
    }
    it.leave();
    QXLMessageTree read = ThroughWire(tree);
    QXLTreeIterator in = read.getIterator();
    using Reader = QXL::QXLReaderDerivedList<int, Listed, DerivedListed>;
    std::list<std::shared_ptr<Listed>> lenient, strict;
    EXPECT_EQ(QXL::getObject(in, lenient, Reader(1866, QXL::kReaderRequired, false), 1865), 0);
    ASSERT_EQ(lenient.size(), 3u);
    // The list is declared with the base type, so this shows that the reader created derived
    // objects and stored them through base pointers.
    EXPECT_NE(dynamic_cast<DerivedListed*>(lenient.front().get()), nullptr);
    EXPECT_EQ(lenient.back()->name, "ct2");
    EXPECT_EQ(QXL::getObject(in, strict, Reader(1866, QXL::kReaderRequired, true), 1865), -1);
    // The strict reader takes "ct0", fails on the nameless second item and ends there. The failed
    // object is not added, and "ct2" is not reached.
    ASSERT_EQ(strict.size(), 1u);
    EXPECT_EQ(strict.front()->name, "ct0");
    EXPECT_EQ(in.depth(), 0u);
}

// Hostile trees never reach a fatal check: every reader answers a code.
TEST(MessageBindingTest, HostileTreesGiveCodesNotAborts) {
    QXLMessageTree hostile;
    QXLTreeIterator it = hostile.getIterator();
    it.putValue(1, 1501);  // a value where a list is expected
    it.addChild(1134);     // QXLInfo with a wrong-typed text, a bad flag, unnamed children
    it.putValue(5, 0);
    it.setAttribute("flag", "maybe");
    it.addChild(0);
    it.leave();
    it.leave();
    it.addChild(std::string(""));  // a child with the empty name
    it.leave();
    it.addChild(9111);  // a location type that is text
    it.putValue("x", 0);
    it.leave();
    // The odd tree passes the codec unharmed, so refusing it is up to the readers and not to the
    // wire format.
    QXLMessageTree read = ThroughWire(hostile);
    QXLTreeIterator in = read.getIterator();
    Ids ids;
    // The key 1501 is there but holds an integer and no 1010 items. To a required list this is the
    // same as an empty one.
    EXPECT_EQ(QXL::getObject(in, ids, QXL::QXLReaderListT<int, TextReader>(1010), 1501), -1);
    QXL::QXLInfo info;
    EXPECT_EQ(QXL::getObj(in, info, 1134), -1);
    QXL::QXLDSLocation location;
    EXPECT_EQ(QXL::getObj(in, location, 0), -1);
    QXL::QXLRestoreSerializerParams params;
    EXPECT_EQ(QXL::getObj(in, params, 0), -1);
    QXL::QXLAnyData data;
    EXPECT_EQ(QXL::getObj(in, data, ""), 0) << "the empty name reads the current node";
    // All of these reads share one iterator. Each has to return to the root even after failing
    // half-way inside a child, or the reads after it would fail for the wrong reason.
    EXPECT_EQ(in.depth(), 0u);
}

using MessageBindingDeathTest = ::testing::Test;

TEST(MessageBindingDeathTest, EmptyKeyInABoundWriterIsAFaultOfTheCode) {
    // In this style the child process starts the test program afresh instead of going on from a
    // plain fork, so threads running in this process cannot leave it with a lock that is held for
    // ever.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QXLMessageTree tree;
    QXLTreeIterator it = tree.getIterator();
    using BoundWriter = QXL::QXLWriterIDT<int, IntWriter>;
    using BoundReader = QXL::QXLReaderIDT<std::string, IntReader>;
    // Key 0 means the current node elsewhere, but a bound writer must name a child. The call dies
    // in a child process, so the tree and the iterator here stay as they were.
    EXPECT_DEATH(BoundWriter(0).write(it, 1), "QXABackupCompat91.*check failed");
    int value = 0;
    // The text form of the same rule: an empty name is no key for a bound reader either. Keys are
    // written in the code and do not come from a message, which is why this ends the process and
    // returns no code.
    EXPECT_DEATH(BoundReader("").read(it, value), "QXABackupCompat91.*check failed");
    struct NoTypeText : QXL::QXLWriterBase {
        // The key 5 given below is valid and write would succeed, so the null returned here is the
        // one thing that can trip the check. A writer without a type text has to return an empty
        // text.
        const char* typeText() const { return nullptr; }
        int write(QXLTreeIterator&, int) const { return 0; }
    };
    EXPECT_DEATH(QXL::putObject(it, 1, NoTypeText(), 5), "QXABackupCompat91.*check failed");
}

}  // namespace
