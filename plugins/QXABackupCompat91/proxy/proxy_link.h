// What the proxies of one request share: the request's channel, and the lock
// that keeps its exchanges whole.
//
// A request and its reply are matched by order only: the next message that
// arrives is taken as the reply to the request just sent. Two exchanges that
// overlapped on one channel would each take the other's reply, and a read
// could return another file's bytes. The engine's own users run their file
// operations one after another (the restore's readers share the archive
// under a lock of their own), but nothing in the file interfaces promises it,
// so every proxy made from one proxy directory holds the same link and each
// of their operations holds its lock while it talks to the backup node.
// Separate requests have separate channels and share nothing.
//
// The link also keeps the count of the bytes that the read-ahead of its
// files holds (proxy/proxy_file.h), under the same lock, so that all of
// them together stay within kReadAheadBudget.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>

#include "platform/agent/channel_end.h"

namespace QXA::Jqr91 {

struct QXAProxyLink {
    explicit QXAProxyLink(QXL::QXLChannelEndSP end) : channel(std::move(end)) {}

    QXL::QXLChannelEndSP channel;
    std::mutex exchange;
    // Bytes held by the read-ahead blocks of the link's files (under exchange).
    std::size_t read_ahead_bytes = 0;
};

// The most the read-ahead of one link's files holds at once.
inline constexpr std::size_t kReadAheadBudget = std::size_t{32} << 20;

using QXAProxyLinkSP = std::shared_ptr<QXAProxyLink>;

}  // namespace QXA::Jqr91
