/*
 * Turns a file command's message into its arguments, resetting each value that fails to read, so
 * the caller gets defaults instead of an error code.
 */
#include "plugins/QXABackupCompat91/server/file_command_args.h"

#include "plugins/QXABackupCompat91/server/chain_fields.h"

namespace QXA::Jqr91::chain {

FileCommandArgs readFileCommandArgs(QXL::QXLMessageTree& message) {
    FileCommandArgs args;
    auto cursor = message.getIterator();
    if (cursor.getValueBase64(args.name, kTagFileName) != 0)
        args.name.clear();
    if (cursor.getValue(args.close_on_finish, kTagCloseOnFinish) != 0)
        args.close_on_finish = false;
    return args;
}

}  // namespace QXA::Jqr91::chain
