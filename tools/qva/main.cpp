// qva: makes, extends, lists, checks, browses, restores and copies
// file-backup archives by hand, through the engine's own operations, and lists
// partition-image archives (the usage is in options.h and `qva --help`).
#include "common/event_log.h"
#include "platform/agent/logger.h"
#include "tools/qva/commands.h"
#include "tools/qva/node_archive.h"
#include "tools/qva/options.h"

namespace {

int Run(const qva::options& args) {
    switch (args.what) {
        case qva::command::create:
            return qva::RunCreate(args);
        case qva::command::append:
            return qva::RunAppend(args);
        case qva::command::list:
            return qva::RunList(args);
        case qva::command::verify:
            return qva::RunVerify(args);
        case qva::command::ls:
            return qva::RunLs(args);
        case qva::command::cat:
            return qva::RunCat(args);
        case qva::command::restore:
            return qva::RunRestore(args);
        case qva::command::clone:
            return qva::RunClone(args);
        case qva::command::image_list:
            return qva::RunImageList(args);
        case qva::command::image_cat:
            return qva::RunImageCat(args);
        case qva::command::image_restore:
            return qva::RunImageRestore(args);
        case qva::command::image_ls:
            return qva::RunImageLs(args);
        case qva::command::image_check:
            return qva::RunImageCheck(args);
        case qva::command::image_extract:
            return qva::RunImageExtract(args);
        case qva::command::image_clone:
            return qva::RunImageClone(args);
        case qva::command::image_create:
            return qva::RunImageCreate(args);
        case qva::command::image_append:
            return qva::RunImageAppend(args);
    }
    return qva::kUsageError;
}

}  // namespace

int main(int argc, char** argv) {
    qva::options args;
    if (const int status = qva::ParseCommandLine(argc, argv, args); status >= 0) {
        return status;
    }
    // The engine's debug notices (fallbacks it takes on its own) are not for
    // the person at the keyboard, nor is the bridge's log: its failures reach
    // the command's own message.
    Common::SetTraceLevel(Common::EventInformation);
    QXL::debug_level = 0;
    // Each command has closed the archive's files when it returns; only
    // then may a request on a backup node end.
    return qva::EndNodeRequest(args, Run(args));
}
