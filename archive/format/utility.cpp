/*
 * Helps with strings in files, case-blind comparison, error chains and the end-of-data chunk. The
 * string functions wrap a record reader or writer that lives for one call; the error functions
 * follow Suberror links from the outermost error until a code of 0.
 */
#include "archive/format/utility.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "archive/format/chunk_stream.h"
#include "archive/format/record_io.h"

namespace Archive {

namespace {

// Error records of another platform's native error numbers.
constexpr unsigned kNativeErrorCode = 0xFFF0;

int Sign(int value) {
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

}  // namespace

bool Utility::WriteStringToFile(file_backup_stream* sink, const std::u16string& text) {
    RecordWriter writer(*sink);
    writer.String(text);
    // Flushed here because the destructor would drop the result.
    return writer.Flush();
}

bool Utility::WriteAnsiStringToFile(file_backup_stream* sink, const std::string& text) {
    RecordWriter writer(*sink);
    writer.AnsiString(text);
    return writer.Flush();
}

bool Utility::ReadStringFromFile(i_file* file, std::u16string& text) {
    // No read-ahead, so after a whole string the file stands right behind it for whoever reads
    // next.
    RecordReader reader(*file);
    return reader.String(text) && reader.Good();
}

bool Utility::ReadAnsiStringFromFile(i_file* file, std::string& text) {
    RecordReader reader(*file);
    return reader.AnsiString(text) && reader.Good();
}

int Utility::CICompare(const char16_t* a, const char16_t* b, unsigned length) {
    // These constructors alias the text instead of copying it. a runs to its terminator, b for
    // length units: "abc" against "ABCDEF" with length 3 gives 0.
    const icu::UnicodeString left(true, a, -1);
    // Clamped because ICU lengths are signed: a larger length would turn negative in the cast.
    const icu::UnicodeString right(false, b,
                                   static_cast<std::int32_t>(std::min<unsigned>(length, INT_MAX)));
    return Sign(left.caseCompare(right, U_FOLD_CASE_DEFAULT));
}

int Utility::CICompare(const std::u16string& a, const std::u16string& b) {
    const icu::UnicodeString left(false, a.data(), static_cast<std::int32_t>(a.size()));
    const icu::UnicodeString right(false, b.data(), static_cast<std::int32_t>(b.size()));
    return Sign(left.caseCompare(right, U_FOLD_CASE_DEFAULT));
}

bool Utility::IsDiskFullError(const Common::Error& error) {
    for (Common::Error at = error; at.Code() != 0; at = at.Suberror()) {
        if (at.Code() == FILE_DISK_FULL) {
            return true;
        }
    }
    return false;
}

std::uint32_t Utility::GetWinErrorCode(const Common::Error& error) {
    for (Common::Error at = error; at.Code() != 0; at = at.Suberror()) {
        if (at.Code() == kNativeErrorCode) {
            // The first native record in the chain decides, even if its number is 0.
            return static_cast<std::uint32_t>(at.GetNumberField("code"));
        }
    }
    return 0;
}

Common::Error Utility::MarkEndOfData(Writer& writer) {
    std::unique_ptr<FileWriter> chunk;
    // Nothing is written unless the chunk was created; afterwards the chunk's own error is the
    // answer.
    if (Common::Error error = writer.CreateChunk(chunk, CHUNK_END_OF_DATA, nullptr);
        error.Code() != 0) {
        return error;
    }
    const unsigned char zero = 0;
    chunk->Write(chunk->CreateRawDataCopy(&zero, 1));
    return chunk->Bad() ? chunk->GetError() : Common::Error();
}

}  // namespace Archive
