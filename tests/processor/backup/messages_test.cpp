// The archive operations' event messages: each raised with its module, code
// and level, and its text formatted with its arguments.
#include "processor/backup/messages.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/support/event_capture.h"

namespace {

using namespace DaProcessor::Messages;
using DaProcessor::EmitMessage;
using DaProcessor::MessageText;

// Raises each listed message once and compares the single event that results with the values
// written in its row. A row pairs a message text with a small function that calls EmitMessage
// using that message's own arguments, and with the module, code, level and finished text expected.
// The loop at the end runs the rows one after another, each with an event capture of its own, so a
// row is judged only by what it raised itself.
struct MessageCase {
    const char* name;
    // Handed to emit as its parameter, so the function raises the message named in the row and
    // does not name it a second time.
    MessageText message;
    // The messages take different numbers and types of arguments, from none to three. Wrapping the
    // call gives all rows one signature that the loop can use.
    std::function<void(const MessageText&)> emit;
    unsigned module;
    // Not unique, even together with the module: the source and target open rows share 1001, and
    // the module 11 rows all use 0. The text is what tells such messages apart.
    unsigned code;
    Common::EventLevel level;
    // The whole text after the arguments are filled in. Numbers appear in decimal: 0x40011 is 4 *
    // 65536 + 17, so the row expects 262161.
    std::u16string text;
};

TEST(OperationMessagesTest, EachMessageCarriesItsCodeLevelAndFormattedText) {
    // Some of the row functions capture these two strings by reference, so both must stay alive
    // until the loop has called the last row.
    const Processor::String volume(u"private.qva");
    const Processor::String path(u"/srv/backup/x");
    // kInternalError has two rows because its middle argument decides whether the last one is
    // shown. With 0 the detail "x" is dropped and the text ends in a space after "no computer";
    // with 1 the detail appears in brackets, as "(arch)". The level follows the message, not the
    // module: the internal error is an error, while the other module 11 rows are warnings.
    const MessageCase cases[] = {
        {.name = "source open",
         .message = kSourceFileOpen,
         .emit = [&](const MessageText& m) { EmitMessage(m, volume, 0x40011u); },
         .module = 1,
         .code = 1001,
         .level = Common::EventError,
         .text = u"Failed to open the file private.qva for read: 262161."},
        {.name = "target open",
         .message = kTargetFileOpen,
         .emit = [&](const MessageText& m) { EmitMessage(m, volume, 0u); },
         .module = 1,
         .code = 1001,
         .level = Common::EventError,
         .text = u"Failed to open the file private.qva for write: 0."},
        {.name = "point not found",
         .message = kArchivePitNotFound,
         .emit = [](const MessageText& m) { EmitMessage(m); },
         .module = 1,
         .code = 1002,
         .level = Common::EventError,
         .text = u"Backup date was not found."},
        {.name = "builder",
         .message = kTargetCreate,
         .emit = [](const MessageText& m) { EmitMessage(m, 0x4000Eu); },
         .module = 1,
         .code = 1002,
         .level = Common::EventError,
         .text = u"Backup internal error: 262158."},
        {.name = "letter",
         .message = kSourceLetter,
         .emit = [](const MessageText& m) { EmitMessage(m, "C"); },
         .module = 1,
         .code = 1003,
         .level = Common::EventError,
         .text = u"Can not find a partition with the letter C."},
        {.name = "source path",
         .message = kSourcePath,
         .emit = [&](const MessageText& m) { EmitMessage(m, path); },
         .module = 1,
         .code = 1004,
         .level = Common::EventError,
         .text = u"Can not find a partition with the path /srv/backup/x."},
        {.name = "no source",
         .message = kSourceNone,
         .emit = [](const MessageText& m) { EmitMessage(m); },
         .module = 1,
         .code = 1005,
         .level = Common::EventError,
         .text = u"No source is selected for the operation. Terminated."},
        {.name = "cd info",
         .message = kLoadCdromInfo,
         .emit = [](const MessageText& m) { EmitMessage(m); },
         .module = 1,
         .code = 1009,
         .level = Common::EventError,
         .text = u"Failed to load the CD-ROM devices information."},
        {.name = "cd by id",
         .message = kCdromNotFoundByPath,
         .emit = [](const MessageText& m) { EmitMessage(m, "dev0"); },
         .module = 1,
         .code = 1010,
         .level = Common::EventError,
         .text = u"CD-ROM \"dev0\" was not found."},
        {.name = "no target",
         .message = kTargetNone,
         .emit = [](const MessageText& m) { EmitMessage(m); },
         .module = 1,
         .code = 1012,
         .level = Common::EventError,
         .text = u"No target was specified or the target is invalid."},
        {.name = "logon",
         .message = kLogonIncorrect,
         .emit = [&](const MessageText& m) { EmitMessage(m, path); },
         .module = 1,
         .code = 1015,
         .level = Common::EventError,
         .text = u"User name or password for the remote resource /srv/backup/x is incorrect. "
                 u"Please check user name and password and type it again."},
        {.name = "full instead",
         .message = kTargetCreateIncremental,
         .emit = [&](const MessageText& m) { EmitMessage(m, volume); },
         .module = 1,
         .code = 1016,
         .level = Common::EventInformation,
         .text = u"The base backup archive file private.qva for appending incrementally is not "
                 u"found. Backup was started in the full mode."},
        {.name = "password",
         .message = kIncorrectPassword,
         .emit = [](const MessageText& m) { EmitMessage(m); },
         .module = 1,
         .code = 1018,
         .level = Common::EventError,
         .text = u"Please check the backup archive password in the task script."},
        {.name = "reader",
         .message = kSourceCreate,
         .emit = [](const MessageText& m) { EmitMessage(m, 0x4000Du); },
         .module = 1,
         .code = 1021,
         .level = Common::EventError,
         .text = u"Restore internal error: 262157."},
        {.name = "archived file",
         .message = kArchivedFileNotFound,
         .emit = [](const MessageText& m) { EmitMessage(m, "etc/passwd"); },
         .module = 4,
         .code = 17,
         .level = Common::EventError,
         .text = u"File or folder 'etc/passwd' not found within specified backup archive file."},
        {.name = "internal, without detail",
         .message = kInternalError,
         .emit = [](const MessageText& m) { EmitMessage(m, "no computer", 0, "x"); },
         .module = 11,
         .code = 0,
         .level = Common::EventError,
         .text = u"Internal error: no computer "},
        {.name = "internal, with detail",
         .message = kInternalError,
         .emit = [](const MessageText& m) { EmitMessage(m, "no computer", 1, "arch"); },
         .module = 11,
         .code = 0,
         .level = Common::EventError,
         .text = u"Internal error: no computer (arch)"},
        {.name = "snapshot",
         .message = kFailedToMountPartition,
         .emit = [&](const MessageText& m) { EmitMessage(m, 7u, path); },
         .module = 11,
         .code = 0,
         .level = Common::EventWarning,
         .text = u"Failed to snapshot partition with ID: 7 containing path '/srv/backup/x' being "
                 u"backed up.\nBackup operation will not snapshot that path."},
        {.name = "partition",
         .message = kFailedToDeterminePartition,
         .emit = [&](const MessageText& m) { EmitMessage(m, path); },
         .module = 11,
         .code = 0,
         .level = Common::EventWarning,
         .text = u"Failed to determine corresponding partition for path '/srv/backup/x'.\n"
                 u"Backup operation will not snapshot that path."},
        {.name = "network logon",
         .message = kFailedToLogonToLocation,
         .emit = [&](const MessageText& m) { EmitMessage(m, path, "admin", "denied"); },
         .module = 11,
         .code = 0,
         .level = Common::EventWarning,
         .text = u"Failed to log on to network path \"/srv/backup/x\", with the user name "
                 u"\"admin\". Details:\ndenied"},
    };
    // A mismatch found by an EXPECT lets the remaining rows run, so one pass can report several
    // wrong messages; the trace name says which row each belongs to.
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each row and destroyed at the end of the pass, so events of earlier rows
        // do not add to the count checked below.
        test::EventCapture capture;
        // Set on each pass before the message is raised, so that a level left by other code does
        // not decide whether the event arrives. The rows include information and warning events,
        // not just errors.
        Common::SetTraceLevel(Common::EventDebug);
        c.emit(c.message);
        const std::vector<test::SeenEvent> events = capture.Events();
        // This has to be an ASSERT because the lines below index events[0]. It also fails when a
        // message is raised twice, and it ends the whole test, so later rows are not tried.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].module, c.module);
        EXPECT_EQ(events[0].code, c.code);
        EXPECT_EQ(events[0].level, c.level);
        EXPECT_EQ(events[0].text, c.text);
        // The arguments travel inside the formatted text; none of these messages attaches separate
        // data to its event.
        EXPECT_EQ(events[0].data, nullptr);
    }
}

}  // namespace
