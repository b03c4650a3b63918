// da-op restore DIR NAME DEST [--pit N] [--path P]... [--exclude P]...
//                [--mask M]... [--overwrite 0|1|2]
//
// Restores a point of the archive NAME in DIR into DEST through the engine's
// restore operation. A point keeps what it backed up under its stored root
// folder "/", so an absolute path P names the item that was backed up from P;
// a relative path is taken as the point names it.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <list>
#include <string>

#include "file/unix/posix_dir.h"
#include "processor/backup/restore.h"
#include "processor/utils/string.h"
#include "tools/da-op/commands.h"
#include "tools/da-op/events.h"

namespace {

struct RestoreArguments {
    std::string dir;
    std::string name;
    std::string destination;
    unsigned pit = 0;
    std::list<std::string> paths;
    std::list<std::string> excluded;
    std::list<std::string> masks;
    unsigned overwrite = 2;
};

// Answers 2 so that callers can return it directly; a null value leaves out both the colon and the
// value.
int Wrong(const char* what, const char* value) {
    std::fprintf(stderr, "da-op restore: %s%s%s; see da-op --help\n", what,
                 value != nullptr ? ": " : "", value != nullptr ? value : "");
    return 2;
}

bool ReadNumber(const char* text, unsigned limit, unsigned& out) {
    // strtoul would accept leading blanks and a sign, turning "-1" into a huge value, so the first
    // character has to be a digit.
    if (text == nullptr || *text < '0' || *text > '9')
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 10);
    // strtoul reports overflow through errno, which is why errno is cleared first. "12x" stops at
    // the x and is refused, and with a limit of 2 the text "3" is refused; out is left as it was.
    if (errno != 0 || *end != '\0' || value > limit)
        return false;
    out = static_cast<unsigned>(value);
    return true;
}

// 0 when the arguments are usable, else the exit status.
int Parse(int argc, char** argv, RestoreArguments& out) {
    std::list<std::string> positional;
    for (int at = 1; at < argc; ++at) {
        const std::string option = argv[at];
        const char* value = at + 1 < argc ? argv[at + 1] : nullptr;
        if (option == "--pit" || option == "--path" || option == "--exclude" ||
            option == "--mask" || option == "--overwrite") {
            if (value == nullptr)
                return Wrong("a value is needed after", option.c_str());
            // Steps over the value, so that the next round does not read it as an option or a
            // positional, even when it begins with "--".
            ++at;
            if (option == "--pit" && !ReadNumber(value, 0xFFFF, out.pit))
                return Wrong("--pit takes a point number", value);
            if (option == "--overwrite" && !ReadNumber(value, 2, out.overwrite))
                return Wrong("--overwrite takes 0, 1 or 2", value);
            if (option == "--path")
                out.paths.emplace_back(value);
            if (option == "--exclude")
                out.excluded.emplace_back(value);
            if (option == "--mask")
                out.masks.emplace_back(value);
        } else if (option.starts_with("--")) {
            return Wrong("unknown option", option.c_str());
        } else {
            positional.push_back(option);
        }
    }
    if (positional.size() != 3)
        return Wrong("DIR, NAME and DEST are needed", nullptr);
    out.dir = positional.front();
    positional.pop_front();
    // With the front removed, [DIR, NAME, DEST] has become [NAME, DEST], so front is NAME and back
    // is DEST.
    out.name = positional.front();
    out.destination = positional.back();
    return 0;
}

Processor::String Text(const std::string& text) {
    return Processor::String::fromUTF8(text);
}

// An absolute path names what was backed up from there.
Processor::String InPoint(const std::string& path) {
    // "/srv/a" becomes "//srv/a", the stored root folder "/" followed by the path; "docs/a" is
    // passed on unchanged.
    return Text(path.starts_with("/") ? "/" + path : path);
}

}  // namespace

int RunRestoreCommand(int argc, char** argv) {
    RestoreArguments arguments;
    if (const int wrong = Parse(argc, argv, arguments); wrong != 0)
        return wrong;
    std::error_code error;
    // absolute completes a relative DEST from the current directory and does not require it to
    // exist, unlike DIR, which must be a folder already.
    const std::filesystem::path destination =
        std::filesystem::absolute(arguments.destination, error);
    if (error)
        return Wrong("DEST cannot be made absolute", arguments.destination.c_str());
    if (!std::filesystem::is_directory(arguments.dir, error))
        return Wrong("DIR is not a folder", arguments.dir.c_str());

    // Declared before the folder and the restore object, so it is destroyed after them and stays
    // registered for events until they are gone.
    da_op::EventPrinter printer;
    posix_dir folder(arguments.dir);
    Processor::AutoRef<DaProcessor::Restore> restore(new DaProcessor::Restore);
    if (!restore->SelectArchive(Text(arguments.name), &folder)) {
        std::fprintf(stderr, "da-op restore: %s: the archive's folder cannot be opened\n",
                     arguments.dir.c_str());
        return da_op::PrintResult(1);
    }
    // The archive is opened here because the point count and ids are asked of its reader; with 0
    // no point is selected and this step is skipped.
    if (arguments.pit != 0) {
        // Point numbers are the reader's: 1 the oldest.
        if (restore->OpenRead() != DaProcessor::ImageArchive::OPEN_OK)
            return da_op::PrintResult(1);
        DaProcessor::FileBackupReader* reader =
            restore->_GetArchive()->GetFileBackupReader();
        // In an archive with 3 points, --pit 3 passes and --pit 4 ends here with result 1.
        if (reader == nullptr || arguments.pit > reader->GetPitCount()) {
            std::fprintf(stderr, "da-op restore: the archive has no point %u\n", arguments.pit);
            return da_op::PrintResult(1);
        }
        // The number is turned into the point's id, which is what the operation selects by.
        restore->SelectPitUID(reader->GetPitID(arguments.pit));
    }

    DaProcessor::Paths paths, excluded;
    for (const std::string& path : arguments.paths)
        paths.push_back(InPoint(path));
    for (const std::string& path : arguments.excluded)
        excluded.push_back(InPoint(path));
    std::list<Processor::String> masks;
    for (const std::string& mask : arguments.masks)
        masks.push_back(Text(mask));
    restore->SelectArchiveFiles(paths, excluded);
    restore->SetMaskList(masks);
    restore->SetOverwriteMode(arguments.overwrite);
    restore->SelectDestination(Text(destination.string()));

    // A failing Prepare leaves 1, printed as failed; Done runs in either case, before the result
    // is printed.
    int result = 1;
    if (restore->Prepare(nullptr))
        result = restore->Execute(nullptr);
    restore->Done();
    return da_op::PrintResult(result);
}
