// The disk quota of a whole restore. While the private area is unpacked into
// the temporary folder, a quota for the container runs over that copy; once
// the restored files are in place, the container's limits are set and the
// per-user and per-group quota saved at backup time is loaded back.
//
// Why a handler object: the quota started over the temporary copy must be
// turned off again on every way out of a restore, failed or not. The owner
// keeps the handler in a shared pointer, and dropping the last reference
// turns the quota off when it is still marked as running. A failure of the
// quota tool while starting or stopping is only logged: the restore of the
// files does not depend on it. Loading the limits and the dump fails with a
// last-error text, since a restored container without its limits is wrong.
//
// Tools run through the agent's program runner from argument vectors, never
// a shell; the container tool gets "--skiplock" because the restore holds
// the container lock. Used on one request's thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/container/records/env_record.h"

namespace QXA::Jqr91 {

// One resource limit of a container configuration: its id, the optional
// first number (0 when unset) and the second. The configuration keeps them
// in its "QOS" value as blank-separated "id=second" or "id=first:second".
struct QXLQoS {
    std::string id;
    std::int64_t first = 0;
    std::int64_t second = 0;
};

// The limits of a "QOS" text, ordered by id. false with *bad naming the
// entry when the text holds one that is no "id=N" or "id=N:N" (decimal,
// 64-bit signed), or more than kMaxQoSEntries.
inline constexpr std::size_t kMaxQoSEntries = 64;
bool ParseQoS(const std::string& text, std::vector<QXLQoS>* entries, std::string* bad);

class QXARestoreQuotaHandler {
public:
    static constexpr const char* m_qxquota = "/usr/sbin/qxquota";
    static constexpr const char* m_maxint = "2147483647";

    // Reads the node's "disk_quota" setting: only "yes" enables the handler;
    // settings that cannot be read leave it disabled.
    QXARestoreQuotaHandler(int veid, int layout);
    ~QXARestoreQuotaHandler();
    QXARestoreQuotaHandler(const QXARestoreQuotaHandler&) = delete;
    QXARestoreQuotaHandler& operator=(const QXARestoreQuotaHandler&) = delete;

    // Starts a quota over tmp_dir + private_path (+ "/fs" from layout 4
    // on). Always 0; a failed "on" only clears the running mark.
    int startQuota(const std::string& tmp_dir, const std::string& private_path);
    // Sets the limits of config and loads dump (the text the backup stored)
    // into the container's per-user and per-group quota. 0, or -1 with the
    // last-error text set.
    int loadQuota(const QXAEnvConfig& config, const std::string& dump);
    // Turns the quota off when it was started and not yet turned off. A
    // failed "stat" leaves it marked, so that the destructor tries again.
    int stopQuota();
    // Nothing will turn the quota off any more.
    void giveUpStopping() { m_needStop = false; }

    bool enabled() const noexcept { return m_enabled; }
    bool quotaOn() const noexcept { return m_quotaOn; }
    bool needStop() const noexcept { return m_needStop; }

private:
    bool m_quotaOn = false;
    int m_veid;
    std::string m_veidStr;
    bool m_enabled = false;
    bool m_needStop = false;
    int m_layout;
};

}  // namespace QXA::Jqr91
