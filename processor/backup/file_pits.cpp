/*
 * Turns the points of an opened archive into browser items. The iterator keeps an index from 0,
 * and each CurrentItem call builds a new item from it. The item's constructor steps over points
 * that cannot be read and hands back the index where it stopped, which becomes the iterator's
 * position. Items hold the archive layer's own point pointer and ask the archive for its count
 * again when their number is wanted, so the archive must stay open while items or iterators are in
 * use.
 */
#include "processor/backup/file_pits.h"

#include "archive/open/essence.h"
#include "processor/backup/file_imager.h"
#include "processor/backup/pits_browser.h"
#include "processor/format/form_icu.h"

namespace DaProcessor {

namespace {

// The point count; 0 when the archive cannot tell (locked by its password).
unsigned PointCount(::Archive::EssenceImpl* archive) {
    unsigned count = 0;
    if (archive == nullptr || archive->GetPitNumber(&count).Code() != 0) {
        return 0;
    }
    return count;
}

class FilePitImpl final : public virtual ArchivePit,
                          public virtual Processor::TextInterface,
                          public virtual Processor::BrowserItem {
    PROCESSOR_IMPLEMENTS(ArchivePit, Processor::TextInterface, Processor::BrowserItem)

  public:
    // The first point that can be read from index on; index moves past the
    // points that cannot.
    FilePitImpl(::Archive::EssenceImpl* archive, unsigned& index) : archive_(archive) {
        const unsigned count = PointCount(archive);
        for (; index < count; ++index) {
            if (archive->GetPit(index, point_).Code() == 0 && point_ != nullptr) {
                break;
            }
            // Cleared so that nothing left by a failed call counts as a point: after the loop,
            // non-null means found.
            point_ = nullptr;
        }
        if (point_ != nullptr) {
            uid_ = point_->GetID();
        }
        // With points 0 to 2 and only 1 unreadable, an item asked for at 1 keeps index 2, number
        // 3. When no readable point is left, this equals the count.
        index_ = index;
    }

    bool Found() const { return point_ != nullptr; }

    unsigned GetId() const override {
        return index_ < PointCount(archive_) ? index_ + 1 : 0;
    }
    bool GetDescription(Processor::String& out) const override {
        if (point_ != nullptr) {
            out = Processor::String(std::u16string_view(point_->GetDescription()));
        }
        return !out.isEmpty();
    }
    std::int64_t GetTime() const override {
        // The archive layer gives milliseconds, the item whole seconds: 5999 becomes 5.
        return point_ != nullptr ? point_->GetTime() / 1000 : 0;
    }
    const PitGuid& GetUID() const override { return uid_; }
    Type GetType() const override {
        // A stored type the operations do not know counts as full.
        const int type = point_ != nullptr ? PitTypeOf(point_->GetIncrementType()) : -1;
        return type < 0 ? TYPE_FULL : static_cast<Type>(type);
    }

    // Text 0 is the time, in the short format when bit 0 of flags is set, else the medium one;
    // text 1 is the description.
    bool GetText(unsigned index, Processor::String& out, unsigned flags) override {
        if (index == 1) {
            return GetDescription(out);
        }
        if (index != 0) {
            return false;
        }
        auto format = Processor::CreateDateTimeFormat((flags & 1) != 0 ? Processor::DP_SHORT
                                                                       : Processor::DP_MEDIUM);
        if (format == nullptr) {
            return false;
        }
        return format->Format(out, static_cast<long>(GetTime())) != 0;
    }

    // Compares numbers only; an item that is not an archive point is never equal.
    bool Equal(Processor::Interface* other) const override {
        const Processor::AutoRef<ArchivePit> pit = Processor::interface_cast<ArchivePit>(other);
        return pit && pit->GetId() == GetId();
    }
    // Answers 1 for equal and 0 for different, so the result gives no sort order.
    int Compare(Processor::Interface* other) const override { return Equal(other) ? 1 : 0; }
    Processor::ResultRef<Processor::BrowserItem> Clone() const override {
        // The constructor may move the index it is given, so it gets a copy; the clone reads its
        // point from the archive anew.
        unsigned index = index_;
        return Processor::ResultRef<Processor::BrowserItem>(new FilePitImpl(archive_, index));
    }

  private:
    ::Archive::EssenceImpl* archive_;
    const ::Archive::Pit* point_ = nullptr;
    unsigned index_ = 0;
    PitGuid uid_;
};

class FileArchivePitIterator final : public Processor::Browser::Iterator {
  public:
    // The count is taken once: points appended later stay outside this walk, and a walk made while
    // the archive is locked is empty.
    explicit FileArchivePitIterator(::Archive::EssenceImpl* archive)
        : archive_(archive), count_(PointCount(archive)) {}

    // Stepping back from 0 wraps to the largest unsigned value, which valid() rejects.
    void prev() override { --position_; }
    void next() override { ++position_; }
    bool valid() const override { return position_ < count_; }

    Processor::ResultRef<Processor::BrowserItem> CurrentItem() const override {
        unsigned index = position_;
        Processor::AutoRef<FilePitImpl> pit(new FilePitImpl(archive_, index));
        // Keeps the walk level with the item found, so that next() does not meet the same point
        // twice. If the remaining points are all unreadable, the position becomes the count and
        // the result is empty, although valid() was true before the call.
        position_ = index;
        if (!pit->Found()) {
            return Processor::ResultRef<Processor::BrowserItem>();
        }
        return Processor::ResultRef<Processor::BrowserItem>(static_cast<FilePitImpl*>(pit));
    }

  private:
    ::Archive::EssenceImpl* archive_;
    mutable unsigned position_ = 0;
    unsigned count_;
};

}  // namespace

int PitTypeOf(std::uint32_t incrementType) {
    switch (incrementType) {
        case ::Archive::INCREMENTAL:
            return 1;
        case ::Archive::DIFFERENTIAL:
            return 2;
        case ::Archive::FULL:
            return 0;
        // Kept apart from full, so that each caller decides: FilePitImpl::GetType turns it into
        // full, the reader passes it on.
        default:
            return -1;
    }
}

std::unique_ptr<Processor::Browser::Iterator> CreateFileArchivePitIterator(
    ::Archive::EssenceImpl* archive) {
    return std::make_unique<FileArchivePitIterator>(archive);
}

}  // namespace DaProcessor
