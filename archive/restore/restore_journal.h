// The journal of a restore or copy: where in its target a run makes work
// names, so that the next run into the same target can remove what a run that
// was killed left there.
//
// Why: a run writes what could replace something under work names and renames
// them at the commit (archive/restore/restore_context.h); a run that fails or
// is cancelled removes them again. A run killed (kill -9, a crash) cannot, and
// thousands of "name~XXXXXXXX" items would stay. The journal is a small file
// in the target folder (docs/restore-journal.md) that names each folder in
// which the run makes work names, before the first one is made there; the
// work names carry the run's mark (archive/restore/restore_names.h). The file
// is locked for the run's whole life (the lock of the open file: released by
// the kernel when the process dies) and removed when the run ends, however it
// ends; only a killed run leaves it.
//
// RemoveLeftovers, at the start of the next run into that target, takes every
// journal there that no live run holds, and in each folder it names removes
// what carries that run's mark (a folder with its contents). An old item that
// a commit moved aside by two renames (a file system that cannot swap two
// names) is put back when its name is still free. What a journal says is
// bounded and checked before it is used: a folder is a path of names below the
// target, each one component, reached from the target without following a
// link; only names of the journal's own mark are removed. A journal that is
// not sound (a wrong check value, an incomplete header) is left as it is; a
// record that is not sound ends the reading (a run killed in its last write).
//
// One run uses its journal from one thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/error.h"
#include "file/dir.h"
#include "file/file.h"

namespace Archive {

class RestoreJournal {
  public:
    // root: the run's target folder (not owned, outlives the journal). Nothing
    // is written before the first note.
    explicit RestoreJournal(rio_dir* root);
    // Closes the file and leaves it: a run that did not End is taken for one
    // that was killed.
    ~RestoreJournal();
    RestoreJournal(const RestoreJournal&) = delete;
    RestoreJournal& operator=(const RestoreJournal&) = delete;

    // The mark of this run's work names (it may change until the journal is
    // made, when a journal of another run has the name).
    const std::u16string& Mark() const noexcept { return mark_; }

    // Notes that dir is to hold work names of the run (once per folder). A
    // folder that is not below the root, or has no path, cannot be found
    // again by the next run and is not noted (success).
    [[nodiscard]] Common::Error NoteFolder(rio_dir* dir);
    // Notes that the old item final in dir is about to be moved to aside (a
    // work name of the run).
    [[nodiscard]] Common::Error NoteAside(rio_dir* dir, const std::u16string& aside,
                                          const std::u16string& final);
    // The run is over: the journal goes, and nothing is noted any more.
    void End();

  private:
    // The folder's names below the root; false when it is not below it.
    bool PathBelowRoot(rio_dir* dir, std::vector<std::u16string>& names);
    Common::Error Open();
    Common::Error Append(std::uint8_t kind, const std::vector<std::u16string>& names);

    rio_dir* root_;
    std::u16string root_path_;
    std::u16string mark_;
    std::u16string name_;  // the file's name in root once made
    std::unique_ptr<rio_file> file_;
    std::unordered_set<std::u16string> noted_;  // full paths of noted folders
    bool ended_ = false;
};

// Removes what runs that were killed left in target (see above); the number of
// work names removed or put back. A removal that fails is reported as a
// warning event (EVENT_LEFTOVER_KEPT) and the rest goes on; the count, when
// not 0, as an information event (EVENT_LEFTOVERS_REMOVED) naming the target.
std::size_t RemoveLeftovers(rio_dir* target);

}  // namespace Archive
