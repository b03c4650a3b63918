/*
 * Checks how enumerator declarations become name and value pairs, how lookups in such a table work
 * in both directions, and how a per-thread holder creates and deletes its objects. The parsing
 * rows share one running counter, so they must stay in order. The lookups use the table of variant
 * kinds, and a failed one must throw a common error carrying the value asked for and the
 * enumeration's name. The holder test counts destructions to show when each thread's object goes.
 */
#include "processor/string_enum.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "common/thread_objects.h"
#include "processor/tls_ref.h"
#include "processor/utils/variant.h"
#include "tests/support/icu_locale.h"

namespace {

class StringEnumTest : public test::EnglishLocaleTest {};

TEST_F(StringEnumTest, ItemsFromDeclarations) {
    struct Case {
        const char* declaration;
        const char* name;
        int value;
    };
    // In order: the running number continues after each explicit value.
    const Case cases[] = {
        {.declaration = "A", .name = "A", .value = 0},
        {.declaration = "B = 5", .name = "B", .value = 5},
        {.declaration = "C", .name = "C", .value = 6},
        {.declaration = "D=9", .name = "D", .value = 9},
        {.declaration = "X = -3", .name = "X", .value = 3},
        {.declaration = "X = 0x10", .name = "X", .value = 0},
        {.declaration = "E\t=\t7 // x", .name = "E", .value = 7},
        {.declaration = "F", .name = "F", .value = 8},
    };
    // The constructor changes this counter, so it must live outside the loop: B = 5 leaves 6 for
    // C, and E = 7 leaves 8 for F. A minus sign is not applied and reading stops after the decimal
    // digits, hence 3 for -3 and 0 for 0x10.
    int next = 0;
    for (const Case& c : cases) {
        const DravlinEnum::EnumItem item(c.declaration, next);
        EXPECT_EQ(item.GetStringValue(), c.name);
        EXPECT_EQ(item.GetNumericValue(), c.value) << c.declaration;
    }
}

TEST_F(StringEnumTest, LookupsAndTheirErrors) {
    const DravlinEnum::EnumItems& kinds = Processor::Variant::_GetTypeEnumItems();
    EXPECT_EQ(DravlinEnum::FromString(kinds, "TDate"), 0);
    EXPECT_EQ(DravlinEnum::FromString(kinds, "TEmpty"), 11);
    EXPECT_EQ(DravlinEnum::ToString(kinds, 8), "TBool");

    struct Case {
        std::function<void()> call;
        unsigned code;
        const char* value;
        const char16_t* text;
    };
    // Lookup by name is case-sensitive, and 12 and -1 lie just outside the valid values 0 to 11. A
    // null text leaves the message unchecked for that row.
    const Case cases[] = {
        {.call = [&] { (void)DravlinEnum::FromString(kinds, "tdate"); },
         .code = 0x10074,
         .value = "tdate",
         .text = u"Failed to convert string value \"tdate\" to value of enumerator \"Type\"."},
        {.call = [&] { (void)DravlinEnum::ToString(kinds, 12); },
         .code = 0x10073,
         .value = "12",
         .text = u"Failed to convert value \"12\" of enumerator \"Type\" to string value."},
        {.call = [&] { (void)DravlinEnum::ToString(kinds, -1); },
         .code = 0x10073,
         .value = "-1",
         .text = nullptr},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.value;
        } catch (const Common::Error& error) {
            EXPECT_EQ(error.Code(), c.code);
            EXPECT_STREQ(error.GetAStringField("ErrorValue"), c.value);
            EXPECT_STREQ(error.GetAStringField("EnumTypeName"), "Type");
            EXPECT_EQ(error.GetAStringField("other"), nullptr);
            EXPECT_STREQ(error.GetFieldList(), "ErrorValue,EnumTypeName");
            if (c.text != nullptr) {
                std::u16string text;
                error.GetText(text);
                EXPECT_EQ(text, c.text);
            }
        }
    }
}

struct Counted {
    explicit Counted(int* destroyed) : destroyed_(destroyed) {}
    ~Counted() { ++*destroyed_; }
    int* destroyed_;
};

// Hands a raw pointer to the holder, which deletes it later; the counter must outlive the holder
// because the destructor writes to it.
Counted* MakeCounted(int* destroyed) {
    return new Counted(destroyed);
}

TEST(TlsRefTest, OneObjectPerThread) {
    int destroyed = 0;
    {
        Processor::TlsRef<Counted> ref(MakeCounted, &destroyed);
        Counted* mine = ref;
        EXPECT_EQ(static_cast<Counted*>(ref), mine);
        Counted* theirs = nullptr;
        std::thread([&] {
            theirs = ref;
            EXPECT_EQ(ref.get(), theirs);
        }).join();
        // Only the addresses are compared, as the other thread's object is already deleted. The
        // join makes its counter update visible here.
        EXPECT_NE(theirs, mine);
        EXPECT_EQ(destroyed, 1);  // deleted as that thread exited
    }
    EXPECT_EQ(destroyed, 2);  // the reference deletes this thread's object

    Processor::TlsRef<Counted> other(MakeCounted, &destroyed);
    EXPECT_NE(other.GetId(), Processor::TlsRef<Counted>(MakeCounted, &destroyed).GetId());
}

}  // namespace
