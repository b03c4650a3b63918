// Names from the peer node: one plain entry of a folder, or refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "file/file_error.h"
#include "plugins/QXABackupCompat91/channel/channel_names.h"

namespace {

using QXA::Jqr91::TakeChannelName;
using QXA::Jqr91::TakeRenameName;

// The bytes of a rename name as the client sends them: units, then a zero unit.
std::string RenameBytes(const std::string& name, bool terminated = true) {
    // Widening through unsigned char turns the byte 0x80 into unit 0x0080. A signed char would
    // sign-extend it to 0xFF80, so the case would test a different name.
    std::u16string units;
    for (const unsigned char c : name)
        units += static_cast<char16_t>(c);
    // The length is given in bytes, so a zero unit inside the name is kept: "ab" gives 4 bytes
    // here and 6 with the terminator.
    std::string bytes(reinterpret_cast<const char*>(units.data()), units.size() * 2);
    if (terminated)
        bytes.append(2, '\0');
    return bytes;
}

// Each name goes through both entry points, as plain bytes and as UTF-16 units, and both must
// reach the same verdict.
TEST(ChannelNamesTest, OnlyOnePlainEntryIsTaken) {
    struct Case {
        std::string name;
        bool taken;
    };
    // The 255 and 256 byte names sit on either side of the length limit.
    const Case cases[] = {
        {.name = "private.qva", .taken = true},
        {.name = "private.qva.002", .taken = true},
        {.name = std::string(255, 'a'), .taken = true},
        {.name = std::string(256, 'a'), .taken = false},
        {.name = "/abs/name", .taken = false},
        {.name = "../x", .taken = false},
        {.name = "a/../../x", .taken = false},
        {.name = "a/b", .taken = false},
        {.name = "", .taken = false},
        {.name = ".", .taken = false},
        {.name = "..", .taken = false},
        {.name = std::string("a\0b", 3), .taken = false},
        {.name = "caf\xc3\xa9", .taken = false},
        {.name = "\x80", .taken = false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::u16string name;
        const Common::Error plain = TakeChannelName(c.name, name);
        EXPECT_EQ(plain.Code(), c.taken ? 0u : FILE_ACCESS_DENIED);
        std::u16string renamed;
        const Common::Error rename = TakeRenameName(RenameBytes(c.name), renamed);
        EXPECT_EQ(rename.Code(), c.taken ? 0u : FILE_ACCESS_DENIED);
        // The outputs are compared for taken names only; nothing is asserted about them after a
        // refusal.
        if (c.taken) {
            EXPECT_EQ(name, renamed);
        }
    }
}

TEST(ChannelNamesTest, RenameNamesAreBoundedByTheirBytes) {
    std::u16string name;
    EXPECT_EQ(TakeRenameName(RenameBytes("ab") + "x", name).Code(), FILE_ACCESS_DENIED);  // odd
    // Four bytes, so the count is even, but the last unit is 'b' instead of zero.
    EXPECT_EQ(TakeRenameName(RenameBytes("ab", false), name).Code(), FILE_ACCESS_DENIED);
    EXPECT_EQ(TakeRenameName("", name).Code(), FILE_ACCESS_DENIED);
    EXPECT_EQ(TakeRenameName(std::string(2, '\0'), name).Code(), FILE_ACCESS_DENIED);  // empty
    // A unit above 0xFF is not taken for its low byte.
    std::u16string wide = u"a\u012Fb";
    // c_str() guarantees a zero unit after the last one, so the extra unit copied is the
    // terminator: (3 + 1) * 2 = 8 bytes. The low byte of 0x012F is 0x2F, a slash.
    std::string bytes(reinterpret_cast<const char*>(wide.c_str()), (wide.size() + 1) * 2);
    EXPECT_EQ(TakeRenameName(bytes, name).Code(), FILE_ACCESS_DENIED);
    // Nothing may follow the terminator.
    EXPECT_EQ(TakeRenameName(RenameBytes("ok") + std::string(4, 'z'), name).Code(),
              FILE_ACCESS_DENIED);
    // The refusals above reuse the same output string, so this also shows that a valid name is
    // taken after them.
    ASSERT_EQ(TakeRenameName(RenameBytes("ok"), name).Code(), 0u);
    EXPECT_EQ(name, u"ok");
}

}  // namespace
