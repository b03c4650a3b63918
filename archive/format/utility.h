// Static helpers of the archive layer: the stored strings, the case-insensitive
// name comparison, questions about error chains, and the end-of-data marker.
#pragma once

#include <cstdint>
#include <string>

#include "common/error.h"

class i_file;
class file_backup_stream;

namespace Archive {

class Writer;

class Utility {
  public:
    // u32 count of units, then the units (none for an empty string); true
    // while the sink is good.
    static bool WriteStringToFile(file_backup_stream* sink, const std::u16string& text);
    static bool WriteAnsiStringToFile(file_backup_stream* sink, const std::string& text);
    // Reads a stored string into text (a count of 0 leaves text as it was).
    // False when the file failed, the units ran past its end, or the count is
    // above the reader limit (the file then stays good: that is damage).
    static bool ReadStringFromFile(i_file* file, std::u16string& text);
    static bool ReadAnsiStringFromFile(i_file* file, std::string& text);

    // The NUL-terminated a against the first length units of b, without regard
    // to case (Unicode default case folding): -1, 0 or 1.
    static int CICompare(const char16_t* a, const char16_t* b, unsigned length);
    static int CICompare(const std::u16string& a, const std::u16string& b);

    // The error or, recursively, its cause is a disk-full error (FILE_DISK_FULL).
    static bool IsDiskFullError(const Common::Error& error);
    // The number field "code" of the first record in the chain whose code is
    // 0xFFF0 (native error numbers of another platform); 0 when there is none,
    // which is always the case for this system's own errors (0xFFF1).
    static std::uint32_t GetWinErrorCode(const Common::Error& error);
    // Writes the end-of-data chunk (CHUNK_END_OF_DATA, one zero byte): the
    // writer's error when the chunk cannot be begun, else the chunk's error.
    [[nodiscard]] static Common::Error MarkEndOfData(Writer& writer);
    // The case rule of every new title: names compare with regard to case.
    static bool NeedCIComparing() { return false; }
};

}  // namespace Archive
