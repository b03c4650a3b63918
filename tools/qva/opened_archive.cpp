/*
 * Opens an existing archive for the reading commands and words the failures they report.
 * OpenForReading goes from lock to place to file to essence and then tries the password, filling
 * one opened_archive on the way; the first step that fails prints its message through Fail and
 * leaves the exit status for the caller. With a backup node the local file check and the lock are
 * left out.
 */
#include "tools/qva/opened_archive.h"

#include <cstdio>
#include <ctime>

#include "file/file_error.h"
#include "file/unix/file_name_encoding.h"
#include "tools/qva/archive_error_text.h"
#include "tools/qva/node_archive.h"
#include "tools/support/describe_error.h"
#include "tools/support/escaped_text.h"
#include "tools/support/mask_filterer.h"

namespace qva {

int Fail(const std::string& what, const Common::Error& error) {
    std::fprintf(stderr, "qva: %s: %s\n", tools::Escaped(what).c_str(),
                 tools::DescribeError(error, ArchiveErrorText(error.Code())).c_str());
    return kFailed;
}

std::string Native(const std::u16string& name) { return tools::NativeName(name.c_str()); }

std::u16string Wide(const std::string& text) { return tools::WideName(text); }

std::string TimeText(std::int64_t ms) {
    // Whole seconds only: 61500 gives "1970-01-01 00:01:01". The "-" stays when gmtime_r cannot
    // express the time.
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm parts{};
    char text[32] = "-";
    if (::gmtime_r(&seconds, &parts) != nullptr) {
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    }
    return text;
}

Common::Error WrongPassword(bool given) {
    return Common::Error(LINE_TAG, FILE_ACCESS_DENIED,
                         given ? "wrong password"
                               : "wrong password: the archive has one, give it with "
                                 "--password-file");
}

int LockArchive(const options& args, const std::string& archive, bool exclusive,
                archive_lock& lock) {
    if (!args.node.empty()) {
        return 0;
    }
    if (const Common::Error error = lock.Take(archive, exclusive); error.Code() != 0) {
        return Fail(archive, error);
    }
    return 0;
}

bool OpenForReading(const options& args, opened_archive& out, int& status) {
    if (args.node.empty()) {
        if (const Common::Error error = CheckRegularFiles(args.archive); error.Code() != 0) {
            status = Fail(args.archive, error);
            return false;
        }
    }
    if (status = LockArchive(args, args.archive, false, out.lock); status != 0) {
        return false;
    }
    // Expects a fresh out: when no place is found, out.file stays null, Archive::Open is skipped,
    // and the null essence below reports whichever step failed.
    Common::Error error = PlaceOf(args, &out.place);
    if (error.Code() == 0) {
        error = OpenArchiveFile(out.place, &out.file);
    }
    if (out.file != nullptr) {
        out.essence = Archive::Open(out.file.get(), &error);
    }
    if (out.essence == nullptr) {
        // ExplainOpenFailure works from the archive's path, so it is asked only for a local
        // archive; with --node the error is shown as it came.
        status = Fail(args.archive, args.node.empty() ? ExplainOpenFailure(args.archive, error)
                                                      : error);
        return false;
    }
    if (!args.password_file.empty()) {
        std::u16string password;
        if (error = ReadPassword(args.password_file, &password); error.Code() != 0) {
            status = Fail(args.password_file, error);
            return false;
        }
        if (!out.essence->SetPassword(password)) {
            status = Fail(args.archive, WrongPassword(true));
            return false;
        }
    } else if (unsigned count = 0; out.essence->GetPitNumber(&count).Code() == FILE_ACCESS_DENIED) {
        // Without a password, asking for the number of points is the probe: FILE_ACCESS_DENIED
        // means the gate is closed. Any other result, even another error, lets the open succeed.
        status = Fail(args.archive, WrongPassword(false));
        return false;
    }
    return true;
}

}  // namespace qva
