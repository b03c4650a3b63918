/*
 * Converts text to the engine's printable form and back through a converter made with CNV_ENCODE.
 * Encode uses its direction from UTF-16 units to bytes, Decode the one from bytes to a string, and
 * Secure's methods touch none of their arguments and return 0.
 */
#include "processor/convert/printable.h"

#include <vector>

#include "processor/convert/converter.h"

namespace Processor {

bool Encode(String& out, const String& text) {
    if (text.empty())
        return false;
    std::unique_ptr<Converter> encoder = CreateConverter(CNV_ENCODE);
    std::vector<char> bytes(static_cast<std::size_t>(encoder->GetBufferLength(text)));
    const int written = encoder->Convert(bytes.data(), bytes.size(), text);
    if (written == 0)
        return false;
    // Only the bytes written go into the result; the buffer was sized beforehand by
    // GetBufferLength.
    out = String(bytes.data(), static_cast<unsigned long>(written));
    return true;
}

bool Decode(String& out, const String& text) {
    if (text.empty())
        return false;
    std::unique_ptr<Converter> encoder = CreateConverter(CNV_ENCODE);
    std::vector<char> bytes(static_cast<std::size_t>(text.length()));
    // The printable form is read as one byte per unit, its low eight bits: U+0041 gives 0x41.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(text.charAt(static_cast<int32_t>(i)) & 0xFF);
    return encoder->Convert(out, bytes.data(), bytes.size()) != 0;
}

int Secure::EncodeBinary(unsigned char*, unsigned long, const unsigned char*, unsigned long) const {
    return 0;
}

int Secure::EncodeString(String&, const String&) const {
    return 0;
}

int Secure::DecodeBinary(unsigned char*, unsigned long, const unsigned char*, unsigned long) const {
    return 0;
}

int Secure::DecodeString(String&, const String&) const {
    return 0;
}

}  // namespace Processor
