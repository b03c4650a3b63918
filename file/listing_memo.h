// What one walk of the local tree read, kept for a second walk of the same
// tree on the same thread: the backup counts its byte total by a walk of its
// own before the walk that stores the items, and without a memo both read
// every folder and every entry's status from the disk.
//
// While a Scope in Mode::kRecord is active on a thread, the listings the local
// tree makes on that thread (file/unix/posix_dir_iterators.h) record the
// entries as listed (name and directory-entry type) and the status each
// entry's status read returned, keyed by the listed folder's identity (device
// and inode of the held folder). While a Scope in Mode::kReplay is active, a
// listing of a folder whose complete record exists returns the recorded
// entries, and a status read of a recorded entry returns the recorded status,
// with no system call; any other folder or entry is read afresh. A replayed
// folder's record is dropped when its listing ends, so memory falls as the
// second walk goes.
//
// Why it is safe to replay: only a folder whose listing was read to its end
// without an error is replayed, and only while its modification and status
// change times are still those it had when it was recorded (an entry added,
// removed or renamed since moves them): a folder that changed between the
// walks is read afresh. A replayed status is the one the first walk read: an
// entry changed since (a file written, a subfolder that gained an entry) is
// seen as it was, as if it had changed right after its status was read, and
// the next backup sees the change. A recorded status answers one lookup of
// its entry (and the listing standing on it): a second lookup (the retry
// after a failed backup of it) reads the disk again. A file whose contents change between the two walks is read as
// it is at backup time, as when it changes between a status read and the
// read of its contents.
//
// Bounded: records take at most the memo's byte budget (counted with the
// spare room of their rows). Past it recording stops (the folder being
// recorded is dropped) and later folders are read again by the second walk,
// so a huge tree costs what it costs without a memo instead of growing
// without bound.
//
// A record may also come whole from a listing prefetch (file/listing_prefetch.h):
// read ahead of the first walk on other threads, every entry's status read
// with the listing. The first walk adopts it only while the folder's identity
// and times still match, and then answers its entries' statuses from it too:
// a status read a little earlier is as if the entry changed right after it
// was read.
//
// Only a hint, per thread, no process-wide state: a tree that knows no memo
// ignores it, and nothing a listing returns changes. A memo is used by one
// thread at a time; scopes nest, the innermost one holds. A listing made
// under a memo keeps it alive, so either may end first.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class ListingMemo : public std::enable_shared_from_this<ListingMemo> {
  public:
    static constexpr std::size_t kDefaultBudget = std::size_t{64} << 20;

    enum class Mode { kRecord, kReplay };

    // Makes the memo of the current thread while it lives.
    class Scope {
      public:
        Scope(std::shared_ptr<ListingMemo> memo, Mode mode) noexcept;
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

      private:
        std::shared_ptr<ListingMemo> memo_;
        ListingMemo* previous_memo_;
        Mode previous_mode_;
    };

    // One folder's listing: the entries in listing order, as parallel rows
    // (no allocation per entry).
    struct Folder {
        dev_t device = 0;
        ino_t inode = 0;
        timespec modified = {};
        timespec changed = {};
        std::string names;                  // each name ended by a NUL
        std::vector<std::uint32_t> starts;  // where each entry's name starts in names
        std::vector<unsigned char> types;   // d_type as listed
        std::vector<unsigned char> known;   // whether statuses[i] was read, and given once
        std::vector<struct stat> statuses;  // grown as statuses are read
        bool complete = false;
        std::size_t bytes = 0;        // charged against the budget
        std::size_t status_next = 0;  // where the next status is likely to go
        bool kept = true;             // still in the memo
        bool whole = false;           // every status read with the listing (prefetched)

        std::size_t Count() const noexcept { return starts.size(); }
        const char* Name(std::size_t index) const noexcept { return names.data() + starts[index]; }
    };

    explicit ListingMemo(std::size_t budget = kDefaultBudget);
    ~ListingMemo();
    ListingMemo(const ListingMemo&) = delete;
    ListingMemo& operator=(const ListingMemo&) = delete;

    // The memo the current thread records into (replays from), or null.
    static ListingMemo* Recording() noexcept;
    static ListingMemo* Replaying() noexcept;

    // Recording. A new record of the folder with this status (it replaces an
    // older one); null once the budget has been reached.
    std::shared_ptr<Folder> StartFolder(const struct stat& folder);
    // Adds a listed entry; false when the record is no longer kept or the
    // budget is reached, which drops the record and ends recording.
    [[nodiscard]] bool AddEntry(Folder& folder, const char* name, unsigned char type);
    // The listing read to its end: the record may be replayed.
    static void FinishFolder(Folder& folder) noexcept { folder.complete = true; }
    // The listing failed or was left early: the record goes.
    void DropFolder(const Folder& folder);
    // The status read of an entry of the folder, kept if the entry is recorded.
    void NoteStatus(const struct stat& folder, const char* name, const struct stat& status);
    // Builds a whole record outside any memo (a prefetch): one entry as
    // listed, with its status (null: it could not be read).
    static void AddListedEntry(Folder& folder, const char* name, unsigned char type,
                               const struct stat* status);
    // Takes a complete record made elsewhere (a prefetch) as this folder's
    // recording, replacing an older one; false (nothing kept, recording
    // ended) when it does not fit the budget.
    [[nodiscard]] bool AdoptFolder(std::shared_ptr<Folder> folder);
    // The status of an entry of a whole record of the folder, as it was read
    // with the listing; null when there is none. For the recording walk.
    const struct stat* ListedStatus(const struct stat& folder, const char* name);
    // Recording has ended for lack of room.
    bool Full() const noexcept { return full_; }
    std::size_t Budget() const noexcept { return budget_; }
    // What a record's rows take, spare room included.
    static std::size_t BytesOf(const Folder& folder) noexcept;

    // Replaying. The complete record of the folder with this status, or null
    // (none, or the folder moved since: that record is dropped). The memo
    // keeps it (for its entries' statuses) until DropFolder.
    std::shared_ptr<const Folder> FindFolder(const struct stat& folder);
    // The recorded status of an entry, or null. Asked once (a lookup of that
    // one entry, not a listing standing on it), it answers only the first
    // time. The pointer stays good until DropFolder.
    const struct stat* FindStatus(const struct stat& folder, const char* name, bool once);

    std::size_t BytesUsed() const noexcept { return used_; }

    // A folder's identity, as records are keyed (shared with the prefetch).
    struct FolderKey {
        dev_t device;
        ino_t inode;
        bool operator==(const FolderKey&) const = default;
    };
    struct FolderKeyHash {
        std::size_t operator()(const FolderKey& key) const noexcept {
            return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(key.inode) * 31 +
                                              static_cast<std::uint64_t>(key.device));
        }
    };

  private:
    using Key = FolderKey;
    using KeyHash = FolderKeyHash;

    static void AppendRow(Folder& folder, const char* name, std::size_t length,
                          unsigned char type);
    static Key KeyOf(const struct stat& folder) noexcept { return {folder.st_dev, folder.st_ino}; }
    Folder* Find(const struct stat& folder);
    // Brings the folder's charge up to what its rows hold; false (the folder
    // dropped, recording ended) when that passes the budget.
    bool Charge(Folder& folder);
    // The index of the entry called name, or Count().
    static std::size_t FindEntry(Folder& folder, const char* name);

    const std::size_t budget_;
    std::size_t used_ = 0;
    bool full_ = false;
    std::unordered_map<Key, std::shared_ptr<Folder>, KeyHash> folders_;
};
