// Errors of the partition-image code (module 7), and how out-of-memory and
// file failures become image errors.
//
// Inside the image code every failure is thrown: a `resizer::Error` (or a
// plain Common::Error whose head is an image record, see ThrowFileError)
// unwinds to the nearest guarded entry point, which hands the caller a
// Common::Error (Guard). Each named condition is one static record of a fixed
// table below; internal errors (broken invariants, misuse by a caller) all
// carry code 0x70001 and a static record of their own, made with StaticError
// beside the code that raises them. Static records are never copied when
// thrown or returned and never freed, so raising one cannot itself fail.
//
// Out of memory. The image code installs no process-wide out-of-memory
// handler: the agent runs many requests on many threads, and a handler set by
// one of them would be seen (and restored out of order) by all. Instead every
// guarded entry point and every worker loop turns std::bad_alloc into
// ERR_NotEnoughMemory (Guard, CurrentError), and the code that allocates
// through C interfaces (the metadata store's buffer, the zlib wrappers)
// throws NotEnoughMemory itself when they report exhaustion.
#pragma once

#include <cstdint>
#include <exception>
#include <new>
#include <string>

#include "common/error.h"
#include "common/error_record.h"

namespace resizer {

inline constexpr unsigned kErrorModule = 7;
// Code of every internal error.
inline constexpr unsigned kInternalErrorCode = 0x70001;

// One error record of the image code: a code and an 8-bit text, no fields and
// an empty line tag. The text reads as UTF-16 byte by byte (each byte becomes
// the unit of the same value), without any code-page translation.
class ErrorData final : public Common::ErrorRecord<ErrorData> {
  public:
    // For the static records only (StaticError); their count never drops to 0.
    constexpr ErrorData(unsigned code, const char* text) noexcept
        : ErrorRecord(Common::Error::SuccessTag, code, 1), text_(text) {}

    const char* Text() const noexcept { return text_; }
    void GetText(std::u16string& out) const override;

  private:
    friend ErrorRecord;
    // Copies (made when a holder attaches a cause) point at the same literal.
    ErrorData(const ErrorData& other) noexcept = default;

    const char* text_;
};

// Storage of one static record that is never destroyed, so that errors
// released during the process's exit still find it intact. Define one at
// namespace scope with constinit (never const).
class StaticError {
  public:
    constexpr StaticError(unsigned code, const char* text) noexcept : record_(code, text) {}
    ~StaticError() {}
    StaticError(const StaticError&) = delete;
    StaticError& operator=(const StaticError&) = delete;

    // Non-const: taking a reference counts on the record. (A const
    // StaticError could land in read-only memory, so it converts to nothing.)
    constexpr ErrorData& Record() noexcept { return record_; }
    operator ErrorData&() noexcept { return record_; }

  private:
    union {
        ErrorData record_;
    };
};

// The named records, code 0x70000 plus the number in the comment.
extern ErrorData& ERR_NotEnoughMemory;            // 0x02 "Not enough memory"
extern ErrorData& ERR_ReadError;                  // 0x03 "Read error"
extern ErrorData& ERR_WriteError;                 // 0x04 "Write error"
extern ErrorData& ERR_InvalidFileSystem;          // 0x05 "Invalid format"
extern ErrorData& ERR_InvalidPartitionSize;       // 0x06
extern ErrorData& ERR_FormatImpossible;           // 0x07
extern ErrorData& ERR_ResizeImpossible;           // 0x08
extern ErrorData& ERR_UnableToSetVolumeLabel;     // 0x09
extern ErrorData& ERR_UnsupportedFSVersion;       // 0x0A
extern ErrorData& ERR_CorruptFAT;                 // 0x0B
extern ErrorData& ERR_CorruptDirectory;           // 0x0E
extern ErrorData& ERR_InvalidFileSize;            // 0x0F
extern ErrorData& ERR_UnsupportedFS;              // 0x10
extern ErrorData& ERR_CorruptGroupDescriptor;     // 0x11
extern ErrorData& ERR_CorruptInode;               // 0x12
extern ErrorData& ERR_InconsistentLinkCount;      // 0x13
extern ErrorData& ERR_InvalidBlockList;           // 0x14
extern ErrorData& ERR_DiskFull;                   // 0x15 "Disk is full"
extern ErrorData& ERR_CorruptBlockBitmap;         // 0x16
extern ErrorData& ERR_CorruptInodeBitmap;         // 0x17
extern ErrorData& ERR_CorruptMFTBitmap;           // 0x18
extern ErrorData& ERR_CorruptFileRecord;          // 0x19
extern ErrorData& ERR_InvalidFileReference;       // 0x1A
extern ErrorData& ERR_CorruptAttributeList;       // 0x1B
extern ErrorData& ERR_CorruptRunList;             // 0x1C
extern ErrorData& ERR_CorruptNode;                // 0x1D
extern ErrorData& ERR_UnfinishedTransactions;     // 0x1E
extern ErrorData& ERR_UnsupportedImageVersion;    // 0x1F "Unsupported image version"
extern ErrorData& ERR_CorruptImage;               // 0x20 "Image corrupted"
extern ErrorData& ERR_SnapshotError;              // 0x21
extern ErrorData& ERR_Canceled;                   // 0x22 "Operation canceled by user"
extern ErrorData& ERR_BadBlocks;                  // 0x23
extern ErrorData& ERR_MergeImpossible;            // 0x24
extern ErrorData& ERR_CorruptIndex;               // 0x25 "Index corrupted"
// The internal error of an unknown stored error number (DecodeResizerError).
extern ErrorData& ERR_UnknownError;               // 0x70001

// An error value whose head is one image record; what the image code throws.
class Error : public Common::Error {
  public:
    explicit Error(ErrorData& record) noexcept : Common::Error(&record) {}
};

// ERR_NotEnoughMemory.
class NotEnoughMemory : public Error {
  public:
    NotEnoughMemory() noexcept : Error(ERR_NotEnoughMemory) {}
};

// Throws NotEnoughMemory: for code whose allocator reports exhaustion by a
// null result or a status instead of std::bad_alloc.
[[noreturn]] void ThrowNotEnoughMemory();

// Throws the image error for a failed file operation; fileError is the file
// layer's error (file/file_error.h), fallback the record of the operation:
// ERR_ReadError after a read, ERR_WriteError after a write.
//   out of memory  -> NotEnoughMemory, without the file error;
//   corrupted      -> ERR_CorruptImage after a read, the fallback otherwise;
//   cancelled      -> ERR_Canceled;
//   disk full      -> ERR_DiskFull;
//   anything else  -> the fallback.
// Except for out of memory the file error is nested as the cause.
[[noreturn]] void ThrowFileError(const Common::Error& fileError, ErrorData& fallback);

// The image error of the exception being handled: an engine error as it is,
// std::bad_alloc (and std::bad_array_new_length) as ERR_NotEnoughMemory. Any
// other exception is rethrown: the image code throws nothing else, so one is a
// fault that must not pass as an ordinary failure. Call it in a catch block
// only (worker loops that hand their error to another thread).
Common::Error CurrentError();

// Runs body() and gives its outcome as an error value: success when it
// returns, otherwise CurrentError(). The form of every guarded entry point.
template <class Body>
[[nodiscard]] Common::Error Guard(Body&& body) {
    try {
        body();
        return Common::Success;
    } catch (const Common::Error& error) {
        return error;
    } catch (const std::bad_alloc&) {
        return NotEnoughMemory();
    }
}

}  // namespace resizer

// The error value of a module-local error number as the image list stores it
// (the low 16 bits of a code): 0 is success, a number with a named record
// gives that record, any other number "Internal error: unknown error".
Common::Error DecodeResizerError(unsigned number);
