// da-op backup DIR NAME --source P... [--exclude P|MASK]... [--compression 0-3]
//              [--type full|incremental|differential] [--snapshots] [--password-file F]
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "da_api/da_startup.h"
#include "file/unix/posix_dir.h"
#include "processor/backup/backup.h"
#include "processor/file/file_selection.h"
#include "processor/file/selection_item.h"
#include "tools/da-op/commands.h"
#include "tools/da-op/events.h"

namespace {

struct backup_args {
    std::string folder;
    std::string name;
    std::vector<std::string> sources;
    std::vector<std::string> excludes;
    unsigned compression = 1;
    DaProcessor::ImageArchive::IncrementType type = DaProcessor::ImageArchive::INCREMENT_FULL;
    bool snapshots = false;
    std::string password_file;
};

int BackupArgsError(const std::string& what) {
    std::fprintf(stderr, "da-op backup: %s; see da-op --help\n", what.c_str());
    return 2;
}

// -1 when the arguments are good, else the exit status.
int ParseBackupArgs(int argc, char** argv, backup_args& args) {
    std::vector<std::string> positional;
    // --source takes no value itself but points list at args.sources, so that the plain arguments
    // after it are collected until another option resets it. In "DIR NAME --source a b --type
    // full" a and b are sources; in "--source a b DIR NAME" all four are, and the lack of
    // positionals ends the parse with 2.
    std::vector<std::string>* list = nullptr;  // the option that takes more values
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--source") {
            list = &args.sources;
        } else if (arg == "--exclude") {
            if (!has_value)
                return BackupArgsError("--exclude needs a value");
            args.excludes.emplace_back(argv[++i]);
            list = nullptr;
        } else if (arg == "--compression") {
            // Exactly one character from '0' to '3' is accepted, so "10" and "-1" are refused; for
            // "2" the subtraction below gives 2.
            if (!has_value || std::strlen(argv[i + 1]) != 1 || argv[i + 1][0] < '0' ||
                argv[i + 1][0] > '3')
                return BackupArgsError("--compression takes 0, 1, 2 or 3");
            args.compression = static_cast<unsigned>(argv[++i][0] - '0');
            list = nullptr;
        } else if (arg == "--type") {
            const std::string type = has_value ? argv[++i] : "";
            if (type == "full")
                args.type = DaProcessor::ImageArchive::INCREMENT_FULL;
            else if (type == "incremental")
                args.type = DaProcessor::ImageArchive::INCREMENT_INCREMENTAL;
            else if (type == "differential")
                args.type = DaProcessor::ImageArchive::INCREMENT_DIFFERENTIAL;
            else
                return BackupArgsError("--type takes full, incremental or differential");
            list = nullptr;
        } else if (arg == "--snapshots") {
            args.snapshots = true;
            list = nullptr;
        } else if (arg == "--password-file") {
            if (!has_value)
                return BackupArgsError("--password-file needs a file");
            args.password_file = argv[++i];
            list = nullptr;
        } else if (arg.rfind("--", 0) == 0) {
            return BackupArgsError("unknown option " + arg);
        } else if (list != nullptr) {
            list->push_back(arg);
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2)
        return BackupArgsError("DIR and NAME are needed");
    if (args.sources.empty())
        return BackupArgsError("at least one --source is needed");
    args.folder = positional[0];
    args.name = positional[1];
    return -1;
}

std::u16string BackupWide(const std::string& text) {
    Processor::String wide = Processor::String::fromUTF8(text);
    return std::u16string(wide.view());
}

// The items of a selection: each path's folder and its entry there.
struct backup_items {
    // items holds raw pointers to the objects that dirs and ids own. Those objects are held by
    // unique_ptr, so the pointers stay good when the vectors grow, and the members are destroyed
    // in reverse order, items first. A backup_items must outlive whatever still uses its items.
    std::vector<std::unique_ptr<posix_dir>> dirs;
    std::vector<std::unique_ptr<file_identifier>> ids;
    std::list<Processor::FileSelection::Initializer> items;

    bool Add(const std::string& path) {
        std::error_code error;
        // canonical needs an existing path and resolves links and dots: "/srv/./data" becomes
        // "/srv/data", whose parent "/srv" is opened and then searched for the entry "data". A
        // link is thus selected as the item it leads to.
        const std::filesystem::path full = std::filesystem::canonical(path, error);
        // The root has no parent folder in which it could be an entry, so it is refused along with
        // paths that do not resolve.
        if (error || !full.has_parent_path() || full == full.root_path()) {
            std::fprintf(stderr, "da-op backup: %s: %s\n", path.c_str(),
                         error ? error.message().c_str() : "the root cannot be selected");
            return false;
        }
        dirs.push_back(std::make_unique<posix_dir>(full.parent_path().string()));
        std::unique_ptr<i_dir::iterator> entry(
            dirs.back()->GetIterator(BackupWide(full.filename().string()).c_str()));
        if (entry == nullptr) {
            dirs.back()->DiscardError();
            std::fprintf(stderr, "da-op backup: %s: cannot be listed\n", path.c_str());
            return false;
        }
        // ids takes ownership of the identifier; the iterator it came from ends with this
        // function.
        ids.emplace_back(entry->GetIdentifier());
        items.push_back({.dir = dirs.back().get(), .ident = ids.back().get()});
        return true;
    }
};

bool ReadBackupPassword(const std::string& file, Processor::String& password) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "da-op backup: %s: cannot be read: %s\n", file.c_str(),
                     std::strerror(errno));
        return false;
    }
    std::string line;
    std::getline(in, line);
    // Only the first line counts. getline drops the line feed but keeps a carriage return, so a
    // file with CRLF line ends would otherwise give a password one character too long.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    password = Processor::String::fromUTF8(line);
    std::fill(line.begin(), line.end(), '\0');
    return true;
}

}  // namespace

int RunBackupCommand(int argc, char** argv) {
    backup_args args;
    if (const int status = ParseBackupArgs(argc, argv, args); status >= 0)
        return status;

    // Both selections are declared ahead of the backup object, which is given items pointing into
    // them, so they are still there when it is released.
    backup_items included, excluded;
    for (const std::string& source : args.sources) {
        if (!included.Add(source))
            return 1;
    }
    std::list<Processor::String> masks;
    for (const std::string& exclude : args.excludes) {
        struct stat status;
        // An exclude that names something on disk is a path, anything else a mask: with no file of
        // that name in the current directory, "*.log" goes to masks. lstat does not follow links,
        // so a link counts as existing by itself.
        if (::lstat(exclude.c_str(), &status) == 0) {
            if (!excluded.Add(exclude))
                return 1;
        } else {
            masks.push_back(Processor::String::fromUTF8(exclude));
        }
    }
    Processor::String password;
    if (!args.password_file.empty() && !ReadBackupPassword(args.password_file, password))
        return 1;

    da_op::EventPrinter printer;
    int result = 1;
    {
        // The block ends the life of this reference and of the folder before DaCleanup runs below,
        // while printer, declared outside, is still registered for events on the way out.
        const Processor::AutoRef<DaProcessor::Backup> backup(new DaProcessor::Backup);
        posix_dir folder(args.folder);
        if (!backup->SelectTarget(Processor::String::fromUTF8(args.name), &folder)) {
            std::fprintf(stderr, "da-op backup: %s: the archive's folder cannot be opened\n",
                         args.folder.c_str());
            return 1;
        }
        backup->SelectSource(Processor::CreateSelection(included.items, excluded.items));
        backup->SetIncrementType(args.type);
        backup->SetCompression(static_cast<DaProcessor::Backup::Compression>(args.compression));
        backup->ExcludeByMask(!masks.empty());
        backup->SetFileMasks(masks);
        backup->AllowCreateSnapshot(args.snapshots);
        if (!password.isEmpty())
            backup->SetPassword(password);
        // The wipe has to follow SetPassword, which needs the text, and it comes before Prepare
        // and Execute so that this variable does not hold the password for the length of the
        // backup.
        Processor::WipeString(password);
        // result stays 1 when Prepare fails, which is printed as failed; Done is called in both
        // cases.
        if (backup->Prepare(nullptr))
            result = backup->Execute(nullptr);
        backup->Done();
    }
    if (DaIsStarted())
        DaCleanup();
    return da_op::PrintResult(result);
}
