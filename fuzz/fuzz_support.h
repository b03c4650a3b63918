// What the fuzz targets share: the input as an archive file in memory, with
// the check values of its headers made right so that a mutation of a header
// reaches the code behind the check; the archive opened and unlocked; a
// scratch folder per process; a jail in which a restore runs, with a canary
// beside its target; the fixed source tree that the append target backs up
// and the seeds were made of; and callbacks that skip every error, so that a
// run goes on past the damage it meets.
//
// Failures of an invariant abort the process with a message, which libFuzzer
// and the seed tests both report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "archive/open/essence.h"
#include "archive/points/callbacks.h"
#include "file/dir.h"

namespace fuzz {

// Ends the process with what failed.
[[noreturn]] void Fail(const char* what, const std::string& detail = {});

// The input bytes.
std::string Bytes(const std::uint8_t* data, std::size_t size);

// Makes the check value of every header chunk match its bytes: for each
// place where a point's tail could be (the signature behind an offset that
// lies before it), the 2.x chunks from that offset up to the tail are
// inflated and their CRC-32 rewritten. Bytes that do not inflate stay as
// they are. Without this almost every mutation of a header would end at its
// check value.
void FixHeaderChecks(std::string& bytes);

// The password the locked seeds were written with.
inline constexpr char16_t kPassword[] = u"password";

// The archive over file opened and unlocked (the empty password or
// kPassword); null when it does not open or stays locked.
std::unique_ptr<Archive::EssenceImpl> OpenArchive(ri_file& file);

// The points a target works on: the archive's, at most kMaxPoints.
inline constexpr unsigned kMaxPoints = 4;
unsigned PointCount(Archive::EssenceImpl& essence);

// A folder of the process's own on tmpfs when there is one (syncs of the
// target's file system cost nothing there), removed at exit.
const std::string& Scratch();

// A fresh folder in the scratch folder: "target", into which a run writes,
// and "outside" holding one canary file, which nothing may touch. Removed
// with everything in it when the jail goes.
class Jail {
  public:
    Jail();
    ~Jail();
    Jail(const Jail&) = delete;
    Jail& operator=(const Jail&) = delete;

    const std::string& Target() const noexcept { return target_; }
    // Aborts unless the jail holds exactly the target and the untouched
    // outside folder, whatever the run did inside the target.
    void ExpectNothingOutside() const;

  private:
    std::string path_, target_;
};

// The source tree of the append target and of the seeds: made once per
// process in the scratch folder with fixed contents, modes and times, and
// seen through a folder whose full paths do not tell where it lies: its one
// entry is the root folder "/" (as the engine's backups of a machine's root
// name it), holding "tree" with files, a folder, a symbolic link, a
// hard-link pair, an empty file, a FIFO and a file of 140,000 bytes ("big",
// two parts when stored split). The caller owns the folder.
std::unique_ptr<i_dir> SourceDir();
// The real path of an item below the source's root folder ("tree/edit").
std::string SourcePath(const std::string& relative);
// Puts the source tree back to its fixed state (after the seed maker's edits).
void ResetSource();

// Every error question answered with skip (a clone's "go on").
class SkippingRestoreCallback final : public Archive::RestoreCallback {
  public:
    void SetFileName(const std::u16string&) override {}
    void SetProgress(unsigned) override {}
    unsigned OnError(o_dir*, const std::u16string&, const Common::Error&) override {
        return Archive::kAnswerSkip;
    }
    bool OnScheduleRename(rio_dir*, const std::u16string&, const std::u16string&) override {
        return false;
    }
    std::unique_ptr<rio_dir> OnResolveRestorer(const std::string&, unsigned, unsigned,
                                               Common::Error* error) override;
};

class SkippingBackupCallback final : public Archive::BackupCallback {
  public:
    void SetFileName(const std::u16string&) override {}
    void SetProgress(unsigned) override {}
    unsigned OnError(const i_dir::dir_and_ident&, const Common::Error&) override {
        ++asked;
        return Archive::kAnswerSkip;
    }
    unsigned asked = 0;  // error questions so far
};

}  // namespace fuzz
