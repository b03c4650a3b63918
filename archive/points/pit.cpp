/*
 * Answers for one point from its description and finds its header on first use. GetHeader goes
 * through InitHeader, which follows the offset in the point's tail and lets a Header::Manager read
 * from there. The outcome stays in header_mgr_ or open_error_, so later calls do not repeat the
 * read. Both change in const calls without a lock, so first use must not happen on two threads at
 * once.
 */
#include "archive/points/pit.h"

#include "archive/format/format.h"
#include "common/assert.h"
#include "file/file_error.h"

namespace Archive {

Pit::~Pit() = default;

PitImpl::PitImpl(ri_file* input, Depository* owner, const PitInfo& info)
    : owner_(owner), info_(info), input_(input) {
    QVA_ASSERT(input != nullptr && owner != nullptr);
}

// The header keeps its own copy of the handle for its tree, so both are switched. A point made
// from a header has no input_ and stays that way.
void PitImpl::ReadFrom(ri_file* input) noexcept {
    if (input_ != nullptr) {
        input_ = input;
    }
    if (header_mgr_ != nullptr) {
        header_mgr_->ReadFrom(input);
    }
}

PitImpl::PitImpl(std::unique_ptr<Header::Manager> header, Depository* owner)
    : header_mgr_(std::move(header)), owner_(owner) {
    QVA_ASSERT(header_mgr_ != nullptr && owner != nullptr);
    // EndOffset and input_ are not filled here: with header_mgr_ set, InitHeader returns before it
    // uses either.
    const Header::Title& title = header_mgr_->GetTitle();
    info_.IncrementType = title.GetBackupType();
    info_.Description = title.GetDescription();
    info_.Number = title.GetNumber();
    info_.Time = title.GetTime();
    info_.PitOffset = title.GetPitOffset();
    info_.HeaderOffset = title.GetHeaderOffset();
}

PitImpl::~PitImpl() = default;

Common::GuidTemplate<Common::LittleEndian> PitImpl::GetID() const {
    Common::GuidTemplate<Common::LittleEndian> id;
    const auto time = static_cast<std::uint64_t>(info_.Time);
    // Time 1 gives the byte 01 and seven 00, then FE and seven FF.
    for (unsigned i = 0; i < 8; ++i) {
        id.Bytes()[i] = static_cast<unsigned char>(time >> (8 * i));
        id.Bytes()[8 + i] = static_cast<unsigned char>(~time >> (8 * i));
    }
    return id;
}

Header::Manager* PitImpl::GetHeader() const {
    return InitHeader() ? header_mgr_.get() : nullptr;
}

bool PitImpl::InitHeader() const {
    if (header_mgr_ != nullptr) {
        return true;
    }
    if (open_error_.Code() != 0) {
        return false;
    }
    // The tail of the point: its header offset, then the signature. An end
    // offset that leaves no room for a tail is damage of the description.
    if (info_.EndOffset < static_cast<std::int64_t>(kPitTailSize)) {
        open_error_ = Common::Error(LINE_TAG, FILE_CORRUPTED);
        return false;
    }
    input_->Seek(info_.EndOffset - kPitTailSize);
    std::int64_t headerOffset = 0;
    unsigned char bytes[8] = {};
    if (input_->Good()) {
        input_->Read(bytes, sizeof bytes);
    }
    if (input_->Bad()) {
        // A tail beyond the end of the archive: the description is damaged.
        open_error_ = input_->GetError();
        if (open_error_.Code() == FILE_EOF) {
            open_error_ = Common::Error(LINE_TAG, FILE_CORRUPTED).AddSuberror(open_error_);
        }
        return false;
    }
    // Little-endian whatever the host: 00 10 and six zero bytes give 4096. A top byte of 80 hex or
    // more makes the offset negative, which the next check refuses.
    for (unsigned i = 0; i < 8; ++i) {
        headerOffset |= static_cast<std::int64_t>(bytes[i]) << (8 * i);
    }
    // The header lies before its own tail.
    if (headerOffset < 0 || headerOffset >= info_.EndOffset - kPitTailSize) {
        open_error_ = Common::Error(LINE_TAG, FILE_CORRUPTED);
        return false;
    }
    input_->Seek(headerOffset);
    Common::Error error;
    // Held in a local until it has read without error, since a failed header must not be used.
    auto header = std::make_unique<Header::Manager>(input_, error);
    if (error.Code() != 0) {
        open_error_ = error;
        return false;
    }
    header_mgr_ = std::move(header);
    return true;
}

}  // namespace Archive
