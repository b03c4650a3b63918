// The engine event messages that the archive operations raise: one table of
// their module, code, level and text, and one way to raise them.
//
// Callers outside the engine match these events by module and code, and the
// texts reach the user as they stand, so neither changes. A text's {0}, {1},
// {2} take the arguments in order; markup and line feeds are part of it.
#pragma once

#include "common/event_log.h"
#include "processor/format/message.h"
#include "processor/utils/string.h"
#include "processor/utils/variant.h"

namespace DaProcessor {

struct MessageText {
    unsigned module;
    unsigned code;
    Common::EventLevel level;
    const char16_t* pattern;
};

namespace Messages {

using Common::EventError;
using Common::EventInformation;
using Common::EventWarning;

// {0} the volume name, {1} the error code.
inline constexpr MessageText kSourceFileOpen{1, 1001, EventError,
                                             u"Failed to open the file {0} for read: {1}."};
inline constexpr MessageText kTargetFileOpen{1, 1001, EventError,
                                             u"Failed to open the file {0} for write: {1}."};
inline constexpr MessageText kArchivePitNotFound{1, 1002, EventError,
                                                 u"Backup date was not found."};
// {0} the error code.
inline constexpr MessageText kTargetCreate{1, 1002, EventError, u"Backup internal error: {0}."};
// {0} the drive letter.
inline constexpr MessageText kSourceLetter{1, 1003, EventError,
                                           u"Can not find a partition with the letter {0}."};
// {0} the path.
inline constexpr MessageText kSourcePath{1, 1004, EventError,
                                         u"Can not find a partition with the path {0}."};
inline constexpr MessageText kSourceNone{1, 1005, EventError,
                                         u"No source is selected for the operation. Terminated."};
// The backup's and the restore's summary: their text is the summary itself.
inline constexpr unsigned kBackupSummaryModule = 1;
inline constexpr unsigned kBackupSummaryCode = 1008;
inline constexpr unsigned kRestoreSummaryModule = 1;
inline constexpr unsigned kRestoreSummaryCode = 1020;
inline constexpr MessageText kLoadCdromInfo{1, 1009, EventError,
                                            u"Failed to load the CD-ROM devices information."};
// {0} the device identifier.
inline constexpr MessageText kCdromNotFoundByPath{1, 1010, EventError,
                                                  u"CD-ROM \"{0}\" was not found."};
inline constexpr MessageText kTargetNone{1, 1012, EventError,
                                         u"No target was specified or the target is invalid."};
// {0} the location's path.
inline constexpr MessageText kLogonIncorrect{
    1, 1015, EventError,
    u"User name or password for the remote resource {0} is incorrect. Please check user name "
    u"and password and type it again."};
// {0} the volume name.
inline constexpr MessageText kTargetCreateIncremental{
    1, 1016, EventInformation,
    u"The base backup archive file {0} for appending incrementally is not found. Backup was "
    u"started in the full mode."};
inline constexpr MessageText kIncorrectPassword{
    1, 1018, EventError, u"Please check the backup archive password in the task script."};
// {0} the error code.
inline constexpr MessageText kSourceCreate{1, 1021, EventError, u"Restore internal error: {0}."};
// {0} the path.
inline constexpr MessageText kArchivedFileNotFound{
    4, 17, EventError, u"File or folder '{0}' not found within specified backup archive file."};
// {0} a fixed description; {2} follows in parentheses when the number {1}
// is above 0.
inline constexpr MessageText kInternalError{11, 0, EventError,
                                            u"Internal error: {0} {1, choice, 0#|0<({2})}"};
// {0} the partition id, {1} the path.
inline constexpr MessageText kFailedToMountPartition{
    11, 0, EventWarning,
    u"Failed to snapshot partition with ID: {0} containing path '{1}' being backed up.\n"
    u"Backup operation will not snapshot that path."};
// {0} the path.
inline constexpr MessageText kFailedToDeterminePartition{
    11, 0, EventWarning,
    u"Failed to determine corresponding partition for path '{0}'.\n"
    u"Backup operation will not snapshot that path."};
// {0} the path, {1} the user name, {2} the error.
inline constexpr MessageText kFailedToLogonToLocation{
    11, 0, EventWarning,
    u"Failed to log on to network path \"{0}\", with the user name \"{1}\". Details:\n{2}"};

// Codes of the questions and errors built from a module and a code.
inline constexpr unsigned kRebootQuestionModule = 11;
inline constexpr unsigned kRebootQuestionCode = 1003;
inline constexpr unsigned kFailedToMountImageModule = 11;
inline constexpr unsigned kFailedToMountImageCode = 1007;
inline constexpr unsigned kFailedCreateDestinationModule = 11;
inline constexpr unsigned kFailedCreateDestinationCode = 1008;
inline constexpr unsigned kLogonToLocationErrorModule = 8;
inline constexpr unsigned kLogonToLocationErrorCode = 1015;

}  // namespace Messages

// Raises the message with its arguments (none: the text as it stands).
void EmitMessage(const MessageText& message);
void EmitMessage(const MessageText& message, const Processor::Variant& arg0);
void EmitMessage(const MessageText& message, const Processor::Variant& arg0,
                 const Processor::Variant& arg1);
void EmitMessage(const MessageText& message, const Processor::Variant& arg0,
                 const Processor::Variant& arg1, const Processor::Variant& arg2);

}  // namespace DaProcessor
