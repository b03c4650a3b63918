// The engine's error value.
//
// Every engine function reports its outcome as a `Common::Error`: code 0 is
// success, any other code a failure. An error is a chain of records, outermost
// first; each further record is the cause (sub-error) of the one before it. A
// record carries a code, the line tag of the raising place, an optional message
// text and, for some kinds, named typed fields.
//
// Records are immutable once built (except for their count, and for the cause
// link while one holder owns them alone), shared between copies and counted, so
// errors are cheap to copy, return by value, store and throw. A success error
// holds no record and costs nothing to make, copy or destroy.
//
// Adding a record kind of your own (for example one with an 8-bit field
// "ErrorValue"): see common/error_record.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/atomic.h"
#include "common/line_tag.h"

namespace Common {

class [[nodiscard]] Error {
  public:
    class ErrorData;

    // The tag that GetLineTag reports for success.
    static constexpr LineTag SuccessTag{0, nullptr, nullptr, 0};

    constexpr Error() noexcept = default;
    // Code 0 gives success (a text is then dropped). A record that cannot be
    // allocated gives the out-of-memory error instead.
    Error(LineTag tag, unsigned code) noexcept;
    Error(LineTag tag, unsigned code, const char* text) noexcept;
    Error(LineTag tag, unsigned code, const char16_t* text) noexcept;
    // Wraps an existing record and takes one reference to it; null gives success.
    explicit Error(ErrorData* record) noexcept;
    // Wraps a record that its maker just allocated (count 0); null, meaning its
    // allocation failed, gives the out-of-memory error.
    static Error FromNewRecord(ErrorData* record) noexcept;

    Error(const Error& other) noexcept;
    Error(Error&& other) noexcept : head_(other.head_) { other.head_ = nullptr; }
    Error& operator=(const Error& other) noexcept;
    Error& operator=(Error&& other) noexcept;
    ~Error() {
        if (head_ != nullptr) {
            Release(head_);
        }
    }

    // Drops this error on purpose: the one named way to ignore a returned
    // error (README, Conventions), so that every such place can be found.
    void DiscardError() const noexcept {}

    // Code of the head record, 0 for success.
    unsigned Code() const noexcept;
    operator unsigned int() const noexcept { return Code(); }

    // The cause: an error whose head is the next record, success when none.
    Error Suberror() const noexcept;
    // Makes cause the cause of this error's head, replacing any previous cause.
    // On success this error becomes the cause itself. When the head is shared it
    // is copied first; if that copy cannot be made, this error stays unchanged.
    Error& AddSuberror(const Error& cause) noexcept;
    // AddSuberror of an operating-system error (kPlatformErrorCode) whose number
    // field "code" holds errnoValue, sign-extended to 64 bits.
    Error& AddPosixError(int errnoValue) noexcept;

    // The head's message text; empty for success or a record without text.
    void GetText(std::u16string& out) const;
    // Named fields of the head: 0 or null when absent or of another type, and
    // for success. Returned texts stay valid while the record lives.
    std::uint64_t GetNumberField(const char* name) const noexcept;
    const char* GetAStringField(const char* name) const noexcept;
    const char16_t* GetWStringField(const char* name) const noexcept;
    // Field names of the head joined by ","; "" when it has none, null for success.
    const char* GetFieldList() const noexcept;
    LineTag GetLineTag() const noexcept;

    // The chain in its serialised byte form (common/serialized_error_format.h).
    // An empty result means memory ran out; a real one is never empty.
    [[nodiscard]] std::string Serialize() const;
    // Reads a serialised chain back. Never fails: damaged input ends the chain
    // at the last whole record before the damage (success when there is none).
    // A field name containing "," counts as damage: the writer never makes one
    // and a field list could not hold it. Reads only data[0..size) and uses
    // memory in proportion to size.
    static Error Deserialize(const char* data, std::size_t size) noexcept;

  private:
    static void AddRef(ErrorData* record) noexcept;
    // Drops one reference and frees the chain exactly as far as it is unshared.
    static void Release(ErrorData* record) noexcept;

    ErrorData* head_ = nullptr;
};

// One record of an error chain; abstract. The operations below give a kind its
// text and named fields; records are made by common/error_record.h.
class Error::ErrorData {
  public:
    ErrorData& operator=(const ErrorData&) = delete;

    unsigned Code() const noexcept { return code_; }
    const LineTag& Tag() const noexcept { return tag_; }
    const ErrorData* Next() const noexcept { return next_; }
    // Number of references (holders plus the predecessor's link); diagnostics only.
    std::int64_t Count() const noexcept { return atomic_read(count_); }

    // Frees the record. Called once, when its count drops to 0.
    virtual void Destroy() noexcept = 0;
    // A new record of the same kind and contents with count 1 and no cause;
    // null when memory runs out.
    virtual ErrorData* MakeCopy() const noexcept = 0;
    // The message text; stores an empty text when there is none.
    virtual void GetText(std::u16string& out) const { out.clear(); }
    // Value of a number field, 0 when absent.
    virtual std::uint64_t GetNumber(const char* name) const noexcept { return 0; }
    // Value of an 8-bit or UTF-16 text field, null when absent.
    virtual const char* GetAString(const char* name) const noexcept { return nullptr; }
    virtual const char16_t* GetWString(const char* name) const noexcept { return nullptr; }
    // Names of the fields joined by ","; "" when there are none. Names never
    // contain ",".
    virtual const char* GetFieldList() const noexcept { return ""; }

    // Records are freed by Destroy, which pairs with how they were allocated.
    static void operator delete(void* block) noexcept { ::operator delete(block); }

  protected:
    // A new record has count 0; the Error that wraps it takes the first reference.
    ErrorData(const LineTag& tag, unsigned code) noexcept;
    // Base of a copy made by MakeCopy: same code and tag, count 1, no cause.
    ErrorData(const ErrorData& other) noexcept;
    // A record made at compile time with a count that never reaches 0 (the
    // static out-of-memory record).
    constexpr ErrorData(const LineTag& tag, unsigned code, std::int64_t count) noexcept
        : count_(count), code_(code), tag_(tag) {}
    virtual ~ErrorData() = default;

  private:
    friend class Error;

    atomic_int64 count_;
    unsigned code_;
    ErrorData* next_ = nullptr;  // the cause; this record holds one reference to it
    LineTag tag_;
};

inline unsigned Error::Code() const noexcept {
    return head_ != nullptr ? head_->code_ : 0;
}

// The static out-of-memory record (code kOutOfMemoryErrorCode, no text, all-zero
// tag). It is never destroyed.
Error::ErrorData* ErrorOutOfMemory() noexcept;

// A global success error.
extern const Error Success;

}  // namespace Common
