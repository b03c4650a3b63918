// The partition-image reader and builder offered to the archive operations:
// the builder of a new image archive, or the appender of a new point to an
// existing one (the output a location opened for appending); the second
// try of an archive location that meets a file that is not a file archive
// (processor/backup/image_seams.h), and the loader that opens a reader as an
// archive computer of the disk model (da_api/computer_loaders.h): its points
// in time become disks that carry their image index, each with the
// partitions stored with it, which mount read-only through the reader
// (da_api/mount_fs.h); writing `archive_check_now` on the computer checks
// the whole archive. The Backup operation's holders and commit come with
// them (image_backup.h).
//
// Why here: the operations sit beside the image layer and see the reader
// only through their seams; this folder is above both.
//
// Contract: the reader factory consumes the file whatever happens (the
// reader owns it on success, it is deleted on failure), so the caller's slot
// is empty afterwards and nothing deletes it twice; the builder factory
// likewise consumes the output's file. The loader takes the reader it is
// given over, also when it fails; the reader stays until the computer is
// closed and the last mount of it has gone. Registration is for the whole
// process and may be repeated; unregistering takes every seam back (the
// plug-in's shut-down: nothing of an unloaded library stays registered), and
// is done once the engine has closed its computers.
#pragma once

#include <memory>

class BackupImageReader;
class BackupImageBuilder;

namespace DaProcessor {
class BackupImageReader;
class BackupImageBuilder;
}

namespace resizer::kit {

void RegisterImageArchiveSeams();
void UnregisterImageArchiveSeams();

// The image reader behind a reader the seam made; null for any other.
::BackupImageReader* ImageReaderOf(DaProcessor::BackupImageReader* seam);
// The image builder (or appender) behind a builder the seam made; null for
// any other.
::BackupImageBuilder* ImageBuilderOf(DaProcessor::BackupImageBuilder* seam);

}  // namespace resizer::kit
