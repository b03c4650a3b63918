// The agent's value records: optional properties copy their flag with their
// value, a parameter record's custom storage exists only when specified,
// QXLInfo copies keep every child in order, a token holder puts back the
// thread's token, and a container backup's parameters travel whole while
// lists from outside are bounded.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/agent/binding/message_binding.h"
#include "platform/agent/records/backup_options.h"
#include "platform/agent/records/guid.h"
#include "platform/agent/records/info.h"
#include "platform/agent/records/properties.h"
#include "platform/agent/records/value_records.h"

namespace {

TEST(AgentRecordsTest, OptionalPropertyCopiesValueThenFlag) {
    QXL::QXLOptionalProperty<std::string> set, unset;
    set.set("kept");
    // The arrow reaches the stored value without touching the flag, so the property now holds text
    // and still counts as unspecified.
    unset->assign("filled through the arrow");
    ASSERT_FALSE(unset.isSpecified());

    // Assigning an unspecified property clears the flag of the target and still overwrites its
    // value, so "kept" is gone afterwards.
    set = unset;
    EXPECT_FALSE(set.isSpecified());
    EXPECT_EQ(set.get(), "filled through the arrow");

    // specify() changes the flag alone.
    set.specify(true);
    EXPECT_TRUE(set.isSpecified());
    EXPECT_EQ(set.get(), "filled through the arrow");
    // Clearing the flag does not clear the value, so a reader must ask isSpecified() before it
    // relies on get().
    set.specify(false);
    EXPECT_EQ(set.get(), "filled through the arrow");

    QXL::QXLProperty<std::vector<std::string>> list;
    list->push_back("a");
    QXL::QXLProperty<std::vector<std::string>> copy = list;
    copy->push_back("b");
    EXPECT_EQ(list.get().size(), 1u) << "copies are deep";
}

TEST(AgentRecordsTest, CustomStorageOnlyWhenSpecified) {
    QXL::QXLRestoreSerializerParams params;
    EXPECT_EQ(params.getCustomStorage(), nullptr);
    // Filling the fields through the arrow is not enough: the getter goes by the flag and keeps
    // answering null until set() stores a value and marks it specified.
    params.customStorage->type = 1;
    params.customStorage->path = "/share";
    EXPECT_EQ(params.getCustomStorage(), nullptr);

    QXL::QXLDSLocation location;
    location.path = "/elsewhere";
    params.customStorage.set(location);
    ASSERT_NE(params.getCustomStorage(), nullptr);
    EXPECT_EQ(params.getCustomStorage()->path, "/elsewhere");
}

TEST(AgentRecordsTest, InfoCopyKeepsDuplicateNamesInOrder) {
    QXL::QXLInfo info;
    info.name = "metadata";
    info.text = "top";
    for (const char* text : {"first", "second", "third"}) {
        QXL::QXLInfo child;
        child.text = text;
        // Children are ordered by key, and entries with an equal key keep the order in which they
        // were inserted. The "a" entry added last therefore comes out first, followed by the three
        // "file" entries as added.
        info.children.emplace("file", child);
    }
    QXL::QXLInfo other;
    other.text = "between";
    info.children.emplace("a", other);

    const QXL::QXLInfo copy = info;
    // Emptying the source after the copy shows that the copy owns its children and does not share
    // them.
    info.children.clear();
    std::vector<std::string> order;
    for (const auto& [key, child] : copy.children)
        order.push_back(key + "=" + child.text);
    EXPECT_EQ(order, (std::vector<std::string>{"a=between", "file=first", "file=second",
                                               "file=third"}));
    EXPECT_TRUE(copy.flag) << "the flag is preset";

    // A text drops the children and keeps the name and the flag.
    QXL::QXLInfo assigned = copy;
    // The flag is preset to true, so it is turned off first: an assignment that reset the whole
    // record would otherwise go unnoticed.
    assigned.flag = false;
    assigned = std::string("progress");
    EXPECT_TRUE(assigned.children.empty());
    EXPECT_EQ(assigned.text, "progress");
    EXPECT_EQ(assigned.name, "metadata");
    EXPECT_FALSE(assigned.flag);
}

TEST(AgentRecordsTest, TokenHolderActsForItsScopeOnItsThread) {
    const QXL::QXLToken before = QXL::QXLToken::getCurrent();
    {
        // The constructor installs the agent token for the calling thread, and the destructor at
        // the end of this block puts the former one back.
        QXL::QXLTokenHolder holder(QXL::QXLToken::getAgentToken());
        EXPECT_EQ(QXL::QXLToken::getCurrent().bytes, QXL::QXLToken::getAgentToken().bytes);
        // The new thread starts with an empty token even while the holder is alive here, so work
        // handed to another thread needs a holder of its own.
        std::thread other([] { EXPECT_TRUE(QXL::QXLToken::getCurrent().bytes.empty()); });
        other.join();
    }
    EXPECT_EQ(QXL::QXLToken::getCurrent().bytes, before.bytes);
}

TEST(AgentRecordsTest, GuidTextForm) {
    QXL::QXLEID eid;
    EXPECT_TRUE(eid.isNull());
    EXPECT_EQ(eid, QXL::QXLEID::EID_INVALID);
    // Either letter case is accepted on input, while toString() answers in lower case, so two
    // spellings of one id give the same text.
    ASSERT_TRUE(eid.fromString("0123ABCD-4567-89ab-cdef-0123456789AB"));
    EXPECT_EQ(eid.toString(), "0123abcd-4567-89ab-cdef-0123456789ab");
    // The refused forms are the empty text, one digit too few, an underscore in place of a hyphen,
    // a letter outside a to f, and one digit too many.
    for (const char* bad : {"", "0123abcd-4567-89ab-cdef-0123456789a", "0123abcd_4567-89ab-cdef-0123456789ab",
                            "0123abcd-4567-89ab-cdef-0123456789ag", "0123abcd-4567-89ab-cdef-0123456789abc"}) {
        // Parsing works on a copy that already holds a valid id, to show that a refused text
        // leaves the old value in place.
        QXL::QXLEID kept = eid;
        EXPECT_FALSE(kept.fromString(bad)) << bad;
        EXPECT_EQ(kept, eid) << bad;
    }
}

}  // namespace

namespace {

TEST(AgentRecordsTest, BackupParametersRoundTripAndOutsideListsAreBounded) {
    QXL::QXLBackupSerializerParams params;
    ASSERT_TRUE(params.eid.fromString("0b6f1c8e-0000-4000-8000-000000000101"));
    params.options = std::make_shared<QXL::QXLBackupOptions>();
    // The explicit length of 9 keeps the embedded NUL: three bytes, the NUL, then five more. A
    // plain literal would end after "any" and the test would miss a codec that cuts text at a NUL.
    params.options->text = std::string("any\0bytes", 9);
    // Both lists travel as plain text: a path with ".." or a pattern comes back exactly as it was
    // put in.
    params.options->includes = {"var/www", "../../etc"};
    params.options->excludes = {"*.log", "/var/log/*"};
    params.options->settings.compressionLevel.set(3);
    QXL::QXLMessageTree tree;
    QXL::QXLTreeIterator writer = tree.getIterator();
    ASSERT_EQ(QXL::putObj(writer, params, 0), 0);

    QXL::QXLBackupSerializerParams read;
    // Reading goes through an iterator of its own, taken from the tree after the writer has filled
    // it.
    QXL::QXLTreeIterator reader = tree.getIterator();
    ASSERT_EQ(QXL::getObj(reader, read, 0), 0);
    EXPECT_EQ(read.eid, params.eid);
    ASSERT_NE(read.options, nullptr);
    EXPECT_EQ(read.options->text, params.options->text);
    EXPECT_EQ(read.options->includes, params.options->includes);
    EXPECT_EQ(read.options->excludes, params.options->excludes);
    EXPECT_EQ(read.options->settings.compressionLevel.get(), 3);

    // No options: none read; no EID: refused unless optional.
    QXL::QXLMessageTree bare;
    QXL::QXLTreeIterator bareWriter = bare.getIterator();
    // Dropping the pointer makes the writer leave the options out, and the reader then leaves its
    // own pointer null.
    params.options.reset();
    ASSERT_EQ(QXL::putObj(bareWriter, params, 0), 0);
    QXL::QXLBackupSerializerParams none;
    QXL::QXLTreeIterator bareReader = bare.getIterator();
    ASSERT_EQ(QXL::getObj(bareReader, none, 0), 0);
    EXPECT_EQ(none.options, nullptr);
    QXL::QXLMessageTree empty;
    QXL::QXLTreeIterator emptyReader = empty.getIterator();
    EXPECT_EQ(QXL::getObj(emptyReader, none, 0), -1);
    // With the optional flag, the same empty tree that was just refused with -1 is accepted.
    EXPECT_EQ(QXL::QXLBackupSerializerParams::Reader(QXL::kReaderOptional).read(emptyReader, none), 0);

    // A list one item too long, an item too long or holding a NUL: the
    // record is refused and the value kept.
    struct Case {
        const char* name;
        QXL::QXLStringList includes;
    };
    // The first two cases lie exactly one past their limit, so a check that is off by one would
    // let them through. The third needs the length of 3 to carry its NUL.
    const Case cases[] = {
        {.name = "too many", .includes = QXL::QXLStringList(QXL::kMaxBackupListItems + 1, "a")},
        {.name = "too long", .includes = {std::string(QXL::kMaxBackupPathBytes + 1, 'a')}},
        {.name = "NUL", .includes = {std::string("a\0b", 3)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QXL::QXLBackupOptions options;
        options.includes = c.includes;
        QXL::QXLMessageTree hostile;
        QXL::QXLTreeIterator hostileWriter = hostile.getIterator();
        // Writing succeeds even for these lists: the bounds are applied on the reading side, where
        // the data comes from outside.
        ASSERT_EQ(QXL::putObj(hostileWriter, options, 0), 0);
        QXL::QXLBackupOptions kept;
        // A value is preset so that a reader which filled the record before checking it would be
        // caught.
        kept.includes = {"kept"};
        QXL::QXLTreeIterator hostileReader = hostile.getIterator();
        EXPECT_EQ(QXL::getObj(hostileReader, kept, 0), -1);
        EXPECT_EQ(kept.includes, QXL::QXLStringList{"kept"});
    }
}

}  // namespace
