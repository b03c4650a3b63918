/*
 * Writes and reads sizes by passing each call to the disk-size functions of icu_supp, converting
 * between SizeUnit and disk_size_unit on the way. The class holds no state.
 */
#include "icu_supp/str2num.h"
#include "processor/format/form_icu.h"

namespace Processor {

int SizeFormatICU::Format(Char* buffer, std::size_t capacity, double size, SizeUnit unit,
                          int digits) {
    String text;
    Format(text, size, unit, digits);
    return CopyToBuffer(text, buffer, capacity);
}

int SizeFormatICU::Format(String& out, double size, SizeUnit unit, int digits) {
    out = DiskSize2Str(size, Sfu2Dsu(unit), digits);
    return out.length();
}

double SizeFormatICU::UnFormat(const String& text, int* position) {
    return Str2DiskSize(text, DSU_BYTES, position);
}

SizeUnit SizeFormatICU::GetUnit(double size, SizeUnit unit) {
    return Dsu2Sfu(GetDiskSizeUnit(size, Sfu2Dsu(unit)));
}

int SizeFormatICU::GetFormat(double size, SizeUnit unit, int digits) {
    // The limit is unsigned, and -1 cast directly would become a huge number, so a negative count
    // is turned into the maximum of 3.
    return static_cast<int>(
        GetDiskSizeFormat(size, Sfu2Dsu(unit), digits < 0 ? 3u : static_cast<unsigned>(digits)));
}

std::unique_ptr<SizeFormat> CreateSizeFormat() {
    return std::make_unique<SizeFormatICU>();
}

String DoSizeFormat(double size, SizeUnit unit) {
    auto format = CreateSizeFormat();
    // The search starts at bytes, so a larger unit is taken only when the size calls for it.
    if (unit == SFU_AUTO)
        unit = format->GetUnit(size, SFU_BYTES);
    String out;
    format->Format(out, size, unit, -1);
    return out;
}

}  // namespace Processor
