/*
 * Prepares a new point in time, either the first of an archive or one behind the existing points.
 * Create and Append build the object and report its error; the caller may then set a description,
 * and for an existing archive a password, before PrepareBackup fills a BackupPlan with the output,
 * header, start offset and deflate level. For an existing archive the header is built from the
 * base point's tree and the newest point's list of predecessors.
 */
#include "archive/open/creator.h"

#include "archive/format/errors.h"
#include "common/assert.h"
#include "file/file_error.h"
#include "file/ioctl_requests.h"

namespace Archive {

unsigned DeflateLevel(CompressionLevel level) {
    // Handled apart because 0 has no level below it. Otherwise 2 gives 1, 4 gives 3, and 10 or
    // more gives 9.
    if (level == 0) {
        return 0;
    }
    return level - 1 > 9 ? 9 : level - 1;
}

CreatorImpl::CreatorImpl(o_file& file, const CreateStruct& create, Common::Error& error)
    : output_(file), create_(create) {
    error = file.Bad() ? Common::Error(file.GetError()) : Common::Error();
}

BackupPlan CreatorImpl::PrepareBackup() const {
    BackupPlan plan;
    plan.output = &output_;
    plan.header = std::make_unique<Header::Manager>(std::make_unique<Header::Title>(
        description_, create_.password, 0, 0, 0, FULL, create_.level));
    plan.start = 0;
    plan.deflateLevel = DeflateLevel(create_.level);
    return plan;
}

ArchiverImpl::ArchiverImpl(rio_file& file, const CreateStruct& create, IncrementType type,
                           Common::Error& error)
    : essence_(file, error), incr_type_(type), create_(create), output_(file) {
    QVA_ASSERT(type != FULL);
    // Asked only of an archive that opened without error, so an earlier error is not replaced.
    if (error.Code() == 0 && essence_.IsValid() && !essence_.GetDepository().IsFormatNew()) {
        error = MakeError(LINE_TAG, ERROR_IMPOSSIBLE, u"", Common::Error()).Get();
    }
}

bool ArchiverImpl::SetPassword(const std::u16string& password) {
    if (!essence_.SetPassword(password)) {
        // A password that does not match leaves the one in create_ as it was.
        return false;
    }
    create_.password = password;
    return true;
}

// Everything that can return an error comes before the base tree is taken, so a failed call leaves
// both that tree and the plan untouched.
Common::Error ArchiverImpl::PrepareBackup(BackupPlan& plan) {
    QVA_ASSERT(essence_.IsValid());
    if (!essence_.IsAccessGranted()) {
        return Common::Error(LINE_TAG, FILE_ACCESS_DENIED);
    }
    Depository& depository = essence_.GetDepository();
    const unsigned count = depository.GetPitNumber();
    Common::Error error;
    PitImpl* last = depository.GetPit(count - 1, error);
    if (last == nullptr) {
        return error;
    }
    // The base supplies only the tree. The number and the list of earlier points come from the
    // newest point, also for a differential backup.
    PitImpl* base = incr_type_ == DIFFERENTIAL ? depository.GetPit(0, error) : last;
    if (base == nullptr) {
        return error;
    }
    const Header::Manager* newest = last->GetHeader();
    Header::Manager* baseHeader = base->GetHeader();
    if (newest == nullptr || baseHeader == nullptr) {
        return newest == nullptr ? last->GetError() : base->GetError();
    }
    // Makes sure that there is a tree before TakeTree is tried; it is also the source of the copy
    // when TakeTree gives nothing.
    const Header::Slot* baseTree = baseHeader->GetTree();
    if (baseTree == nullptr) {
        return baseHeader->GetTreeError();
    }

    // The end of the archive as it stands: the new point's offset and the newest point's end.
    const file_off_t size = output_.Size();
    if (output_.Bad()) {
        return output_.GetError();
    }
    auto heading = std::make_unique<Header::Title>(description_, create_.password, 0, size,
                                                   last->GetIndex() + 1, incr_type_, create_.level);
    // The base point's tree read from the archive becomes the new point's
    // (read again should anyone ask the base point later): no copy of every
    // item of a large tree.
    std::unique_ptr<Header::Slot> taken = baseHeader->TakeTree();
    auto header = taken != nullptr
                      ? std::make_unique<Header::Manager>(std::move(taken), std::move(heading))
                      : std::make_unique<Header::Manager>(baseTree, std::move(heading));
    // The newest point's list names only the points before it, so the point itself is added. With
    // points 0, 1 and 2 in the archive, the list holds 0 and 1, 2 is appended, and the new point
    // gets number 3.
    std::vector<PitInfo> list = newest->GetPrevPitsInfo();
    const Header::Title& title = newest->GetTitle();
    PitInfo& info = list.emplace_back();
    info.IncrementType = title.GetBackupType();
    info.Description = title.GetDescription();
    info.Number = title.GetNumber();
    info.Time = title.GetTime();
    info.PitOffset = title.GetPitOffset();
    info.HeaderOffset = title.GetHeaderOffset();
    info.EndOffset = size;
    header->SetPrevPitsInfo(list);

    // The volume writer may fill the rest of its padding first; a file that
    // does not know the request writes none.
    output_.Seek(size);
    write_padding_ioctl padding;
    output_.IOCTL(padding);
    if (output_.Bad()) {
        output_.DiscardError();
    }

    plan.output = &output_;
    plan.header = std::move(header);
    // Data starts behind the filler while the title keeps the offset before it: with a size of
    // 1000 and 24 bytes written, the title says 1000 and the data begins at 1024.
    plan.start = size + padding.written;
    plan.deflateLevel = DeflateLevel(create_.level);
    return {};
}

std::unique_ptr<CreatorImpl> Create(o_file* file, const CreateStruct& create,
                                    Common::Error* error) {
    QVA_ASSERT(file != nullptr);
    Common::Error own;
    auto creator = std::make_unique<CreatorImpl>(*file, create, own);
    // Unlike Append, this hands out the creator even when the file has an error, so the caller has
    // to look at error.
    if (error != nullptr) {
        *error = own;
    }
    return creator;
}

std::unique_ptr<ArchiverImpl> Append(rio_file* file, const CreateStruct& create, IncrementType type,
                                     Common::Error* error) {
    QVA_ASSERT(file != nullptr);
    Common::Error own;
    auto archiver = std::make_unique<ArchiverImpl>(*file, create, type, own);
    if (error != nullptr) {
        *error = own;
    }
    // The error has been copied out by now; on this path the archiver is destroyed.
    if (own.Code() != 0 || !archiver->IsValid()) {
        return nullptr;
    }
    return archiver;
}

}  // namespace Archive
