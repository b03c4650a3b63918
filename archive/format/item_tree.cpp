/*
 * Builds, edits, copies, totals and writes item trees in memory. These walks recurse, so the call
 * depth follows the depth of the tree. One RecordWriter is passed down through a whole save, and
 * each item writes its children before its own fields. The display name is stored relative to the
 * name, and the packed size as an end position behind the stream offset, so changing a name or an
 * offset through its setter also adjusts the dependent field.
 */
#include "archive/format/item_tree.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "archive/format/record_io.h"
#include "archive/format/utility.h"

namespace Archive::Header {

Slot::~Slot() = default;

// item must not be null. The returned pointer stays valid when items_ grows, because the vector
// moves only the owning pointers.
Item* Slot::InsertItem(std::unique_ptr<Item> item) {
    item->parent_ = this;
    items_.push_back(std::move(item));
    return items_.back().get();
}

void Slot::BeforeInserting(unsigned count) {
    items_.reserve(items_.size() + count);
}

void Slot::ResetAsCopy() {
    for (const std::unique_ptr<Item>& item : items_) {
        item->packed_end_ = 0;
        item->content_item_ = nullptr;
        item->inode_id_ = 0;
        item->hard_link_info_ = PrelHardLinkInfo{};
        // This call resets only what lies below item, so the item's own fields are cleared here by
        // its parent's loop.
        item->ResetAsCopy();
    }
}

void Slot::Save(file_backup_stream* sink) const {
    RecordWriter writer(*sink);
    SaveChildren(writer);
}

void Slot::SaveChildren(RecordWriter& writer) const {
    writer.U32(static_cast<std::uint32_t>(items_.size()));
    for (const std::unique_ptr<Item>& item : items_) {
        item->SaveTo(writer);
    }
}

std::int64_t Slot::CalcItemsSizeOnDisk() const {
    std::int64_t total = 0;
    for (const std::unique_ptr<Item>& item : items_) {
        // The call is virtual: an Item adds its own size to that of its children. A folder of size
        // 0 with files of 10 and 20 gives 30.
        total = WrappingAdd(total, item->CalcItemsSizeOnDisk());
    }
    return total;
}

// The slot itself is not counted. A root with one file and one folder of two files gives 2 + 0 + 2
// = 4.
std::uint32_t Slot::CalcItemsQuantity() const {
    auto total = static_cast<std::uint32_t>(items_.size());
    for (const std::unique_ptr<Item>& item : items_) {
        total += item->CalcItemsQuantity();
    }
    return total;
}

Item::Item(const char16_t* name, const char16_t* displayName, const std::int64_t& modificationTime,
           std::uint32_t modificationCrc, const ComplexOffset& offset, file_type type,
           std::int64_t sizeOnDisk, StatusType status, std::uint32_t /*pit*/, std::uint8_t flags)
    : modification_time_(modificationTime),
      size_on_disk_(sizeOnDisk),
      packed_end_(0),
      offset_(offset),
      modification_crc_(modificationCrc),
      file_type_(static_cast<std::uint32_t>(type)),
      status_(status),
      name_(name != nullptr ? name : u""),
      flags_(flags) {
    // Runs in the body because the text is compared with name_, which must be set by then.
    SetDisplayName(displayName);
}

// name must not be null. Renaming "a" with a shared display name to "b" stores "a" separately;
// renaming back to "a" shares it again.
void Item::SetName(const char16_t* name) {
    // The display name stays what it was, shared with the new name or not.
    const std::u16string display = display_is_name_ ? std::move(name_) : std::move(display_name_);
    name_ = name;
    KeepDisplayName(display);
}

void Item::SetDisplayName(const char16_t* name) {
    KeepDisplayName(name != nullptr ? name : u"");
}

void Item::KeepDisplayName(std::u16string_view text) {
    if (text == name_) {
        // The swap releases the old buffer, which clear() would normally keep.
        std::u16string().swap(display_name_);
        display_is_name_ = true;
    } else {
        display_name_ = text;
        display_is_name_ = false;
    }
}

void Item::SetArchiverId(const char* id) {
    if (id == nullptr || *id == '\0') {
        archiver_id_.reset();
    } else {
        archiver_id_ = std::make_unique<std::string>(id);
    }
}

void Item::Save(file_backup_stream* sink) const {
    RecordWriter writer(*sink);
    SaveTo(writer);
}

void Item::SaveTo(RecordWriter& writer) const {
    SaveChildren(writer);
    // Only the offset comes from the content item, and only one step is followed; every other
    // field is the item's own.
    const ComplexOffset& offset = content_item_ != nullptr ? content_item_->offset_ : offset_;
    writer.String(name_);
    writer.String(GetDisplayName());
    writer.I64(modification_time_);
    writer.U32(modification_crc_);
    writer.I64(offset.ZStreamOffset);
    writer.I64(offset.UnpackedOffset);
    writer.I64(size_on_disk_);
    writer.U32(file_type_);
    writer.U32(status_);
    writer.U32(inode_id_);
    static const std::string kNoId;
    writer.AnsiString(archiver_id_ != nullptr ? *archiver_id_ : kNoId);
    security_.SaveTo(writer);
    writer.FlushIfFull();
}

std::unique_ptr<Item> Item::Clone(bool deep) const {
    // The copy takes the item's own offset, not the content item's as SaveTo does, and has no
    // parent until it is inserted.
    auto copy = std::make_unique<Item>(name_.c_str(), GetDisplayName().c_str(), modification_time_,
                                       modification_crc_, offset_, GetFileType(), size_on_disk_,
                                       GetStatus(), 0, flags_);
    if (archiver_id_ != nullptr) {
        copy->archiver_id_ = std::make_unique<std::string>(*archiver_id_);
    }
    copy->security_ = security_;
    if (deep) {
        copy->BeforeInserting(static_cast<unsigned>(items_.size()));
        for (const std::unique_ptr<Item>& child : items_) {
            copy->InsertItem(child->Clone(true));
        }
    }
    return copy;
}

std::int64_t Item::GetPackedSize() const noexcept {
    return packed_end_ > offset_.ZStreamOffset ? WrappingSub(packed_end_, offset_.ZStreamOffset)
                                               : 0;
}

std::int64_t Item::CalcItemsSizeOnDisk() const {
    return WrappingAdd(size_on_disk_, Slot::CalcItemsSizeOnDisk());
}

void Item::SetPackedSize(const std::int64_t& size) noexcept {
    packed_end_ = WrappingAdd(offset_.ZStreamOffset, size);
}

// With offset 100 and packed end 150, moving to 300 shifts the end by 200 to 350, so the size
// stays 50. The shift needs the old offset, so offset_ is assigned last. Writing through
// GetOffsetStorage skips this shift.
void Item::SetOffset(const ComplexOffset& offset) noexcept {
    packed_end_ =
        WrappingAdd(packed_end_, WrappingSub(offset.ZStreamOffset, offset_.ZStreamOffset));
    offset_ = offset;
}

void Item::SetFlags(std::uint8_t value, std::uint8_t mask) noexcept {
    // Flags 0x01 with value 0x06 and mask 0x03 become 0x02: bit 0x04 lies outside the mask and is
    // ignored.
    flags_ = static_cast<std::uint8_t>((flags_ & ~mask) | (value & mask));
}

// The predicate keeps only the pointer, so the wanted text must outlive it.
bool Item::CompareByNamePred::operator()(const Item* item) const {
    return item->name_ == name;
}

bool Item::CICompareByNamePred::operator()(const Item* item) const {
    return Utility::CICompare(name, item->name_.data(),
                              static_cast<unsigned>(item->name_.size())) == 0;
}

Content::Content(const std::u16string& description, const std::u16string& password,
                 std::int64_t pitOffset, std::uint32_t number)
    : number_(number), description_(description), pit_offset_(pitOffset), password_(password) {}

Content::Content(const Slot* tree, const std::u16string& description,
                 const std::u16string& password, std::int64_t pitOffset, std::uint32_t number)
    : Content(description, password, pitOffset, number) {
    // A null tree leaves tree_ empty.
    if (tree == nullptr) {
        return;
    }
    tree_.BeforeInserting(static_cast<unsigned>(tree->GetItems().size()));
    for (const std::unique_ptr<Item>& item : tree->GetItems()) {
        tree_.InsertItem(item->Clone(true));
    }
}

}  // namespace Archive::Header
