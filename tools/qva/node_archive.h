// The archive in backup folders of a backup node (--node): qva is then the
// container node's end of one request of the agent's stand-in
// (docs/node-file-channel.md, "The stand-in's request"), and every file
// operation of the engine on the archive is one request of the node file
// channel, served by agent-backup-node on its backup storage.
//
// create and append make a backup request: --backup names the new folder
// (which must not exist yet), the --base folders are earlier backups of the
// chain, read only, and every new volume is made in the new folder. The
// other commands make a restore request, read only, over the folders
// [bases..., backup] in that order: a volume is read from the first folder
// that holds it. The archive directory is a proxy directory over the
// request's channel (plugins/QXABackupCompat91/proxy/proxy_dir.h); ARCHIVE
// is a bare name in it.
//
// A request ends in success only when its command did and the backup node
// confirmed the end; any other end (a failure, a lost channel, qva killed)
// leaves a failed request, whose new backup folder the backup node rolls
// back. A backup node that stays silent for --node-timeout seconds counts as
// lost (0x40015).
#pragma once

#include <string>

#include "common/error.h"
#include "tools/qva/archive_files.h"
#include "tools/qva/options.h"

namespace qva {

// Where the archive is: PlaceOf(args.archive) for a local archive; with
// --node, the request is made (once per run) and the place is its proxy
// directory. Why the folder or the backup node cannot be used.
[[nodiscard]] Common::Error PlaceOf(const options& args, archive_place* place);

// Ends this run's request, if one was made, after every file of the archive
// was closed: with status 0 it sends the end and waits for the backup node's
// answer; otherwise, or when that fails, the channel is closed as a failure.
// Returns the status to exit with (a request that could not be ended in
// success turns 0 into kFailed, and says why). A command that failed after
// the connection was lost says so as well, whatever the engine made of it.
int EndNodeRequest(const options& args, int status);

}  // namespace qva
