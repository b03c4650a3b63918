#include "tools/qva/console_progress.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "file/dir_iterator.h"
#include "file/file_error.h"
#include "file/unix/file_name_encoding.h"
#include "tools/qva/archive_error_text.h"
#include "tools/qva/run_summary.h"
#include "tools/support/describe_error.h"
#include "tools/support/escaped_text.h"

namespace qva {

namespace {

// An 80-column line: the percent, the bytes done and the rate, then the name.
constexpr std::size_t kLineWidth = 79;
// The least time between two drawings that only the bytes or the name changed.
constexpr std::chrono::milliseconds kRedraw{200};

// Whether the line is drawn: QVA_PROGRESS decides when set, else a terminal.
bool ProgressShown() {
    const char* forced = std::getenv("QVA_PROGRESS");
    if (forced != nullptr && std::strcmp(forced, "always") == 0) {
        return true;
    }
    if (forced != nullptr && std::strcmp(forced, "never") == 0) {
        return false;
    }
    return ::isatty(STDERR_FILENO) == 1;
}

// The tail of text that fits width columns (one column a character), cut at
// the start of a character.
std::string Tail(const std::string& text, std::size_t width) {
    if (text.size() <= width) {
        return text;
    }
    std::size_t from = text.size() - (width - 3);
    while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) {
        ++from;
    }
    return "..." + text.substr(from);
}

std::string NativeText(const std::u16string& name) {
    const auto native = FileNameToNative(name.c_str());
    return native != nullptr ? native.get() : "";
}

// folder/name, from a folder's full path when it has one.
std::string Joined(const file_char_t* folder, const std::u16string& name) {
    std::u16string path = folder != nullptr ? folder : u"";
    if (!path.empty() && path.back() != u'/') {
        path += u'/';
    }
    return NativeText(path + name);
}

// The name a restore's work name ("name~XXXXXXXX") stands for: a failed
// item is named where the user will look for it, not where the run kept it.
std::u16string FinalName(const std::u16string& name) {
    constexpr std::size_t kSuffix = 9;
    if (name.size() <= kSuffix || name[name.size() - kSuffix] != u'~') {
        return name;
    }
    for (std::size_t i = name.size() - kSuffix + 1; i < name.size(); ++i) {
        const char16_t c = name[i];
        if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'V'))) {
            return name;
        }
    }
    return name.substr(0, name.size() - kSuffix);
}

}  // namespace

console_progress::console_progress(bool skip, bool verbose)
    : shown_(ProgressShown()), skip_(skip), verbose_(verbose), read_at_start_(ProcessBytesRead()) {}

console_progress::~console_progress() { EndLine(); }

void console_progress::EndLine() {
    if (shown_ && dirty_) {
        Show(true);  // the last state, not the last one the clock let through
        std::fputc('\n', stderr);
        dirty_ = false;
    }
}

void console_progress::SetFileName(const std::u16string&) {}

void console_progress::SetProgress(unsigned percent) {
    percent_ = percent;
    Show(false);
}

void console_progress::SetPosition(std::int64_t done, std::int64_t) {
    done_ = done;
    Show(false);
}

void console_progress::ItemBegun(const std::u16string& path) {
    done_at_item_ = done_;
    in_item_ = true;
    if (!shown_) {
        return;
    }
    // Kept as it came: it is made printable only when a line is drawn, a few
    // times a second, not for each of the many items in between.
    path_.assign(path);
    Show(false);
}

void console_progress::ItemDone(const std::u16string& path, std::int64_t bytes) {
    ++items_;
    item_bytes_ += bytes > 0 ? bytes : 0;
    in_item_ = false;
    if (!verbose_) {
        return;
    }
    if (shown_ && dirty_) {
        // Cleared, not ended: the list stays one line per item.
        std::fprintf(stderr, "\r%*s\r", static_cast<int>(kLineWidth), "");
        dirty_ = false;
        drawn_percent_ = ~0u;
    }
    std::printf("%s\n", tools::Escaped(NativeText(path)).c_str());
    if (shown_) {
        std::fflush(stdout);  // before the progress line comes back
    }
}

unsigned console_progress::OnError(const i_dir::dir_and_ident& item,
                                   const Common::Error& error) {
    std::u16string name;
    if (item.dir != nullptr && item.ident != nullptr) {
        const std::unique_ptr<i_dir::iterator> entry(item.dir->GetIterator(item.ident));
        if (entry != nullptr && entry->FileName() != nullptr) {
            name = entry->FileName();
        }
        item.dir->DiscardError();
    }
    return Failed(item.dir != nullptr ? Joined(item.dir->FullPath(), name) : NativeText(name),
                  error);
}

unsigned console_progress::OnError(o_dir* dir, const std::u16string& name,
                                   const Common::Error& error) {
    // The restorer asks about items of the folders it writes, which are
    // read-write folders (rio_dir) of the target tree.
    const file_char_t* full = dir != nullptr ? static_cast<rio_dir*>(dir)->FullPath() : nullptr;
    std::u16string folder = full != nullptr ? full : u"";
    if (!restore_root_.empty() && folder.compare(0, restore_root_.size(), restore_root_) == 0) {
        std::u16string below;
        for (std::size_t at = restore_root_.size(); at < folder.size();) {
            std::size_t end = folder.find(u'/', at);
            if (end == std::u16string::npos) {
                end = folder.size();
            }
            if (end > at) {
                below += u'/' + FinalName(folder.substr(at, end - at));
            }
            at = end + 1;
        }
        folder = restore_root_ + below;
    }
    return Failed(Joined(folder.c_str(), FinalName(name)), error);
}

bool console_progress::OnScheduleRename(rio_dir*, const std::u16string&, const std::u16string&) {
    return false;
}

std::unique_ptr<rio_dir> console_progress::OnResolveRestorer(const std::string&, unsigned,
                                                             unsigned, Common::Error* error) {
    if (error != nullptr) {
        *error = Common::Error(LINE_TAG, FILE_UNSUPPORTED);
    }
    return nullptr;
}

unsigned console_progress::Failed(const std::string& path, const Common::Error& error) {
    EndLine();
    std::fprintf(stderr, "qva: %s %s: %s\n", skip_ ? "skipped" : "failed",
                 tools::Escaped(path).c_str(),
                 tools::DescribeError(error, ArchiveErrorText(error.Code())).c_str());
    if (!skip_) {
        return Archive::kAnswerStop;
    }
    ++skipped_;
    return Archive::kAnswerSkip;
}

double console_progress::Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

std::int64_t console_progress::BytesDone() const {
    if (items_ == 0 && !in_item_) {
        return done_;
    }
    const std::int64_t current = in_item_ && done_ > done_at_item_ ? done_ - done_at_item_ : 0;
    return item_bytes_ + current;
}

void console_progress::Show(bool force) {
    if (!shown_) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!force && percent_ == drawn_percent_ && now - drawn_at_ < kRedraw) {
        return;
    }
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const std::int64_t done = BytesDone();
    const std::int64_t rate =
        seconds > 0 ? static_cast<std::int64_t>(static_cast<double>(done) / seconds) : 0;
    char head[64];
    std::snprintf(head, sizeof head, "%3u%% %10s %10s/s ", percent_, ByteText(done).c_str(),
                  ByteText(rate).c_str());
    const std::size_t room = kLineWidth > std::strlen(head) ? kLineWidth - std::strlen(head) : 0;
    std::fprintf(stderr, "\r%s%-*s", head, static_cast<int>(room),
                 Tail(tools::Escaped(NativeText(path_)), room).c_str());
    std::fflush(stderr);
    dirty_ = true;
    drawn_percent_ = percent_;
    drawn_at_ = now;
}

}  // namespace qva
