/*
 * Gives the callback interfaces defaults for what an implementer may leave out: progress notices
 * are dropped, an error question is answered kAnswerStop, so the activity ends with that error,
 * and a mask matches no name.
 */
#include "archive/points/callbacks.h"

namespace Archive {

Progress::~Progress() = default;

void Progress::SetPosition(std::int64_t, std::int64_t) {}

void Progress::ItemBegun(const std::u16string&) {}

void Progress::ItemDone(const std::u16string&, std::int64_t) {}

unsigned BackupCallback::OnError(const i_dir::dir_and_ident&, const Common::Error&) {
    return kAnswerStop;
}

unsigned RestoreCallback::OnError(o_dir*, const std::u16string&, const Common::Error&) {
    return kAnswerStop;
}

FileFilterer::~FileFilterer() = default;

bool FileFilterer::MatchMask(i_dir*, const std::u16string&, const std::u16string&) const {
    return false;
}

DirSnapshotCreator::~DirSnapshotCreator() = default;

}  // namespace Archive
