// The point and browsing interfaces seen through interface_cast: which
// object answers which id, and what comes back.
#include <gtest/gtest.h>

#include <memory>

#include "processor/backup/pits_browser.h"
#include "processor/utils/browser.h"

namespace {

using DaProcessor::ArchivePit;
using Processor::AutoRef;
using Processor::Interface;
using Processor::ResultRef;

// A point of a file archive as the reader lists it: its values, its texts,
// and a browser item.
class FilePoint final : public virtual ArchivePit,
                        public virtual Processor::TextInterface,
                        public virtual Processor::BrowserItem {
    // The list names three interfaces, yet the table below also expects Compare and CompareTree to
    // be answered by the point itself, so those ids have to come with one of the three.
    PROCESSOR_IMPLEMENTS(ArchivePit, Processor::TextInterface, Processor::BrowserItem)

  public:
    explicit FilePoint(unsigned id) : id_(id) {}
    unsigned GetId() const override { return id_; }
    bool GetDescription(Processor::String& out) const override {
        out = u"point";
        return true;
    }
    std::int64_t GetTime() const override { return 1; }
    const Common::Guid& GetUID() const override { return uid_; }
    Type GetType() const override { return TYPE_FULL; }
    // Index 1 is the one text a point has. For another index the `&&` stops before GetDescription,
    // so the result is false and `out` keeps what it held.
    bool GetText(unsigned index, Processor::String& out, unsigned) override {
        return index == 1 && GetDescription(out);
    }
    int Compare(Interface* other) const override { return 0; }
    // The copy takes over the id alone; its uid_ is a fresh default Guid, not a copy of this one.
    ResultRef<Processor::BrowserItem> Clone() const override { return new FilePoint(id_); }

  private:
    unsigned id_;
    Common::Guid uid_;
};

// An item naming a point that it reads on demand; `point` may be empty.
class RegularItem final : public DaProcessor::PitRegular {
    PROCESSOR_IMPLEMENTS(DaProcessor::PitRegular)

  public:
    explicit RegularItem(FilePoint* point) : point_(point) {}
    int Compare(Interface*) const override { return 0; }
    // The clone shares the held point instead of copying it, and an item without a point clones
    // into another one without a point.
    ResultRef<Processor::BrowserItem> Clone() const override {
        return new RegularItem(static_cast<FilePoint*>(point_));
    }
    unsigned GetComputer() const override { return 0; }
    unsigned GetId() const override { return 0; }
    // Hands out the held point itself, not a new one, which is why the tests can compare
    // addresses. The inner cast takes the raw pointer out of the AutoRef and the outer one goes up
    // to the base; a null pointer stays null through both, so an empty item yields an empty
    // result.
    ResultRef<ArchivePit> GreateArchivePit() const override {
        return static_cast<ArchivePit*>(static_cast<FilePoint*>(point_));
    }

  private:
    // Owning the point keeps it alive as long as the item, and accounts for one of the two
    // references counted at the end of the cast test.
    AutoRef<FilePoint> point_;
};

class EmptyBrowser final : public virtual Processor::Browser {
    PROCESSOR_IMPLEMENTS(Processor::Browser)
};

// The object interface_cast<T> gives, as Interface; null when none.
template <class T>
const Interface* Cast(const Interface* object) {
    // The reference held by `result` ends with this function, so the pointer returned is a
    // borrowed one. It stays good because the test's own AutoRefs keep the objects alive.
    ResultRef<T> result = Processor::interface_cast<T>(object);
    return static_cast<const Interface*>(static_cast<T*>(result));
}

// ThePoint means that an item answers with a different object, the point it holds, where Itself
// demands the very object that was asked.
enum class Gives { Nothing, Itself, ThePoint };

// One row for an interface id. The function pointer hides the type argument of Cast, so rows for
// different interfaces fit in one array, and the four Gives columns belong to the four subjects.
struct CastCase {
    const char* name;
    const Interface* (*cast)(const Interface*);
    Gives point;      // asked of a file-archive point
    Gives item;       // asked of an item that reads a point
    Gives emptyItem;  // asked of an item that has no point to read
    Gives browser;    // asked of a browser
};

TEST(PointInterfacesTest, InterfaceCastAcrossTheIds) {
    // This reference and the one inside `item` make up the count of 2 expected at the end; a cast
    // that kept a reference would raise it.
    AutoRef<FilePoint> point(new FilePoint(3));
    AutoRef<RegularItem> item(new RegularItem(point));
    AutoRef<RegularItem> emptyItem(new RegularItem(nullptr));
    AutoRef<EmptyBrowser> browser(new EmptyBrowser);
    const Interface* const pointAsInterface = static_cast<ArchivePit*>(point);

    using G = Gives;
    // The rows to watch are ArchivePit and TextInterface: an item passes these on to its point,
    // and an item without a point gives null, not itself.
    const CastCase cases[] = {
        {.name = "Compare",
         .cast = Cast<Processor::Compare>,
         .point = G::Itself,
         .item = G::Itself,
         .emptyItem = G::Itself,
         .browser = G::Nothing},
        {.name = "CompareTree",
         .cast = Cast<Processor::CompareTree>,
         .point = G::Itself,
         .item = G::Itself,
         .emptyItem = G::Itself,
         .browser = G::Nothing},
        {.name = "BrowserItem",
         .cast = Cast<Processor::BrowserItem>,
         .point = G::Itself,
         .item = G::Itself,
         .emptyItem = G::Itself,
         .browser = G::Nothing},
        {.name = "Browser",
         .cast = Cast<Processor::Browser>,
         .point = G::Nothing,
         .item = G::Nothing,
         .emptyItem = G::Nothing,
         .browser = G::Itself},
        {.name = "IfaceContainer",
         .cast = Cast<Processor::IfaceContainer>,
         .point = G::Nothing,
         .item = G::Nothing,
         .emptyItem = G::Nothing,
         .browser = G::Itself},
        {.name = "ArchivePit",
         .cast = Cast<ArchivePit>,
         .point = G::Itself,
         .item = G::ThePoint,
         .emptyItem = G::Nothing,
         .browser = G::Nothing},
        {.name = "PitRegular",
         .cast = Cast<DaProcessor::PitRegular>,
         .point = G::Nothing,
         .item = G::Itself,
         .emptyItem = G::Itself,
         .browser = G::Nothing},
        {.name = "TextInterface",
         .cast = Cast<Processor::TextInterface>,
         .point = G::Itself,
         .item = G::ThePoint,
         .emptyItem = G::Nothing,
         .browser = G::Nothing},
    };

    // `expected` is a pointer to a member of CastCase and picks the subject's column. For the
    // ArchivePit row, the subject "item" reads c.item, which is ThePoint, while "empty item" reads
    // c.emptyItem, which is Nothing.
    struct Subject {
        const char* name;
        const Interface* object;
        Gives CastCase::*expected;
    };
    const Subject subjects[] = {
        {"point", pointAsInterface, &CastCase::point},
        {"item", static_cast<DaProcessor::PitRegular*>(item), &CastCase::item},
        {"empty item", static_cast<DaProcessor::PitRegular*>(emptyItem), &CastCase::emptyItem},
        {"browser", static_cast<Processor::Browser*>(browser), &CastCase::browser},
    };
    // Eight ids asked of four subjects make 32 casts. A new interface needs one row, a new subject
    // one more column and one more entry in `subjects`.
    for (const CastCase& c : cases) {
        for (const Subject& s : subjects) {
            SCOPED_TRACE(std::string(c.name) + " of " + s.name);
            const Interface* got = c.cast(s.object);
            switch (c.*(s.expected)) {
                case G::Nothing:
                    EXPECT_EQ(got, nullptr);
                    break;
                case G::Itself:
                    ASSERT_NE(got, nullptr);
                    // The same object, whatever interface it was reached by.
                    EXPECT_EQ(static_cast<const Processor::RefObject*>(got),
                              static_cast<const Processor::RefObject*>(s.object));
                    break;
                case G::ThePoint:
                    ASSERT_NE(got, nullptr);
                    EXPECT_EQ(static_cast<const Processor::RefObject*>(got),
                              static_cast<const Processor::RefObject*>(pointAsInterface));
                    break;
            }
        }
    }
    // Casting leaves no count behind.
    EXPECT_EQ(static_cast<const Processor::RefObject*>(pointAsInterface)->GetRefCount(), 2);
}

TEST(PointInterfacesTest, PointValuesComeThroughTheItem) {
    AutoRef<FilePoint> point(new FilePoint(3));
    AutoRef<RegularItem> item(new RegularItem(point));
    // The item is no ArchivePit, so what comes back has to be its point. The id proves it: the
    // item's own GetId gives 0, the point was made with 3.
    ResultRef<ArchivePit> pit =
        Processor::interface_cast<ArchivePit>(static_cast<DaProcessor::PitRegular*>(item));
    ASSERT_NE(static_cast<ArchivePit*>(pit), nullptr);
    EXPECT_EQ(pit->GetId(), 3u);
    Processor::String text;
    ResultRef<Processor::TextInterface> texts = Processor::interface_cast<Processor::TextInterface>(
        static_cast<DaProcessor::PitRegular*>(item));
    ASSERT_NE(static_cast<Processor::TextInterface*>(texts), nullptr);
    // Index 1 is the one FilePoint::GetText answers, so the text "point" shows that the call
    // reached the point through the item.
    EXPECT_TRUE(texts->GetText(1, text, 0));
    EXPECT_EQ(text, Processor::String(u"point"));
}

}  // namespace
