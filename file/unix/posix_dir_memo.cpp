// How a listing of the local tree records into, and replays from, a listing
// memo (file/listing_memo.h): the entries as listed, in order, keyed by the
// held folder's status.
#include <cerrno>
#include <new>

#include "file/listing_prefetch.h"
#include "file/listing_read_ahead.h"
#include "file/unix/listing_prefetcher.h"
#include "file/unix/posix_dir_iterators.h"

posix_dir::iterator* ReplayListing(const std::shared_ptr<posix_dir_handle>& folder) {
    ListingMemo* memo = ListingMemo::Replaying();
    if (memo == nullptr) {
        return nullptr;
    }
    // Read now, not kept: a folder held across both walks (a selected root)
    // must show a change made between them.
    struct stat status {};
    if (!folder->ReadStatus(status)) {
        return nullptr;  // the usual open reports why
    }
    std::shared_ptr<const ListingMemo::Folder> record = memo->FindFolder(status);
    if (record == nullptr) {
        return nullptr;
    }
    return new (std::nothrow)
        posix_dir::iterator(folder, memo->shared_from_this(), std::move(record), false);
}

posix_dir::iterator* PrefetchedListing(const std::shared_ptr<posix_dir_handle>& folder) {
    ListingMemo* memo = ListingMemo::Recording();
    listing_prefetcher* prefetch = ListingPrefetch::Current();
    if (memo == nullptr || prefetch == nullptr || prefetch->Memo() != memo || memo->Full()) {
        return nullptr;
    }
    struct stat status {};
    if (!folder->ReadStatus(status)) {
        return nullptr;  // the usual open reports why
    }
    std::shared_ptr<ListingMemo::Folder> record =
        prefetch->Take(*folder, status, memo->BytesUsed());
    if (record == nullptr || !memo->AdoptFolder(record)) {
        return nullptr;
    }
    auto* listing =
        new (std::nothrow) posix_dir::iterator(folder, memo->shared_from_this(), record, true);
    if (listing == nullptr) {
        memo->DropFolder(*record);
    }
    return listing;
}

posix_dir::iterator::iterator(std::shared_ptr<posix_dir_handle> folder,
                              std::shared_ptr<ListingMemo> memo,
                              std::shared_ptr<const ListingMemo::Folder> record, bool adopted)
    : prefix_(folder->Path() == "/" ? folder->Path() : folder->Path() + '/'),
      holder_(std::move(folder)),
      memo_(std::move(memo)),
      replay_(std::move(record)),
      adopted_(adopted),
      hints_(ListingReadAhead::Worker()),
      window_(hints_.Active() ? kReadAheadFiles : 0) {
    // The entries' statuses come from the record: the folder is opened only
    // for the read-ahead hints, or later for a status not recorded.
    if (window_ != 0) {
        folder_ = holder_->Descriptor();
    }
    Next();
}

bool posix_dir::iterator::NextListed(const char*& name, unsigned char& type) {
    errno = 0;
    if (replay_ != nullptr) {
        if (replay_next_ >= replay_->Count()) {
            return false;
        }
        name = replay_->Name(replay_next_);
        type = replay_->types[replay_next_];
        ++replay_next_;
        return true;
    }
    const struct dirent* read = ::readdir(stream_);
    if (read == nullptr) {
        return false;
    }
    name = read->d_name;
    type = read->d_type;
    return true;
}

void posix_dir::iterator::StartRecord() {
    ListingMemo* memo = ListingMemo::Recording();
    if (memo == nullptr) {
        return;
    }
    if (struct stat status {}; holder_->ReadStatus(status)) {
        record_ = memo->StartFolder(status);
        if (record_ != nullptr) {
            memo_ = memo->shared_from_this();
        }
    }
}

void posix_dir::iterator::RecordEntry(const char* name, unsigned char type) {
    if (record_ != nullptr && !memo_->AddEntry(*record_, name, type)) {
        record_.reset();
    }
}

void posix_dir::iterator::EndRecord() {
    if (record_ == nullptr) {
        return;
    }
    if (end_error_ == 0) {
        ListingMemo::FinishFolder(*record_);
    } else {
        memo_->DropFolder(*record_);
    }
    record_.reset();
}

void posix_dir::iterator::EndMemo() {
    if (record_ != nullptr) {
        memo_->DropFolder(*record_);
    }
    if (replay_ != nullptr && !adopted_) {
        memo_->DropFolder(*replay_);
    }
}
