#include "archive/backup/backuper.h"

#include <compare>
#include <deque>
#include <map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "archive/backup/backup_capacity.h"
#include "archive/backup/merger.h"
#include "archive/backup/progress_text.h"
#include "archive/data_area/async_writer.h"
#include "archive/format/file_name.h"
#include "archive/format/signature.h"
#include "archive/format/utility.h"
#include "archive/item_data/chunk_writers.h"
#include "archive/item_data/file_desc.h"
#include "archive/points/item_path.h"
#include "archive/stream2x/old_stream_writer.h"
#include "common/assert.h"
#include "file/backup_file.h"
#include "file/dir_iterator.h"
#include "file/listing_memo.h"
#include "file/listing_prefetch.h"
#include "file/listing_read_ahead.h"

namespace Archive {

namespace {

using Header::Item;
using Header::Merger;
using Header::Slot;

struct InodeKey {
    std::int64_t inode = 0;
    std::int32_t second = 0;
    friend auto operator<=>(const InodeKey&, const InodeKey&) = default;
};

bool HasData(Item::StatusType status) {
    return status == Item::NEW || status == Item::CHANGED || status == Item::SPLITTED;
}

// Takes the items in drop (and their subtrees) out of slot at every depth.
void DropItems(Slot& slot, const std::unordered_set<const Item*>& drop) {
    auto& items = slot.GetItems();
    std::erase_if(items,
                  [&](const std::unique_ptr<Item>& item) { return drop.count(item.get()) != 0; });
    for (const auto& item : items) {
        DropItems(*item, drop);
    }
}

}  // namespace

// One Execute's walk: the merge traverser, the path text, the hard-link
// groups, the positions of the items written and what skips took back.
class Backuper::Run {
  public:
    Run(Backuper& owner, Writer& writer, BackupContext& context, Slot& tree, bool ciCompare)
        : owner_(owner),
          writer_(writer),
          context_(context),
          tree_(tree),
          traverser_(&tree, owner.source_, ciCompare) {}

    // Every item until the end or a cancel; false when an item stopped the
    // run (Error() says why).
    bool Walk() {
        while (!traverser_.IsDone() && !owner_.IsCanceled()) {
            LinkHardLink();
            if (!ProcessItem()) {
                return false;
            }
        }
        return true;
    }

    const Common::Error& Error() const noexcept { return error_; }

    // Once the data writer has flushed: every item written takes the position
    // of its description record, and the skipped new items leave the tree.
    void Finish() {
        for (const Placement& placement : placements_) {
            if (placement.item != nullptr) {
                placement.item->GetOffsetStorage() = placement.offset;
            }
        }
        if (!dropped_.empty()) {
            DropItems(tree_, dropped_);
        }
    }

  private:
    // Where one try put an item's description record; the writer completes
    // the offset when its stream reaches the file, so it never moves. A
    // failed try keeps its entry with no item.
    struct Placement {
        Item* item;
        ComplexOffset offset;
    };

    // The parts a non-folder item had before this run (its base point's,
    // when it was split there), taken aside while it is written again.
    struct SavedParts {
        bool taken = false;
        std::vector<std::unique_ptr<Item>> items;
    };

    void LinkHardLink() {
        Item* item = traverser_.GetNode().GetItem();
        const Header::PrelHardLinkInfo& info = item->GetPrelHardLinkInfo();
        // An entry without a known inode cannot share anything.
        if (info.LinkCount == 0 || info.Inode == 0) {
            return;
        }
        const InodeKey key{info.Inode, static_cast<std::int32_t>(info.SecondKey)};
        const auto [found, inserted] = inodes_.try_emplace(key, item);
        if (inserted) {
            item->SetInodeId(++inode_counter_);
            item->SetContentItem(nullptr);
        } else {
            item->SetContentItem(found->second);
            item->SetInodeId(found->second->GetInodeId());
        }
    }

    bool ProcessItem() {
        const Merger::Node& node = traverser_.GetNode();
        Item* item = node.GetItem();
        // An item kept from the base point whose entry this run does not see
        // (a split file outside the selection) keeps its stored data.
        if (!HasData(item->GetStatus()) || node.GetDir() == nullptr ||
            node.GetIdentifier() == nullptr) {
            Advance();
            return true;
        }
        std::u16string text = composer_.GetText();
        if (!text.empty() && text.back() != Symbol::Separator) {
            text += Symbol::Separator;
        }
        text += item->GetDisplayName();
        context_.SetText(text);
        const std::u16string path = JoinedPath(composer_.GetPath(), item->GetDisplayName());
        context_.BeginItem(path);

        SavedParts saved;
        for (;;) {
            if (!item->IsFolder()) {
                // Parts of the base point or of a failed try never stay
                // beside the parts of this one.
                if (!saved.taken) {
                    saved.items = std::move(item->GetItems());
                    saved.taken = true;
                }
                item->GetItems().clear();
            }
            Placement& placement =
                placements_.emplace_back(Placement{item, ComplexOffset(owner_.data_start_, 0)});
            if (WriteItemData(node, placement.offset)) {
                // A later member of a hard-link group read nothing: its data
                // is the first member's.
                const bool read = !item->IsFolder() && item->GetContentItem() == nullptr;
                context_.FinishItem(path, read ? item->GetSizeOnDisk() : 0);
                Advance();
                return true;
            }
            placement.item = nullptr;
            const ErrorAnswer answer =
                ReadAnswer(context_.ProcessError(node.GetDir(), *node.GetIdentifier(), error_));
            if (answer == ErrorAnswer::Stop) {
                return false;
            }
            if (answer == ErrorAnswer::Skip) {
                error_ = Common::Error();
                const std::int64_t skipped = SkipSubtree();
                TakeBack(*item, saved);
                context_.Skip(skipped);
                return true;
            }
            if (owner_.IsCanceled()) {
                // A retry would fail the same way: the walk ends as cancelled.
                error_ = Common::Error();
                return true;
            }
        }
    }

    // The description record, then the content unless the item is a later
    // member of a hard-link group.
    bool WriteItemData(const Merger::Node& node, ComplexOffset& position) {
        Item* item = node.GetItem();
        {
            std::unique_ptr<FileWriter> chunk;
            error_ = writer_.CreateChunk(chunk, CHUNK_FILE_DESC, &position);
            if (error_.Code() != 0) {
                return false;
            }
            error_ = FileDesc(*item, node.GetLevel()).Save(chunk.get());
            if (error_.Code() != 0) {
                return false;
            }
        }
        if (item->GetContentItem() != nullptr) {
            // Its data is the first member's, and so is the size it holds.
            item->SetSizeOnDisk(item->GetContentItem()->GetSizeOnDisk());
            return true;
        }
        return BackupContent(node);
    }

    bool BackupContent(const Merger::Node& node) {
        i_dir* dir = node.GetDir();
        std::unique_ptr<i_dir::iterator> entry(dir->GetIterator(node.GetIdentifier()));
        if (dir->Bad()) {
            dir->DiscardError();
        }
        if (entry == nullptr) {
            error_ = file_error(LINE_TAG, FILE_NOT_FOUND);
            return false;
        }
        const file_off_t size = entry->Size();
        if (entry->Bad()) {
            entry->DiscardError();
        }
        context_.StartBlock(size > 0 ? size : 0);
        {
            Item* item = node.GetItem();
            std::unique_ptr<ItemDataWriter> sink;
            if (item->IsSplitted()) {
                sink = std::make_unique<BackupDataSplitter>(&writer_, item, node.GetLevel());
            } else {
                sink = std::make_unique<DataWriter>(&writer_);
            }
            backup_file_params params;
            params.writer = sink.get();
            params.callback = &context_;
            params.flags = owner_.flags_ & (kBackupNoSecurity | kBackupIgnoreEncryption);
            error_ = BackupFile(dir, node.GetIdentifier(), params);
            // The size of the data stored, which a file changed since the
            // walk saw it no longer has.
            if (error_.Code() == 0 && sink->DataBytes() >= 0) {
                item->SetSizeOnDisk(sink->DataBytes());
            }
        }
        context_.EndBlock();
        return error_.Code() == 0;
    }

    // A skipped item leaves the header as if this run had not seen it.
    void TakeBack(Item& item, SavedParts& saved) {
        const Header::PrelHardLinkInfo& info = item.GetPrelHardLinkInfo();
        const auto found =
            inodes_.find(InodeKey{info.Inode, static_cast<std::int32_t>(info.SecondKey)});
        if (found != inodes_.end() && found->second == &item) {
            // The group's next member carries the data instead.
            inodes_.erase(found);
        }
        item.SetContentItem(nullptr);
        item.SetInodeId(0);
        if (saved.taken) {
            item.GetItems() = std::move(saved.items);
        }
        switch (item.GetStatus()) {
            case Item::NEW:
                dropped_.insert(&item);
                break;
            case Item::CHANGED:
                item.SetStatus(Item::UNCHANGED);
                item.SetModificationCrc(0);
                break;
            default:  // SPLITTED: its stored parts stay
                item.SetModificationCrc(0);
                break;
        }
    }

    // Moves past the current node and its subtree; the bytes on disk of the
    // new and changed entries passed over. The caller takes the current node
    // back; below it, new items leave the tree and changed ones keep their
    // earlier data.
    std::int64_t SkipSubtree() {
        QVA_ASSERT(!traverser_.IsDone());
        const unsigned level0 = traverser_.GetNode().GetLevel();
        // Level of the dropped item whose subtree is being passed (it goes
        // whole); none: above every level.
        unsigned droppedAt =
            traverser_.GetNode().GetItem()->GetStatus() == Item::NEW ? level0 : ~0u;
        bool first = true;
        std::int64_t count = 0;
        do {
            const Merger::Node& node = traverser_.GetNode();
            Item* item = node.GetItem();
            const Item::StatusType status = item->GetStatus();
            if ((status == Item::NEW || status == Item::CHANGED) && node.GetDir() != nullptr &&
                node.GetIdentifier() != nullptr) {
                std::unique_ptr<i_dir::iterator> entry(
                    node.GetDir()->GetIterator(node.GetIdentifier()));
                if (entry != nullptr) {
                    const file_off_t size = entry->SizeOnDisk();
                    if (entry->Good() && size > 0) {
                        count += size;
                    }
                }
                if (node.GetDir()->Bad()) {
                    node.GetDir()->DiscardError();
                }
            }
            if (!first && node.GetLevel() <= droppedAt) {
                droppedAt = ~0u;
                if (status == Item::NEW) {
                    dropped_.insert(item);
                    droppedAt = node.GetLevel();
                } else if (status == Item::CHANGED) {
                    item->SetStatus(Item::UNCHANGED);
                    item->SetModificationCrc(0);
                }
            }
            first = false;
            Advance();
        } while (!traverser_.IsDone() && traverser_.GetNode().GetLevel() > level0);
        return count;
    }

    void Advance() {
        QVA_ASSERT(!traverser_.IsDone());
        const Merger::Node& node = traverser_.GetNode();
        const unsigned level = node.GetLevel();
        // The item outlives the node: the walk never frees an item it passed.
        const Item* item = node.GetItem();
        traverser_.DoNext();
        if (!traverser_.IsDone()) {
            composer_.ProcessItem(item->GetDisplayName(), level, traverser_.GetNode().GetLevel());
        }
    }

    Backuper& owner_;
    Writer& writer_;
    BackupContext& context_;
    Slot& tree_;
    Header::Traverser traverser_;
    ProgressTextComposer composer_;
    std::map<InodeKey, Item*> inodes_;
    std::uint32_t inode_counter_ = 0;
    std::deque<Placement> placements_;
    std::unordered_set<const Item*> dropped_;
    Common::Error error_;
};

Backuper::Backuper(o_file* target, i_dir* source, std::unique_ptr<Header::Manager> header,
                   std::int64_t dataStart, unsigned level, unsigned flags, BackupCallback* callback)
    : target_(target),
      source_(source),
      header_(std::move(header)),
      data_start_(dataStart),
      level_(level),
      flags_(flags),
      callback_(callback) {}

Backuper::~Backuper() = default;

std::unique_ptr<Backuper> CreateBackuper(BackupPlan& plan, i_dir* source, unsigned flags,
                                         BackupCallback* callback) {
    return std::make_unique<Backuper>(plan.output, source, std::move(plan.header), plan.start,
                                      plan.deflateLevel, flags, callback);
}

Error Backuper::Execute() {
    QVA_ASSERT(target_ != nullptr && header_ != nullptr);
    Slot* tree = header_->GetTree();
    if (tree == nullptr) {
        return header_->GetTreeError();
    }
    const bool ci = header_->GetTitle().NeedCIComparing();
    // The count walks the source ahead of the backup's walk; the local tree
    // keeps what it read so that the second walk does not read it again, and
    // reads the folders ahead of the count on a few threads of its own.
    auto memo = std::make_shared<ListingMemo>();
    {
        const ListingMemo::Scope recording(memo, ListingMemo::Mode::kRecord);
        const ListingPrefetch prefetch(memo);
        total_.store(CalculateBackupCapacity(*tree, source_, ci));
    }

    std::unique_ptr<Writer> writer = CreateAsyncStream(target_, level_);
    std::unique_ptr<i_dir> textDir(source_ != nullptr ? Clone(source_) : nullptr);
    BackupContext* context =
        InstallContext(std::make_unique<BackupContext>(std::move(textDir), callback_, total_));

    Common::Error error;
    {
        // A first point's walk reads each listed file right after listing
        // it: the local tree may start reading the next few while this one is
        // stored. Not for an increment, whose walk passes over the unchanged
        // files without reading them, nor over the capacity walk above.
        const ListingReadAhead readAhead(tree->GetItems().empty());
        const ListingMemo::Scope replaying(memo, ListingMemo::Mode::kReplay);
        Run run(*this, *writer, *context, *tree, ci);
        const bool walked = run.Walk();
        error = walked ? Utility::MarkEndOfData(*writer) : run.Error();
        // The writer's threads end only after a flush, whatever happened.
        const Common::Error flushed = writer->Flush();
        if (error.Code() != 0) {
            return error;
        }
        if (IsCanceled()) {
            return Common::Error(LINE_TAG, FILE_CANCELED);
        }
        if (flushed.Code() != 0) {
            return flushed;
        }
        data_size_ = writer->GetRawTarget()->GetWriteCount();
        run.Finish();
    }
    memo.reset();
    writer.reset();

    writer = CreateOldAsyncStream(target_, level_);
    if (writer == nullptr) {
        return Common::Error(LINE_TAG, FILE_CREATE_ERROR);
    }
    std::int64_t headerOffset = 0;
    if (header_->Save(writer.get(), data_start_ + data_size_, headerOffset, error, true)) {
        FileWriter& raw = *writer->GetRawTarget();
        SavePitTail(raw, headerOffset);
        if (raw.Bad()) {
            error = raw.GetError();
        }
    }
    const Common::Error flushed = writer->Flush();
    if (error.Code() == 0) {
        error = flushed;
    }
    if (error.Code() == 0 && IsCanceled()) {
        error = Common::Error(LINE_TAG, FILE_CANCELED);
    }
    return error;
}

}  // namespace Archive
