/*
 * Puts a limit in front of an output file by changing when, or how much of, a write is passed on.
 * Each Write first checks its own error state, then forwards to the inner file and takes over that
 * file's error, so that a failure stops all later writes. The speed limiters pause before a write,
 * for the writes already made in the current window; the first write of a window therefore starts
 * the measurement.
 */
#include "backup/write_limiters.h"

#include <algorithm>
#include <utility>

#include "file/ioctl_requests.h"

namespace backupmedia {

namespace {

// A new speed window begins after this many writes, so that a pause never has
// to make up for more than the last few writes.
constexpr unsigned kWindowWrites = 9;

// Milliseconds from `from` to `to`, 0 when `to` is not later.
std::int64_t MillisecondsBetween(const NetworkTime& from, const NetworkTime& to) {
    NetworkTime span = to;
    span -= from;
    // The sign is tested before the cast, since a negative span would turn into a huge unsigned
    // number.
    return span.Expired() ? 0 : static_cast<std::int64_t>(static_cast<unsigned long>(span));
}

void PauseMilliseconds(LimiterClock& clock, std::int64_t milliseconds) {
    // Zero or less means no pause. Longer pauses are cut up because NetworkTime takes its
    // milliseconds as an unsigned.
    while (milliseconds > 0) {
        const auto piece = static_cast<unsigned>(std::min<std::int64_t>(milliseconds, 0x7FFFFFFF));
        clock.Sleep(NetworkTime(piece));
        milliseconds -= piece;
    }
}

}  // namespace

unsigned CalculateSplitSize(long long size, unsigned sector) {
    // The mask needs a sector that is a power of two. A size of 1000 with sector 512 gives 1511,
    // masked to 1024; a negative or too large size ends at 0xFFFFFE00.
    std::uint64_t rounded = static_cast<std::uint64_t>(size) + sector - 1;
    if (size < 0 || rounded > 0xFFFFFFFFu) {
        rounded = 0xFFFFFFFFu;
    }
    return static_cast<unsigned>(rounded & ~static_cast<std::uint64_t>(sector - 1));
}

FileProxy::FileProxy(std::unique_ptr<o_file> inner) : inner_(std::move(inner)) {
    TakeInnerError();
}

void FileProxy::TakeInnerError() {
    SetError(inner_->GetError());
}

void FileProxy::Flush() {
    if (Good()) {
        inner_->Flush();
        TakeInnerError();
    }
}

void FileProxy::IOCTL(ioctl_argument& request) {
    if (request.tag != flush_data_ioctl::kTag) {
        o_file::IOCTL(request);
        return;
    }
    if (Good()) {
        inner_->IOCTL(request);
        TakeInnerError();
    }
}

SizeLimitator::SizeLimitator(std::unique_ptr<o_file> inner, std::int64_t limit, bool split_limited)
    : FileProxy(std::move(inner)), remaining_(limit), split_limited_(split_limited) {}

void SizeLimitator::Write(const void* data, unsigned size, unsigned& written) {
    written = 0;
    if (Bad()) {
        return;
    }
    // With 100 bytes remaining, a write of 512 passes on 100 and the next one passes on none. The
    // clamp also turns a negative limit into 0.
    const auto n = static_cast<unsigned>(std::clamp<std::int64_t>(remaining_, 0, size));
    if (n == 0) {
        return;  // a short write without an error: the volume is full
    }
    unsigned put = 0;
    inner_->Write(data, n, put);
    TakeInnerError();
    written = std::min(put, n);
    remaining_ -= written;
}

PercentSpeedLimitator::PercentSpeedLimitator(std::unique_ptr<o_file> inner, unsigned percent,
                                             LimiterClock& clock)
    : FileProxy(std::move(inner)), clock_(clock), factor_(100 - percent) {}

void PercentSpeedLimitator::Write(const void* data, unsigned size, unsigned& written) {
    written = 0;
    if (Bad() || size == 0) {
        return;
    }
    if (count_ == 0) {
        start_ = clock_.Now();
    } else {
        const std::int64_t elapsed = MillisecondsBetween(start_, clock_.Now());
        // elapsed runs from the start of the window and target is the whole pause due by now, so
        // only the part not yet slept is added. At 60 percent, 500 ms elapsed give a target of 200
        // ms; with 120 ms already slept, 80 ms follow.
        const std::int64_t target = elapsed * factor_ / 100;
        PauseMilliseconds(clock_, target - slept_);
        slept_ = target;
        // The window is closed only after the pause for its tenth write, which would otherwise be
        // lost.
        if (count_ > kWindowWrites) {
            start_ = clock_.Now();
            slept_ = 0;
            count_ = 0;
        }
    }
    inner_->Write(data, size, written);
    TakeInnerError();
    ++count_;
}

// A speed above 0 makes chunk_ at least one sector; with a chunk of 0 the loop in Write would
// never advance.
AbsoluteSpeedLimitator::AbsoluteSpeedLimitator(std::unique_ptr<o_file> inner, std::int64_t speed,
                                               unsigned sector, LimiterClock& clock)
    : FileProxy(std::move(inner)),
      clock_(clock),
      speed_(speed),
      chunk_(CalculateSplitSize(speed, sector)) {}

void AbsoluteSpeedLimitator::Write(const void* data, unsigned size, unsigned& written) {
    written = 0;
    if (Bad() || size == 0) {
        return;
    }
    const auto* at = static_cast<const unsigned char*>(data);
    while (size > 0) {
        if (count_ == 0) {
            start_ = clock_.Now();
        } else {
            // At 1000000 bytes per second and sector 512 a piece is 1000448 bytes. After two
            // pieces the next is due 2000 ms after the start; if 1700 ms have passed, the wait is
            // 300 ms.
            NetworkTime due = start_;
            // A window holds at most ten writes of one second each: no overflow.
            due += static_cast<unsigned>(bytes_ * 1000 / speed_);
            NetworkTime wait = due;
            wait -= clock_.Now();
            if (!wait.Expired()) {
                clock_.Sleep(wait);
            }
            if (count_ > kWindowWrites) {
                start_ = clock_.Now();
                bytes_ = 0;
                count_ = 0;
            }
        }
        const unsigned piece = std::min(size, chunk_);
        unsigned put = 0;
        inner_->Write(at, piece, put);
        TakeInnerError();
        put = std::min(put, piece);
        written += put;
        bytes_ += put;
        ++count_;
        // A short write without an error is handed up as it is, with written holding the pieces so
        // far, so a full volume beneath still shows.
        if (Bad() || put != piece) {
            return;
        }
        at += piece;
        size -= piece;
    }
}

}  // namespace backupmedia
