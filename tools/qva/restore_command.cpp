// restore: a point in time brought back into a target folder by the engine's
// restorer, whole or only the paths named with --path.
//
// A limited restore runs the restorer over a copy of the point's item tree
// that keeps the named items with everything below them and, above them,
// only the folders that lead there: the restorer then recreates those folders
// with their stored attributes, as a whole restore would.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <vector>

#include "archive/format/item_tree.h"
#include "archive/restore/restorer.h"
#include "file/file_error.h"
#include "file/unix/posix_dir.h"
#include "tools/qva/commands.h"
#include "tools/qva/console_progress.h"
#include "tools/qva/run_summary.h"
#include "tools/qva/opened_archive.h"
#include "tools/support/real_path.h"

namespace qva {

namespace {

using Archive::Header::Item;
using Archive::Header::Slot;

// The items that --path names (whole) and the folders above them (leading).
struct chosen_items {
    std::set<const Item*> whole;
    std::set<const Item*> leading;
};

// Whether the point holds the item (not one it records as removed): only
// those are restored, and listed by ls.
bool Held(const Item& item) {
    switch (item.GetStatus()) {
        case Item::UNCHANGED:
        case Item::NEW:
        case Item::CHANGED:
        case Item::SPLITTED:
            return true;
        default:
            return false;
    }
}

// The child of that name that the point holds; a removed one names nothing,
// as for ls and cat.
const Item* Child(const Slot& slot, const std::u16string& name) {
    for (const auto& item : slot.GetItems()) {
        if (item->GetName() == name && Held(*item)) {
            return item.get();
        }
    }
    return nullptr;
}

// Finds path in tree ("/" between components; a leading "/" starts in the
// point's stored root folder when it has one); false when it names nothing.
bool Choose(const Slot& tree, const std::string& path, chosen_items& chosen) {
    const Slot* slot = &tree;
    std::vector<const Item*> above;
    if (!path.empty() && path[0] == '/') {
        if (const Item* root = Child(tree, u"/"); root != nullptr) {
            above.push_back(root);
            slot = root;
        }
    }
    const Item* found = above.empty() ? nullptr : above.back();
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string part = path.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            return false;
        }
        found = Child(*slot, Wide(part));
        if (found == nullptr) {
            return false;
        }
        above.push_back(found);
        slot = found;
    }
    if (found == nullptr) {
        return false;
    }
    above.pop_back();
    chosen.whole.insert(found);
    chosen.leading.insert(above.begin(), above.end());
    return true;
}

// Copies into out the items of from that chosen keeps.
void CopyChosen(const Slot& from, Slot& out, const chosen_items* chosen) {
    for (const auto& item : from.GetItems()) {
        const bool whole = chosen == nullptr || chosen->whole.count(item.get()) != 0;
        if (!whole && chosen->leading.count(item.get()) == 0) {
            continue;
        }
        Item* copy = out.InsertItem(item->Clone(false));
        // Hard-link members find each other by it.
        copy->SetInodeId(item->GetInodeId());
        CopyChosen(*item, *copy, whole ? nullptr : chosen);
    }
}

// The real path of the target folder, made (one level) when missing.
std::string TargetFolder(const std::string& path, Common::Error& error) {
    std::string real = tools::RealPathOfExisting(path);
    if (real.empty()) {
        if (::mkdir(path.c_str(), 0777) != 0) {
            error = Common::Error(LINE_TAG, errno == ENOENT ? FILE_NOT_FOUND : FILE_ACCESS_DENIED);
            return {};
        }
        // The restore makes its own items durable, not the entry of the folder
        // it restores into: the folder that holds the new one is flushed here.
        const std::string parent = std::filesystem::path(path).parent_path().string();
        const int folder =
            ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool flushed = folder >= 0 && ::fsync(folder) == 0;
        if (folder >= 0) {
            ::close(folder);
        }
        if (!flushed) {
            error = Common::Error(LINE_TAG, FILE_WRITE_ERROR);
            return {};
        }
        real = tools::RealPathOfExisting(path);
    }
    struct stat status {};
    if (real.empty() || ::stat(real.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        error = Common::Error(LINE_TAG, FILE_NOT_FOUND);
        return {};
    }
    return real;
}

}  // namespace

int RunRestore(const options& args) {
    console_progress progress(args.skip_errors, args.verbose);
    opened_archive archive;
    int status = 0;
    if (!OpenForReading(args, archive, status)) {
        return status;
    }
    const Archive::Header::Manager* header = nullptr;
    Common::Error error = archive.essence->GetRestoreHeader(args.point, &header);
    if (header == nullptr) {
        return Fail(args.archive, error);
    }
    const Slot* tree = header->GetTree();
    chosen_items chosen;
    for (const std::string& path : args.paths) {
        if (!Choose(*tree, path, chosen)) {
            return Fail(args.archive + ":" + path, Common::Error(LINE_TAG, FILE_NOT_FOUND));
        }
    }
    Slot limited;
    if (!args.paths.empty()) {
        CopyChosen(*tree, limited, &chosen);
        tree = &limited;
    }
    const std::string folder = TargetFolder(args.target, error);
    if (folder.empty()) {
        return Fail(args.target, error);
    }
    posix_dir target(folder);
    progress.SetRestoreRoot(Wide(folder));
    Archive::Restorer restorer(header->GetTitle().GetVersion(), tree,
                               &archive.essence->GetInput(), &target, args.restore_flags,
                               &progress);
    error = restorer.Execute();
    if (error.Code() != 0) {
        progress.EndLine();
        return Fail(args.target, error);
    }
    run_summary summary;
    summary.command = "restore";
    summary.items = progress.Items();
    summary.stored = progress.ItemBytes();
    return Finished(progress, summary);
}

}  // namespace qva
