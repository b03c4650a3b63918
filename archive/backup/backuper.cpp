#include "archive/backup/backuper.h"

#include <compare>
#include <deque>
#include <map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "archive/backup/backup_capacity.h"
#include "archive/backup/content_readers.h"
#include "archive/backup/merger.h"
#include "archive/backup/progress_text.h"
#include "archive/data_area/async_writer.h"
#include "archive/data_area/work_pool.h"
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
#include "file/ioctl_requests.h"
#include "file/listing_memo.h"
#include "file/listing_prefetch.h"
#include "file/listing_read_ahead.h"

namespace Archive {

namespace {

using Header::Item;
using Header::Merger;
using Header::Slot;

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
// A hard-link group's key: the inode and the second key the file system
// gives it. Named outside the unnamed namespace because the walk's state
// (a member type of Backuper) holds a map of it.
struct BackupInodeKey {
    std::int64_t inode = 0;
    std::int32_t second = 0;
    friend auto operator<=>(const BackupInodeKey&, const BackupInodeKey&) = default;
};

class Backuper::Run {
  public:
    Run(Backuper& owner, Writer& writer, BackupContext& context, Slot& tree, bool ciCompare,
        WorkPool& pool, unsigned readers)
        : owner_(owner),
          writer_(writer),
          context_(context),
          tree_(tree),
          traverser_(&tree, owner.source_, ciCompare),
          readers_(pool, readers, owner.flags_ & (kBackupNoSecurity | kBackupIgnoreEncryption),
                   context, owner.read_options_.before_read) {}

    // Every item until the end or a cancel; false when an item stopped the
    // run (Error() says why). Items are stored in the walk's order; the
    // files read ahead (archive/backup/content_readers.h) wait in pending_
    // with the items between them, folders among them: a folder is stored
    // before its children, and a skipped folder takes its subtree with it,
    // the part already pending and the part the walk has not reached.
    bool Walk() {
        while (!owner_.IsCanceled()) {
            if (pending_.empty()) {
                if (traverser_.IsDone()) {
                    break;
                }
                if (StartsAhead(traverser_.GetNode())) {
                    FillAhead();
                }
                if (pending_.empty()) {
                    // Nothing to read ahead, or no room for it yet.
                    LinkHardLink(*traverser_.GetNode().GetItem());
                    if (!ProcessItem()) {
                        return false;
                    }
                    continue;
                }
            } else {
                FillAhead();
            }
            if (!ProcessPending()) {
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

    // An item of the walk that waits for the items before it to be stored:
    // what ProcessItem needs of its node, in copies of its own.
    struct Pending {
        Item* item = nullptr;
        unsigned level = 0;
        // Both null for an item without data to store.
        std::unique_ptr<i_dir> dir;
        std::unique_ptr<file_identifier> id;
        std::u16string text;
        // Its path in the point, for the item progress.
        std::u16string path;
        // Its file being read ahead; null: read when it is stored.
        std::shared_ptr<ContentReaders::Read> read;
    };

    // Items waiting at most, whatever their files hold.
    static constexpr std::size_t kMaxPending = 1024;

    static bool NeedsData(const Merger::Node& node) {
        return HasData(node.GetItem()->GetStatus()) && node.GetDir() != nullptr &&
               node.GetIdentifier() != nullptr;
    }

    // A small regular file stored whole by itself: one a reader may read.
    bool ReadsAhead(const Merger::Node& node) const {
        const Item* item = node.GetItem();
        const Header::PrelHardLinkInfo& links = item->GetPrelHardLinkInfo();
        return readers_.Enabled() && NeedsData(node) && !item->IsFolder() &&
               item->GetFileType() == FILE_TYPE_REGULAR && item->GetStatus() != Item::SPLITTED &&
               (links.LinkCount <= 1 || links.Inode == 0) && item->GetSizeOnDisk() >= 0 &&
               item->GetSizeOnDisk() <= ContentReaders::kMaxFileBytes;
    }

    // Whether the walk, with nothing pending, goes ahead from this node: a
    // file to read ahead, or a folder to store, whose files come next.
    bool StartsAhead(const Merger::Node& node) const {
        return ReadsAhead(node) ||
               (readers_.Enabled() && NeedsData(node) && node.GetItem()->IsFolder());
    }

    // The bytes the run read for a stored item: a later member of a
    // hard-link group read nothing, its data is the first member's.
    static std::int64_t StoredRead(const Item& item) {
        const bool read = !item.IsFolder() && item.GetContentItem() == nullptr;
        return read ? item.GetSizeOnDisk() : 0;
    }

    // The path text of the node the walk stands on.
    std::u16string CurrentText(const Item& item) const {
        std::u16string text = composer_.GetText();
        if (!text.empty() && text.back() != Symbol::Separator) {
            text += Symbol::Separator;
        }
        text += item.GetDisplayName();
        return text;
    }

    // Moves the walk on into pending_, starting the reads of the small files
    // it passes, until the end, or the readers' room or the queue is full.
    // Folders wait in line too: a tree of many small folders would otherwise
    // let the readers get only a few files ahead of the walk.
    void FillAhead() {
        while (!traverser_.IsDone() && pending_.size() < kMaxPending) {
            const Merger::Node& node = traverser_.GetNode();
            Item* item = node.GetItem();
            const bool data = NeedsData(node);
            const bool ahead = ReadsAhead(node);
            if (ahead && !readers_.Takes(item->GetSizeOnDisk())) {
                return;
            }
            Pending entry;
            entry.item = item;
            entry.level = node.GetLevel();
            if (data) {
                entry.text = CurrentText(*item);
                entry.path = JoinedPath(composer_.GetPath(), item->GetDisplayName());
                entry.dir.reset(Clone(node.GetDir()));
                entry.id.reset(node.GetIdentifier()->Clone());
                if (ahead && entry.dir != nullptr && entry.id != nullptr) {
                    entry.read =
                        StartRead(*node.GetDir(), *node.GetIdentifier(), item->GetSizeOnDisk());
                }
            }
            pending_.push_back(std::move(entry));
            Advance();
        }
    }

    // A reader for the item when its tree lets one read it elsewhere.
    std::shared_ptr<ContentReaders::Read> StartRead(i_dir& dir, const file_identifier& id,
                                                    std::int64_t size) {
        concurrent_backup_ioctl ask;
        ask.item = &id;
        ask.target = dynamic_cast<const void*>(&dir);
        dir.IOCTL(ask);
        if (const Common::Error answer = dir.GetError(); answer.Code() != 0) {
            answer.DiscardError();
            return nullptr;
        }
        std::unique_ptr<i_dir> own(Clone(&dir));
        if (dir.Bad()) {
            dir.DiscardError();
        }
        std::unique_ptr<file_identifier> item(id.Clone());
        if (own == nullptr || item == nullptr) {
            return nullptr;
        }
        return readers_.Start(std::move(own), std::move(item), size);
    }

    // Stores the first pending item, as ProcessItem stores the one the walk
    // stands on.
    bool ProcessPending() {
        Pending& entry = pending_.front();
        LinkHardLink(*entry.item);
        if (entry.dir == nullptr || entry.id == nullptr) {
            pending_.pop_front();
            return true;
        }
        Item* item = entry.item;
        context_.SetText(entry.text);
        context_.BeginItem(entry.path);
        SavedParts saved;
        for (;;) {
            TakeParts(*item, saved);
            Placement& placement =
                placements_.emplace_back(Placement{item, ComplexOffset(owner_.data_start_, 0)});
            std::shared_ptr<ContentReaders::Read> read = std::move(entry.read);
            if (WriteItemData(entry.dir.get(), entry.id.get(), item, entry.level, read.get(),
                              placement.offset)) {
                context_.FinishItem(entry.path, StoredRead(*item));
                pending_.pop_front();
                return true;
            }
            read.reset();
            placement.item = nullptr;
            const ErrorAnswer answer =
                ReadAnswer(context_.ProcessError(entry.dir.get(), *entry.id, error_));
            if (answer == ErrorAnswer::Stop) {
                return false;
            }
            if (answer == ErrorAnswer::Skip) {
                error_ = Common::Error();
                const std::int64_t skipped = SkipPending();
                TakeBack(*item, saved);
                context_.Skip(skipped);
                return true;
            }
            if (owner_.IsCanceled()) {
                error_ = Common::Error();
                pending_.pop_front();
                return true;
            }
        }
    }

    // Parts of the base point or of a failed try never stay beside the
    // parts of this one.
    static void TakeParts(Item& item, SavedParts& saved) {
        if (item.IsFolder()) {
            return;
        }
        if (!saved.taken) {
            saved.items = std::move(item.GetItems());
            saved.taken = true;
        }
        item.GetItems().clear();
    }

    // The bytes on disk of a new or changed entry that a skip passes over.
    static std::int64_t SkippedBytes(Item::StatusType status, i_dir* dir,
                                     const file_identifier* id) {
        std::int64_t count = 0;
        if ((status == Item::NEW || status == Item::CHANGED) && dir != nullptr && id != nullptr) {
            std::unique_ptr<i_dir::iterator> entry(dir->GetIterator(id));
            if (entry != nullptr) {
                const file_off_t size = entry->SizeOnDisk();
                if (entry->Good() && size > 0) {
                    count += size;
                }
            }
            if (dir->Bad()) {
                dir->DiscardError();
            }
        }
        return count;
    }

    void LinkHardLink(Item& linked) {
        Item* item = &linked;
        const Header::PrelHardLinkInfo& info = item->GetPrelHardLinkInfo();
        // An entry without a known inode cannot share anything.
        if (info.LinkCount == 0 || info.Inode == 0) {
            return;
        }
        const BackupInodeKey key{info.Inode, static_cast<std::int32_t>(info.SecondKey)};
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
        context_.SetText(CurrentText(*item));
        const std::u16string path = JoinedPath(composer_.GetPath(), item->GetDisplayName());
        context_.BeginItem(path);

        SavedParts saved;
        for (;;) {
            TakeParts(*item, saved);
            Placement& placement =
                placements_.emplace_back(Placement{item, ComplexOffset(owner_.data_start_, 0)});
            if (WriteItemData(node.GetDir(), node.GetIdentifier(), item, node.GetLevel(), nullptr,
                              placement.offset)) {
                context_.FinishItem(path, StoredRead(*item));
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
    // member of a hard-link group. read: the item's file read ahead, or null.
    bool WriteItemData(i_dir* dir, const file_identifier* id, Item* item, unsigned level,
                       ContentReaders::Read* read, ComplexOffset& position) {
        error_ = FileDesc(*item, level).Save(writer_, &position, desc_bytes_);
        if (error_.Code() != 0) {
            return false;
        }
        if (item->GetContentItem() != nullptr) {
            // Its data is the first member's, and so is the size it holds.
            item->SetSizeOnDisk(item->GetContentItem()->GetSizeOnDisk());
            return true;
        }
        if (read != nullptr) {
            const ContentRead& got = readers_.Settle(*read);
            if (!got.overflowed) {
                return PlayContent(got, item, level);
            }
        }
        return BackupContent(dir, id, item, level);
    }

    std::unique_ptr<ItemDataWriter> CreateSink(Item* item, unsigned level) {
        if (item->IsSplitted()) {
            return std::make_unique<BackupDataSplitter>(&writer_, item, level);
        }
        return std::make_unique<DataWriter>(&writer_);
    }

    // What BackupContent does, from a reader's record of it.
    bool PlayContent(const ContentRead& got, Item* item, unsigned level) {
        if (!got.found) {
            error_ = file_error(LINE_TAG, FILE_NOT_FOUND);
            return false;
        }
        context_.StartBlock(got.size > 0 ? got.size : 0);
        {
            std::unique_ptr<ItemDataWriter> sink = CreateSink(item, level);
            error_ = PlayRecorded(got, *sink, &context_);
            if (error_.Code() == 0 && sink->DataBytes() >= 0) {
                item->SetSizeOnDisk(sink->DataBytes());
            }
        }
        context_.EndBlock();
        return error_.Code() == 0;
    }

    bool BackupContent(i_dir* dir, const file_identifier* id, Item* item, unsigned level) {
        std::unique_ptr<i_dir::iterator> entry(dir->GetIterator(id));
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
        if (owner_.read_options_.before_read) {
            owner_.read_options_.before_read(*entry);
        }
        context_.StartBlock(size > 0 ? size : 0);
        {
            std::unique_ptr<ItemDataWriter> sink = CreateSink(item, level);
            backup_file_params params;
            params.writer = sink.get();
            params.callback = &context_;
            params.flags = owner_.flags_ & (kBackupNoSecurity | kBackupIgnoreEncryption);
            error_ = BackupFile(dir, id, params);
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
            inodes_.find(BackupInodeKey{info.Inode, static_cast<std::int32_t>(info.SecondKey)});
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

    // A skip in progress: the level of the skipped item, the level of the
    // dropped item whose subtree is being passed (it goes whole; none: above
    // every level), and the bytes on disk of the new and changed entries
    // passed over.
    struct SubtreeSkip {
        unsigned level0 = 0;
        unsigned droppedAt = ~0u;
        std::int64_t count = 0;
    };

    // Starts the skip of item (its own bytes counted; the caller takes the
    // item itself back).
    static SubtreeSkip BeginSkip(const Item& item, unsigned level, i_dir* dir,
                                 const file_identifier* id) {
        const Item::StatusType status = item.GetStatus();
        return SubtreeSkip{level, status == Item::NEW ? level : ~0u, SkippedBytes(status, dir, id)};
    }

    // Passes one item below the skipped one: a new item leaves the tree, a
    // changed one keeps its earlier data.
    void PassSkipped(SubtreeSkip& skip, Item& item, unsigned level, i_dir* dir,
                     const file_identifier* id) {
        const Item::StatusType status = item.GetStatus();
        skip.count += SkippedBytes(status, dir, id);
        if (level <= skip.droppedAt) {
            skip.droppedAt = ~0u;
            if (status == Item::NEW) {
                dropped_.insert(&item);
                skip.droppedAt = level;
            } else if (status == Item::CHANGED) {
                item.SetStatus(Item::UNCHANGED);
                item.SetModificationCrc(0);
            }
        }
    }

    // Moves the walk past what is left of the skipped item's subtree.
    void PassRestOfSubtree(SubtreeSkip& skip) {
        while (!traverser_.IsDone() && traverser_.GetNode().GetLevel() > skip.level0) {
            const Merger::Node& node = traverser_.GetNode();
            PassSkipped(skip, *node.GetItem(), node.GetLevel(), node.GetDir(),
                        node.GetIdentifier());
            Advance();
        }
    }

    // Moves past the current node and its subtree; the bytes on disk of the
    // new and changed entries passed over. The caller takes the current node
    // back; below it, new items leave the tree and changed ones keep their
    // earlier data.
    std::int64_t SkipSubtree() {
        QVA_ASSERT(!traverser_.IsDone());
        const Merger::Node& node = traverser_.GetNode();
        SubtreeSkip skip =
            BeginSkip(*node.GetItem(), node.GetLevel(), node.GetDir(), node.GetIdentifier());
        Advance();
        PassRestOfSubtree(skip);
        return skip.count;
    }

    // SkipSubtree for the item first in pending_: it leaves the queue, a file
    // alone (it has no subtree: only its own bytes are passed over), a folder
    // with the part of its subtree pending behind it (their reads are
    // dropped), and then the walk passes what is left of the folder's
    // subtree. The caller takes the item back.
    std::int64_t SkipPending() {
        QVA_ASSERT(!pending_.empty());
        const Pending& front = pending_.front();
        if (!front.item->IsFolder()) {
            const std::int64_t skipped =
                SkippedBytes(front.item->GetStatus(), front.dir.get(), front.id.get());
            pending_.pop_front();
            return skipped;
        }
        SubtreeSkip skip = BeginSkip(*front.item, front.level, front.dir.get(), front.id.get());
        pending_.pop_front();  // front is gone from here on
        while (!pending_.empty() && pending_.front().level > skip.level0) {
            Pending& below = pending_.front();
            PassSkipped(skip, *below.item, below.level, below.dir.get(), below.id.get());
            pending_.pop_front();
        }
        if (pending_.empty()) {
            PassRestOfSubtree(skip);
        }
        return skip.count;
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
    std::map<BackupInodeKey, Item*> inodes_;
    std::uint32_t inode_counter_ = 0;
    std::deque<Placement> placements_;
    std::unordered_set<const Item*> dropped_;
    // The description record's bytes, kept from item to item.
    std::vector<unsigned char> desc_bytes_;
    Common::Error error_;
    // Before pending_: a read still in the pool keeps its room until it ends.
    ContentReaders readers_;
    std::deque<Pending> pending_;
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

    WorkPool& pool = read_options_.pool != nullptr ? *read_options_.pool : WorkPool::Shared();
    AsyncStreamOptions streamOptions;
    streamOptions.pool = &pool;
    std::unique_ptr<Writer> writer = CreateAsyncStream(target_, level_, streamOptions);
    const unsigned readers = read_options_.readers == BackupThreads::kDefaultReaders
                                 ? ContentReaders::DefaultReaders()
                                 : read_options_.readers;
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
        Run run(*this, *writer, *context, *tree, ci, pool, readers);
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
