/*
 * Holds the static error records of the image code and turns other kinds of failure into them. The
 * named references are bound by position to entries of one table, and DecodeResizerError indexes
 * the same table to turn a stored number back into an error. ThrowFileError picks a record by the
 * file error's code and nests that error as the cause, while CurrentError converts the exception
 * being handled into a value.
 */
#include "resizer/library/reserror.h"

#include <cstddef>
#include <iterator>

#include "file/file_error.h"

namespace resizer {

void ErrorData::GetText(std::u16string& out) const {
    out.clear();
    // The cast keeps bytes from 0x80 up from being sign-extended: 0xE9 becomes U+00E9, not U+FFE9.
    // A null text gives an empty string.
    for (const char* p = text_; p != nullptr && *p != '\0'; ++p) {
        out.push_back(static_cast<unsigned char>(*p));
    }
}

namespace {

// The records of numbers 2 to 0x25, at index number - 2. Numbers 12 and 13
// have none; their slots hold no text and are never handed out.
constexpr unsigned kResFirstNumber = 0x02;
constexpr unsigned kResLastNumber = 0x25;
// Lookup goes by position alone and never searches the codes, so a row must not be moved or left
// out: number 0x20 is index 30. The records are not const because references to them are counted.
constinit StaticError g_named[] = {
    {0x70002, "Not enough memory"},
    {0x70003, "Read error"},
    {0x70004, "Write error"},
    {0x70005, "Invalid format"},
    {0x70006, "Invalid partition size"},
    {0x70007, "Format impossible"},
    {0x70008, "Resize impossible"},
    {0x70009, "Unable to set volume label"},
    {0x7000A, "Unsupported FS version"},
    {0x7000B, "FAT corrupted"},
    {0x7000C, nullptr},  // no record of this number
    {0x7000D, nullptr},  // no record of this number
    {0x7000E, "Directory corrupted"},
    {0x7000F, "Invalid file size"},
    {0x70010, "Unsupported filesystem"},
    {0x70011, "Group descriptor corrupted"},
    {0x70012, "I-node corrupted"},
    {0x70013, "Inconsistent link count"},
    {0x70014, "Invalid block list"},
    {0x70015, "Disk is full"},
    {0x70016, "Block bitmap corrupted"},
    {0x70017, "I-node bitmap corrupted"},
    {0x70018, "MFT bitmap corrupted"},
    {0x70019, "File record corrupted"},
    {0x7001A, "Invalid file reference"},
    {0x7001B, "Attribute list corrupted"},
    {0x7001C, "Runlist corrupted"},
    {0x7001D, "Node corrupted"},
    {0x7001E, "Journal contains unfinished transactions"},
    {0x7001F, "Unsupported image version"},
    {0x70020, "Image corrupted"},
    {0x70021, "Unable to create volume snapshot"},
    {0x70022, "Operation canceled by user"},
    {0x70023, "Unable to resize partition with bad blocks"},
    {0x70024, "Merge impossible"},
    {0x70025, "Index corrupted"},
};
// 0x25 - 0x02 + 1 = 36 rows. This catches a missing row, but not two that are swapped.
static_assert(std::size(g_named) == kResLastNumber - kResFirstNumber + 1);

constinit StaticError g_unknownError{kInternalErrorCode, "Internal error: unknown error"};

}  // namespace

// With constinit the references are bound before any dynamic initialization, so static
// constructors elsewhere can already use them.
#define RESIZER_NAMED_RECORD(name, number) \
    constinit ErrorData& name = g_named[(number) - kResFirstNumber].Record()

RESIZER_NAMED_RECORD(ERR_NotEnoughMemory, 0x02);
RESIZER_NAMED_RECORD(ERR_ReadError, 0x03);
RESIZER_NAMED_RECORD(ERR_WriteError, 0x04);
RESIZER_NAMED_RECORD(ERR_InvalidFileSystem, 0x05);
RESIZER_NAMED_RECORD(ERR_InvalidPartitionSize, 0x06);
RESIZER_NAMED_RECORD(ERR_FormatImpossible, 0x07);
RESIZER_NAMED_RECORD(ERR_ResizeImpossible, 0x08);
RESIZER_NAMED_RECORD(ERR_UnableToSetVolumeLabel, 0x09);
RESIZER_NAMED_RECORD(ERR_UnsupportedFSVersion, 0x0A);
RESIZER_NAMED_RECORD(ERR_CorruptFAT, 0x0B);
// Numbers 0x0C and 0x0D get no name, but their rows still count: 0x0E is index 12.
RESIZER_NAMED_RECORD(ERR_CorruptDirectory, 0x0E);
RESIZER_NAMED_RECORD(ERR_InvalidFileSize, 0x0F);
RESIZER_NAMED_RECORD(ERR_UnsupportedFS, 0x10);
RESIZER_NAMED_RECORD(ERR_CorruptGroupDescriptor, 0x11);
RESIZER_NAMED_RECORD(ERR_CorruptInode, 0x12);
RESIZER_NAMED_RECORD(ERR_InconsistentLinkCount, 0x13);
RESIZER_NAMED_RECORD(ERR_InvalidBlockList, 0x14);
RESIZER_NAMED_RECORD(ERR_DiskFull, 0x15);
RESIZER_NAMED_RECORD(ERR_CorruptBlockBitmap, 0x16);
RESIZER_NAMED_RECORD(ERR_CorruptInodeBitmap, 0x17);
RESIZER_NAMED_RECORD(ERR_CorruptMFTBitmap, 0x18);
RESIZER_NAMED_RECORD(ERR_CorruptFileRecord, 0x19);
RESIZER_NAMED_RECORD(ERR_InvalidFileReference, 0x1A);
RESIZER_NAMED_RECORD(ERR_CorruptAttributeList, 0x1B);
RESIZER_NAMED_RECORD(ERR_CorruptRunList, 0x1C);
RESIZER_NAMED_RECORD(ERR_CorruptNode, 0x1D);
RESIZER_NAMED_RECORD(ERR_UnfinishedTransactions, 0x1E);
RESIZER_NAMED_RECORD(ERR_UnsupportedImageVersion, 0x1F);
RESIZER_NAMED_RECORD(ERR_CorruptImage, 0x20);
RESIZER_NAMED_RECORD(ERR_SnapshotError, 0x21);
RESIZER_NAMED_RECORD(ERR_Canceled, 0x22);
RESIZER_NAMED_RECORD(ERR_BadBlocks, 0x23);
RESIZER_NAMED_RECORD(ERR_MergeImpossible, 0x24);
RESIZER_NAMED_RECORD(ERR_CorruptIndex, 0x25);

#undef RESIZER_NAMED_RECORD

// Kept outside the table because it carries the shared internal error code, not a number of its
// own.
constinit ErrorData& ERR_UnknownError = g_unknownError.Record();

// The thrown type derives from Common::Error, so a handler for std::bad_alloc does not catch it.
void ThrowNotEnoughMemory() {
    throw NotEnoughMemory();
}

void ThrowFileError(const Common::Error& fileError, ErrorData& fallback) {
    ErrorData* record = &fallback;
    switch (fileError.Code()) {
        case FILE_OUT_OF_MEMORY:
            // Leaves before AddSuberror, which would need memory for its copy just when there is
            // none.
            throw NotEnoughMemory();
        case FILE_CORRUPTED:
            // Compares addresses, not codes: the caller must pass ERR_ReadError itself for a
            // corrupted file to count as a corrupt image. After a write the fallback stays.
            if (&fallback == &ERR_ReadError) {
                record = &ERR_CorruptImage;
            }
            break;
        case FILE_CANCELED:
            record = &ERR_Canceled;
            break;
        case FILE_DISK_FULL:
            record = &ERR_DiskFull;
            break;
        default:
            break;
    }
    // The variable has the base type, so a handler for resizer::Error would miss this exception;
    // catch Common::Error.
    Common::Error error = Error(*record);
    // Attaching the cause copies the shared static head; when that copy
    // cannot be made the error stays without its cause, which still names
    // the failure.
    error.AddSuberror(fileError);
    throw error;
}

Common::Error CurrentError() {
    try {
        // Rethrows the exception in flight to sort it by type; with none in flight this calls
        // std::terminate.
        throw;
    } catch (const Common::Error& error) {
        return error;
    } catch (const std::bad_alloc&) {
        return NotEnoughMemory();
    }
}

}  // namespace resizer

Common::Error DecodeResizerError(unsigned number) {
    if (number == 0) {
        return Common::Success;
    }
    // Takes the bare number: 0x20 gives "Image corrupted", but the full code 0x70020 is out of
    // range and ends as the unknown error. So do 1 and, through their null text, 0x0C and 0x0D.
    if (number >= resizer::kResFirstNumber && number <= resizer::kResLastNumber) {
        resizer::ErrorData& record = resizer::g_named[number - resizer::kResFirstNumber];
        if (record.Text() != nullptr) {
            return resizer::Error(record);
        }
    }
    return resizer::Error(resizer::ERR_UnknownError);
}
