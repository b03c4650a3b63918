// The item tree of a point in time: every file and directory it knows, with
// names, times, check value, size, type, merge status, hard-link group,
// archiver id, security descriptor and the position of its data. Kept in the
// header's CHUNK_HEADER_TREE chunk as the root slot (archive/format/format.h has the
// item record of every version); built in memory by the header, the merge,
// the backup and the cloning.
//
// A Slot is one level: the items directly below a directory, owned by it. The
// root of a tree is a plain Slot; every other slot is the slot part of an
// Item (its children).
//
// Reading never trusts the stored counts: a slot reserves at most a few items
// ahead, strings and blobs grow only as their bytes arrive, and nesting deeper
// than limits::kMaxTreeDepth is damage. A tree that cannot be read whole is
// reported (FILE_CORRUPTED, or ERROR_VERSION_VIOLATION for a version above the
// current one) and must not be used.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/format/complex_offset.h"
#include "archive/format/security_info.h"
#include "archive/format/version.h"
#include "common/error.h"
#include "file/file_types.h"

class i_file;
class file_backup_stream;

namespace Archive {

class RecordReader;
class RecordWriter;

namespace Header {

class Item;

// Sums and differences of stored 64-bit values wrap instead of overflowing:
// the values come from archives and may be anything.
constexpr std::int64_t WrappingAdd(std::int64_t a, std::int64_t b) noexcept {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
constexpr std::int64_t WrappingSub(std::int64_t a, std::int64_t b) noexcept {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

// Hard-link key of a source item during a backup (memory only).
struct PrelHardLinkInfo {
    std::int64_t Inode = 0;       // inode number of the source item
    std::uint32_t SecondKey = 0;  // always 0 here
    std::uint32_t LinkCount = 0;  // hard-link count of the source item
};

class Slot {
  public:
    // An empty root slot.
    Slot() = default;
    // Reads a slot (u32 count, then that many item records of version) from
    // chunk. On damage error receives the reason and the slot holds what was
    // read; the caller drops it.
    Slot(const Slot* parent, i_file* chunk, const Version& version, Common::Error& error);
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    virtual ~Slot();

    const std::vector<std::unique_ptr<Item>>& GetItems() const noexcept { return items_; }
    std::vector<std::unique_ptr<Item>>& GetItems() noexcept { return items_; }
    const Slot* GetParent() const noexcept { return parent_; }

    // Appends item, takes it over and makes this slot its parent.
    Item* InsertItem(std::unique_ptr<Item> item);
    void BeforeInserting(unsigned count);
    // Makes the items at every depth what Item::Clone makes of them, in
    // place: no packed size, hard-link group, content item or hard-link key
    // of the point they were read from.
    void ResetAsCopy();

    // u32 number of children, then each child's record.
    virtual void Save(file_backup_stream* sink) const;
    virtual std::int64_t CalcItemsSizeOnDisk() const;
    // Items below this slot at every depth.
    std::uint32_t CalcItemsQuantity() const;
    virtual const Item* GetSelfItem() const { return nullptr; }

    // The children through a record writer (no flush).
    void SaveChildren(RecordWriter& writer) const;

  protected:
    friend class TreeReader;

    std::vector<std::unique_ptr<Item>> items_;
    const Slot* parent_ = nullptr;
};

class Item : public Slot {
  public:
    enum StatusType : std::uint32_t {
        UNCHANGED = 0,       // no data in this point in time; Offset points earlier
        NEW = 1,             // not in the point in time compared with; data stored
        CHANGED = 2,         // time or check value differ; data stored
        REMOVED = 3,         // in the point in time compared with, gone from the source
        REMOVED_BEFORE = 4,  // removed already before and still missing
        SPLITTED = 5,        // a large file stored as numbered parts; data stored
    };

    // Clone marks (Flags).
    enum : std::uint8_t {
        FLAG_LEFT_OUT = 0x01,
        FLAG_DATA_OUTSIDE = 0x02,
        FLAG_DATA_TAKEN_OVER = 0x04,
    };

    // An empty item: no names, zero numbers, invalid security record.
    Item() = default;
    // A new item without children and parent; pit is not kept.
    Item(const char16_t* name, const char16_t* displayName, const std::int64_t& modificationTime,
         std::uint32_t modificationCrc, const ComplexOffset& offset, file_type type,
         std::int64_t sizeOnDisk, StatusType status, std::uint32_t pit, std::uint8_t flags);
    // Reads an item record (children first) of version from chunk; on damage
    // error receives the reason.
    Item(const Slot* parent, i_file* chunk, const Version& version, Common::Error& error);

    // The current record. A hard link stores its content item's offset.
    void Save(file_backup_stream* sink) const override;
    void SaveTo(RecordWriter& writer) const;
    // A copy of the names, times, check value, offset, type, size, status,
    // flags, archiver id and security record; no packed size, group, content
    // item or hard-link key. deep: the children too, in order.
    std::unique_ptr<Item> Clone(bool deep) const;

    const std::u16string& GetName() const noexcept { return name_; }
    const std::u16string& GetDisplayName() const noexcept {
        return display_is_name_ ? name_ : display_name_;
    }
    const std::int64_t& GetModificationTime() const noexcept { return modification_time_; }
    std::uint32_t GetModificationCrc() const noexcept { return modification_crc_; }
    const std::int64_t& GetSizeOnDisk() const noexcept { return size_on_disk_; }
    const ComplexOffset& GetOffset() const noexcept { return offset_; }
    // The offset to fill when the item's data is written.
    ComplexOffset& GetOffsetStorage() noexcept { return offset_; }
    file_type GetFileType() const noexcept { return static_cast<file_type>(file_type_); }
    StatusType GetStatus() const noexcept { return static_cast<StatusType>(status_); }
    Item* GetContentItem() const noexcept { return content_item_; }
    std::uint32_t GetInodeId() const noexcept { return inode_id_; }
    const PrelHardLinkInfo& GetPrelHardLinkInfo() const noexcept { return hard_link_info_; }
    std::string GetArchiverId() const {
        return archiver_id_ != nullptr ? *archiver_id_ : std::string();
    }
    const RawSecurityInfo& GetRawSecurityInfo() const noexcept { return security_; }
    std::uint8_t GetFlags() const noexcept { return flags_; }
    // PackedEnd - ZStreamOffset when that is positive, else 0.
    std::int64_t GetPackedSize() const noexcept;

    bool IsFolder() const noexcept { return file_type_ >= FILE_TYPE_DIRECTORY; }
    bool IsSplitted() const noexcept { return status_ == SPLITTED; }
    bool GetHardLinked() const noexcept { return inode_id_ != 0; }
    const Item* GetSelfItem() const override { return this; }
    std::int64_t CalcItemsSizeOnDisk() const override;

    void SetName(const char16_t* name);
    void SetDisplayName(const char16_t* name);
    void SetArchiverId(const char* id);
    void SetModificationTime(const std::int64_t& time) noexcept { modification_time_ = time; }
    void SetModificationCrc(std::uint32_t crc) noexcept { modification_crc_ = crc; }
    void SetSizeOnDisk(const std::int64_t& size) noexcept { size_on_disk_ = size; }
    void SetStatus(StatusType status) noexcept { status_ = status; }
    // The merge, when the source entry's kind changed.
    void SetFileType(file_type type) noexcept { file_type_ = type; }
    void SetContentItem(Item* item) noexcept { content_item_ = item; }
    void SetInodeId(std::uint32_t id) noexcept { inode_id_ = id; }
    void SetPrelHardLinkInfo(const PrelHardLinkInfo& info) noexcept { hard_link_info_ = info; }
    void SetRawSecurityInfo(RawSecurityInfo info) noexcept { security_ = std::move(info); }
    // PackedEnd = ZStreamOffset + size.
    void SetPackedSize(const std::int64_t& size) noexcept;
    // Moves PackedEnd with the stream offset (the packed size stays).
    void SetOffset(const ComplexOffset& offset) noexcept;
    // The bits in mask take the bits of value.
    void SetFlags(std::uint8_t value, std::uint8_t mask) noexcept;
    bool IsFlagsSetted(std::uint8_t mask) const noexcept { return (flags_ & mask) != 0; }
    // An item does not know the point in time it came from.
    void SetPit(std::uint32_t) noexcept {}
    std::uint32_t GetPit() const noexcept { return 0xFFFFFFFFu; }

    // Exact name, and name without regard to case; for searching children.
    struct CompareByNamePred {
        const char16_t* name;
        explicit CompareByNamePred(const char16_t* wanted) : name(wanted) {}
        bool operator()(const Item* item) const;
        bool operator()(const std::unique_ptr<Item>& item) const { return (*this)(item.get()); }
    };
    struct CICompareByNamePred {
        const char16_t* name;
        explicit CICompareByNamePred(const char16_t* wanted) : name(wanted) {}
        bool operator()(const Item* item) const;
        bool operator()(const std::unique_ptr<Item>& item) const { return (*this)(item.get()); }
    };

  private:
    friend class Slot;
    friend class TreeReader;

    // Strings a reader of many items reuses for the fields it often drops.
    struct ReadScratch {
        std::u16string displayName;
        std::string archiverId;
    };
    // The fields behind the children, of version.
    bool ReadOwnFields(RecordReader& reader, const Version& version, ReadScratch& scratch);
    // The display name becomes text: shared with the name when the two are equal.
    void KeepDisplayName(std::u16string_view text);

    // A tree of a large point holds one item per file for the whole backup:
    // the fields are ordered to leave no padding, a display name equal to the
    // name (nearly every one) is not stored twice, and the archiver id, empty
    // for nearly every item, takes a pointer's room.
    std::int64_t modification_time_ = 0;
    std::int64_t size_on_disk_ = 0;
    std::int64_t packed_end_ = 0;
    ComplexOffset offset_;
    std::uint32_t modification_crc_ = 0;
    std::uint32_t file_type_ = 0;
    std::uint32_t status_ = 0;
    std::uint32_t inode_id_ = 0;
    std::u16string display_name_;  // empty while display_is_name_
    std::u16string name_;
    std::unique_ptr<std::string> archiver_id_;  // null for an empty id
    Item* content_item_ = nullptr;
    PrelHardLinkInfo hard_link_info_;
    RawSecurityInfo security_;
    std::uint8_t flags_ = 0;
    bool display_is_name_ = true;
};

// Reads a whole tree (the root slot) of version from chunk into tree. On
// damage the tree is null and the error says why.
[[nodiscard]] Common::Error ReadTree(i_file& chunk, const Version& version,
                                     std::unique_ptr<Slot>* tree);

// The record of the oldest header form (chunk CHUNK_HEADER_CONTENT). This
// system writes none; the header keeps its values when one is met.
class Content {
  public:
    Content(const std::u16string& description, const std::u16string& password,
            std::int64_t pitOffset, std::uint32_t number);
    // With a deep copy of tree's items.
    Content(const Slot* tree, const std::u16string& description, const std::u16string& password,
            std::int64_t pitOffset, std::uint32_t number);

    const std::u16string& GetDescription() const noexcept { return description_; }
    const std::u16string& GetPassword() const noexcept { return password_; }
    std::int64_t GetPitOffset() const noexcept { return pit_offset_; }
    std::uint32_t GetNumber() const noexcept { return number_; }
    std::int64_t GetTime() const noexcept { return time_; }
    void SetTime(const std::int64_t& time) noexcept { time_ = time; }
    const Slot* GetTree() const noexcept { return &tree_; }
    Slot* GetTree() noexcept { return &tree_; }
    std::int64_t CalcItemsSizeOnDisk() const { return tree_.CalcItemsSizeOnDisk(); }
    std::uint32_t CalcItemsQuantity() const { return tree_.CalcItemsQuantity(); }

  private:
    std::uint32_t number_;
    std::u16string description_;
    std::int64_t pit_offset_;
    std::int64_t time_ = 0;
    std::u16string password_;
    Slot tree_;
};

}  // namespace Header
}  // namespace Archive
