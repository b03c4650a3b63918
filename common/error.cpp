/*
 * Keeps an error as a chain of reference-counted records: an Error holds the head, null for
 * success, and each record's next_ owns one reference to its cause. New records start at count 0
 * and get their first reference from the Error that takes them. Release gives references back
 * along the chain, and AddSuberror copies a shared head before changing it. When a record cannot
 * be allocated, one static record stands in, so making an error needs no failure path.
 */
#include "common/error.h"

#include "common/assert.h"
#include "common/error_kinds.h"

namespace Common {

namespace {

// Holds the out-of-memory record without ever running its destructor, so that
// errors released during static destruction still find it intact. Its count
// starts at 1 and therefore never drops to 0.
union OutOfMemoryStorage {
    constexpr OutOfMemoryStorage() : record(Error::SuccessTag, kOutOfMemoryErrorCode, 1) {}
    ~OutOfMemoryStorage() {}
    ErrorNoMessage record;
};

// Built at compile time, so errors made by other static initialisers can already use it.
constinit OutOfMemoryStorage g_outOfMemory;

// The record itself, or the out-of-memory record when allocation failed.
Error::ErrorData* OrOutOfMemory(Error::ErrorData* record) noexcept {
    return record != nullptr ? record : ErrorOutOfMemory();
}

}  // namespace

Error::ErrorData* ErrorOutOfMemory() noexcept {
    return &g_outOfMemory.record;
}

constinit const Error Success;

Error::ErrorData::ErrorData(const LineTag& tag, unsigned code) noexcept
    : count_(0), code_(code), tag_(tag) {
    // Code 0 means success, which is a null head and never a record.
    QVA_ASSERT(code != 0);
}

// Starts at 1 because AddSuberror puts the copy into head_ without AddRef. The other record's
// next_ is not carried over.
Error::ErrorData::ErrorData(const ErrorData& other) noexcept
    : count_(1), code_(other.code_), tag_(other.tag_) {}

void Error::AddRef(ErrorData* record) noexcept {
    atomic_increment(record->count_);
}

void Error::Release(ErrorData* record) noexcept {
    // A loop, so a long chain does not deepen the stack. It stops at the first record someone else
    // holds: if A leads to B and B has count 2, A is destroyed and B stays with count 1.
    while (record != nullptr) {
        const std::int64_t left = atomic_decrement(record->count_);
        QVA_ASSERT(left >= 0);
        if (left > 0) {
            return;
        }
        // Read before Destroy, after which the record may not be touched.
        ErrorData* next = record->next_;
        record->Destroy();
        record = next;
    }
}

Error::Error(LineTag tag, unsigned code) noexcept {
    if (code != 0) {
        // If the allocation fails, the error carries the out-of-memory code instead of the one
        // passed in.
        head_ = OrOutOfMemory(ErrorNoMessage::New(tag, code));
        AddRef(head_);
    }
}

Error::Error(LineTag tag, unsigned code, const char* text) noexcept {
    if (code != 0) {
        head_ = OrOutOfMemory(ErrorAMessage::New(tag, code, text));
        AddRef(head_);
    }
}

Error::Error(LineTag tag, unsigned code, const char16_t* text) noexcept {
    if (code != 0) {
        head_ = OrOutOfMemory(ErrorWMessage::New(tag, code, text));
        AddRef(head_);
    }
}

Error::Error(ErrorData* record) noexcept : head_(record) {
    if (head_ != nullptr) {
        AddRef(head_);
    }
}

Error Error::FromNewRecord(ErrorData* record) noexcept {
    return Error(OrOutOfMemory(record));
}

Error::Error(const Error& other) noexcept : head_(other.head_) {
    if (head_ != nullptr) {
        AddRef(head_);
    }
}

Error& Error::operator=(const Error& other) noexcept {
    // Take the new reference first: other may share this chain.
    if (other.head_ != nullptr) {
        AddRef(other.head_);
    }
    if (head_ != nullptr) {
        Release(head_);
    }
    head_ = other.head_;
    return *this;
}

Error& Error::operator=(Error&& other) noexcept {
    // The reference moves over without a change of count; on a self-move the release would drop
    // the very record that is kept.
    if (this != &other) {
        if (head_ != nullptr) {
            Release(head_);
        }
        head_ = other.head_;
        other.head_ = nullptr;
    }
    return *this;
}

Error Error::Suberror() const noexcept {
    // The result takes its own reference, so it stays valid after this error is gone.
    return Error(head_ != nullptr ? head_->next_ : nullptr);
}

Error& Error::AddSuberror(const Error& cause) noexcept {
    ErrorData* added = cause.head_;
    // Taken up front; each path below hands this reference to head_ or next_, or releases it. It
    // also makes adding an error to itself work: the count becomes 2, so the head is copied and no
    // cycle forms.
    if (added != nullptr) {
        AddRef(added);
    }
    if (head_ == nullptr) {
        head_ = added;
        return *this;
    }
    // Only the sole holder may change the record in place; a shared head is
    // seen by other errors, whose chains must not change.
    if (atomic_read(head_->count_) == 1) {
        // A cause already present is replaced, not extended.
        if (head_->next_ != nullptr) {
            Release(head_->next_);
        }
        head_->next_ = added;
        return *this;
    }
    ErrorData* copy = head_->MakeCopy();
    // Without memory for the copy the error stays as it was, and the cause is dropped.
    if (copy == nullptr) {
        if (added != nullptr) {
            Release(added);
        }
        return *this;
    }
    copy->next_ = added;
    Release(head_);
    head_ = copy;
    return *this;
}

Error& Error::AddPosixError(int errnoValue) noexcept {
    // Widened with its sign: -1 becomes a value with all 64 bits set.
    const auto value = static_cast<std::uint64_t>(static_cast<std::int64_t>(errnoValue));
    return AddSuberror(FromNewRecord(PlatformError::New(LINE_TAG, kPlatformErrorCode, value)));
}

void Error::GetText(std::u16string& out) const {
    if (head_ == nullptr) {
        out.clear();
        return;
    }
    head_->GetText(out);
}

std::uint64_t Error::GetNumberField(const char* name) const noexcept {
    QVA_ASSERT(name != nullptr);
    return head_ != nullptr ? head_->GetNumber(name) : 0;
}

const char* Error::GetAStringField(const char* name) const noexcept {
    QVA_ASSERT(name != nullptr);
    return head_ != nullptr ? head_->GetAString(name) : nullptr;
}

const char16_t* Error::GetWStringField(const char* name) const noexcept {
    QVA_ASSERT(name != nullptr);
    return head_ != nullptr ? head_->GetWString(name) : nullptr;
}

const char* Error::GetFieldList() const noexcept {
    return head_ != nullptr ? head_->GetFieldList() : nullptr;
}

LineTag Error::GetLineTag() const noexcept {
    return head_ != nullptr ? head_->tag_ : SuccessTag;
}

}  // namespace Common
