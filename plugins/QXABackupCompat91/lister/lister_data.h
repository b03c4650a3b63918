// What an opened lister holds, and the trace line every operation of the
// lister begins with. Private to the lister's sources.
#pragma once

#include <memory>

#include "file/dir.h"
#include "file/file.h"
#include "plugins/QXABackupCompat91/errors/bridge_log.h"
#include "plugins/QXABackupCompat91/errors/call_trace.h"
#include "plugins/QXABackupCompat91/lister/backup_lister.h"
#include "processor/backup/image_seams.h"
#include "processor/backup/restore.h"
#include "processor/gc/autoref.h"
#include "resizer/library/simple_disk.h"

namespace QXA::Jqr91 {

// Each open operation fills only its own slots; a failed open leaves what it
// filled until the lister goes.
struct QXABackupLister::Data {
    Data();
    ~Data();

    std::unique_ptr<ri_dir> root;
    std::unique_ptr<i_dir> contents;
    Processor::AutoRef<DaProcessor::Restore> restore;
    std::unique_ptr<DaProcessor::BackupImageReader> reader;
    // The archive's volumes as one file until an image reader takes it over.
    std::unique_ptr<ri_file> archive_file;
    std::unique_ptr<Fdisk::SimpleDisk> partition;
};

}  // namespace QXA::Jqr91
