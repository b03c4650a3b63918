#include "tools/qva/console_progress.h"

#include <unistd.h>

#include <cstdio>

#include "file/unix/file_name_encoding.h"
#include "tools/support/escaped_text.h"

namespace qva {

namespace {

// Room for the name on an 80-column line after the percent.
constexpr std::size_t kNameWidth = 72;

}  // namespace

console_progress::console_progress() : shown_(::isatty(STDERR_FILENO) == 1) {}

console_progress::~console_progress() {
    if (shown_ && dirty_) {
        std::fputc('\n', stderr);
    }
}

void console_progress::SetFileName(const std::u16string& name) {
    const auto native = FileNameToNative(name.c_str());
    name_ = tools::Escaped(native != nullptr ? native.get() : "");
    if (name_.size() > kNameWidth) {
        // Keep the end, from the start of a character.
        std::size_t from = name_.size() - (kNameWidth - 3);
        while (from < name_.size() && (static_cast<unsigned char>(name_[from]) & 0xC0) == 0x80) {
            ++from;
        }
        name_ = "..." + name_.substr(from);
    }
    Show();
}

void console_progress::SetProgress(unsigned percent) {
    percent_ = percent;
    Show();
}

void console_progress::Show() {
    if (!shown_) {
        return;
    }
    std::fprintf(stderr, "\r%3u%% %-*s", percent_, static_cast<int>(kNameWidth), name_.c_str());
    std::fflush(stderr);
    dirty_ = true;
}

}  // namespace qva
