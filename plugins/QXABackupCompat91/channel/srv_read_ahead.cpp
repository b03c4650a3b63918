#include "plugins/QXABackupCompat91/channel/srv_read_ahead.h"

#include <algorithm>

#include "file/ioctl_requests.h"

namespace QXA::Jqr91 {

void SrvReadAhead::AfterRead(ri_file& file, unsigned got) {
    if (got == 0 || file.Bad()) {
        next_ = -1;  // the end or a failure: the run of reads is over
        return;
    }
    const file_off_t end = file.SeekRel(0);
    if (file.Bad()) {
        file.DiscardError();  // the position only: the file was good
        next_ = -1;
        return;
    }
    const bool goes_on = end - got == next_;
    next_ = end;
    if (!goes_on) {
        asked_to_ = end;
        return;
    }
    if (asked_to_ - end >= kWindowBytes / 2) {
        return;  // enough is on its way
    }
    read_ahead_ioctl range;
    range.start = std::max(end, asked_to_);
    range.length = end + kWindowBytes - range.start;
    file.IOCTL(range);
    if (file.Bad()) {
        file.DiscardError();  // a hint: the next read goes on as without it
    }
    // Asked or not, this range is not asked for again.
    asked_to_ = range.start + range.length;
}

}  // namespace QXA::Jqr91
