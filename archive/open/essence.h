// An archive opened for reading: its points in time, the password gate, and
// the points' headers for the restores, the cloning and the check.
//
// Why access starts denied: the archive's title stores a check value of the
// password it was written with. An archive written without one (check value
// 0) opens at once; any other stays locked, and lists or hands out nothing,
// until SetPassword gets the matching password. The gate is a courtesy of the
// software, not a protection: the data is not encrypted.
//
// The opened archive reads through the file it was given (not owned), which
// must outlive it and everything it hands out. One thread at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "archive/browse/pit_dir.h"
#include "archive/browse/verifier.h"
#include "archive/points/activity.h"
#include "archive/points/callbacks.h"
#include "archive/points/depository.h"
#include "common/error.h"
#include "file/file.h"

namespace Archive {

class EssenceImpl {
  public:
    EssenceImpl(ri_file& file, Common::Error& error);

    bool IsValid() const noexcept { return repository_.IsValid(); }
    bool IsAccessGranted() const noexcept { return !access_denied_; }
    Depository& GetDepository() noexcept { return repository_; }
    const std::vector<std::unique_ptr<PitImpl>>& GetPits() const noexcept {
        return repository_.GetPits();
    }
    ri_file& GetInput() const noexcept { return input_; }

    // Opens the gate when password matches; whether it did. The archive must
    // be valid.
    bool SetPassword(const std::u16string& password);
    // The number of points in time; FILE_ACCESS_DENIED while locked.
    [[nodiscard]] Common::Error GetPitNumber(unsigned* number) const;
    // The point with that number; FILE_ACCESS_DENIED while locked, the
    // depository's ERROR_PIT_NOT_FOUND when there is none (out null).
    [[nodiscard]] Common::Error GetPit(unsigned pit, const Pit*& out);
    // Point pit as a read-only directory tree (browsing, reading single
    // files): FILE_ACCESS_DENIED while locked, ERROR_PIT_NOT_FOUND when there
    // is none, or why its header or tree cannot be read (dir stays null).
    [[nodiscard]] Common::Error OpenPointDir(unsigned pit, std::unique_ptr<ri_dir>* dir);
    // The header of point pit with its tree read, for a restore (header null
    // on failure): FILE_ACCESS_DENIED while locked, ERROR_PIT_NOT_FOUND when
    // the index names no point (it comes from the caller's request), or the
    // reason the header or its tree cannot be read.
    [[nodiscard]] Common::Error GetRestoreHeader(unsigned pit, const Header::Manager** header);
    // The restore of point pit into target (not owned, outliving the
    // restore), limited to what selection names when it is not null; null
    // with the reason of GetRestoreHeader when the point cannot be had (an
    // index that names no point is ERROR_PIT_NOT_FOUND). Nothing is written
    // before the restore is executed.
    std::unique_ptr<Operation> Restore(unsigned pit, rio_dir* target, unsigned flags,
                                       i_dir* selection, RestoreCallback* callback,
                                       Common::Error& error);
    // A check of the whole archive; nothing is read before it is executed.
    std::unique_ptr<Verifier> Verify(Verifier::ProgressSink progress = {}) const;

  private:
    Depository repository_;
    ri_file& input_;
    bool access_denied_ = true;
};

// The opened archive over file (not null), or null when it is no archive or
// cannot be read; error, when given, receives the reason.
std::unique_ptr<EssenceImpl> Open(ri_file* file, Common::Error* error);

}  // namespace Archive
