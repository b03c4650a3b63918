// The record kinds that the error layer raises itself.
#pragma once

#include <cstdint>
#include <string>

#include "common/error_record.h"

namespace Common {

// A code and a tag, no text and no fields.
class ErrorNoMessage final : public ErrorRecord<ErrorNoMessage> {
  public:
    // Null when memory runs out.
    static ErrorNoMessage* New(const LineTag& tag, unsigned code) noexcept;

    // For records made at compile time (the out-of-memory record).
    constexpr ErrorNoMessage(const LineTag& tag, unsigned code, std::int64_t count) noexcept
        : ErrorRecord(tag, code, count) {}

  private:
    friend ErrorRecord;
    ErrorNoMessage(const LineTag& tag, unsigned code) noexcept : ErrorRecord(tag, code) {}
};

// An 8-bit text; each byte reads as one UTF-16 unit of the same value.
class ErrorAMessage final : public ErrorRecord<ErrorAMessage> {
  public:
    // A null text gives a record without text. Null when memory runs out.
    static ErrorAMessage* New(const LineTag& tag, unsigned code, const char* text) noexcept;

    void GetText(std::u16string& out) const override;

  private:
    friend ErrorRecord;
    ErrorAMessage(const LineTag& tag, unsigned code) noexcept : ErrorRecord(tag, code) {}
};

// A UTF-16 text.
class ErrorWMessage final : public ErrorRecord<ErrorWMessage> {
  public:
    // A null text gives a record without text. Null when memory runs out.
    static ErrorWMessage* New(const LineTag& tag, unsigned code, const char16_t* text) noexcept;

    void GetText(std::u16string& out) const override;

  private:
    friend ErrorRecord;
    ErrorWMessage(const LineTag& tag, unsigned code) noexcept : ErrorRecord(tag, code) {}
};

// An operating-system error: the number field "code".
class PlatformError final : public ErrorRecord<PlatformError> {
  public:
    // Null when memory runs out.
    static PlatformError* New(const LineTag& tag, unsigned code, std::uint64_t value) noexcept;

    std::uint64_t GetNumber(const char* name) const noexcept override;
    const char* GetFieldList() const noexcept override { return "code"; }

  private:
    friend ErrorRecord;
    PlatformError(const LineTag& tag, unsigned code, std::uint64_t value) noexcept
        : ErrorRecord(tag, code), value_(value) {}

    std::uint64_t value_;
};

}  // namespace Common
