#include "tools/qva/console_progress.h"

#include <unistd.h>

#include <cstdio>

#include "file/dir_iterator.h"
#include "file/file_error.h"
#include "file/unix/file_name_encoding.h"
#include "tools/qva/archive_error_text.h"
#include "tools/support/describe_error.h"
#include "tools/support/escaped_text.h"

namespace qva {

namespace {

// Room for the name on an 80-column line after the percent.
constexpr std::size_t kNameWidth = 72;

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

console_progress::console_progress(bool skip)
    : shown_(::isatty(STDERR_FILENO) == 1), skip_(skip) {}

console_progress::~console_progress() {
    if (shown_ && dirty_) {
        std::fputc('\n', stderr);
    }
}

void console_progress::SetFileName(const std::u16string& name) {
    name_ = tools::Escaped(NativeText(name));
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
    if (shown_ && dirty_) {
        std::fputc('\n', stderr);
        dirty_ = false;
    }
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

int Finished(const console_progress& progress, const run_summary& summary) {
    std::string line = std::string("qva: ") + summary.command + ": done in ";
    char number[64];
    std::snprintf(number, sizeof number, "%.1f s", progress.Seconds());
    line += number;
    if (summary.items >= 0) {
        line += ", " + std::to_string(summary.items) + " items";
    }
    if (summary.stored >= 0) {
        std::snprintf(number, sizeof number, ", %.1f MB stored",
                      static_cast<double>(summary.stored) / 1e6);
        line += number;
    }
    line += ", " + std::to_string(progress.Skipped()) +
            (progress.Skipped() == 1 ? " item skipped" : " items skipped");
    std::fprintf(stderr, "%s\n", line.c_str());
    return progress.Skipped() == 0 ? 0 : kSkipped;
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
