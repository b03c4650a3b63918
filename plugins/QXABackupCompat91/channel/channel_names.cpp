/*
 * Turns name bytes sent by the peer into UTF-16 names that are fit to be a single folder entry.
 * Two decoders serve the two wire forms, 8-bit text and zero-terminated UTF-16, and both end in
 * the same check on code units, so the rules stay equal. The caller's name is assigned only after
 * that check passes; on a refusal it keeps its old value.
 */
#include "plugins/QXABackupCompat91/channel/channel_names.h"

#include <cstring>

#include "file/file_error.h"
#include "plugins/QXABackupCompat91/channel/node_channel_format.h"

namespace QXA::Jqr91 {

namespace {

Common::Error Refused(const char* why) {
    return Common::Error(LINE_TAG, FILE_ACCESS_DENIED, why);
}

// The checks common to both forms, on code units.
Common::Error CheckUnits(const std::u16string& name) {
    if (name.empty())
        return Refused("name refused: empty");
    if (name == u"." || name == u"..")
        return Refused("name refused: a folder's own entry");
    if (name.size() > channel::kMaxNameBytes)
        return Refused("name refused: too long");
    // Zero is tested here although the UTF-16 form stops at its first zero: the 8-bit form carries
    // no terminator, so a zero among its bytes arrives as a unit.
    for (const char16_t unit : name) {
        if (unit == u'/')
            return Refused("name refused: holds a path separator");
        if (unit == 0)
            return Refused("name refused: holds a zero");
        if (unit >= 0x80)
            return Refused("name refused: not plain ASCII");
    }
    return Common::Success;
}

}  // namespace

Common::Error TakeChannelName(const std::string& bytes, std::u16string& name) {
    std::u16string units;
    units.reserve(bytes.size() < channel::kMaxNameBytes + 1 ? bytes.size()
                                                            : channel::kMaxNameBytes + 1);
    // Copying stops at kMaxNameBytes + 1 units: one more than allowed is enough for CheckUnits to
    // refuse the name as too long, however many bytes came. The cast through unsigned char keeps a
    // byte such as 0xE9 at 0x00E9 instead of sign-extending it.
    for (std::size_t i = 0; i < bytes.size() && units.size() <= channel::kMaxNameBytes; ++i)
        units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]));
    Common::Error refused = CheckUnits(units);
    if (refused.Code() != 0)
        return refused;
    name = std::move(units);
    return Common::Success;
}

Common::Error TakeRenameName(const std::string& bytes, std::u16string& name) {
    if (bytes.size() % 2 != 0)
        return Refused("name refused: odd byte count");
    std::u16string units;
    bool terminated = false;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        char16_t unit;
        // Copied with memcpy because the string's bytes need not be aligned for a char16_t.
        std::memcpy(&unit, bytes.data() + i, sizeof unit);
        if (unit == 0) {
            // The terminator ends the bytes: nothing may hide behind it.
            if (i + 2 != bytes.size())
                return Refused("name refused: bytes after the terminating zero");
            terminated = true;
            break;
        }
        if (units.size() > channel::kMaxNameBytes)
            return Refused("name refused: too long");
        units += unit;
    }
    if (!terminated)
        return Refused("name refused: no terminating zero");
    Common::Error refused = CheckUnits(units);
    if (refused.Code() != 0)
        return refused;
    name = std::move(units);
    return Common::Success;
}

}  // namespace QXA::Jqr91
