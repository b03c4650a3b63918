// Fuzz target: one more point appended to a mutated archive, which merges the
// fixed source tree (fuzz/fuzz_support.h) over the tree stored in the archive.
// The input is an archive; the check values of its headers are made right
// first, so that the stored tree the merge walks can be any tree; the seeds
// are archives of the same source tree, so the merge meets its own items.
// The increment is incremental or differential by the input's size; errors
// on items are skipped. Nothing may crash or run away with memory, and an
// append that reports success must leave an archive that opens with the new
// point and reads its tree.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "archive/backup/backuper.h"
#include "archive/open/creator.h"
#include "archive/open/essence.h"
#include "fuzz/fuzz_support.h"
#include "tests/file/memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string bytes = fuzz::Bytes(data, size);
    fuzz::FixHeaderChecks(bytes);
    file_test::memory_file archive(std::move(bytes));
    const Archive::IncrementType type = size % 2 == 0 ? Archive::INCREMENTAL : Archive::DIFFERENTIAL;
    unsigned before = 0;
    {
        auto archiver = Archive::Append(&archive, {}, type, nullptr);
        if (archiver == nullptr) {
            return 0;
        }
        if (!archiver->GetEssence().IsAccessGranted() && !archiver->SetPassword(u"") &&
            !archiver->SetPassword(fuzz::kPassword)) {
            return 0;
        }
        if (archiver->GetEssence().GetPitNumber(&before).Code() != 0) {
            return 0;
        }
        Archive::BackupPlan plan;
        if (archiver->PrepareBackup(plan).Code() != 0) {
            return 0;
        }
        std::unique_ptr<i_dir> source = fuzz::SourceDir();
        fuzz::SkippingBackupCallback callback;
        if (Archive::CreateBackuper(plan, source.get(), 0, &callback)->Execute().Code() != 0) {
            return 0;
        }
    }
    auto essence = fuzz::OpenArchive(archive);
    if (essence == nullptr) {
        fuzz::Fail("an archive appended to does not open");
    }
    unsigned after = 0;
    if (essence->GetPitNumber(&after).Code() != 0 || after != before + 1) {
        fuzz::Fail("an append that succeeded added no point", std::to_string(after));
    }
    const Archive::Header::Manager* header = nullptr;
    if (const Common::Error error = essence->GetRestoreHeader(before, &header);
        error.Code() != 0) {
        fuzz::Fail("the appended point's tree does not read", std::to_string(error.Code()));
    }
    return 0;
}
