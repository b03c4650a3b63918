/*
 * Converts GUIDs between byte orders and text and makes random ones, moving the three numeric
 * fields by value through the accessors and the last eight bytes as they stand.
 */
#include "common/guid.h"

#include <cstdio>

#include "common/random.h"

namespace Common {

void CopyGuid(GuidTemplate<BigEndian>& to, const GuidTemplate<LittleEndian>& from) {
    // The value 0x00112233 lies as 33 22 11 00 in from and as 00 11 22 33 in to.
    to.SetData1(from.Data1());
    to.SetData2(from.Data2());
    to.SetData3(from.Data3());
    std::memcpy(to.Data4(), from.Data4(), 8);
}

bool Text2Guid(GuidTemplate<LittleEndian>& guid, const char* text) {
    if (text == nullptr)
        return false;
    // Parsing into locals leaves guid untouched when a later group fails.
    unsigned data1 = 0;
    unsigned short data2 = 0, data3 = 0;
    unsigned char tail[8] = {};
    const int groups = std::sscanf(text, "%8X-%4hX-%4hX-%2hhX%2hhX-%2hhX%2hhX%2hhX%2hhX%2hhX%2hhX",
                                   &data1, &data2, &data3, &tail[0], &tail[1], &tail[2], &tail[3],
                                   &tail[4], &tail[5], &tail[6], &tail[7]);
    if (groups != 11)
        return false;
    guid.SetData1(data1);
    guid.SetData2(data2);
    guid.SetData3(data3);
    std::memcpy(guid.Data4(), tail, 8);
    return true;
}

char* Guid2Text(char* buffer, const GuidTemplate<LittleEndian>& guid) {
    if (buffer == nullptr)
        return nullptr;
    const unsigned char* t = guid.Data4();
    std::snprintf(buffer, 37, "%08X-%04hX-%04hX-%02X%02X-%02X%02X%02X%02X%02X%02X", guid.Data1(),
                  guid.Data2(), guid.Data3(), t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7]);
    return buffer;
}

std::string Guid2Text(const GuidTemplate<LittleEndian>& guid) {
    char buffer[37];
    return Guid2Text(buffer, guid);
}

bool CreateGuid(GuidTemplate<LittleEndian>& guid, const char* name) {
    if (name != nullptr)
        return false;
    Randomize(guid.Bytes(), GuidTemplate<LittleEndian>::kSize);
    // Keeps the low six bits and sets the top two to binary 10, so 0xFF becomes 0xBF.
    guid.Data4()[0] = static_cast<unsigned char>((guid.Data4()[0] & 0x3F) | 0x80);
    // The top hexadecimal digit becomes the version: 0xABCD turns into 0x4BCD.
    guid.SetData3(static_cast<std::uint16_t>((guid.Data3() & 0x0FFF) | 0x4000));
    return true;
}

}  // namespace Common
