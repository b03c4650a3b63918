// The points of a partition-image archive, read through the engine's point
// properties from the disk-kit stand-in's test archive computer.
#include "processor/backup/pits_browser.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "da_api/da_property.h"
#include "processor/convert/converter_icu.h"
#include "tests/support/da_machine.h"

namespace {

using DaProcessor::ArchivePit;
using Processor::AutoRef;

// 0xFF 0xFE, the text in little-endian UTF-16 and a zero unit.
std::string Utf16Bytes(std::u16string_view text) {
    std::string bytes("\xFF\xFE", 2);
    for (const char16_t unit : text) {
        // The low byte goes first by arithmetic, so the result does not depend on the host's byte
        // order: ö, U+00F6, becomes F6 00.
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    // The count matters: two zero bytes make one UTF-16 unit, and they are part of the string's
    // length.
    bytes.append(2, '\0');
    return bytes;
}

// Encodes the text as BOCU-1 and keeps exactly the number of bytes that Convert reports, with no
// terminator added. The encoded text has to fit the 256-byte buffer.
std::string BocuBytes(const Processor::String& text) {
    char buffer[256] = {};
    const int length = Processor::CreateConverter("BOCU-1")->Convert(buffer, sizeof(buffer), text);
    return std::string(buffer, static_cast<std::size_t>(length));
}

// One point as the engine stores it: the description is raw encoded bytes, and the type is the
// engine's number, not an ArchivePit::Type.
struct TablePoint {
    std::uint8_t uuidByte;
    std::string description;
    std::uint32_t time;
    std::uint32_t engineType;
};

// Before each test the table's rows become points of a new archive computer in the disk-kit model,
// and archive_ keeps its id. The tests hand that id to the iterator, to CreateArchivePit or to
// PitRegularImpl, which read the points back as decoded values.
class PitsBrowserTest : public test::DaMachine {
  protected:
    void SetUp() override {
        DaMachine::SetUp();
        std::vector<diskkit::point_info> points;
        for (std::uint32_t i = 0; i < std::size(table_); ++i) {
            diskkit::point_info point;
            // The row's position is the point's number, so reordering the table changes the ids
            // that the tests expect.
            point.index = i;
            point.uuid.fill(table_[i].uuidByte);
            point.description = table_[i].description;
            point.time = table_[i].time;
            point.type = table_[i].engineType;
            points.push_back(point);
        }
        archive_ = diskkit::Model().AddArchiveComputer(std::move(points));
    }
    void TearDown() override {
        // The archive is closed before the base class takes its own setup down, the reverse of the
        // order in SetUp.
        diskkit::Model().CloseComputer(archive_);
        DaMachine::TearDown();
    }

    // The rows cover a UTF-16 description, a BOCU-1 one and an empty one, so the reader has to
    // recognise the encoding for each point.
    const TablePoint table_[3] = {
        {.uuidByte = 0x11,
         .description = Utf16Bytes(u"Wöchentlich"),
         .time = 1000,
         .engineType = 0},
        {.uuidByte = 0x22,
         .description = BocuBytes(Processor::String(u"Ночная копия")),
         .time = 1999,
         .engineType = 2},
        {.uuidByte = 0x33, .description = "", .time = 3000, .engineType = 3},
    };
    std::uint32_t archive_ = 0;
};

TEST_F(PitsBrowserTest, TheWalkYieldsEachPointWithItsValues) {
    struct Expected {
        unsigned id;
        ArchivePit::Type type;
        std::u16string description;
        std::int64_t time;
        std::uint8_t uuidByte;
    };
    const Expected expected[] = {
        {0, ArchivePit::TYPE_FULL, u"Wöchentlich", 1000, 0x11},
        {1, ArchivePit::TYPE_INCREMENTAL, u"Ночная копия", 1999, 0x22},
        {2, ArchivePit::TYPE_OTHER, u"", 3000, 0x33},
    };
    DaProcessor::PitsIteratorRegular it(archive_);
    std::size_t seen = 0;
    // valid() also makes the first move onto point 0, so it has to run before CurrentItem; next()
    // then steps on.
    for (; it.valid(); it.next(), ++seen) {
        // Stops a walk that yields too many points before expected is indexed past its end.
        ASSERT_LT(seen, std::size(expected));
        const Expected& e = expected[seen];
        SCOPED_TRACE(e.id);
        const AutoRef<Processor::BrowserItem> item = it.CurrentItem();
        const AutoRef<ArchivePit> pit = Processor::interface_cast<ArchivePit>(item);
        ASSERT_TRUE(pit);
        EXPECT_EQ(pit->GetId(), e.id);
        EXPECT_EQ(pit->GetType(), e.type);
        EXPECT_EQ(pit->GetTime(), e.time);
        Processor::String description;
        // The return value tells whether there is a description: point 2 has none, so it answers
        // false and the string stays empty.
        EXPECT_EQ(pit->GetDescription(description), !e.description.empty());
        EXPECT_EQ(std::u16string(description.view()), e.description);
        std::array<std::uint8_t, 16> uid;
        // Compared as raw bytes. Each uuid is one byte repeated sixteen times, so the order of the
        // fields inside the Guid makes no difference.
        std::memcpy(uid.data(), &pit->GetUID(), uid.size());
        std::array<std::uint8_t, 16> want;
        want.fill(e.uuidByte);
        EXPECT_EQ(uid, want);

        // The texts are the point's, asked through the item.
        const AutoRef<Processor::TextInterface> texts =
            Processor::interface_cast<Processor::TextInterface>(item);
        ASSERT_TRUE(texts);
        Processor::String text;
        EXPECT_EQ(texts->GetText(1, text, 0), !e.description.empty());
        Processor::String medium;
        Processor::String shortDate;
        // Text 0 exists for all three points, and the last argument picks one of two forms, which
        // must differ. Text 1 is the description, and 2 is refused.
        EXPECT_TRUE(texts->GetText(0, medium, 0));
        EXPECT_TRUE(texts->GetText(0, shortDate, 1));
        EXPECT_NE(medium, shortDate);
        EXPECT_FALSE(texts->GetText(2, text, 0));
        // Checked in mid-walk: the iterator may not keep the property lock between steps, only
        // while it reads.
        EXPECT_FALSE(DaProcessor::PropertyLock::IsHeld());
    }
    // Catches a walk that ends early, which the checks inside the loop cannot notice.
    EXPECT_EQ(seen, std::size(expected));
    // Past the last point the walk stays ended.
    it.next();
    EXPECT_FALSE(it.valid());
}

TEST_F(PitsBrowserTest, TheFirstValidMovesOnce) {
    DaProcessor::PitsIteratorRegular it(archive_);
    EXPECT_TRUE(it.valid());
    // Repeating the question must not step on: the item below is still point 0, and one next()
    // leads to point 1.
    EXPECT_TRUE(it.valid());
    const AutoRef<Processor::BrowserItem> item = it.CurrentItem();
    EXPECT_EQ(Processor::interface_cast<DaProcessor::PitRegular>(item)->GetId(), 0u);
    it.next();
    EXPECT_EQ(Processor::interface_cast<DaProcessor::PitRegular>(
                  AutoRef<Processor::BrowserItem>(it.CurrentItem()))
                  ->GetId(),
              1u);
}

TEST_F(PitsBrowserTest, TheEngineSelectionIsGivenBackAfterEverySequence) {
    // Another request's selection: the archive at its last point.
    Set(DAP_COMPUTER, archive_);
    // The calls by number below ask for points 0 and 1, so a selection they left behind would
    // differ from this 2.
    Set(DAP_ARCHIVE_PIT_CUR, 2);
    {
        // The inner block destroys the iterator and the item before the selection is checked, so
        // their destructors are covered too.
        DaProcessor::PitsIteratorRegular it(archive_);
        while (it.valid())
            it.next();
        EXPECT_TRUE(DaProcessor::CreateArchivePit(archive_, 0));
        AutoRef<DaProcessor::PitRegularImpl> item(new DaProcessor::PitRegularImpl(archive_, 1));
        EXPECT_EQ(item->GreateArchivePit()->GetId(), 1u);
    }
    EXPECT_EQ(Get(DAP_COMPUTER), archive_);
    EXPECT_EQ(Get(DAP_ARCHIVE_PIT_CUR), 2u);
    EXPECT_FALSE(DaProcessor::PropertyLock::IsHeld());

    // And the local computer stays selected too.
    Set(DAP_COMPUTER_LOCAL, 0);
    // The local computer was selected through another property, so its id is read back here to
    // compare with after the call.
    const da_value local = Get(DAP_COMPUTER);
    EXPECT_TRUE(DaProcessor::CreateArchivePit(archive_, 1));
    EXPECT_EQ(Get(DAP_COMPUTER), local);
}

TEST_F(PitsBrowserTest, PointsOfOtherComputersOrNoPoint) {
    // A computer that is not an archive gives an empty reference, and a walk over it is over at
    // the first valid().
    EXPECT_FALSE(DaProcessor::CreateArchivePit(diskkit::kLocalComputerId, 0));
    DaProcessor::PitsIteratorRegular local(diskkit::kLocalComputerId);
    EXPECT_FALSE(local.valid());

    // Unlike the local computer, this number yields an object: it keeps the number as its id but
    // has a default Guid and no description.
    const AutoRef<ArchivePit> none = DaProcessor::CreateArchivePit(archive_, 0xFFFFFFFF);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->GetId(), 0xFFFFFFFFu);
    EXPECT_EQ(none->GetUID(), Common::Guid());
    Processor::String description;
    EXPECT_FALSE(none->GetDescription(description));
}

TEST_F(PitsBrowserTest, EqualAndCompareOfPoints) {
    using DaProcessor::PitRegularImpl;
    AutoRef<PitRegularImpl> one(new PitRegularImpl(archive_, 1));
    AutoRef<PitRegularImpl> same(new PitRegularImpl(archive_, 1));
    AutoRef<PitRegularImpl> other(new PitRegularImpl(archive_, 2));
    // Has the same point number as one, so only the computer number can make them unequal. The
    // test adds no computer under this id.
    AutoRef<PitRegularImpl> elsewhere(new PitRegularImpl(archive_ + 1, 1));
    const AutoRef<Processor::BrowserItem> clone = one->Clone();
    struct Case {
        const char* name;
        // A plain pointer that holds no reference, so the objects above must outlive the table.
        // The rows pass different base interfaces, and Equal has to recognise the point through
        // either.
        Processor::Interface* with;
        bool equal;
    };
    const Case cases[] = {
        {"same point", static_cast<DaProcessor::PitRegular*>(same), true},
        {"clone", static_cast<Processor::BrowserItem*>(clone), true},
        {"other point", static_cast<DaProcessor::PitRegular*>(other), false},
        {"other computer", static_cast<DaProcessor::PitRegular*>(elsewhere), false},
        {"nothing", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(one->Equal(c.with), c.equal);
        // Compare answers 1 for equal and 0 for anything else, null included; it is not a
        // three-way ordering.
        EXPECT_EQ(one->Compare(c.with), c.equal ? 1 : 0);
    }

    // A point's values equal another's with the same number.
    const AutoRef<ArchivePit> a = DaProcessor::CreateArchivePit(archive_, 1);
    // Read through the item, while a was created directly: two separate reads of point 1 must
    // still compare equal.
    const AutoRef<ArchivePit> b = one->GreateArchivePit();
    const AutoRef<ArchivePit> c = DaProcessor::CreateArchivePit(archive_, 2);
    const AutoRef<Processor::Compare> compare = Processor::interface_cast<Processor::Compare>(a);
    ASSERT_TRUE(compare);
    EXPECT_TRUE(compare->Equal(static_cast<ArchivePit*>(b)));
    EXPECT_FALSE(compare->Equal(static_cast<ArchivePit*>(c)));
    // The item keeps the point it read.
    EXPECT_EQ(static_cast<ArchivePit*>(AutoRef<ArchivePit>(one->GreateArchivePit())),
              static_cast<ArchivePit*>(b));
}

// Engine types 1, 2 and 3 have point types of their own; the other values tried, 0, 4 and
// 0xFFFFFFFF, come out as full.
TEST(PitTypeTest, EngineTypesMapToPointTypes) {
    struct Case {
        unsigned long long engine;
        ArchivePit::Type type;
    };
    const Case cases[] = {
        {2, ArchivePit::TYPE_INCREMENTAL}, {1, ArchivePit::TYPE_DIFFERENTIAL},
        {3, ArchivePit::TYPE_OTHER},       {0, ArchivePit::TYPE_FULL},
        {4, ArchivePit::TYPE_FULL},        {0xFFFFFFFF, ArchivePit::TYPE_FULL},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DaProcessor::PitTypeOfEngineType(c.engine), c.type) << c.engine;
}

}  // namespace
