/*
 * Finds the message to show for a file error. GetFileErrorText prefers the text carried by the
 * error record itself; only when that is empty does it turn the code into an index into kTexts.
 * Codes outside the table, and the reserved slot inside it, give an empty string, so the caller
 * has to be ready for an error without any text.
 */
#include "processor/format/file_error_text.h"

#include <iterator>

namespace Processor {

// The lookup reaches these texts by their place in kTexts, not by their order here, so a new one
// also needs its slot in the table.
const char16_t TEXT_PROCESSOR_FILE_READ_ERROR[] = u"Error reading the file.";
const char16_t TEXT_PROCESSOR_FILE_EOF[] = u"End of file was encountered.";
const char16_t TEXT_PROCESSOR_FILE_WRITE_ERROR[] = u"Error writing the file.";
const char16_t TEXT_PROCESSOR_FILE_DISK_FULL[] = u"Disk is full.";
const char16_t TEXT_PROCESSOR_FILE_SEEK_ERROR[] = u"Error seeking in the file.";
const char16_t TEXT_PROCESSOR_FILE_OUT_OF_MEMORY[] =
    u"Not enough memory is available to complete the operation.";
const char16_t TEXT_PROCESSOR_FILE_OPEN_ERROR[] = u"Error opening the file.";
const char16_t TEXT_PROCESSOR_FILE_REMOVE_ERROR[] = u"Error deleting the file.";
const char16_t TEXT_PROCESSOR_FILE_RENAME_ERROR[] = u"Error renaming the file.";
const char16_t TEXT_PROCESSOR_FILE_CREATE_ERROR[] = u"Error creating the file.";
const char16_t TEXT_PROCESSOR_FILE_NOT_READY[] = u"The drive is not ready.";
const char16_t TEXT_PROCESSOR_FILE_READONLY[] = u"The file is read-only.";
const char16_t TEXT_PROCESSOR_FILE_CORRUPTED[] = u"The file is corrupted.";
const char16_t TEXT_PROCESSOR_FILE_UNSUPPORTED[] = u"Operation is not supported.";
const char16_t TEXT_PROCESSOR_FILE_CANCELED[] = u"Cancelled.";
const char16_t TEXT_PROCESSOR_FILE_DEVICE_BUSY[] = u"Device is busy.";
const char16_t TEXT_PROCESSOR_FILE_NOT_FOUND[] = u"Specified file does not exist.";
const char16_t TEXT_PROCESSOR_FILE_NOT_LAST_VOLUME[] =
    u"This is not the last volume of the backup archive.";
const char16_t TEXT_PROCESSOR_FILE_ALREADY_EXIST[] = u"File or folder already exists.";
const char16_t TEXT_PROCESSOR_FILE_ACCESS_DENIED[] = u"Access to the file is denied.";
const char16_t TEXT_PROCESSOR_FILE_NETWORK_ERROR[] = u"Network disconnected.";
const char16_t TEXT_PROCESSOR_FILE_NETWORK_TIMEOUT[] = u"Network disconnected by timeout.";
const char16_t TEXT_PROCESSOR_FILE_LOCK_ERROR[] = u"Failed to lock the file.";
const char16_t TEXT_PROCESSOR_FILE_BACKUP_ERROR[] = u"Failed to backup file or folder.";
const char16_t TEXT_PROCESSOR_FILE_RESTORE_ERROR[] = u"Failed to restore file or folder.";

namespace {

// The code that belongs to entry 0. The table has 26 entries, so it covers 0x40001 to 0x4001A;
// 0x40004, for example, gives index 3, "Disk is full." Removing an entry would shift each later
// code to the wrong text, which is why the reserved code keeps a null in its place.
constexpr unsigned kFirstFileCode = 0x40001;

// Indexed by code - 0x40001; 0x40018 is reserved and has no text.
const char16_t* const kTexts[] = {
    TEXT_PROCESSOR_FILE_READ_ERROR,    TEXT_PROCESSOR_FILE_EOF,
    TEXT_PROCESSOR_FILE_WRITE_ERROR,   TEXT_PROCESSOR_FILE_DISK_FULL,
    TEXT_PROCESSOR_FILE_SEEK_ERROR,    TEXT_PROCESSOR_FILE_OUT_OF_MEMORY,
    TEXT_PROCESSOR_FILE_OPEN_ERROR,    TEXT_PROCESSOR_FILE_REMOVE_ERROR,
    TEXT_PROCESSOR_FILE_RENAME_ERROR,  TEXT_PROCESSOR_FILE_CREATE_ERROR,
    TEXT_PROCESSOR_FILE_NOT_READY,     TEXT_PROCESSOR_FILE_READONLY,
    TEXT_PROCESSOR_FILE_CORRUPTED,     TEXT_PROCESSOR_FILE_UNSUPPORTED,
    TEXT_PROCESSOR_FILE_CANCELED,      TEXT_PROCESSOR_FILE_DEVICE_BUSY,
    TEXT_PROCESSOR_FILE_NOT_FOUND,     TEXT_PROCESSOR_FILE_NOT_LAST_VOLUME,
    TEXT_PROCESSOR_FILE_ALREADY_EXIST, TEXT_PROCESSOR_FILE_ACCESS_DENIED,
    TEXT_PROCESSOR_FILE_NETWORK_ERROR, TEXT_PROCESSOR_FILE_NETWORK_TIMEOUT,
    TEXT_PROCESSOR_FILE_LOCK_ERROR,    nullptr,
    TEXT_PROCESSOR_FILE_BACKUP_ERROR,  TEXT_PROCESSOR_FILE_RESTORE_ERROR,
};

}  // namespace

String GetFileErrorText(const Common::Error& error) {
    std::u16string own;
    error.GetText(own);
    if (!own.empty())
        return String(own);

    // Unsigned arithmetic lets one comparison reject codes on both sides of the range: 0x40000
    // becomes the largest unsigned value, and 0x4001B becomes 26, just past the end.
    const unsigned index = error.Code() - kFirstFileCode;  // wraps for codes below
    // The bound is tested first, so the table is never read outside its entries; the null test
    // then catches 0x40018, index 23.
    if (index >= std::size(kTexts) || kTexts[index] == nullptr)
        return String();
    return String(kTexts[index]);
}

}  // namespace Processor
