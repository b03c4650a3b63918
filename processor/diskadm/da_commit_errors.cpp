// The DA commit's handling of the disk kit's failures: an error of a kit
// operation becomes an error event and the run's DA error; a sector that
// cannot be read, written, verified or synchronised becomes a question to the
// user whose answer goes back to the disk layer; and the computer the engine
// has open is checked and its errors explained.
#include "common/event_log.h"
#include "common/line_tag.h"
#include "da_api/da_startup.h"
#include "da_api/kit_texts.h"
#include "processor/diskadm/da_commit.h"
#include "processor/diskadm/da_commit_codes.h"
#include "processor/format/form_msi.h"
#include "processor/format/message.h"

namespace DaProcessor {

namespace {

using MessageParams = Processor::ShowMessageParams;

using namespace da_commit_codes;

// Styles: an error with Retry, Ignore, Ignore all and Cancel; an error with OK.
constexpr std::uint32_t kStyleDiskError = 0x20E11;
constexpr std::uint32_t kStyleComputerError = 0x31;

// The disk kit's code of a disk it does not support, and the start-up flag
// under which such a disk is taken all the same.
constexpr std::uint32_t kUnsupportedAdmitted = 66;

// Takes the arguments in the order OnDaError builds them: {1} the partition text, {2} the error,
// {3} its text, {4} whether the error is detailed, {5} whether the operation is a check. {4} picks
// the sentence and {5} its opening words, so an error of a check that is not detailed gives: Check
// partition "..." was terminated. The number passed as {0} does not appear in the text.
constexpr char16_t TEXT_ERROR_RESIZER_ERROR_FORMAT[] =
    u"{4, choice, 0#{5, choice, 0#Operation with|0<Check} partition \"{1}\" was "
    u"terminated.\nDetails:\n<indent>{2}|0<{5, choice, 0#Error|0<Check error} code {2} \"{3}\" "
    u"on partition \"{1}\"}</indent>";

struct disk_error_texts {
    disk_op operation;
    const char16_t* text;
    const char16_t* details;
};

// In the details {0} is the sector and {1} the disk number wherever they stand in the sentence:
// the verify row names the disk first, and the synchronise row leaves the sector out. A new row
// has to keep these positions, because OnFdiskErrorCallBack passes the same two arguments for
// every row.
constexpr disk_error_texts kDiskErrorTexts[] = {
    {Fdisk::DISK_OP_READ, u"Failed to read data from the disk.",
     u"Failed to read from the sector {0} of the hard disk {1}"},
    {Fdisk::DISK_OP_WRITE, u"Failed to write data on the disk.",
     u"Failed to write to the sector {0} of the hard disk {1}"},
    {Fdisk::DISK_OP_VERIFY, u"Failed to verify data on the disk.",
     u"Failed to verify data on the hard disk {1} in the sector {0}"},
    {Fdisk::DISK_OP_SYNC, u"Failed to synchronize the hard disk with operating system.",
     u"Failed to synchronize the hard disk {1} with the operating system"},
};

struct computer_error_texts {
    std::uint64_t code;
    const char16_t* text;
    const char16_t* details;
};

// The texts that explain the kit's computer error codes.
constexpr computer_error_texts kComputerErrorTexts[] = {
    {1, u"Application module error",
     u"Cannot find the necessary modules of the disk engine. Please reinstall the application."},
    {2, u"Application module error",
     u"Cannot initialize the necessary modules of the disk engine. Please reinstall the "
     u"application."},
    {3, u"Cannot get exclusive access to the hard disk drives.",
     u"Please make sure that no other software that locks the hard disk drives is running."},
    {4, u"Not enough privileges", u"You do not have enough privileges to start the disk engine."},
    {6, u"Unknown Network Error",
     u"An unknown network error has occurred. A possible reason might be your network cord "
     u"disconnection."},
    {7, u"Agent Busy", u"The agent is busy. Please wait until another client disconnects."},
    {8, u"Reboot required", u"Reboot computer before starting the application."},
};

// The general pair for a code that has no row in the table above, 5 for instance.
constexpr char16_t TEXT_COMPUTER_ERROR_SHORT[] = u"Disk access error";
constexpr char16_t TEXT_COMPUTER_ERROR_DETAILS[] =
    u"Cannot access hard disk drives. Please reinstall the application.";
// This text and the next one go out as the short text alone; the details stay empty for them.
constexpr char16_t TEXT_ERROR_NO_DISKS[] = u"The disk engine has not found any hard disk drives.";
constexpr char16_t TEXT_ERROR_NO_SUP_DISKS[] =
    u"The disk engine has detected unsupported hard disk drives. It does not support dynamic "
    u"disks, disk overlay drivers, etc.";

}  // namespace

void CommitImpl::OnDaError(unsigned int number, unsigned int partition, da_property operation,
                           Common::Error error, bool detailed) {
    Processor::String partition_text;
    GetPartitionString(partition_text, partition);
    Processor::String error_text;
    GetResizerErrorText(error_text, error);
    // The order is the numbering of the format's placeholders; moving an entry changes the message
    // without any compile error.
    const Processor::Variant args[] = {
        Processor::Variant(number),   Processor::Variant(partition_text),
        Processor::Variant(error),    Processor::Variant(error_text),
        Processor::Variant(detailed), Processor::Variant(operation == DAP_CHECK),
    };
    Processor::MessageEx(Common::EventError, kModule, kCodeDaError, nullptr,
                         Processor::String(TEXT_ERROR_RESIZER_ERROR_FORMAT), args,
                         static_cast<int>(std::size(args)));
    // Execute reads this after the commit and answers failed for a value other than 0, even when
    // _Commit answered true.
    SetDaError(error.Code());
}

// Asks the user on the thread that reports the error and turns the pressed button into the reply.
// The callback's last parameter plays no part in the question.
fdisk_error_callback_reply CommitImpl::OnFdiskErrorCallBack(unsigned int disk, disk_op operation,
                                                            abs_sector sector, unsigned int) {
    MessageParams message;
    message.code = Common::CreateMessageCode(kModule, kCodeQuestion);
    message.flags = kStyleDiskError;
    // An operation without a row still leads to a question, but one that gets no texts from here.
    for (const disk_error_texts& texts : kDiskErrorTexts) {
        if (texts.operation != operation)
            continue;
        message.short_text = Processor::String(texts.text);
        message.text = Processor::DoMessageFormat(
            Processor::String(texts.details), Processor::Variant(static_cast<int>(sector)),
            Processor::Variant(static_cast<int>(GetDiskNumberById(disk))));
    }
    switch (ShowMessage(message)) {
        case MessageParams::BUTTON_IGNORE:
            return FDISK_REPLY_IGNORE;
        case MessageParams::BUTTON_IGNORE_ALL:
            return FDISK_REPLY_IGNORE_ALL;
        case MessageParams::BUTTON_RETRY:
            return FDISK_REPLY_RETRY;
        // Cancel and any answer not named above abort the operation, so a question that ends in an
        // unexpected way is not taken for leave to skip a sector.
        default:
            return FDISK_REPLY_ABORT;
    }
}

// Fills both strings whatever the code is. The result tells whether they are specific: true for 0,
// which empties them, and for a code in the table; false when they hold the general text.
bool CommitImpl::GetComputerErrorText(Processor::String& text, Processor::String& details,
                                      std::uint64_t code) const {
    if (code == 0) {
        text.clear();
        details.clear();
        return true;
    }
    for (const computer_error_texts& known : kComputerErrorTexts) {
        if (known.code == code) {
            text = Processor::String(known.text);
            details = Processor::String(known.details);
            return true;
        }
    }
    text = Processor::String(TEXT_COMPUTER_ERROR_SHORT);
    details = Processor::String(TEXT_COMPUTER_ERROR_DETAILS);
    return false;
}

// Answers true only when the open computer reports no error and has at least one disk that can be
// used. Without an open computer it answers false silently; in the other cases it shows a message
// first and then answers false.
bool CommitImpl::ProcessComputerErrors(std::uint64_t code, bool closeOnError) {
    Processor::String text;
    Processor::String details;
    {
        // The look-ups move the selection: no other request's calls between.
        const PropertyLock sequence;
        if (DaGetProperty(DAP_COMPUTER) == 0)
            return false;
        // A caller's code of 0 means that the kit is to be asked; a code other than 0 is explained
        // as given, without looking at the disks.
        if (code == 0)
            code = DaGetProperty(DAP_COMPUTER_ERROR);
        bool usable = false;
        if (code != 0) {
            (void)GetComputerErrorText(text, details, code);
        } else if (DaGetProperty(DAP_DISKS) == 0) {
            text = Processor::String(TEXT_ERROR_NO_DISKS);
        } else {
            // Chosen before the disks are looked at; it is shown only if the walk below finds none
            // that can be used.
            text = Processor::String(TEXT_ERROR_NO_SUP_DISKS);
            const bool admitted = (DaGetStartupFlags() & DA_STARTUP_EV_DISK) != 0;
            // Current disk 0 puts the walk before the first disk, and a current disk of 0 after a
            // step means that the disks have run out. The walk does not stop at a usable disk, so
            // it always leaves the selection at 0.
            DaSetProperty(DAP_CUR_DISK, 0);
            for (;;) {
                DaSetProperty(DAP_DISK_NEXT, 0);
                if (DaGetProperty(DAP_CUR_DISK) == 0)
                    break;
                // A value of 0 makes the disk usable, and 66 does so only if the engine was
                // started with DA_STARTUP_EV_DISK. With values 66 and 5 and no such flag, no disk
                // counts and the message is shown.
                const da_value unsupported = DaGetProperty(DAP_DISK_UNSUP);
                if (unsupported == 0 || (unsupported == kUnsupportedAdmitted && admitted))
                    usable = true;
            }
        }
        // Leaves before the close below, so a usable computer stays open even with closeOnError.
        if (usable)
            return true;
        if (closeOnError)
            DaSetProperty(DAP_CLOSE_COMPUTER, 0);
    }
    // The property lock ended with the block above: other threads can use the kit while the user
    // reads the message.
    MessageParams message;
    message.code = Common::CreateMessageCode(kModule, kCodeQuestion);
    message.short_text = text;
    message.text = details;
    message.flags = kStyleComputerError;
    (void)ShowMessage(message);
    return false;
}

}  // namespace DaProcessor
