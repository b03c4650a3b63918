// Which ids each holder answers, by the rule of each interface and of each
// holder class; and the holders' error values.
#include <gtest/gtest.h>

#include <initializer_list>
#include <ios>
#include <memory>

#include "processor/file/file_selection.h"
#include "processor/file/holder_factory.h"
#include "tests/processor/file/fake_dir.h"

namespace holder_test {
namespace {

using Processor::AutoRef;
using Processor::FileHolder;
using Processor::iface_id;
using Processor::Interface;
namespace Id = Processor::IfaceId;

// Appears in none of the expected lists, so every holder and interface has to refuse it.
constexpr iface_id kForeign = 0x12345678;

// Every id a holder or a selection could be asked for.
constexpr iface_id kAllIds[] = {
    Id::Interface,
    Id::FileHolder,
    Id::FileRead,
    Id::FileWrite,
    Id::FolderRead,
    Id::FolderWrite,
    Id::FileDevice,
    Id::FileHolderImplBase,
    Id::FileHolderImplIBase,
    Id::FileHolderImplOBase,
    Id::IfaceContainer,
    Id::CompareTree,
    Id::Compare,
    Id::Credential,
    Id::FileSelection,
    kForeign,
};

// The defaults describe a refusal, so returning an empty Answer is enough when nothing was
// answered.
struct Answer {
    bool answered = false;
    iface_id as = 0;
    const Interface* object = nullptr;
};
// Takes charge of the query result for the length of the call and copies out what the tests
// compare. The reference is given up on return, so the object pointer in the Answer is good for
// comparing identity but does not keep the holder alive.
Answer Read(QueryResult result) {
    Processor::ResultRef<Processor::MetaClass::MetaObject> answer = result;
    if (!answer)
        return {};
    // The essence is an untyped pointer that its own metaclass knows how to turn back into an
    // Interface, which allows comparing it with the object that was asked.
    return {true, answer->metaclass->GetId(),
            answer->metaclass->ToInterfaceUnsafe(answer->essence)};
}

// A tree with one item of each kind the holder classes tell apart.
struct Tree {
    Tree() {
        node->Add(u"a.txt", FILE_TYPE_REGULAR);
        node->Add(u"sub", FILE_TYPE_DIRECTORY);
        node->Add(u"dev", FILE_TYPE_FIXED);
    }
    // Read and Write differ in the cast, which selects the read-only or the read-write factory.
    AutoRef<FileHolder> Read(const char16_t* name) const {
        return Processor::CreateHolder(static_cast<const i_dir*>(&dir), NameId(name));
    }
    AutoRef<FileHolder> Write(const char16_t* name) const {
        return Processor::CreateHolder(static_cast<const rio_dir*>(&dir), NameId(name));
    }

    std::shared_ptr<FakeNode> node = std::make_shared<FakeNode>();
    FakeDir dir{node, u"/"};
};

TEST(HolderQueryTest, EachClassAnswersTheIdsOfItsInterfacesAndNoOthers) {
    const Tree tree;
    // Shared by every holder that can read. The check below adds these ids to a row's own list, so
    // the rows name just what is special to them.
    const std::initializer_list<iface_id> readBase = {Id::FileHolderImplIBase,
                                                      Id::FileHolderImplBase, Id::FileHolder,
                                                      Id::CompareTree, Id::Compare};
    struct Row {
        const char* name;
        AutoRef<FileHolder> holder;
        // One class id is reported even where several interfaces are answered: the read-write file
        // reports FileRead although it also answers FileWrite.
        iface_id classId;  // what GetInterfaceClass reports
        std::initializer_list<iface_id> own;
    };
    // The write-only row gets nothing from readBase, so its list is complete as it stands.
    const Row rows[] = {
        {.name = "read-only file",
         .holder = tree.Read(u"a.txt"),
         .classId = Id::FileRead,
         .own = {Id::FileRead}},
        {.name = "read-write file",
         .holder = tree.Write(u"a.txt"),
         .classId = Id::FileRead,
         .own = {Id::FileRead, Id::FileWrite}},
        {.name = "read-only folder",
         .holder = tree.Read(u"sub"),
         .classId = Id::FolderRead,
         .own = {Id::FolderRead, Id::IfaceContainer}},
        {.name = "read-write folder",
         .holder = tree.Write(u"sub"),
         .classId = Id::FolderRead,
         .own = {Id::FolderRead, Id::IfaceContainer, Id::FolderWrite}},
        {.name = "read-only device",
         .holder = tree.Read(u"dev"),
         .classId = Id::FolderRead,
         .own = {Id::FolderRead, Id::IfaceContainer, Id::FileDevice}},
        // A device root is never writable as a folder.
        {.name = "read-write device",
         .holder = tree.Write(u"dev"),
         .classId = Id::FolderRead,
         .own = {Id::FolderRead, Id::IfaceContainer, Id::FileDevice}},
        // No listing, no comparison, and no container although FolderWrite is one.
        {.name = "write-only folder",
         .holder = Processor::CreateRootHolder(static_cast<const o_dir*>(&tree.dir)),
         .classId = Id::FolderWrite,
         .own = {Id::FolderWrite, Id::FileHolder, Id::FileHolderImplOBase, Id::FileHolderImplBase}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(row.holder);
        const Interface* const object = row.holder;
        // FolderWrite is the reported class of the write-only row alone, so this tells whether
        // readBase applies.
        const bool readable = row.classId != Id::FolderWrite;
        EXPECT_EQ(object->GetInterfaceClass()->GetId(), row.classId);
        // Asking for all 16 ids checks the refusals as well. The read-only file, for example, must
        // answer its one own id and the five shared ones and refuse the other ten. Id::Interface
        // is in no list, so it too must be refused.
        for (const iface_id id : kAllIds) {
            const bool expected = std::count(row.own.begin(), row.own.end(), id) != 0 ||
                                  (readable && std::count(readBase.begin(), readBase.end(), id));
            const Answer answer = Read(object->_QueryInterface(id));
            EXPECT_EQ(answer.answered, expected) << std::hex << id;
            if (answer.answered) {
                EXPECT_EQ(answer.as, id);
                // Whichever id is asked for, the answer has to lead back to the same object, or
                // comparing two interfaces of one holder would fail.
                EXPECT_EQ(answer.object, object);
            }
        }
        // The row holds the one remaining reference. A higher count would mean that a query had
        // added a reference that was not given back.
        EXPECT_EQ(row.holder->GetRefCount(), 1);
    }
}

// The rule of one interface, asked on a real holder through that interface's
// own _QueryInterface.
template <class I>
QueryResult AskAs(const Interface* object, iface_id id) {
    const AutoRef<I> as = Processor::interface_cast<I>(object);
    return as ? as->I::_QueryInterface(id) : QueryResult::Null;
}

TEST(HolderQueryTest, EachInterfaceAsksItsBasesByItsOwnRule) {
    const Tree tree;
    // These four holders together offer every interface in the table: the writable file for
    // FileRead and FileWrite, the writable folder for both folder interfaces, the device for
    // FileDevice and the write-only root for FileHolderImplOBase.
    const AutoRef<FileHolder> file = tree.Write(u"a.txt");
    const AutoRef<FileHolder> folder = tree.Write(u"sub");
    const AutoRef<FileHolder> device = tree.Read(u"dev");
    const AutoRef<FileHolder> writeOnly =
        Processor::CreateRootHolder(static_cast<const o_dir*>(&tree.dir));
    struct Row {
        const char* name;
        // Points to AskAs instantiated for the interface of the row, which lets one loop run
        // different types.
        QueryResult (*ask)(const Interface*, iface_id);
        const FileHolder* on;
        std::initializer_list<iface_id> answered;
    };
    // An interface answers for itself and its own bases, not for all that the object can do. The
    // file holder as a whole answers both FileRead and FileWrite, but asked through FileWrite it
    // gives FileWrite and FileHolder and refuses FileRead.
    const Row rows[] = {
        {.name = "FileHolder", .ask = AskAs<FileHolder>, .on = file, .answered = {Id::FileHolder}},
        {.name = "FileRead",
         .ask = AskAs<Processor::FileRead>,
         .on = file,
         .answered = {Id::FileRead, Id::FileHolder}},
        {.name = "FileWrite",
         .ask = AskAs<Processor::FileWrite>,
         .on = file,
         .answered = {Id::FileWrite, Id::FileHolder}},
        {.name = "FileDevice",
         .ask = AskAs<Processor::FileDevice>,
         .on = device,
         .answered = {Id::FileDevice, Id::FileHolder}},
        {.name = "FolderRead",
         .ask = AskAs<Processor::FolderRead>,
         .on = folder,
         .answered = {Id::FolderRead, Id::FileHolder, Id::IfaceContainer}},
        {.name = "FolderWrite",
         .ask = AskAs<Processor::FolderWrite>,
         .on = folder,
         .answered = {Id::FolderWrite, Id::FileHolder}},
        {.name = "FileHolderImplBase",
         .ask = AskAs<Processor::FileHolderImplBase>,
         .on = file,
         .answered = {Id::FileHolderImplBase}},
        {.name = "FileHolderImplIBase",
         .ask = AskAs<Processor::FileHolderImplIBase>,
         .on = file,
         .answered = {Id::FileHolderImplIBase, Id::FileHolderImplBase, Id::FileHolder}},
        {.name = "FileHolderImplOBase",
         .ask = AskAs<Processor::FileHolderImplOBase>,
         .on = writeOnly,
         .answered = {Id::FileHolderImplOBase, Id::FileHolderImplBase, Id::FileHolder}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const iface_id id : kAllIds) {
            const bool expected = std::count(row.answered.begin(), row.answered.end(), id) != 0;
            // Every row expects at least one answer, so a failed cast in AskAs, which would refuse
            // all ids, cannot pass unnoticed.
            EXPECT_EQ(Read(row.ask(row.on, id)).answered, expected) << std::hex << id;
        }
    }
}

TEST(HolderQueryTest, ADeviceHolderTellsOnlyItsOwnKind) {
    // Relies on the device types being consecutive values from FILE_TYPE_FLOPPY to
    // FILE_TYPE_UNKNOWN_DEVICE; a new type between them has to be added to the array below too.
    for (int type = FILE_TYPE_FLOPPY; type <= FILE_TYPE_UNKNOWN_DEVICE; ++type) {
        SCOPED_TRACE(type);
        auto node = std::make_shared<FakeNode>();
        node->type = static_cast<file_type>(type);
        const FakeDir dir(node, u"/");
        const AutoRef<Processor::FileDevice> device =
            Processor::interface_cast<Processor::FileDevice>(
                Processor::CreateRootHolder(static_cast<const i_dir*>(&dir)));
        ASSERT_TRUE(device);
        // Listed in the order of the enumerators, since the position is compared with the distance
        // from FILE_TYPE_FLOPPY. For the type at distance 4, IsCDROM must be true and the other
        // eight false.
        const bool kinds[] = {device->IsFloppy(), device->IsRemovable(), device->IsFixed(),
                              device->IsRemote(), device->IsCDROM(),     device->IsCDRW(),
                              device->IsTape(),   device->IsRamdisk(),   device->IsUnknown()};
        for (int kind = 0; kind < 9; ++kind)
            EXPECT_EQ(kinds[kind], kind == type - FILE_TYPE_FLOPPY) << kind;
    }
}

TEST(HolderQueryTest, RaisedHolderErrorsCarryCodeAndText) {
    // The function returns the error instead of throwing it, so a caller can inspect it or throw
    // it itself. Code 0 is accepted and kept.
    const Processor::FileHolderError success =
        Processor::RaiseFileHolderError(LINE_TAG, 0, Processor::TEXT_PROCESSOR_FILE_NOT_EXIST);
    EXPECT_EQ(success.Code(), 0u);

    // A null text is allowed: the error then has its code, an empty text and no fields.
    const Processor::FileHolderError bare =
        Processor::RaiseFileHolderError(LINE_TAG, Processor::kFileHolderNotExist, nullptr);
    std::u16string text;
    bare.GetText(text);
    EXPECT_EQ(bare.Code(), 0x130002u);
    EXPECT_TRUE(text.empty());
    EXPECT_STREQ(bare.GetFieldList(), "");

    // Caught as a reference to the base class, which keeps the error whole, so its code and text
    // can be read without knowing FileHolderError.
    try {
        throw Processor::RaiseFileHolderError(LINE_TAG, Processor::kFileHolderNotSupported,
                                              Processor::TEXT_PROCESSOR_FILE_NOT_SUPPORTED);
    } catch (const Common::Error& caught) {
        caught.GetText(text);
        EXPECT_EQ(caught.Code(), 0x130001u);
        EXPECT_EQ(text, u"Unsupported operation");
        // LINE_TAG records the function it is written in, and GoogleTest places the body of a TEST
        // in a method called TestBody.
        EXPECT_STREQ(caught.GetLineTag().function, "TestBody");
    }
}

}  // namespace
}  // namespace holder_test
