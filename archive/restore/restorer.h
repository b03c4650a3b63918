// The restore of one point in time into a target tree, whole or limited to
// the items a selection names.
//
// The walk goes depth first through the point's item tree and recreates each
// item from its stored stream (archive/item_data/item_readers.h) with the file layer's
// per-file restore. Nothing that is in the target is changed before the run
// has succeeded, and nothing the run writes appears under its final name
// before the commit: an item that could replace something is written under a
// fresh work name and renamed over the old entry at the commit
// (archive/restore/restore_context.h), and so is a folder the run makes inside
// a folder that was there, whose contents then go straight under their own
// names inside it. A folder that was there already keeps its attributes until
// the commit is done and only then takes the stored ones. Work names carry the
// run's mark and their folders are noted in its journal, so that the next run
// removes what a killed one left (archive/restore/restore_journal.h); each run
// does that first.
// The exception is a full disk: the run then switches to immediate renaming,
// every item written so far takes its final name at once (freeing the space
// of what it replaced) and every later item right after it is written, and
// the item the disk was full for is written again.
//
// Overwrite rules (flags, archive/restore/restore_params.h): RESTORE_NEVER_OVERWRITE
// keeps every existing entry; RESTORE_KEEP_NOT_OLDER keeps one whose time is
// equal to or later than the stored item's. A kept folder's contents are
// still restored.
//
// Nothing read from the archive may lead outside the target. Every name is
// checked to be one component of its folder (a top-level "/" alone stands
// for the target itself); a name that is not, or that a folder level already
// used, is FILE_CORRUPTED for that item, which the callback may skip with its
// subtree. Existing entries are looked at without following links: a folder
// item is never restored into or through anything but a real folder, and a
// file never opens an existing name. An entry of another kind than the stored
// item (a file where a folder goes, a folder where a file goes, a link or a
// FIFO) is kept or replaced as a file is: the new item under a work name, the
// old entry moved aside at the commit (a link as the link, never followed)
// and removed, an old folder with its contents, once every rename is done. Hard-link members become links to the first member this run wrote,
// wherever that member lies at the time (archive/restore/restore_links.h); a
// split file is joined from its parts while it is read, and restored as the
// one file it was.
//
// Small files of folders this run made are written by tasks on the process's
// work pool (archive/restore/restore_writers.h) while the walk reads on; a made
// folder therefore takes its stored attributes only when the walk is over and
// every file is written (inner folders first), and an item a writer failed on
// is restored once more on the walk's thread, where the callback is asked.
//
// Durability: the run flushes what it wrote itself (the context's flusher,
// archive/restore/restore_flusher.h): each written file, handed over open by
// the walk and the writers, in batches on the process's flushing threads
// while the walk goes on, and each folder it made once its attributes are set. The commit
// waits for them before its first rename and flushes the folders it renamed
// into after its last. Syncs of the whole volume stand for the files'
// flushes only while little of other writers' data waits there
// (archive/restore/volume_sync.h). A flush or sync that fails fails the run,
// which is rolled back.
//
// The data area's streams are inflated ahead of the walk, in its order, by up
// to three tasks on the work pool (archive/data_area/stream_prefetch.h,
// archive/restore/restore_plan.h);
// the walk itself still reads every item, so errors come where they did.
//
// Cancel may come from any thread, also before Execute: the run then rolls
// back what it did and answers FILE_CANCELED; a run that fails is rolled back
// the same way and answers its error. Once a full disk switched it to
// immediate renaming, what took its final name stays: a cancel or a failure
// after the switch leaves those items in place (the items they replaced are
// gone) and removes only the folders still under work names.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/data_area/cached_file.h"
#include "archive/data_area/shared_source.h"
#include "archive/data_area/stream_prefetch.h"
#include "archive/format/item_tree.h"
#include "archive/format/version.h"
#include "archive/item_data/readers_factory.h"
#include "archive/points/activity.h"
#include "archive/points/callbacks.h"
#include "archive/restore/restore_context.h"
#include "archive/restore/restore_links.h"
#include "archive/restore/restore_params.h"
#include "archive/restore/restore_writers.h"
#include "file/dir.h"
#include "file/memory_backup_stream.h"

namespace Archive {

class Restorer final : public ActivityImpl<RestoreContext> {
  public:
    // The whole tree below slot. slot, archive, target and callback are not
    // owned and outlive the restorer; callback may be null (every error stops).
    Restorer(const Version& version, const Header::Slot* slot, ri_file* archive, rio_dir* target,
             unsigned flags, RestoreCallback* callback);
    // Only the items that selection names: a listed entry takes the item of
    // that name, and, when it opens as a folder, those of its children that
    // it lists in turn.
    Restorer(const Version& version, const Header::Slot* slot, ri_file* archive, rio_dir* target,
             unsigned flags, i_dir* selection, bool caseInsensitive, RestoreCallback* callback);
    ~Restorer() override;

    // Success, FILE_CANCELED, or the error that stopped the run.
    Error Execute() override;

    // A copy of the items of source that selection names (children without
    // their own children); total becomes the sum of their sizes.
    static std::unique_ptr<Header::Slot> CreateMergedContents(const Header::Slot* source,
                                                              i_dir* selection, std::int64_t& total,
                                                              bool caseInsensitive);

  private:
    struct Step {
        const Header::Item* item = nullptr;
        rio_dir* dir = nullptr;
        unsigned flags = 0;
        bool existed = false;  // dir was in the target before the run
        bool top = false;
    };
    // Taken: a temporary name was taken before the item could be created
    // under it (nothing was touched); the caller picks another.
    enum class Outcome { Done, Skipped, Stop, Taken };
    // What a stream is restored onto: an item that is there (a folder's
    // attributes), a name that holds nothing (created exclusively), or a
    // fresh temporary name (the same; a taken one answers Taken).
    enum class Target { Existing, Free, Temporary };
    // A folder whose attributes wait for its contents, or for the commit.
    struct LaterFolder {
        const Header::Item* item = nullptr;
        std::shared_ptr<rio_dir> dir;
        std::u16string name;
        unsigned flags = 0;
        // The folder's record, read when the walk came to the folder (its
        // stream was at hand then, just before its items' data); without it
        // the record is read again from the archive.
        bool held = false;
        memory_backup_chunks record;
    };
    // Reads the folder's record into folder (held), before its items.
    void HoldRecord(LaterFolder& folder);

    // Restores one item and a folder's children; false stops the run.
    bool RestoreItemAndSubItems(const Step& step, Common::Error& error);
    bool RestoreFolder(const Step& step, const std::u16string& final, i_dir::iterator* existing,
                       Common::Error& error);
    // A new folder for the step's item, under a work name when its folder
    // was there before the run, and its contents; false stops the run.
    bool MakeFolder(const Step& step, const std::u16string& final, Common::Error& error);
    // A non-folder item under a work name; the rename is scheduled (over a
    // folder there when replacesFolder).
    Outcome RestoreLeaf(const Step& step, const std::u16string& final, bool exists,
                        bool replacesFolder, Common::Error& error);
    // The children of item into the folder name of dir.
    bool RestoreChildren(const Step& step, const std::u16string& name, bool existed,
                         Common::Error& error);
    // Puts the stored attributes of the folder onto it.
    Common::Error RestoreFolderAttributes(LaterFolder& folder);
    // The restore of item's stream under name in dir, with the retries the
    // callback asks for: Done, Skipped, Stop (with the error) or Taken.
    Outcome RestoreStream(const Header::Item& item, rio_dir* dir, const std::u16string& name,
                          unsigned flags, Target target, Common::Error& error);
    // The callback's answer for name: Skipped (the error cleared), Stop, or
    // Done standing for "try again".
    Outcome Ask(rio_dir* dir, const std::u16string& name, Common::Error& error);
    // Passes item and its subtree over in the progress.
    void PassOver(const Header::Item& item);
    bool Canceled() const;
    Common::Error ApplyLaterAttributes();
    // Hands a small or a big file of a folder this run made to the writers
    // (a rollback removes it with the work-named folder it lies in); false
    // when the item is not one for them or cannot go (the caller restores
    // it).
    bool HandOver(const Header::Item& item, rio_dir* dir, const std::u16string& name,
                  unsigned flags, Common::Error& error);
    // Waits for the writers, restores what they failed on here (with the
    // callback's answers), then gives the folders this run made their
    // attributes, inner ones first; false with error stops the run.
    bool FinishWalk(Common::Error& error);

    static void MergeContents(const Header::Slot* source, i_dir* selection, Header::Slot* target,
                              std::int64_t& total, bool caseInsensitive);

    Version version_;
    const Header::Slot* root_;
    std::unique_ptr<Header::Slot> filtered_;
    std::atomic<std::int64_t> total_{0};
    // The archive, read by the walk (through archive_) and by the stream
    // read-ahead at once.
    SharedSource shared_;
    SharedSource::View view_;
    CachedFile archive_;
    // Streams inflated ahead of the walk; its threads end with the walk.
    std::unique_ptr<StreamPrefetcher> prefetcher_;
    std::unique_ptr<ReadersFactory> factory_;
    rio_dir* target_;
    unsigned flags_;
    RestoreCallback* callback_;
    RestoreInodeMap inodes_;
    std::vector<LaterFolder> later_;  // inner folders first
    // Folders this run made, given their attributes once every file in them
    // is written (FinishWalk); inner folders first.
    std::vector<LaterFolder> made_;
    std::size_t held_bytes_ = 0;  // the folders' records held, in all
    // The path in the point of the folder whose items the walk is at, "/"
    // between components (what the callback's item calls name).
    std::u16string walk_path_;
    // Last: the writers' threads end before anything they use goes.
    std::unique_ptr<RestoreWriters> writers_;
};

}  // namespace Archive
