// What the operations hand to the volume classes: the parameters of a new or
// continued archive, and the question through which the volume code asks the
// user for a volume (a new medium when writing, a missing volume when reading).
#pragma once

#include <cstdint>

#include "backup/volume_format.h"
#include "common/error.h"

struct MultiFileArchiveParameters {
    // Take the medium that is present for the first volume without ejecting it
    // and without a question.
    bool SilentMedia = false;
    // Create volume files through the target directory's unbuffered view when
    // it offers one.
    bool NoCache = true;
    // The largest volume file in bytes, header and trailer included; rounded
    // down to the file space's sector size. kNoLimit: one volume.
    std::int64_t SplitSize = backupmedia::volume::kNoLimit;
    // 0 or -100 and below: no limit; -99 to -1: write during -WriteSpeed percent
    // of the time; above 0: at most that many bytes per second.
    std::int64_t WriteSpeed = 0;
};

// The volume question. The volume classes own the callback given to them and
// delete it, also when they fail to start.
class MultiFileArchiveCallBack {
  public:
    virtual ~MultiFileArchiveCallBack() = default;

    // Volume number `volume` is needed; `error` stopped the work (success at the
    // normal start of a new volume). Answer success to go on (retry),
    // FILE_FORMAT_MEDIUM to have the medium formatted first, or the error with
    // which to stop.
    virtual Common::Error DisplayMessage(unsigned volume, Common::Error error) = 0;
};
