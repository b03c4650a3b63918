// The partition-image reader and builder as an archive location sees them.
//
// Why a registry: the partition-image layer sits beside the operations, not
// below them, so the operations cannot call it directly. It registers its
// factories here when it is linked in; until then (and for any kind it does
// not register) every try answers FILE_UNSUPPORTED, and a location that
// meets a file that is not a file archive reports that it cannot read it.
#pragma once

#include <cstdint>
#include <memory>

#include "common/error.h"
#include "file/file.h"
#include "processor/backup/file_imager.h"
#include "processor/diskadm/disk_model.h"

namespace DaProcessor {

class BackupImageReader : public PasswordProtected {};
class BackupImageBuilder : public PasswordProtected {
  public:
    // What the backup operation settles before its commit: the point's kind
    // (1 differential, 2 incremental), whether the file systems' incremental
    // hashes are used, and the compression algorithm id (0, 1, 5, 11).
    virtual void SetBackupParameters(std::int32_t backupType, bool fastIncremental,
                                     unsigned compression) = 0;
    // The point's description: BOCU-1, zero-terminated.
    [[nodiscard]] virtual Common::Error SetDescription(const char* text) = 0;
};

struct ImageArchiveFactories {
    // The reader over file. It consumes the file whatever happens (the
    // reader owns it on success, it is deleted on failure): the caller's slot
    // is empty afterwards and the caller never deletes it again.
    Common::Error (*openReader)(std::unique_ptr<ri_file>& file,
                                std::unique_ptr<BackupImageReader>* reader) = nullptr;
    // A new image archive in output.created, or one continued through
    // output.appended (append). Like the reader's, it consumes the output's
    // file whatever happens: the caller's output is empty afterwards.
    Common::Error (*openBuilder)(ArchiveOutput& output, bool append,
                                 std::unique_ptr<BackupImageBuilder>* builder) = nullptr;
};

// Installs the factories for the whole process (null members: none).
void SetImageArchiveFactories(const ImageArchiveFactories& factories);

[[nodiscard]] Common::Error OpenImageReader(std::unique_ptr<ri_file>& file,
                                            std::unique_ptr<BackupImageReader>* reader);
[[nodiscard]] Common::Error OpenImageBuilder(ArchiveOutput& output, bool append,
                                             std::unique_ptr<BackupImageBuilder>* builder);

// The disk kit's holder of a string identifier, which the partition-image
// layer registers (a block device or image file by its path); empty without
// one, or when the identifier names nothing that can be imaged.
using HolderResolver = Processor::ResultRef<Holder> (*)(const Processor::String& id);
void SetHolderResolver(HolderResolver resolver);
Processor::ResultRef<Holder> CreateHolderBySTRID(const Processor::String& id);

}  // namespace DaProcessor
