// Making error records, and adding record kinds of your own.
//
// A record kind is a class derived from ErrorRecord<Kind>. Its plain members
// (numbers) live in the class; variable-size data (texts) lives in the
// record's payload: bytes allocated in the same block, directly after the
// object. ErrorRecord gives every kind the two bookkeeping operations:
// - Destroy frees the block;
// - MakeCopy copies the object with Kind's copy constructor and the payload
//   byte for byte (so keep offsets into the payload, never pointers).
// A kind overrides the getters it needs (GetText, GetNumber, GetAString,
// GetWString, GetFieldList); the defaults report no text and no fields.
//
// Example, a kind with one 8-bit field "ErrorValue":
//
//   class EnumValueError final : public Common::ErrorRecord<EnumValueError> {
//   public:
//       static Common::Error Make(Common::LineTag tag, unsigned code, const char* value) {
//           const std::size_t bytes = std::strlen(value) + 1;
//           EnumValueError* record = Create(bytes, tag, code);
//           if (record != nullptr) {
//               std::memcpy(record->Payload(), value, bytes);
//           }
//           return Common::Error::FromNewRecord(record);  // null: out of memory
//       }
//       const char* GetAString(const char* name) const noexcept override {
//           return std::strcmp(name, "ErrorValue") == 0 ? PayloadAs<char>() : nullptr;
//       }
//       const char* GetFieldList() const noexcept override { return "ErrorValue"; }
//
//   private:
//       friend ErrorRecord;
//       EnumValueError(const Common::LineTag& tag, unsigned code) noexcept
//           : ErrorRecord(tag, code) {}
//   };
//
// Constructors of a kind must not throw (allocation is nothrow throughout) and
// the code must not be 0. Field names never contain ",". Serialize writes the
// fields listed by GetFieldList: as 'A' when GetAString gives a text, else as
// 'W' when GetWString gives one, else as 'N' with GetNumber's value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "common/error.h"

namespace Common {

template <class Kind>
class ErrorRecord : public Error::ErrorData {
  public:
    void Destroy() noexcept override { delete static_cast<Kind*>(this); }

    ErrorData* MakeCopy() const noexcept override {
        void* block = Allocate(payloadSize_);
        if (block == nullptr) {
            return nullptr;
        }
        const Kind& self = static_cast<const Kind&>(*this);
        static_assert(noexcept(Kind(self)), "copying an error record must not throw");
        Kind* copy = ::new (block) Kind(self);
        if (payloadSize_ != 0) {
            std::memcpy(copy->Payload(), Payload(), payloadSize_);
        }
        return copy;
    }

  protected:
    ErrorRecord(const LineTag& tag, unsigned code) noexcept : ErrorData(tag, code) {}
    ErrorRecord(const ErrorRecord&) noexcept = default;
    constexpr ErrorRecord(const LineTag& tag, unsigned code, std::int64_t count) noexcept
        : ErrorData(tag, code, count) {}

    // Allocates a Kind followed by payloadBytes of payload in one block and
    // constructs Kind(args...) in it. Null when memory runs out.
    template <class... Args>
    static Kind* Create(std::size_t payloadBytes, Args&&... args) noexcept {
        void* block = Allocate(payloadBytes);
        if (block == nullptr) {
            return nullptr;
        }
        static_assert(noexcept(Kind(std::forward<Args>(args)...)),
                      "constructing an error record must not throw");
        Kind* record = ::new (block) Kind(std::forward<Args>(args)...);
        record->ErrorRecord::payloadSize_ = payloadBytes;
        return record;
    }

    std::byte* Payload() noexcept {
        return reinterpret_cast<std::byte*>(static_cast<Kind*>(this)) + sizeof(Kind);
    }
    const std::byte* Payload() const noexcept {
        return reinterpret_cast<const std::byte*>(static_cast<const Kind*>(this)) + sizeof(Kind);
    }
    // The payload starts at the alignment of Kind (at least 8); a kind keeps
    // the offsets of its texts aligned to their unit size.
    template <class T>
    T* PayloadAs(std::size_t offset = 0) noexcept {
        return reinterpret_cast<T*>(Payload() + offset);
    }
    template <class T>
    const T* PayloadAs(std::size_t offset = 0) const noexcept {
        return reinterpret_cast<const T*>(Payload() + offset);
    }
    std::size_t PayloadSize() const noexcept { return payloadSize_; }

  private:
    static void* Allocate(std::size_t payloadBytes) noexcept {
        static_assert(alignof(Kind) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
        if (payloadBytes > SIZE_MAX - sizeof(Kind)) {
            return nullptr;
        }
        return ::operator new(sizeof(Kind) + payloadBytes, std::nothrow);
    }

    std::size_t payloadSize_ = 0;
};

}  // namespace Common
