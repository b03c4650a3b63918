/*
 * Builds the list of an archive's points by walking back from the end of the file, and looks
 * points up in it. The constructor accepts the file by its signature and then calls ExtractPits,
 * which repeats ExtractPitsByOffsetFromEnd until it has gone far enough; GetPit resumes that walk
 * when a number lies before the oldest known point. The list stays oldest first because each step
 * adds at the front, and complete_ records that nothing older is left. A failed step adds nothing,
 * so points found earlier remain usable.
 */
#include "archive/points/depository.h"

#include <algorithm>
#include <limits>

#include "archive/format/errors.h"
#include "archive/format/format.h"
#include "archive/format/signature.h"
#include "common/assert.h"
#include "file/file_error.h"

namespace Archive {

Depository::Depository(ri_file& file, Common::Error& error) : input_file_(file) {
    error = Common::Error();
    if (!IsFileBackupArchive(file, error)) {
        // A readable file without the signature comes back with no error set, so the reason is
        // supplied here; newest_ stays null, which IsValid reports.
        if (error.Code() == 0) {
            error = Common::Error(LINE_TAG, FILE_CORRUPTED);
        }
        return;
    }
    // With the highest limit, an archive older than 3.0 stops after its newest point, while a
    // newer one still gets its full list from that one header.
    if (ExtractPits(error, std::numeric_limits<unsigned>::max()) && !pits_.empty()) {
        newest_ = pits_.back().get();
        Header::Manager* header = newest_->GetHeader();
        QVA_ASSERT(header != nullptr);
        format_new_ = header->GetTitle().GetVersion() >= kNewFormatVersion;
    }
}

Depository::~Depository() = default;

unsigned Depository::GetPitNumber() const {
    return newest_ != nullptr ? newest_->GetIndex() + 1 : 0;
}

bool Depository::IsFileBackupArchive(ri_file& file, Common::Error& error) {
    const Signature signature(file);
    error = file.Bad() ? Common::Error(file.GetError()) : Common::Error();
    return error.Code() == 0 && signature.IsValid();
}

bool Depository::ExtractPitsByOffsetFromEnd(file_off_t offset, Common::Error& error) {
    const file_off_t size = input_file_.Size();
    if (input_file_.Bad()) {
        error = input_file_.GetError();
        return false;
    }
    // Example with a 12-byte tail and a file of 1000 bytes: offset 0 puts the tail at 988 to 1000,
    // offset 300 puts it at 688 to 700.
    const file_off_t tailEnd = size - offset;
    if (offset < 0 || tailEnd < static_cast<file_off_t>(kPitTailSize) || tailEnd > size) {
        error = Common::Error(LINE_TAG, FILE_CORRUPTED);
        return false;
    }
    const file_off_t tailStart = tailEnd - kPitTailSize;
    input_file_.Seek(tailStart);
    unsigned char bytes[8] = {};
    if (input_file_.Good()) {
        input_file_.Read(bytes, sizeof bytes);
    }
    if (input_file_.Bad()) {
        error = input_file_.GetError();
        return false;
    }
    // The offset is stored lowest byte first: 10 02 followed by six zero bytes (hex) gives 0x210,
    // or 528. A set top bit makes it negative, which the check below refuses.
    std::int64_t headerOffset = 0;
    for (unsigned i = 0; i < 8; ++i) {
        headerOffset |= static_cast<std::int64_t>(bytes[i]) << (8 * i);
    }
    // The header lies before its own tail.
    if (headerOffset < 0 || headerOffset >= tailStart) {
        error = Common::Error(LINE_TAG, FILE_CORRUPTED);
        return false;
    }
    // Header::Manager takes its start from the file's current position, so this seek must come
    // before it is made.
    input_file_.Seek(headerOffset);
    Common::Error headerError;
    auto header = std::make_unique<Header::Manager>(&input_file_, headerError);
    if (headerError.Code() != 0) {
        error = headerError;
        return false;
    }
    // One header per step: the layout behind an older header is not known,
    // and every older point is found again through its successor's
    // PitOffset.
    if (!pits_.empty()) {
        const PitImpl& later = *pits_.front();
        const Header::Title& title = header->GetTitle();
        // Equal values are refused too: behind point 5 with PitOffset 700, a header numbered 5, or
        // one with PitOffset 700, ends the walk.
        if (title.GetPitOffset() >= later.GetInfo().PitOffset ||
            title.GetNumber() >= later.GetIndex()) {
            error = Common::Error(LINE_TAG, FILE_CORRUPTED);
            return false;
        }
    }
    pits_.insert(pits_.begin(), std::make_unique<PitImpl>(std::move(header), this));
    return true;
}

bool Depository::ExtractPits(Common::Error& error, unsigned limit) {
    for (;;) {
        // An empty list leaves offset at 0, which reads the tail at the very end of the file, the
        // newest point.
        file_off_t offset = 0;
        if (!pits_.empty()) {
            if (complete_) {
                return true;
            }
            Header::Manager* newest = pits_.back()->GetHeader();
            QVA_ASSERT(newest != nullptr);
            if (newest->GetTitle().GetVersion() >= kNewFormatVersion) {
                // The newest header lists every earlier point, oldest first.
                std::vector<std::unique_ptr<PitImpl>> older;
                older.reserve(newest->GetPrevPitsInfo().size());
                for (const PitInfo& info : newest->GetPrevPitsInfo()) {
                    older.push_back(std::make_unique<PitImpl>(&input_file_, this, info));
                }
                pits_.insert(pits_.begin(), std::make_move_iterator(older.begin()),
                             std::make_move_iterator(older.end()));
                // Without this flag, a later GetPit for a number below the front would insert the
                // same list a second time.
                complete_ = true;
                return true;
            }
            const PitImpl& oldest = *pits_.front();
            // Numbers may have gaps: with limit 4 and points 7, 6 and 3, the walk stops at 3, and
            // GetPit then finds no match.
            if (limit >= oldest.GetIndex()) {
                return true;
            }
            const std::int64_t pitOffset = oldest.GetInfo().PitOffset;
            if (pitOffset == 0) {
                // The first point of the archive: nothing lies before it.
                complete_ = true;
                return true;
            }
            const file_off_t size = input_file_.Size();
            if (input_file_.Bad()) {
                error = input_file_.GetError();
                return false;
            }
            if (pitOffset < static_cast<std::int64_t>(kPitTailSize) || pitOffset > size) {
                error = Common::Error(LINE_TAG, FILE_CORRUPTED);
                return false;
            }
            // PitOffset counts from the start of the file, the step below from its end: 700 in a
            // file of 1000 becomes 300.
            offset = size - pitOffset;
        }
        if (!ExtractPitsByOffsetFromEnd(offset, error)) {
            return false;
        }
        error = Common::Error();
    }
}

PitImpl* Depository::GetPit(unsigned number, Common::Error& error) {
    if (pits_.empty()) {
        error = MakeError(LINE_TAG, ERROR_NO_PIT, u"", Common::Error()).Get();
        return nullptr;
    }
    Common::Error walk;
    // A failed walk is not reported at once: its error is kept in walk and nested in
    // ERROR_PIT_NOT_FOUND if the search below finds nothing.
    if (number < pits_.front()->GetIndex()) {
        (void)ExtractPits(walk, number);
    }
    for (const auto& pit : pits_) {
        if (pit->GetIndex() == number) {
            error = Common::Error();
            return pit.get();
        }
        // The list ascends, so a higher number means the wanted one is absent.
        if (pit->GetIndex() > number) {
            break;
        }
    }
    error = MakeError(LINE_TAG, ERROR_PIT_NOT_FOUND, u"", walk).Get();
    return nullptr;
}

// A second call changes nothing, and neither does a call on an archive older than 3.0. The points
// are switched to the new handle before the read-ahead object is created.
void Depository::ShareItemReading() {
    if (item_reading_ == nullptr && format_new_) {
        item_reading_ = std::make_shared<SharedReading>(input_file_);
        header_input_ = item_reading_->NewHandle();
        for (const auto& pit : pits_) {
            pit->ReadFrom(header_input_.get());
        }
        attributes_ahead_ = std::make_unique<AttributesAhead>(input_file_, format_new_, item_reading_);
    }
}

bool Depository::CheckPassword(const std::u16string& password) const {
    QVA_ASSERT(newest_ != nullptr);
    return newest_->GetHeader()->CheckPassword(password);
}

}  // namespace Archive
