#include "archive/points/callbacks.h"

namespace Archive {

Progress::~Progress() = default;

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
