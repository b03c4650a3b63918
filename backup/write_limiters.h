// The output files a file space hands out for volumes: the directory's file
// behind write limiters.
//
//   SizeLimitator           stops the volume at the split size or the free
//                           space: once nothing remains, a write takes 0 bytes
//                           without an error, which the volume writer reads as
//                           "medium full" and closes the volume.
//   PercentSpeedLimitator   pauses so that writing runs during p percent of the
//                           time, measured in windows of ten writes.
//   AbsoluteSpeedLimitator  cuts writes into pieces of one second's worth of
//                           data and starts each no earlier than the bytes of
//                           its window would have taken at the given speed.
//
// Each limiter owns the file beneath it and takes over its error.
#pragma once

#include <cstdint>
#include <memory>

#include "backup/network_time.h"
#include "file/file.h"

namespace backupmedia {

// `size` rounded up to whole sectors, at most the largest u32 multiple of the sector.
unsigned CalculateSplitSize(long long size, unsigned sector);

class FileProxy : public o_file {
  public:
    explicit FileProxy(std::unique_ptr<o_file> inner);

    using o_file::Write;
    // Forwards while the proxy is good and takes over the inner file's error.
    void Flush() override;
    // The write-back hint (flush_data_ioctl) reaches the inner file, as Flush
    // does; every other request is the proxy's own.
    void IOCTL(ioctl_argument& request) override;

  protected:
    // Takes over the inner file's error (success included).
    void TakeInnerError();

    std::unique_ptr<o_file> inner_;
};

class SizeLimitator final : public FileProxy {
  public:
    SizeLimitator(std::unique_ptr<o_file> inner, std::int64_t limit, bool split_limited);

    void Write(const void* data, unsigned size, unsigned& written) override;
    // The limit was the split size and it is reached.
    bool LimitExceeded() const { return split_limited_ && remaining_ <= 0; }

  private:
    std::int64_t remaining_;
    bool split_limited_;
};

class PercentSpeedLimitator final : public FileProxy {
  public:
    // percent: 1 to 99, the share of the time spent writing.
    PercentSpeedLimitator(std::unique_ptr<o_file> inner, unsigned percent, LimiterClock& clock);

    void Write(const void* data, unsigned size, unsigned& written) override;

  private:
    LimiterClock& clock_;
    unsigned factor_;
    std::int64_t slept_ = 0;  // milliseconds paused in the current window
    unsigned count_ = 0;      // writes in the current window
    NetworkTime start_;
};

class AbsoluteSpeedLimitator final : public FileProxy {
  public:
    // speed: bytes per second, above 0.
    AbsoluteSpeedLimitator(std::unique_ptr<o_file> inner, std::int64_t speed, unsigned sector,
                           LimiterClock& clock);

    void Write(const void* data, unsigned size, unsigned& written) override;

  private:
    LimiterClock& clock_;
    std::int64_t speed_;
    unsigned chunk_;
    std::int64_t bytes_ = 0;  // written in the current window
    unsigned count_ = 0;      // writes in the current window
    NetworkTime start_;
};

}  // namespace backupmedia
