#include "file/file_object.h"

#include <atomic>
#include <unordered_map>

#include "common/thread_objects.h"

namespace {

// The per-thread errors of the objects that share one instance across threads,
// by object key. Keys are never reused, so an entry left behind by an object
// that another thread destroyed can never be taken for a new object's error.
// They live in the per-thread object table rather than in a thread_local with a
// destructor, which would keep the library loaded for good.
using PerThreadErrors = std::unordered_map<std::uint64_t, file_error>;

unsigned PerThreadErrorsId() {
    static const unsigned id = Common::GetNextId();
    return id;
}

// The calling thread's errors; null when it has none yet and create is false.
PerThreadErrors* ThreadErrors(bool create) {
    const unsigned id = PerThreadErrorsId();
    auto* errors = static_cast<PerThreadErrors*>(Common::FindThreadObject(id));
    if (errors == nullptr && create) {
        errors = new PerThreadErrors;
        Common::AddThreadObject(id, errors,
                                [](void* table) { delete static_cast<PerThreadErrors*>(table); });
    }
    return errors;
}

std::atomic<std::uint64_t> g_next_per_thread_key{1};

}  // namespace

file_object::file_object(const file_object& other) noexcept : error_(other.CurrentError()) {}

file_object::~file_object() {
    if (per_thread_key_ != 0) {
        if (PerThreadErrors* errors = ThreadErrors(false)) {
            errors->erase(per_thread_key_);
        }
    }
}

const file_error& file_object::UnsupportedRequest() noexcept {
    static const file_error unsupported(LINE_TAG, FILE_UNSUPPORTED);
    return unsupported;
}

void file_object::IOCTL(ioctl_argument&) {
    if (Good()) {
        SetError(UnsupportedRequest());
    }
}

file_error file_object::GetError() {
    if (per_thread_key_ == 0 && error_.Code() == 0) {
        return {};  // nothing to take: no per-thread slot made, nothing assigned
    }
    file_error& slot = ErrorSlot();
    file_error error = std::move(slot);
    slot = Common::Success;
    return error;
}

const file_error& file_object::ThreadError() const noexcept {
    const PerThreadErrors* errors = ThreadErrors(false);
    if (errors == nullptr) {
        return Common::Success;
    }
    const auto found = errors->find(per_thread_key_);
    return found != errors->end() ? found->second : Common::Success;
}

void file_object::SetError(const file_error& error) {
    ErrorSlot() = error;
}

void file_object::ClearError() {
    if (per_thread_key_ == 0) {
        if (error_.Code() != 0) {  // success holds no record: nothing to drop
            error_ = Common::Success;
        }
    } else if (PerThreadErrors* errors = ThreadErrors(false)) {
        errors->erase(per_thread_key_);
    }
}

void file_object::MakeErrorPerThread() {
    if (per_thread_key_ == 0) {
        per_thread_key_ = g_next_per_thread_key.fetch_add(1);
        error_ = Common::Success;
    }
}

file_error& file_object::ErrorSlot() {
    if (per_thread_key_ == 0) {
        return error_;
    }
    return (*ThreadErrors(true))[per_thread_key_];
}
