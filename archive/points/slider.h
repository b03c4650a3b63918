// The progress and cancel state of a running archive activity.
//
// Progress is counted in bytes against a total that the activity computes
// before it starts (and that another thread may still be adding up, as the
// copier does): the finished items (CurrentPos), plus the part of the current
// item done so far. The Slider turns that into whole percents and sends a
// percent only when it changed, so the per-block call of the file layer's
// streams (SetProcessed) costs a division and a comparison, and reads the
// clock only while a text is waiting.
//
// Percents are always 0 to 100: a total that is 0, or that the running
// corrections (_UpdateCapacityBy) made 0 or negative, sends none, and data
// that grew beyond the total shows 100. Sizes come from stored item trees:
// the counts stop at the ends of their range instead of overflowing.
//
// Texts of the current file are throttled so that a walk over many small
// files does not flood the caller:
//  - with a text directory (whose IsPathSeparator splits the texts), only the
//    directory part is shown, once per directory; when one item keeps the
//    activity busy for more than 5 seconds, its full path is shown once;
//  - without one, at most one text per 2 seconds is shown, the others dropped.
//
// The Slider is also the backup_callback of the file layer's per-file streams:
// they report bytes through SetProcessed and poll GetCanceled. Cancel may be
// called from any thread; everything else runs on the activity's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "archive/points/callbacks.h"
#include "file/file_backup.h"

class file_identifier;

namespace Archive {

class Slider : public backup_callback {
  public:
    // Whole seconds of the wall clock.
    using Clock = std::function<std::time_t()>;

    // textDir (may be null) is owned; sink (may be null) and capacity are not,
    // and must outlive the Slider. With a sink, 0 percent is sent at once.
    Slider(std::unique_ptr<i_dir> textDir, Progress* sink,
           const std::atomic<std::int64_t>& capacity);
    ~Slider() override;

    // The item being processed is size bytes long.
    void StartBlock(std::int64_t size);
    // bytes of the current item are done (counted up to its size at most).
    void SetProcessed(long long bytes) override;
    // The current item is finished; nothing is sent.
    void EndBlock();
    // bytes more are done without a block (a skipped subtree); sends the
    // position percent.
    void Skip(std::int64_t bytes);
    void SetCurrentPos(std::int64_t position);
    std::int64_t GetCurrentPos() const noexcept { return current_pos_; }
    // Adds delta to the total; with notify, the percent is sent again at once.
    void _UpdateCapacityBy(std::int64_t delta, bool notify);

    void Cancel() noexcept { canceled_.store(true); }
    bool GetCanceled() const override { return canceled_.load(); }
    // The file layer's question: always stop.
    Responce OnError(ErrorState state, const char16_t* text) override;

    // The text of the item the activity is at (see the file comment).
    void SetText(const std::u16string& text);
    // Every item, to the sink unthrottled (Progress::ItemBegun, ItemDone).
    void BeginItem(const std::u16string& path);
    void FinishItem(const std::u16string& path, std::int64_t bytes);

    // Replaces the wall clock (tests).
    void SetClock(Clock clock) { clock_ = std::move(clock); }

  protected:
    Progress* GetSink() const noexcept { return sink_; }

  private:
    std::time_t Now() const;
    // Percent of the position alone against the computed total.
    void SendPositionPercent();

    std::unique_ptr<i_dir> text_dir_;
    std::int64_t block_size_ = 0;
    std::int64_t block_processed_ = 0;
    const std::atomic<std::int64_t>& capacity_;
    std::int64_t extra_capacity_ = 0;
    unsigned last_percent_ = 0;
    std::int64_t current_pos_ = 0;
    std::atomic<bool> canceled_{false};
    Progress* sink_;
    std::time_t text_time_ = 0;  // 0: no text handled since the last flush
    std::u16string shown_dir_;
    std::u16string pending_text_;
    Clock clock_;
};

class BackupContext : public Slider {
  public:
    // callback may be null: no sink, and every error stops.
    BackupContext(std::unique_ptr<i_dir> textDir, BackupCallback* callback,
                  const std::atomic<std::int64_t>& capacity);

    // The callback's answer for the entry id of dir (kAnswerStop without one).
    unsigned ProcessError(i_dir* dir, const file_identifier& id, const Common::Error& error);

  private:
    BackupCallback* callback_;
};

}  // namespace Archive
