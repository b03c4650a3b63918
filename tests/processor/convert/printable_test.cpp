/*
 * Checks the String-level calls for the printable form: a round trip, refusal of unusable input
 * without touching the output, and the plain Secure object, whose calls all return 0 and change
 * nothing.
 */
#include "processor/convert/printable.h"

#include <gtest/gtest.h>

#include "tests/support/icu_print.h"

namespace {

using Processor::String;

TEST(PrintableTest, EncodeDecodeRoundTripAndAppend) {
    for (const String& text : {String(u"p"), String(u"pass w\u00F6rd \u20AC\U0001F600")}) {
        // Encode replaces what was there, as the exact length below shows, whereas Decode appends
        // to its output.
        String form(u"stale");
        ASSERT_TRUE(Processor::Encode(form, text));
        EXPECT_EQ(form.length(), 3 * text.length() + 3);
        String decoded(u"> ");
        ASSERT_TRUE(Processor::Decode(decoded, form));
        EXPECT_EQ(decoded, String(String(u"> ") + text));
    }
}

TEST(PrintableTest, EmptyOrForeignInputChangesNothing) {
    String out(u"kept");
    EXPECT_FALSE(Processor::Encode(out, String()));
    EXPECT_FALSE(Processor::Decode(out, String()));
    EXPECT_FALSE(Processor::Decode(out, String(u"ab")));  // shorter than the type
    EXPECT_EQ(out, String(u"kept"));

    Processor::Secure secure;
    unsigned char bytes[4] = {1, 2, 3, 4};
    // Input and output are the same buffer, so an unchanged first byte afterwards shows that it
    // was not overwritten.
    EXPECT_EQ(secure.EncodeBinary(bytes, 4, bytes, 4), 0);
    EXPECT_EQ(secure.DecodeBinary(bytes, 4, bytes, 4), 0);
    EXPECT_EQ(secure.EncodeString(out, String(u"x")), 0);
    EXPECT_EQ(secure.DecodeString(out, String(u"x")), 0);
    EXPECT_EQ(out, String(u"kept"));
    EXPECT_EQ(bytes[0], 1);
}

}  // namespace
