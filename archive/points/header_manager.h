// The header of one point in time: its title, its item tree and the
// descriptions of the points in time before it (archive/format/format.h: chunks
// CHUNK_HEADER_TITLE, [CHUNK_PITS_INFO], CHUNK_HEADER_TREE, CHUNK_HEADER_END
// in a 2.x chunk stream).
//
// A header is built in memory for a new point in time (from a title alone for
// the first one, or from a deep copy of the base point's tree for an
// increment), brought up to date by the merge and the backup, and saved once
// behind the point's data area. Read from an archive, it holds its title and
// descriptions at once and reads its tree on first use, so the archive file
// must stay open while the header is used.
//
// Why the reader is strict: a header is the only index of a point in time,
// and a shortened one would make a restore leave files out without a word.
// Every chunk the reader reads, skips or stops in is decoded to its end and
// its check value verified; a damaged or missing title, descriptions or tree,
// and a header of the current layout that does not end where the layout says,
// are FILE_CORRUPTED (a title above the current version is
// ERROR_VERSION_VIOLATION). Failures of the archive file keep their own code.
// Headers of the oldest form (CHUNK_HEADER_CONTENT) are not read: this system
// writes none, and their layout is not known well enough to trust.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "archive/format/chunk_stream.h"
#include "archive/format/item_tree.h"
#include "archive/format/pit_info.h"
#include "archive/format/title.h"
#include "common/error.h"
#include "file/file.h"

namespace Archive::Header {

class Manager {
  public:
    // A new header with an empty tree (the first point in time of an archive).
    explicit Manager(std::unique_ptr<Title> title);
    // A new header whose tree is a deep copy of tree's items (an increment, a
    // cloned point in time). tree may be null: an empty tree.
    Manager(const Slot* tree, std::unique_ptr<Title> title);
    // The same over a tree taken over (TakeTree), made a copy in place
    // (Slot::ResetAsCopy) instead of copied item by item.
    Manager(std::unique_ptr<Slot> tree, std::unique_ptr<Title> title);
    // Reads the header that begins at input's position. error receives the
    // outcome; on a failure the header must not be used. input (not owned)
    // must outlive the header: the tree is read from it later.
    Manager(ri_file* input, Common::Error& error);
    ~Manager();
    // A header read from a file reads its tree through input from now on
    // (another handle of the same archive, which outlives the header).
    void ReadFrom(ri_file* input) noexcept {
        if (input_ != nullptr) {
            input_ = input;
        }
    }
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    Title& GetTitle() noexcept { return *heading_; }
    const Title& GetTitle() const noexcept { return *heading_; }

    // The tree in use, read from the archive on first use; null when it cannot
    // be read (GetTreeError tells why, and stays so).
    Slot* GetTree();
    const Slot* GetTree() const;
    // Reads the tree of a header read from a file (nothing for one built in
    // memory, or once read); the outcome, which is kept.
    [[nodiscard]] Common::Error CreateTree() const;
    const Common::Error& GetTreeError() const noexcept { return tree_error_; }
    // Hands the tree over to the caller, for a header read from a file only:
    // the next GetTree reads it from the archive again. Null (and the tree
    // stays) for a header built in memory or a tree that cannot be read.
    std::unique_ptr<Slot> TakeTree();

    // Writes the header through a 2.x chunk writer. The header offset (base +
    // the bytes the writer's raw target has written) is stored in the title
    // and returned through headerOffset; with stampTime the title takes the
    // current time. False with error set on a failure; the output is then
    // incomplete.
    bool Save(Writer* writer, std::int64_t base, std::int64_t& headerOffset, Common::Error& error,
              bool stampTime);

    void SetPrevPitsInfo(const std::vector<PitInfo>& list) { prev_pits_info_ = list; }
    const std::vector<PitInfo>& GetPrevPitsInfo() const noexcept { return prev_pits_info_; }
    bool IsPitsInfoLoaded() const noexcept { return pits_info_loaded_; }

    const std::u16string& GetDescription() const noexcept { return heading_->GetDescription(); }
    std::uint32_t GetNumber() const noexcept { return heading_->GetNumber(); }
    std::int64_t GetTime() const noexcept { return heading_->GetTime(); }
    bool CheckPassword(const std::u16string& password) const {
        return heading_->CheckPassword(password);
    }

  private:
    // The reading walk of the constructor; the outcome.
    Common::Error Read();

    std::unique_ptr<Title> heading_;
    // The tree once known; trees are read lazily, so these change in const
    // calls of a header read from a file.
    mutable std::unique_ptr<Slot> own_tree_;
    mutable Common::Error tree_error_;
    ri_file* input_ = nullptr;
    std::vector<PitInfo> prev_pits_info_;
    bool pits_info_loaded_ = false;
};

// The current time in milliseconds since 1970 UTC, as titles store it.
std::int64_t CurrentTimeMs();

}  // namespace Archive::Header
