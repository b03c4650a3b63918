// What qva shows while a command runs, and what it does with an item that
// fails.
//
// Progress: one line of standard error, rewritten in place: the percent, the
// bytes done, the rate and the path of the current item ("/" between its
// components), when standard error is a terminal; nothing otherwise. The
// environment's QVA_PROGRESS overrides that: "always" shows it anywhere (a
// log, a test), "never" nowhere. Nothing of it ever goes to standard output,
// which list, ls and cat keep for their data.
//
// Listing (-v): each item stored or restored, its path on a line of standard
// output as it is done, the progress line cleared first.
//
// Errors: with --on-error skip (the default) an item that cannot be backed
// up or restored is passed over and the run goes on; each one is said on
// standard error with its path and the reason, and counted, so that the
// command can end with "done, with items skipped" (kSkipped). With stop the
// first one ends the run; its path is said before the run's own error.
//
// The object is also the run's clock and counters: made when the command
// starts, read by its closing line (run_summary.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "archive/points/callbacks.h"

namespace qva {

// The exit status of a command that finished but passed items over.
inline constexpr int kSkipped = 3;

class console_progress final : public Archive::BackupCallback, public Archive::RestoreCallback {
  public:
    explicit console_progress(bool skip, bool verbose = false);
    // Ends the progress line.
    ~console_progress() override;

    // The engine's throttled text: not shown, ItemBegun names the item.
    void SetFileName(const std::u16string& name) override;
    void SetProgress(unsigned percent) override;
    void SetPosition(std::int64_t done, std::int64_t total) override;
    void ItemBegun(const std::u16string& path) override;
    void ItemDone(const std::u16string& path, std::int64_t bytes) override;

    unsigned OnError(const i_dir::dir_and_ident& item, const Common::Error& error) override;
    unsigned OnError(o_dir* dir, const std::u16string& name, const Common::Error& error) override;
    bool OnScheduleRename(rio_dir* dir, const std::u16string& from,
                          const std::u16string& to) override;
    std::unique_ptr<rio_dir> OnResolveRestorer(const std::string& archiverId, unsigned major,
                                               unsigned minor, Common::Error* error) override;

    std::size_t Skipped() const { return skipped_; }
    // The items done and the bytes of their data.
    std::int64_t Items() const { return items_; }
    std::int64_t ItemBytes() const { return item_bytes_; }
    double Seconds() const;
    // The bytes the process had read when the run started (-1: not known).
    std::int64_t ReadAtStart() const { return read_at_start_; }
    // The restore's target folder (its real path): failed items below it
    // are named by their final names, not the run's work names.
    void SetRestoreRoot(const std::u16string& root) { restore_root_ = root; }
    // Ends the progress line, so that a message starts on its own.
    void EndLine();

  private:
    // Draws the line when something worth it changed (force: whatever the clock).
    void Show(bool force);
    // The bytes shown as done: the data of the items done and of the current
    // one so far when the activity names its items, else its position.
    std::int64_t BytesDone() const;
    // Says the failed item and answers the question.
    unsigned Failed(const std::string& path, const Common::Error& error);

    bool shown_;
    bool skip_;
    bool verbose_;
    bool dirty_ = false;
    unsigned percent_ = 0;
    unsigned drawn_percent_ = ~0u;
    // The activity's position, in its own units (bytes, and more: a restore
    // counts its renames too), and where it stood when the current item began.
    std::int64_t done_ = 0;
    std::int64_t done_at_item_ = 0;
    bool in_item_ = false;
    std::u16string path_;  // of the current item, as it came
    std::size_t skipped_ = 0;
    std::int64_t items_ = 0;
    std::int64_t item_bytes_ = 0;
    std::int64_t read_at_start_;
    std::u16string restore_root_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point drawn_at_{};
};

}  // namespace qva
