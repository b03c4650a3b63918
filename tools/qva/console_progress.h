// What qva shows while a backup or a restore runs, and what it does with an
// item that fails.
//
// Progress: the percent and the current file on one line of standard error,
// rewritten in place, when standard error is a terminal; nothing otherwise.
//
// Errors: with --on-error skip (the default) an item that cannot be backed
// up or restored is passed over and the run goes on; each one is said on
// standard error with its path and the reason, and counted, so that the
// command can end with "done, with items skipped" (kSkipped). With stop the
// first one ends the run; its path is said before the run's own error.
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
    explicit console_progress(bool skip);
    // Ends the progress line.
    ~console_progress() override;

    void SetFileName(const std::u16string& name) override;
    void SetProgress(unsigned percent) override;

    unsigned OnError(const i_dir::dir_and_ident& item, const Common::Error& error) override;
    unsigned OnError(o_dir* dir, const std::u16string& name, const Common::Error& error) override;
    bool OnScheduleRename(rio_dir* dir, const std::u16string& from,
                          const std::u16string& to) override;
    std::unique_ptr<rio_dir> OnResolveRestorer(const std::string& archiverId, unsigned major,
                                               unsigned minor, Common::Error* error) override;

    std::size_t Skipped() const { return skipped_; }
    double Seconds() const;
    // The restore's target folder (its real path): failed items below it
    // are named by their final names, not the run's work names.
    void SetRestoreRoot(const std::u16string& root) { restore_root_ = root; }

  private:
    void Show();
    // Says the failed item and answers the question.
    unsigned Failed(const std::string& path, const Common::Error& error);

    bool shown_;
    bool skip_;
    bool dirty_ = false;
    unsigned percent_ = 0;
    std::string name_;
    std::size_t skipped_ = 0;
    std::u16string restore_root_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// What the command's closing line says beside the time and the skipped items
// (negative: not known).
struct run_summary {
    const char* command = "";
    std::int64_t items = -1;
    std::int64_t stored = -1;  // bytes the archive grew by
};

// The command's end: one line on standard error that sums the run up
// ("qva: create: done in 1.2 s, 1.5 MB stored, 0 items skipped"); kSkipped
// when items were passed over, 0 otherwise.
int Finished(const console_progress& progress, const run_summary& summary);

}  // namespace qva
