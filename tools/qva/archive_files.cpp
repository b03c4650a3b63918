/*
 * Locates, creates, extends and opens archives that may be spread over several volume files, and
 * explains why one would not open. PlaceOf turns a path into an opened folder and a name, which
 * the create, append and open functions need; the functions that measure, check or explain take
 * the path itself and look at the files directly. Those share the numbering of
 * ArchiveNameGenerator, where 0 is the plain name and 1 upwards are numbered volumes. Results come
 * back through pointer arguments, with a Common::Error telling whether they may be used.
 */
#include "tools/qva/archive_files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <set>

#include "backup/archive_appender.h"
#include "backup/archive_reader.h"
#include "backup/archive_writer.h"
#include "file/file_error.h"
#include "file/unix/file_name_encoding.h"
#include "file/unix/os_files.h"
#include "tools/qva/opened_archive.h"

namespace qva {

namespace {

// A volume is never asked for: a new volume goes on, anything else stops.
class no_questions final : public MultiFileArchiveCallBack {
  public:
    Common::Error DisplayMessage(unsigned, Common::Error error) override { return error; }
};

}  // namespace

Common::Error PlaceOf(const std::string& path, archive_place* place) {
    *place = archive_place();
    // The folder part is "." for "a", "/" for "/a" and "/b" for "/b/a". A path ending in a slash
    // leaves the name empty, which is refused further down, after the folder has been opened, so a
    // bad folder is reported first.
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    place->name = Wide(slash == std::string::npos ? path : path.substr(slash + 1));
    rio_dir* root = OSFiles();
    std::unique_ptr<i_dir> dir(root->OpenDir(Wide(folder).c_str()));
    // The reason for a failed open is kept in root; a null folder without one is reported as not
    // found.
    if (dir == nullptr || root->Bad()) {
        return root->Bad() ? root->GetError() : Common::Error(LINE_TAG, FILE_NOT_FOUND);
    }
    place->dir.reset(dir->OpenRIODir());
    if (place->dir == nullptr) {
        return Common::Error(LINE_TAG, FILE_UNSUPPORTED);
    }
    if (place->name.empty()) {
        return Common::Error(LINE_TAG, FILE_NOT_FOUND);
    }
    return Common::Error();
}

Common::Error CreateArchiveFile(archive_place& place, std::int64_t split,
                                std::unique_ptr<o_file>* file) {
    MultiFileArchiveParameters parameters;
    parameters.SilentMedia = true;
    // Zero or a negative split leaves SplitSize at the default of the parameters.
    if (split > 0) {
        parameters.SplitSize = split;
    }
    *file = CreateMultiFileArchive(place.dir.get(), place.name.c_str(),
                                   std::make_unique<no_questions>(), parameters);
    // Creation can fail in two ways: no object at all, where the folder may know the reason, or an
    // object that is already bad and carries its own. In the second case the error is copied
    // before the object is destroyed, and the caller gets a null file either way.
    if (*file == nullptr) {
        return place.dir->Bad() ? place.dir->GetError()
                                : Common::Error(LINE_TAG, FILE_CREATE_ERROR);
    }
    if ((*file)->Bad()) {
        const Common::Error error = (*file)->GetError();
        file->reset();
        return error;
    }
    return Common::Error();
}

Common::Error AppendArchiveFile(archive_place& place, std::int64_t split,
                                std::unique_ptr<rio_file>* file) {
    MultiFileArchiveParameters parameters;
    parameters.SilentMedia = true;
    if (split > 0) {
        parameters.SplitSize = split;
    }
    Common::Error error;
    *file = AppendMultiFileArchive(place.dir.get(), place.name.c_str(),
                                   std::make_unique<no_questions>(),
                                   std::make_unique<no_questions>(), parameters, error);
    // A null file without an error would look like success to the caller, so it is given a code
    // here.
    if (*file == nullptr && error.Code() == 0) {
        error = Common::Error(LINE_TAG, FILE_OPEN_ERROR);
    }
    return error;
}

Common::Error OpenArchiveFile(archive_place& place, std::unique_ptr<ri_file>* file) {
    Common::Error error;
    *file = OpenMultiFileArchive(place.dir.get(), place.name.c_str(),
                                 std::make_unique<no_questions>(), error);
    // As when appending, success from this function means that the file is not null.
    if (*file == nullptr && error.Code() == 0) {
        error = Common::Error(LINE_TAG, FILE_OPEN_ERROR);
    }
    return error;
}

// The size of volume 1 counts as the split size only when a volume 2 exists, since only then was
// volume 1 ended by the split. Volumes of 1000 and 300 bytes give 1000; a lone volume of 300 gives
// 0. The size is saved first because the second stat overwrites status.
std::int64_t SplitSizeOf(const std::string& archive) {
    backupmedia::ArchiveNameGenerator names(Wide(archive).c_str());
    const file_char_t* first = names.GetName(1);
    struct stat status {};
    if (first == nullptr || ::stat(Native(first).c_str(), &status) != 0) {
        return 0;
    }
    const std::int64_t size = status.st_size;
    const file_char_t* second = names.GetName(2);
    return second != nullptr && ::stat(Native(second).c_str(), &status) == 0 ? size : 0;
}

std::int64_t ArchiveBytes(const std::string& archive) {
    backupmedia::ArchiveNameGenerator names(Wide(archive).c_str());
    std::int64_t total = 0;
    for (unsigned n = 0; n < 0xFFFFFFFFu; ++n) {
        const file_char_t* name = names.GetName(n);
        struct stat status {};
        if (name == nullptr || ::stat(Native(name).c_str(), &status) != 0) {
            // Numbers 0 and 1 may be absent, as an archive can start with either; from 2 on, the
            // first absent number ends the sum. A plain file of 500 bytes and a volume 2 of 300
            // give 800, and no files at all give 0.
            if (name != nullptr && n <= 1) {
                continue;
            }
            break;
        }
        total += status.st_size;
    }
    return total;
}

Common::Error CheckRegularFiles(const std::string& archive) {
    backupmedia::ArchiveNameGenerator names(Wide(archive).c_str());
    for (unsigned n = 0; n < 0xFFFFFFFFu; ++n) {
        const file_char_t* name = names.GetName(n);
        if (name == nullptr) {
            return Common::Error(LINE_TAG, FILE_OUT_OF_MEMORY);
        }
        const std::string path = Native(name);
        struct stat status {};
        // stat follows symbolic links, so a link to a regular file passes. It opens nothing, so a
        // FIFO, whose opening could wait for a writer, is only looked at.
        if (::stat(path.c_str(), &status) != 0) {
            if (n <= 1) {
                continue;  // a split archive has no plain name, a single one no name 1
            }
            // An archive with no files also ends here in success; reporting that it is missing is
            // left to the opening.
            return Common::Success;
        }
        if (!S_ISREG(status.st_mode)) {
            const std::string text = "\"" + path + "\" is not a regular file";
            return Common::Error(LINE_TAG, FILE_UNSUPPORTED, text.c_str());
        }
    }
    return Common::Success;
}

namespace {

// The first bytes of the file at path (fewer when it is shorter).
std::string Head(const std::string& path, std::size_t size) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(size, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    // gcount is what was really read, so a file that cannot be opened gives an empty string.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

bool EndsWithTrailer(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    // The file was opened at its end, so this position is its size; a failed open is caught by the
    // test of the stream below.
    const std::streamoff size = in.tellg();
    if (!in || size < 4) {
        return false;
    }
    in.seekg(size - 4);
    unsigned char magic[4] = {};
    in.read(reinterpret_cast<char*>(magic), 4);
    return in.gcount() == 4 && backupmedia::volume::LoadU32(magic) ==
                                   backupmedia::volume::kTrailerMagic;
}

}  // namespace

// Gives a failed open a text that names the cause but keeps its code, so callers that test the
// code are not affected. First it checks that the first volume starts like an archive, then, for a
// missing last volume only, it looks for a gap in the numbering.
Common::Error ExplainOpenFailure(const std::string& archive, const Common::Error& error) {
    const unsigned code = error.Code();
    if (code != FILE_NOT_LAST_VOLUME && code != FILE_CORRUPTED && code != FILE_EOF) {
        return error;
    }
    backupmedia::ArchiveNameGenerator names(Wide(archive).c_str());
    const file_char_t* plain = names.GetName(0);
    if (plain == nullptr) {
        return error;
    }
    const std::string plain_path = Native(plain);
    const std::string first_path = Native(names.GetName(1));
    struct stat status {};
    const bool has_plain = ::stat(plain_path.c_str(), &status) == 0;
    const std::string first = has_plain ? plain_path : first_path;
    const std::string head = Head(first, backupmedia::volume::kHeaderSize);
    // A file shorter than the header is rejected before Decode, which would otherwise read past
    // the end of head.
    if (head.size() < backupmedia::volume::kHeaderSize ||
        !BackupVolumeHeader::Decode(reinterpret_cast<const unsigned char*>(head.data()))
             .Plausible()) {
        const std::string text = "\"" + first + "\" is not an archive";
        return Common::Error(LINE_TAG, code, text.c_str());
    }
    // A damaged or shortened archive with a plausible header has nothing to do with missing
    // volumes, so its error goes back unchanged.
    if (code != FILE_NOT_LAST_VOLUME) {
        return error;
    }
    // The numbered volumes there are, from the folder's listing.
    std::set<std::uint32_t> numbers;
    const std::size_t slash = archive.find_last_of('/');
    // The slash is kept here so that folder and entry name join into a path of the same form as
    // archive, which is what NumberOf is given: "b/a" lists "b/" and tests "b/" plus each entry.
    // Without a slash the entry name is tested alone, not with "./" before it.
    const std::string folder = slash == std::string::npos ? "." : archive.substr(0, slash + 1);
    if (DIR* listing = ::opendir(folder.c_str()); listing != nullptr) {
        while (const dirent* entry = ::readdir(listing)) {
            const std::string path =
                (slash == std::string::npos ? "" : folder) + std::string(entry->d_name);
            std::uint32_t n = 0;
            if (names.NumberOf(Wide(path).c_str(), &n)) {
                numbers.insert(n);
            }
        }
        ::closedir(listing);
    }
    if (has_plain) {
        numbers.insert(1);  // the plain name holds the first volume
    }
    // The set is sorted, so its last element is the highest volume found, and the loop reports the
    // lowest gap below it. With 1, 2 and 4 present, volume 3 is named.
    const std::uint32_t highest = numbers.empty() ? 1 : *numbers.rbegin();
    for (std::uint32_t n = 1; n < highest; ++n) {
        if (numbers.count(n) == 0) {
            // Only a volume that ends with the trailer is known to be the last. Without it, higher
            // volumes may be absent as well, so the text leaves out the total.
            const bool complete = EndsWithTrailer(Native(names.GetName(highest)));
            const std::string text =
                "the archive is incomplete: volume " + std::to_string(n) +
                (complete ? " of " + std::to_string(highest) : "") + " is missing";
            return Common::Error(LINE_TAG, code, text.c_str());
        }
    }
    // No gap was found, so what is absent lies after the highest volume, or the folder could not
    // be listed.
    return Common::Error(LINE_TAG, code,
                         "the archive is incomplete: its last volume is missing, or was cut "
                         "short, or the run that wrote it never finished");
}

// Takes the first line as the password and ignores what follows; spaces are kept. The password is
// cleared first, so it is empty after a failure.
Common::Error ReadPassword(const std::string& path, std::u16string* password) {
    password->clear();
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (in) {
        std::getline(in, line);
    }
    // An empty file sets the end and fail bits but not bad, so it passes this test and gets the
    // clearer message below.
    if (!in.is_open() || in.bad()) {
        return Common::Error(LINE_TAG, FILE_OPEN_ERROR);
    }
    // The file is read in binary, so a line ending of "\r\n" leaves the "\r" behind, and it would
    // become part of the password.
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    if (line.empty()) {
        return Common::Error(LINE_TAG, FILE_EOF,
                             "the password file is empty: no password was given");
    }
    *password = Wide(line);
    return Common::Error();
}

}  // namespace qva
