// The id table of the engine's interfaces: each interface answers its id, and
// asks its bases in the order its rule gives, some of them not at all.
#include <gtest/gtest.h>

#include <initializer_list>
#include <ios>

#include "processor/backup/imager.h"
#include "processor/backup/pits_browser.h"
#include "processor/diskadm/archive_computer.h"
#include "processor/diskadm/commit.h"
#include "processor/diskadm/da_browser.h"
#include "processor/diskadm/da_operation.h"
#include "processor/diskadm/disk_model.h"
#include "tests/processor/gc/test_objects.h"
#include "tests/processor/process/stub_handlers.h"

namespace {

using Processor::AutoRef;
using Processor::Interface;
using Processor::iface_id;
using Processor::ResultRef;
namespace Id = Processor::IfaceId;
namespace DaId = DaProcessor::IfaceId;

// An object that answers by interface T's rule alone; the stubs supply the
// operations that T's bases leave open.
template <class T, class... Stubs>
class Only final : public virtual T, public Stubs... {
    // Names T alone: an interface that comes in through a stub must not be answered unless T's own
    // rule reaches it.
    PROCESSOR_IMPLEMENTS(T)
};

// Browser items keep Clone in a base that is not always virtual, so it is
// supplied by the class that derives from T.
template <class T>
class OnlyItem final : public T {
    PROCESSOR_IMPLEMENTS(T)

  public:
    // This and Clone are there so that the class can be instantiated. The table test asks for ids
    // and calls neither of them itself.
    int Compare(Interface*) const override { return 0; }
    ResultRef<Processor::BrowserItem> Clone() const override { return nullptr; }
};

// The cast to T* settles by which base the object becomes an Interface. That pointer is the one
// the answers are later compared with, so T is passed separately from the concrete class. The
// returned reference holds the only count.
template <class Object, class T>
AutoRef<Interface> Make() {
    return AutoRef<Interface>(static_cast<T*>(new Object));
}
// Each instantiation is a function without parameters, so its address fits `Row::make`.
template <class T, class... Stubs>
AutoRef<Interface> MakeOnly() {
    return Make<Only<T, Stubs...>, T>();
}
template <class T>
AutoRef<Interface> MakeItem() {
    return Make<OnlyItem<T>, T>();
}

// What `object` answers for `id`: the metaclass's id and whether the object
// itself came back, or nothing. Leaves the count as it was.
struct Answer {
    // These defaults are what a refused id yields: no answer, id 0 and a null object. Tests that
    // compare only `as` or only `object` rely on them.
    bool answered = false;
    iface_id as = 0;
    const Interface* object = nullptr;
};
// `object` must not be null. The reference to the answer ends with this function, so the pointer
// in the returned Answer is borrowed: it is good only while the caller keeps the object alive.
Answer Ask(const Interface* object, iface_id id) {
    ResultRef<Processor::MetaClass::MetaObject> answer = object->_QueryInterface(id);
    if (!answer)
        return {};
    // The metaclass that answered also turns the essence back into an Interface pointer, which
    // lets the caller compare it with the object it asked.
    return {true, answer->metaclass->GetId(), answer->metaclass->ToInterfaceUnsafe(answer->essence)};
}

// Has to be refused by the object of each row.
constexpr iface_id kForeign = 0x12345678;

struct Row {
    const char* name;
    // A function instead of an object, so that each row's object is made when its turn comes and
    // is gone before the next one.
    AutoRef<Interface> (*make)();
    iface_id own;  // the table's id, written out
    // Ids that must be answered besides `own`. An initializer_list does not own its elements: the
    // arrays live as long as the `rows` they are written in, and a copied Row would still point
    // into them.
    std::initializer_list<iface_id> answered = {};
    // Ids that must get no answer, for bases or related interfaces that the rule leaves out. Left
    // empty, nothing extra is checked beyond the two ids that the loop refuses for each row.
    std::initializer_list<iface_id> refused = {};
};

TEST(InterfaceTableTest, EachInterfaceAnswersItsIdAndAsksItsBasesByItsRule) {
    // `answered` also lists bases of bases: FreeSpace names DiskSpace and Holder, and the row of
    // DiskSpace names Holder again. To add an interface, write its id as a literal in `own`;
    // taking it from the constant would let a changed constant go unnoticed.
    const Row rows[] = {
        {.name = "Operation",
         .make = MakeOnly<Processor::Operation, test::StubOperation>,
         .own = 0xAD093610},
        {.name = "DaProcessor::Operation",
         .make = MakeOnly<DaProcessor::Operation, test::StubDaOperation>,
         .own = 0xAD093464, .answered = {Id::Operation}},
        {.name = "DaNativeBatch",
         .make = MakeOnly<DaProcessor::DaNativeBatch, test::StubBatch>,
         .own = 0x941B0064},
        {.name = "Commit",
         .make = MakeOnly<Processor::Commit, test::StubProgressCommit, test::StubCommitControl>,
         .own = 0xACF68610, .answered = {Id::ProgressCommit, Id::ProgressHandler}},
        {.name = "Callback", .make = MakeOnly<DaProcessor::Callback, test::StubCallbacks,
                                  test::StubCallbackControl>,
         .own = 0x92070464, .answered = {DaId::CallbackHandler, Id::RebootHandler}},
        // The engine's commit answers as a commit only; its callback side is
        // for the implementation to offer.
        {.name = "DaProcessor::Commit",
         .make = MakeOnly<DaProcessor::Commit, test::StubProgressCommit, test::StubCommitControl,
                          test::StubCallbacks, test::StubCallbackControl,
                          test::StubDaCommitControl>,
         .own = 0xACF68464,
         .answered = {Id::Commit, Id::ProgressCommit, Id::ProgressHandler},
         .refused = {DaId::Callback, DaId::CallbackHandler, Id::RebootHandler}},
        {.name = "DaProcessor::BrowserItem", .make = MakeItem<DaProcessor::BrowserItem>,
         .own = 0x9F658064, .answered = {Id::BrowserItem, Id::CompareTree, Id::Compare}},

        {.name = "ImageArchive", .make = MakeOnly<DaProcessor::ImageArchive, test::StubImageArchive>,
         .own = 0x8301AC64},
        {.name = "ArchiveOperation",
         .make = MakeOnly<DaProcessor::ArchiveOperation, test::StubDaOperation,
                          test::StubImageArchive>,
         .own = 0xA4D1AC64, .answered = {DaId::Operation, Id::Operation, DaId::ImageArchive}},
        {.name = "ArchivePit", .make = MakeOnly<DaProcessor::ArchivePit, test::StubArchivePit>,
         .own = 0xA365C864},

        {.name = "Holder",
         .make = MakeOnly<DaProcessor::Holder, test::StubHolder>,
         .own = 0xA0672864},
        {.name = "Computer",
         .make = MakeOnly<DaProcessor::Computer, test::StubHolder>,
         .own = 0xA1278464,
         .answered = {DaId::Holder}},
        {.name = "Archive",
         .make = MakeOnly<DaProcessor::Archive, test::StubHolder>,
         .own = 0xA8A0C064,
         .answered = {DaId::Computer, DaId::Holder}},
        {.name = "Disk", .make = MakeOnly<DaProcessor::Disk, test::StubDisk>, .own = 0x93159864,
         .answered = {DaId::Holder}, .refused = {DaId::DiskSpace}},
        {.name = "DiskSpace",
         .make = MakeOnly<DaProcessor::DiskSpace, test::StubHolder>,
         .own = 0xA3289864,
         .answered = {DaId::Holder}},
        {.name = "FreeSpace",
         .make = MakeOnly<DaProcessor::FreeSpace, test::StubHolder>,
         .own = 0xA3289064,
         .answered = {DaId::DiskSpace, DaId::Holder}},
        {.name = "MBR", .make = MakeOnly<DaProcessor::MBR, test::StubHolder>, .own = 0xA1003C64,
         .answered = {DaId::DiskSpace, DaId::Holder}},
        {.name = "Partition",
         .make = MakeOnly<DaProcessor::Partition, test::StubPartition>,
         .own = 0x99684864,
         .answered = {DaId::DiskSpace, DaId::Holder}, .refused = {DaId::Disk}},
        {.name = "Table", .make = MakeOnly<DaProcessor::Table, test::StubHolder>, .own = 0x9C01D864,
         .answered = {DaId::DiskSpace, DaId::Holder}},
        {.name = "UnknownDiskSpace",
         .make = MakeOnly<DaProcessor::UnknownDiskSpace, test::StubHolder>,
         .own = 0xA2665C64, .answered = {DaId::DiskSpace, DaId::Holder}},
        {.name = "BackupPlace", .make = MakeItem<DaProcessor::BackupPlace>, .own = 0x9D248210,
         .answered = {Id::BrowserItem, Id::CompareTree, Id::Compare}},
    };
    for (const Row& row : rows) {
        // Puts the row's name into failure messages, which would otherwise show the same source
        // line for every row.
        SCOPED_TRACE(row.name);
        const AutoRef<Interface> object = row.make();
        const Answer own = Ask(object, row.own);
        // Asked for its own id, the object must answer, through the metaclass of that id, and with
        // the very pointer that was asked.
        EXPECT_TRUE(own.answered && own.as == row.own && own.object == object);
        EXPECT_EQ(object->GetInterfaceClass()->GetId(), row.own);
        for (const iface_id id : row.answered) {
            const Answer answer = Ask(object, id);
            // The answer has to carry the base's id, not that of the derived interface: a Computer
            // asked for Holder answers as Holder, yet with the same object.
            EXPECT_TRUE(answer.answered && answer.as == id && answer.object == object)
                << std::hex << id;
        }
        for (const iface_id id : row.refused)
            EXPECT_FALSE(Ask(object, id).answered) << std::hex << id;
        EXPECT_FALSE(Ask(object, kForeign).answered);
        // The root interface's id is refused as well, although the object is held as an Interface.
        EXPECT_FALSE(Ask(object, Id::Interface).answered);
        // Every answer has given its count back, so only `object` is left holding one.
        EXPECT_EQ(test::Count(object), 1);
    }
}

// A point in time that describes itself.
class Point final : public test::StubArchivePit, public virtual Processor::TextInterface {
    PROCESSOR_IMPLEMENTS(DaProcessor::ArchivePit, Processor::TextInterface)
};

// The item of one point; without a point it has nothing to show.
class PointItem final : public DaProcessor::PitRegular, public virtual Processor::TextInterface {
    // TextInterface is a base but is not named here, so a query for it is expected to go to the
    // point.
    PROCESSOR_IMPLEMENTS(DaProcessor::PitRegular)

  public:
    // Takes a count on the point, which therefore outlives the item. Null is allowed and makes an
    // item without a point.
    explicit PointItem(DaProcessor::ArchivePit* point) : point_(point) {}
    int Compare(Interface*) const override { return 0; }
    ResultRef<Processor::BrowserItem> Clone() const override { return nullptr; }
    unsigned GetComputer() const override { return 0; }
    unsigned GetId() const override { return 0; }
    // The plain pointer makes the result take a count of its own and leaves `point_` holding its
    // own. Without a point the result is empty.
    ResultRef<DaProcessor::ArchivePit> GreateArchivePit() const override {
        return static_cast<DaProcessor::ArchivePit*>(point_);
    }

  private:
    AutoRef<DaProcessor::ArchivePit> point_;
};

TEST(InterfaceTableTest, APointItemAnswersForItsPointAndItsTexts) {
    const AutoRef<Point> point(new Point);
    const AutoRef<PointItem> item(new PointItem(point));
    // Both pointers go through the interface named in the cast, to be compared by address with
    // `Answer::object`.
    const Interface* const asPoint = static_cast<DaProcessor::ArchivePit*>(point);
    const Interface* const asItem = static_cast<DaProcessor::PitRegular*>(item);
    struct Case {
        iface_id id;
        const Interface* object;  // who answers; null: nobody
    };
    const Case cases[] = {
        {.id = 0x8A785970, .object = asItem},
        {.id = DaId::ArchivePit, .object = asPoint},
        // The item is a text interface itself, but the texts are the point's.
        {.id = Id::TextInterface, .object = asPoint},
        {.id = Id::BrowserItem, .object = asItem},
        {.id = Id::Compare, .object = asItem},
        {.id = DaId::BrowserItem, .object = nullptr},
    };
    for (const Case& c : cases) {
        const Answer answer = Ask(asItem, c.id);
        // Covers refusal too: an unanswered query leaves `object` null, which is what the last
        // case expects.
        EXPECT_EQ(answer.object, c.object) << std::hex << c.id;
        if (answer.answered) {
            EXPECT_EQ(answer.as, c.id);
        }
    }
    EXPECT_EQ(test::Count(asItem), 1);
    // One count is held by `point`, the other by the item's `point_`; the queries passed on to the
    // point have left none behind.
    EXPECT_EQ(test::Count(asPoint), 2);

    // With no point to ask, both ids go unanswered, even TextInterface, which the item itself
    // derives from.
    const AutoRef<PointItem> empty(new PointItem(nullptr));
    EXPECT_FALSE(Ask(static_cast<DaProcessor::PitRegular*>(empty), DaId::ArchivePit).answered);
    EXPECT_FALSE(Ask(static_cast<DaProcessor::PitRegular*>(empty), Id::TextInterface).answered);
}

// Stands in for the implementation that the backup and the restore derive
// from: an archive operation that also offers the engine-batch companion and
// texts.
class ArchiveOperationStandIn : public virtual DaProcessor::ArchiveOperation,
                                public test::StubDaOperation,
                                public test::StubImageArchive,
                                public virtual Processor::BatchDummyInterface,
                                public virtual Processor::TextInterface {
    // All three are offered here without a condition; hiding the companion is left to the classes
    // that derive from this one.
    PROCESSOR_IMPLEMENTS(DaProcessor::ArchiveOperation, Processor::BatchDummyInterface,
                         Processor::TextInterface)

  public:
    bool IsFileOperation() const { return onFileArchive; }
    // Public so that the test can switch one object between both states from one query to the
    // next.
    bool onFileArchive = false;
};

// One body for both kinds, which differ only in their id.
template <iface_id kId>
class ArchiveOperationKind final : public virtual ArchiveOperationStandIn {
    PROCESSOR_ARCHIVE_OPERATION(ArchiveOperationKind, kId, ArchiveOperationStandIn)
};
using Backup = ArchiveOperationKind<0xA4918064>;
using Restore = ArchiveOperationKind<0xA168C064>;

TEST(InterfaceTableTest, BackupAndRestoreHideTheBatchCompanionOnAFileArchive) {
    // Ties the ids written out above to the named constants at compile time, so a mismatch stops
    // the build before any query runs.
    static_assert(Backup::kInterfaceId == DaId::Backup && Restore::kInterfaceId == DaId::Restore);
    const AutoRef<ArchiveOperationStandIn> operations[] = {new Backup, new Restore};
    for (const AutoRef<ArchiveOperationStandIn>& operation : operations) {
        // The queries start from the TextInterface base, while most of the ids asked below belong
        // to other bases.
        const Interface* const object = static_cast<Processor::TextInterface*>(operation);
        const iface_id own = object->GetInterfaceClass()->GetId();
        SCOPED_TRACE(own);
        // Both states are tried on the same object, so an answer remembered from the first round
        // would fail the second.
        for (const bool onFileArchive : {false, true}) {
            operation->onFileArchive = onFileArchive;
            // On false the companion is answered, on true it is refused.
            EXPECT_EQ(Ask(object, Id::BatchDummyInterface).answered, !onFileArchive);
            // These ids must not depend on the flag. A refused id would leave `as` at 0 and so
            // fail the comparison.
            for (const iface_id id : {own, DaId::ArchiveOperation, DaId::Operation, Id::Operation,
                                      DaId::ImageArchive, Id::TextInterface})
                EXPECT_EQ(Ask(object, id).as, id) << std::hex << id;
            // Sharing a base must not make the kinds interchangeable: a Backup refuses the id of
            // Restore and the other way round.
            EXPECT_FALSE(Ask(object, own == DaId::Backup ? DaId::Restore : DaId::Backup).answered);
        }
        // After two rounds of queries only the array's reference remains.
        EXPECT_EQ(test::Count(object), 1);
    }
}

}  // namespace
