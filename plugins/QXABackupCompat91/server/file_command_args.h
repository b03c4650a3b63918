// The arguments of the backup node's file commands (storeFile on a backup,
// restoreFile on a restore): the file's name and whether the data channel
// closes once the file has gone through. Both operators read them the same
// way, so one reader serves both.
#pragma once

#include <string>

#include "platform/agent/tree/message_tree.h"

namespace QXA::Jqr91::chain {

struct FileCommandArgs {
    // The file's name in the backup's folder; empty when the message has
    // none, which the prototype refuses.
    std::string name;
    // Missing: the channel stays open for the next file.
    bool close_on_finish = false;
};

// Reads both from the command's message (the name base64-encoded under
// kTagFileName, the flag under kTagCloseOnFinish); a missing or unreadable
// value is its default.
FileCommandArgs readFileCommandArgs(QXL::QXLMessageTree& message);

}  // namespace QXA::Jqr91::chain
