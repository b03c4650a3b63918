#include "archive/points/slider.h"

#include <algorithm>
#include <limits>

namespace Archive {

namespace {

// The whole percent of a ratio, 0 to 100; a ratio that is not a number counts
// as 0. The ratio is divided before it is scaled, so 29 of 100 gives 28.
template <class Real>
unsigned WholePercent(Real ratio) {
    const Real percent = ratio * Real(100);
    if (!(percent > Real(0))) {
        return 0;
    }
    return percent >= Real(100) ? 100u : static_cast<unsigned>(percent);
}

// a + b, held at the ends of the range: sizes come from stored trees, and a
// damaged one must not make the count wrap (nor overflow).
std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
    }
    return sum;
}

}  // namespace

Slider::Slider(std::unique_ptr<i_dir> textDir, Progress* sink,
               const std::atomic<std::int64_t>& capacity)
    : text_dir_(std::move(textDir)), capacity_(capacity), sink_(sink) {
    if (sink_ != nullptr) {
        sink_->SetProgress(0);
    }
}

Slider::~Slider() = default;

void Slider::StartBlock(std::int64_t size) {
    block_size_ = size;
    block_processed_ = 0;
}

void Slider::SetProcessed(long long bytes) {
    block_processed_ = std::min<std::int64_t>(block_size_, bytes);
    // Only a text directory leaves a text waiting for its full form.
    if (text_time_ != 0 && text_dir_ != nullptr && Now() - text_time_ > 5) {
        sink_->SetFileName(pending_text_);
        text_time_ = 0;
    }
    const std::int64_t capacity = capacity_.load();
    if (capacity == 0 || sink_ == nullptr) {
        return;
    }
    const double total = static_cast<double>(capacity) + static_cast<double>(extra_capacity_);
    if (!(total > 0)) {
        return;
    }
    sink_->SetPosition(SaturatingAdd(current_pos_, block_processed_),
                       SaturatingAdd(capacity, extra_capacity_));
    const double done = static_cast<double>(current_pos_) + static_cast<double>(block_processed_);
    const unsigned percent = WholePercent(done / total);
    if (percent != last_percent_) {
        sink_->SetProgress(percent);
        last_percent_ = percent;
    }
}

void Slider::EndBlock() {
    current_pos_ = SaturatingAdd(current_pos_, block_size_);
    block_size_ = 0;
    block_processed_ = 0;
}

void Slider::Skip(std::int64_t bytes) {
    current_pos_ = SaturatingAdd(current_pos_, bytes);
    SendPositionPercent();
}

void Slider::SetCurrentPos(std::int64_t position) {
    current_pos_ = position;
    SendPositionPercent();
}

void Slider::_UpdateCapacityBy(std::int64_t delta, bool notify) {
    extra_capacity_ = SaturatingAdd(extra_capacity_, delta);
    if (notify) {
        SetProcessed(block_processed_);
    }
}

backup_callback::Responce Slider::OnError(ErrorState, const char16_t*) {
    return RESPONCE_STOP;
}

void Slider::SetText(const std::u16string& text) {
    if (sink_ == nullptr) {
        return;
    }
    const std::time_t now = Now();
    if (text_dir_ == nullptr) {
        if (text_time_ == 0 || now - text_time_ >= 2) {
            sink_->SetFileName(text);
            text_time_ = now;
        }
        return;
    }
    pending_text_ = text;
    // The directory part: up to and including the last separator; a text
    // without one, or with only a leading one, gives its first unit.
    std::size_t length = text.size();
    while (length > 1 && !text_dir_->IsPathSeparator(text[length - 1])) {
        --length;
    }
    const bool idle = text_time_ == 0;
    text_time_ = now;
    if (length == 0 || idle || text.compare(0, length, shown_dir_) == 0) {
        return;
    }
    shown_dir_.assign(text, 0, length);
    sink_->SetFileName(shown_dir_);
}

void Slider::BeginItem(const std::u16string& path) {
    if (sink_ != nullptr) {
        sink_->ItemBegun(path);
    }
}

void Slider::FinishItem(const std::u16string& path, std::int64_t bytes) {
    if (sink_ != nullptr) {
        sink_->ItemDone(path, bytes);
    }
}

std::time_t Slider::Now() const {
    return clock_ ? clock_() : std::time(nullptr);
}

void Slider::SendPositionPercent() {
    const std::int64_t capacity = capacity_.load();
    if (sink_ == nullptr || capacity <= 0) {
        return;
    }
    sink_->SetPosition(current_pos_, capacity);
    // Single precision, as the position percent has always been computed.
    sink_->SetProgress(
        WholePercent(static_cast<float>(current_pos_) / static_cast<float>(capacity)));
}

BackupContext::BackupContext(std::unique_ptr<i_dir> textDir, BackupCallback* callback,
                             const std::atomic<std::int64_t>& capacity)
    : Slider(std::move(textDir), callback, capacity), callback_(callback) {}

unsigned BackupContext::ProcessError(i_dir* dir, const file_identifier& id,
                                     const Common::Error& error) {
    if (callback_ == nullptr) {
        return kAnswerStop;
    }
    return callback_->OnError(i_dir::dir_and_ident(dir, const_cast<file_identifier*>(&id)), error);
}

}  // namespace Archive
