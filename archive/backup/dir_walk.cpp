#include "archive/backup/dir_walk.h"

#include <memory>
#include <vector>

namespace Archive {

DirWalkVisitor::~DirWalkVisitor() = default;

bool DirWalkVisitor::OnError(i_dir&, const Common::Error&) {
    return false;
}

namespace {

struct Level {
    std::unique_ptr<i_dir> owned;  // null for the top, which the caller owns
    i_dir* dir = nullptr;
    std::unique_ptr<i_dir::iterator> items;
    bool failed = false;  // the last step of the listing was a failure
};

}  // namespace

Common::Error WalkDir(i_dir& top, DirWalkVisitor& visitor) {
    std::vector<Level> stack;
    // Opens a listing of dir; false when the visitor stops at its failure.
    const auto enter = [&](std::unique_ptr<i_dir> owned, i_dir* dir, Common::Error& stop) {
        std::unique_ptr<i_dir::iterator> items(dir->GetIterator());
        if (dir->Bad()) {
            const Common::Error error = dir->GetError();
            if (!visitor.OnError(*dir, error)) {
                stop = error;
                return false;
            }
        }
        if (items != nullptr) {
            stack.push_back({std::move(owned), dir, std::move(items), false});
        }
        return true;
    };
    Common::Error stop;
    if (!enter(nullptr, &top, stop)) {
        return stop;
    }
    while (!stack.empty()) {
        Level& level = stack.back();
        i_dir::iterator& item = *level.items;
        if (item.Bad()) {
            if (item.Empty()) {
                stack.pop_back();
                continue;
            }
            const Common::Error error = item.GetError();
            if (!visitor.OnError(*level.dir, error)) {
                return error;
            }
            if (level.failed) {
                // A listing that fails again before it gives an item cannot
                // move on past its failure.
                stack.pop_back();
                continue;
            }
            level.failed = true;
            item.Next();
            continue;
        }
        level.failed = false;
        const auto depth = static_cast<unsigned>(stack.size() - 1);
        const file_type type = item.FileType();
        if (item.Bad()) {
            continue;  // an item whose entry cannot be read is put to the visitor
        }
        std::unique_ptr<i_dir> folder;
        if (IsFolderType(type)) {
            folder.reset(level.dir->OpenDir(&item));
            if (folder == nullptr && level.dir->Bad()) {
                const Common::Error error = level.dir->GetError();
                if (!visitor.OnError(*level.dir, error)) {
                    return error;
                }
            }
        }
        const bool descend = visitor.Visit(depth, *level.dir, item, folder.get());
        if (item.Bad() && !item.Empty()) {
            continue;  // a failure while it was visited is put to the visitor
        }
        item.Next();
        if (descend && folder != nullptr) {
            i_dir* dir = folder.get();
            if (!enter(std::move(folder), dir, stop)) {
                return stop;
            }
        }
    }
    return {};
}

}  // namespace Archive
