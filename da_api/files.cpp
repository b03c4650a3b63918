// The deferred file operations (da_api/da_files.h): recording the pairs, and
// the properties `file_start`, `file_delete` and `file_rename` in and out of
// a replay of the history.
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>

#include "common/line_tag.h"
#include "da_api/da_callbacks.h"
#include "da_api/da_files.h"
#include "da_api/mount_fs.h"
#include "da_api/property_context.h"
#include "da_api/property_table.h"
#include "file/dir.h"
#include "file/file_error.h"
#include "file/unix/file_name_encoding.h"
#include "file/unix/os_files.h"
#include "platform/diskkit/kit_pending.h"
#include "platform/diskkit/kit_recorder.h"

namespace DaApi {

namespace {

constexpr std::size_t kPathLimit = 32 << 10;  // UTF-16 units of a path

struct resolved_path {
    std::uint32_t volume = 0;
    std::u16string relative;  // from the volume's root, starting with a separator
};

std::uint32_t VolIndexOf(const std::u16string& dir) {
    const std::unique_ptr<char[]> native = FileNameToNative(dir.c_str());
    return native == nullptr ? 0 : diskkit::Model().VolIndexByDir(native.get());
}

bool SameDirectory(const std::u16string& dir, const std::string& other) {
    const std::unique_ptr<char[]> native = FileNameToNative(dir.c_str());
    struct stat a {};
    struct stat b {};
    return native != nullptr && ::stat(native.get(), &a) == 0 && ::stat(other.c_str(), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The volume of a full path and the path below the volume's root. The
// separators are walked from the last to the first, asking for the volume of
// the directory before each; the deepest answer is the volume, and the walk
// goes up while the directories answer the same. The directory before a
// leading separator is the root "/". The directory where the walk ends must
// be the one the kit mounts for the volume (its mount point), or the
// relative path would name another file there (a volume reached through a
// bind mount of one of its folders): such a path does not resolve.
resolved_path Resolve(const char16_t* path) {
    resolved_path out;
    if (path == nullptr || !diskkit::Model().GetComputer(diskkit::kLocalComputerId).has_value())
        return out;
    const std::u16string text(path);
    if (text.empty() || text.size() > kPathLimit)
        return out;
    rio_dir* const local = OSFiles();
    std::size_t shallowest = std::u16string::npos;
    for (std::size_t end = text.size(); end-- > 0;) {
        if (!local->IsPathSeparator(text[end]))
            continue;
        const std::u16string dir = end == 0 ? std::u16string(1, u'/') : text.substr(0, end);
        const std::uint32_t answer = VolIndexOf(dir);
        if (out.volume == 0) {
            out.volume = answer;
        } else if (answer != out.volume) {
            break;
        }
        if (out.volume != 0)
            shallowest = end;
    }
    if (out.volume == 0)
        return {};
    const auto partition = diskkit::Model().GetPartition(out.volume);
    const std::u16string top =
        shallowest == 0 ? std::u16string(1, u'/') : text.substr(0, shallowest);
    if (!partition.has_value() || !SameDirectory(top, partition->mount_point))
        return {};
    out.relative = text.substr(shallowest);
    return out;
}

da_value HeapCopy(const std::u16string& text) {
    auto buffer = std::make_unique<char16_t[]>(text.size() + 1);
    std::memcpy(buffer.get(), text.data(), text.size() * sizeof(char16_t));
    buffer[text.size()] = 0;
    return reinterpret_cast<std::uintptr_t>(buffer.release());
}

// The name a directory at the volume's root is given: the relative path
// without its leading separators, so that it stays below the root. Empty
// when a component is "." or ".." or empty.
std::u16string NameBelowRoot(const std::u16string& relative) {
    std::size_t start = 0;
    while (start < relative.size() && relative[start] == u'/')
        ++start;
    const std::u16string name = relative.substr(start);
    std::size_t begin = 0;
    while (begin <= name.size()) {
        std::size_t end = name.find(u'/', begin);
        if (end == std::u16string::npos)
            end = name.size();
        const std::u16string component = name.substr(begin, end - begin);
        if (component.empty() || component == u"." || component == u"..")
            return {};
        begin = end + 1;
    }
    return name;
}

// A failure of one deferred rename, as the kit reports errors of its
// operations: the DA commit turns it into an error event and fails the run.
void ReportFailure(std::uint32_t volume, const Common::Error& error) {
    DaCallErrorCallBack(0, volume, DAP_FILE_RENAME, error, false);
}

void Store(std::uint32_t property, const char16_t* name) {
    if (name == nullptr)
        return;
    std::vector<file_op_item>& items = Context().file_ops;
    if (property == DAP_FILE_DELETE) {
        items.push_back({Context().partition, name, {}});
    } else if (!items.empty() && items.back().rename_name.empty()) {
        items.back().rename_name = name;
    }
}

// Carries the collected renames out, one mount per run of items on one
// volume.
void CarryOut() {
    std::vector<file_op_item> items = std::move(Context().file_ops);
    Context().file_ops.clear();
    const auto count = static_cast<unsigned>(items.size());
    DaCallCommitCallBack(DAP_FILE_START);
    std::unique_ptr<rio_dir> root;
    std::uint32_t mounted = 0;
    for (unsigned i = 0; i < count; ++i) {
        DaCallResizerCallBack(i, count);
        const file_op_item& item = items[i];
        if (item.rename_name.empty())
            continue;  // nothing replaces the target: it stays
        if (root == nullptr || item.volume != mounted) {
            root.reset(MountAnyFileSystem.Mount(item.volume, false));
            mounted = item.volume;
            if (root == nullptr) {
                ReportFailure(item.volume, Common::Error(LINE_TAG, FILE_OPEN_ERROR));
                continue;
            }
        }
        const std::u16string from = NameBelowRoot(item.rename_name);
        const std::u16string to = NameBelowRoot(item.delete_name);
        if (from.empty() || to.empty()) {
            ReportFailure(item.volume, Common::Error(LINE_TAG, FILE_RENAME_ERROR));
            continue;
        }
        root->Rename(from.c_str(), to.c_str());
        if (root->Bad())
            ReportFailure(item.volume, root->GetError());
    }
    root.reset();
    DaCallResizerCallBack(count, count);
}

da_value WriteFileName(std::uint32_t property, da_value value) {
    // Outside a replay the name only goes to the history (property_access
    // hands the buffer over, or frees it while `tmp` is set); a replay runs
    // with `tmp` off.
    if (Context().replay != replay_kind::none)
        Store(property, reinterpret_cast<const char16_t*>(value));
    return 0;
}

// Locking the system volume for the renames: the stand-in takes no lock.
da_value WriteFileStart(da_value) {
    property_context& c = Context();
    if (c.replay == replay_kind::none || c.file_ops.empty())
        return 0;
    if (c.replay == replay_kind::count) {
        diskkit::Progress().Store(DAP_FILE_START, static_cast<std::uint32_t>(c.file_ops.size()));
        c.file_ops.clear();
        return 0;
    }
    CarryOut();
    return 0;
}

}  // namespace

void AddFileOperationProperties(property_table& table) {
    const family group = family::file_operations;
    table[DAP_FILE_START] = {group, nullptr, &WriteFileStart};
    table[DAP_FILE_DELETE] = {group, nullptr,
                              [](da_value v) { return WriteFileName(DAP_FILE_DELETE, v); }};
    table[DAP_FILE_RENAME] = {group, nullptr,
                              [](da_value v) { return WriteFileName(DAP_FILE_RENAME, v); }};
    // The stand-in applies every change at once; nothing waits for a flush.
    table[DAP_FLUSH] = {group, nullptr, [](da_value) { return da_value{0}; }};
    // Locking the system volume for a forced restart: the stand-in takes no
    // lock and never restarts; it reports success.
    table[DAP_LOCK_FORCE_REBOOT] = {group, nullptr, [](da_value) { return da_value{1}; }};
    // The property that a commit reports when it has ended; never read or written.
    table[DAP_COMMIT] = {group, nullptr, nullptr};
}

}  // namespace DaApi

bool DaAddFileRename(const unsigned short* source, const unsigned short* target) {
    if (source == nullptr || target == nullptr)
        return false;
    DaProcessor::PropertyLock lock;
    diskkit::RecordFileRename(reinterpret_cast<const char16_t*>(source),
                              reinterpret_cast<const char16_t*>(target));
    const DaApi::resolved_path to = DaApi::Resolve(reinterpret_cast<const char16_t*>(target));
    const DaApi::resolved_path from = DaApi::Resolve(reinterpret_cast<const char16_t*>(source));
    if (to.volume == 0 || from.volume == 0 || to.volume != from.volume)
        return false;
    if (!diskkit::Model().GetPartition(to.volume).has_value() ||
        DaApi::NameBelowRoot(to.relative).empty() || DaApi::NameBelowRoot(from.relative).empty())
        return false;
    DaApi::SetLocked(DAP_ID, to.volume);
    DaApi::SetLocked(DAP_FILE_DELETE, DaApi::HeapCopy(to.relative));
    DaApi::SetLocked(DAP_FILE_RENAME, DaApi::HeapCopy(from.relative));
    return true;
}
