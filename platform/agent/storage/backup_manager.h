// The agent's backup manager as the backup node's clean-up uses it: removes
// whole backups from the storage (the default one, or a configured custom
// one named in the removal options), reporting to a request's progress.
#pragma once

#include <functional>
#include <string>

#include "platform/agent/agent_types.h"
#include "platform/agent/operator_factory.h"
#include "platform/agent/records/value_records.h"

namespace QXL {

class QXLBackupMLocal {
  public:
    using ProgressHandler = std::function<void(const QXLRequestProgressData&)>;

    explicit QXLBackupMLocal(QXLAccessProviderSP access = {}) : access_(std::move(access)) {}

    // The next call runs synchronously and reports to the handler, under the
    // text when it is not empty.
    QXLBackupMLocal& sync(ProgressHandler handler, const std::string& text);

    // Removes the backup (its folder and records); 0, or the storage's code
    // with the last-error text set. A missing backup counts as removed.
    int removeBackup(const std::string& id, const QXLRemoveBackupOptions* options);

  private:
    QXLAccessProviderSP access_;
    ProgressHandler handler_;
    std::string text_;
};

}  // namespace QXL
