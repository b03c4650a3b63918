/*
 * Moves a security descriptor between a source iterator, the stored record and a restore request
 * without looking inside it. valid_ tells a present descriptor, even an empty one, from none at
 * all. Stored data is read into a separate object first, so a failure leaves the record as it was.
 */
#include "archive/format/security_info.h"

#include <cstring>
#include <memory>
#include <utility>

#include "archive/format/format.h"
#include "archive/format/record_io.h"
#include "file/ioctl_requests.h"

namespace Archive {

RawSecurityInfo::RawSecurityInfo(i_file& chunk) {
    if (chunk.Bad()) {
        return;
    }
    RecordReader reader(chunk);
    RawSecurityInfo read;
    if (read.ReadFrom(reader)) {
        Swap(read);
    }
}

RawSecurityInfo::RawSecurityInfo(i_dir::iterator& source) {
    if (source.Bad()) {
        return;
    }
    get_raw_security_ioctl request;
    source.IOCTL(request);
    // Owned before the error checks, so the buffer is freed on each way out.
    std::unique_ptr<char[]> descriptor(request.descriptor);
    if (source.Bad()) {
        source.DiscardError();
        return;
    }
    // Null with size 0 is accepted as an empty descriptor; null with a size has nothing to copy.
    if (descriptor == nullptr && request.size != 0) {
        return;
    }
    blob_.assign(descriptor.get(), descriptor.get() + request.size);
    valid_ = true;
}

bool RawSecurityInfo::Reinit(i_file& chunk) {
    RawSecurityInfo read(chunk);
    // A stored absent record reads without error yet is not valid, so it too answers false and the
    // old descriptor stays.
    if (!read.IsValid()) {
        return false;
    }
    Swap(read);
    return true;
}

bool RawSecurityInfo::Reinit(i_dir::iterator& source) {
    RawSecurityInfo read(source);
    if (!read.IsValid()) {
        return false;
    }
    Swap(read);
    return true;
}

void RawSecurityInfo::Swap(RawSecurityInfo& other) noexcept {
    std::swap(valid_, other.valid_);
    blob_.swap(other.blob_);
}

void RawSecurityInfo::InitIOCTL(get_raw_security_ioctl& request) const {
    if (!valid_) {
        return;
    }
    char* copy = nullptr;
    if (!blob_.empty()) {
        copy = new char[blob_.size()];
        std::memcpy(copy, blob_.data(), blob_.size());
    }
    // An empty blob gives null and size 0, the pair the iterator constructor accepts as valid.
    request.descriptor = copy;
    request.size = GetSize();
}

void RawSecurityInfo::Save(file_backup_stream& sink) const {
    if (sink.Bad()) {
        return;
    }
    RecordWriter writer(sink);
    SaveTo(writer);
}

bool RawSecurityInfo::ReadFrom(RecordReader& reader) {
    const std::uint8_t presence = reader.U8();
    if (!reader.Good()) {
        return false;
    }
    if (presence == kSecurityAbsent) {
        valid_ = false;
        blob_.clear();
        return true;
    }
    if (presence != kSecurityPresent) {
        reader.MarkDamaged();
        return false;
    }
    const std::uint32_t size = reader.U32();
    std::vector<char> blob;
    // Good comes first: a size cut short reads as 0, and Blob would pass that as an empty
    // descriptor.
    if (!reader.Good() || !reader.Blob(size, limits::kMaxSecurityBlobSize, blob)) {
        return false;
    }
    blob_ = std::move(blob);
    valid_ = true;
    return true;
}

void RawSecurityInfo::SaveTo(RecordWriter& writer) const {
    writer.U8(valid_ ? kSecurityPresent : kSecurityAbsent);
    if (valid_) {
        writer.U32(GetSize());
        writer.Bytes(blob_.data(), blob_.size());
    }
}

}  // namespace Archive
