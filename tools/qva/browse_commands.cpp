// ls and cat: a point in time browsed as a read-only directory tree
// (archive/browse/pit_dir.h), its folders listed and its files read back.
//
// A path is walked one component at a time and each name is looked for in
// the listing, so that a stored name holding any bytes (a backslash too,
// which the point's directory would take for a separator) is found as it is.
#include <cstdio>
#include <memory>
#include <vector>

#include "archive/browse/pit_dir.h"
#include "file/file_error.h"
#include "tools/qva/commands.h"
#include "tools/qva/opened_archive.h"
#include "tools/qva/run_summary.h"
#include "tools/support/escaped_text.h"
#include "tools/support/item_kind.h"

namespace qva {

namespace {

bool IsFolder(file_type type) { return type >= FILE_TYPE_DIRECTORY; }

// The components of a path typed on the command line: "/" separates, empty
// components and "." are dropped.
std::vector<std::string> Components(const std::string& path) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string::npos) {
            end = path.size();
        }
        std::string part = path.substr(at, end - at);
        if (!part.empty() && part != ".") {
            out.push_back(std::move(part));
        }
        at = end + 1;
    }
    return out;
}

// The iterator of dir standing on the entry named name; null when there is
// none (error FILE_NOT_FOUND) or the listing fails (its error).
std::unique_ptr<i_dir::iterator> Find(ri_dir& dir, const std::u16string& name,
                                      Common::Error& error) {
    std::unique_ptr<i_dir::iterator> entry(dir.GetIterator());
    if (entry == nullptr) {
        error = dir.Bad() ? dir.GetError() : Common::Error(LINE_TAG, FILE_NOT_FOUND);
        return nullptr;
    }
    for (; entry->Good(); entry->Next()) {
        const file_char_t* own = entry->FileName();
        if (own != nullptr && name == own) {
            return entry;
        }
    }
    const Common::Error failed = entry->GetError();
    error = failed.Code() != 0 && failed.Code() != FILE_EOF ? failed
                                                            : Common::Error(LINE_TAG, FILE_NOT_FOUND);
    return nullptr;
}

// The point as a directory, with the archive it reads from.
struct opened_point {
    opened_archive archive;
    std::unique_ptr<ri_dir> top;
};

bool OpenPoint(const options& args, opened_point& out, int& status) {
    if (!OpenForReading(args, out.archive, status)) {
        return false;
    }
    if (const Common::Error error = out.archive.essence->OpenPointDir(args.point, &out.top);
        error.Code() != 0) {
        status = Fail(args.archive, error);
        return false;
    }
    return true;
}

// The folder that components lead to from top; ".." goes up. A path that
// starts with "/" begins in the point's stored root folder when it has one.
std::unique_ptr<ri_dir> Walk(ri_dir& top, bool absolute, const std::vector<std::string>& components,
                             Common::Error& error) {
    std::unique_ptr<ri_dir> dir(top.OpenDir(u"."));
    if (absolute) {
        Common::Error ignored;
        if (auto root = Find(*dir, u"/", ignored); root != nullptr && IsFolder(root->FileType())) {
            dir.reset(dir->OpenDir(root.get()));
        }
    }
    for (const std::string& component : components) {
        if (dir == nullptr) {
            break;
        }
        if (component == "..") {
            dir.reset(dir->OpenDir(u".."));
            continue;
        }
        auto entry = Find(*dir, Wide(component), error);
        if (entry == nullptr) {
            return nullptr;
        }
        if (!IsFolder(entry->FileType())) {
            error = Common::Error(LINE_TAG, FILE_NOT_FOUND);
            return nullptr;
        }
        dir.reset(dir->OpenDir(entry.get()));
    }
    if (dir == nullptr) {
        error = Common::Error(LINE_TAG, FILE_NOT_FOUND);
    }
    return dir;
}

}  // namespace

int RunLs(const options& args) {
    console_progress progress(false);
    opened_point point;
    int status = 0;
    if (!OpenPoint(args, point, status)) {
        return status;
    }
    Common::Error error;
    const std::string where = args.archive + ":" + args.path;
    std::unique_ptr<ri_dir> dir =
        Walk(*point.top, !args.path.empty() && args.path[0] == '/', Components(args.path), error);
    if (dir == nullptr) {
        return Fail(where, error);
    }
    std::unique_ptr<i_dir::iterator> entry(dir->GetIterator());
    if (entry == nullptr) {
        return Fail(where, dir->Bad() ? dir->GetError() : Common::Error(LINE_TAG, FILE_NOT_FOUND));
    }
    run_summary summary;
    summary.command = "ls";
    for (; entry->Good(); entry->Next()) {
        ++summary.items;
        const file_char_t* name = entry->FileName();
        const file_type type = entry->FileType();
        std::string shown = tools::Escaped(Native(name != nullptr ? name : u""));
        if (type == FILE_TYPE_SYMLINK) {
            const file_char_t* target = entry->SymbolicLinkTarget();
            shown += " -> " + tools::Escaped(Native(target != nullptr ? target : u""));
        }
        std::printf("%-8s %12lld %-19s %s\n", tools::KindName(type),
                    static_cast<long long>(IsFolder(type) ? 0 : entry->Size()),
                    TimeText(entry->ModificationTime()).c_str(), shown.c_str());
    }
    error = entry->GetError();
    if (error.Code() != 0 && error.Code() != FILE_EOF) {
        return Fail(where, error);
    }
    std::fflush(stdout);
    return Finished(progress, summary);
}

int RunCat(const options& args) {
    console_progress progress(false);
    opened_point point;
    int status = 0;
    if (!OpenPoint(args, point, status)) {
        return status;
    }
    Common::Error error;
    const std::string where = args.archive + ":" + args.path;
    std::vector<std::string> components = Components(args.path);
    if (components.empty() || components.back() == "..") {
        return Fail(where, Common::Error(LINE_TAG, FILE_NOT_FOUND));
    }
    const std::string name = components.back();
    components.pop_back();
    std::unique_ptr<ri_dir> dir =
        Walk(*point.top, !args.path.empty() && args.path[0] == '/', components, error);
    std::unique_ptr<i_dir::iterator> entry;
    if (dir != nullptr) {
        entry = Find(*dir, Wide(name), error);
    }
    if (entry == nullptr) {
        return Fail(where, error);
    }
    if (entry->FileType() != FILE_TYPE_REGULAR) {
        return Fail(where, Common::Error(LINE_TAG, FILE_UNSUPPORTED));
    }
    std::unique_ptr<ri_file> file(dir->OpenI(entry.get(), false));
    if (file == nullptr || file->Bad()) {
        return Fail(where, file != nullptr ? file->GetError()
                           : dir->Bad()    ? dir->GetError()
                                           : Common::Error(LINE_TAG, FILE_NOT_FOUND));
    }
    std::vector<char> buffer(1 << 20);
    while (true) {
        unsigned got = 0;
        file->Read(buffer.data(), static_cast<unsigned>(buffer.size()), got);
        if (file->Bad()) {
            const Common::Error failed = file->GetError();
            if (failed.Code() == FILE_EOF) {
                break;
            }
            return Fail(where, failed);
        }
        if (got == 0) {
            break;
        }
        if (std::fwrite(buffer.data(), 1, got, stdout) != got) {
            return Fail("standard output", Common::Error(LINE_TAG, FILE_WRITE_ERROR));
        }
    }
    if (std::fflush(stdout) != 0) {
        return Fail("standard output", Common::Error(LINE_TAG, FILE_WRITE_ERROR));
    }
    run_summary summary;
    summary.command = "cat";
    summary.items = 1;
    return Finished(progress, summary);
}

}  // namespace qva
