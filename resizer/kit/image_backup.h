// The disk kit's side of the engine's image backup: holders named by string
// identifier (a block device or image file by its path; the whole device is
// one partition, as `qva image create` takes it) and the backup properties'
// hooks (da_api/image_backup.h): the holder made current last is marked by
// `backup_part`, `backup_prelock` keeps the builder, and `backup_commit`
// images every marked holder with the builder (each through an emulated
// snapshot of its device) and closes it.
//
// Why here: the Backup operation sees holders and builders only through its
// seams (processor/backup/image_seams.h), and the builder sits below this
// folder; this folder is above both.
//
// Contract: marks, the kept builder and the holder made current belong to
// the thread that made them, so two requests' backups never mix. The commit
// takes the builder over whatever happens (an appender released without its
// Close cuts the archive back to what it was), runs without the engine-wide
// lock, mirrors the writer's cancel flag into the imaging at each progress
// report, raises the kit's resizer progress on the calling thread, and
// answers the outcome's code; the whole error, with its causes, stays for
// that thread (LastImageBackupError). A source is opened only by the commit:
// one mounted read-write is refused there with 0x70021.
#pragma once

#include "common/error.h"
#include "processor/diskadm/disk_model.h"

namespace resizer::kit {

// The holder of a block device or regular file at `id` (a path); empty when
// the path names neither.
Processor::ResultRef<DaProcessor::Holder> CreateHolderBySTRID(const Processor::String& id);

// Installs the holder resolver of the Backup operation and the hooks of the
// backup properties for the whole process; may be repeated.
void RegisterImageBackup();

// The outcome of the calling thread's last image-backup commit (success
// before the first).
Common::Error LastImageBackupError();

}  // namespace resizer::kit
