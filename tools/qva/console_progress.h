// What qva shows while a backup runs: the percent and the current file on one
// line of standard error, rewritten in place, when standard error is a
// terminal; nothing otherwise. An item that cannot be backed up stops the
// run: its error is the one the tool reports.
#pragma once

#include <string>

#include "archive/points/callbacks.h"

namespace qva {

class console_progress final : public Archive::BackupCallback {
  public:
    console_progress();
    // Ends the progress line.
    ~console_progress() override;

    void SetFileName(const std::u16string& name) override;
    void SetProgress(unsigned percent) override;

  private:
    void Show();

    bool shown_;
    bool dirty_ = false;
    unsigned percent_ = 0;
    std::string name_;
};

}  // namespace qva
