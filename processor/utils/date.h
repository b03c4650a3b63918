// A point in time as ICU's date formats take it: milliseconds since
// 1970-01-01 00:00 UTC, fractions and negative values allowed.
#pragma once

namespace Processor {

class Date {
  public:
    explicit Date(double milliseconds = 0.0) : value_(milliseconds) {}
    // Seconds since 1970, as time_t counts them.
    explicit Date(long seconds) : value_(static_cast<double>(seconds) * 1000.0) {}

    operator double() const { return value_; }
    // Seconds, truncated toward zero.
    long GetUTime() const { return static_cast<long>(value_ / 1000.0); }

  private:
    double value_;
};

}  // namespace Processor
