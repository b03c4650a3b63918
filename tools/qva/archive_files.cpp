#include "tools/qva/archive_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>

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
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    place->name = Wide(slash == std::string::npos ? path : path.substr(slash + 1));
    rio_dir* root = OSFiles();
    std::unique_ptr<i_dir> dir(root->OpenDir(Wide(folder).c_str()));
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
    if (split > 0) {
        parameters.SplitSize = split;
    }
    *file = CreateMultiFileArchive(place.dir.get(), place.name.c_str(),
                                   std::make_unique<no_questions>(), parameters);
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

Common::Error AppendArchiveFile(archive_place& place, std::unique_ptr<rio_file>* file) {
    MultiFileArchiveParameters parameters;
    parameters.SilentMedia = true;
    Common::Error error;
    *file = AppendMultiFileArchive(place.dir.get(), place.name.c_str(),
                                   std::make_unique<no_questions>(),
                                   std::make_unique<no_questions>(), parameters, error);
    if (*file == nullptr && error.Code() == 0) {
        error = Common::Error(LINE_TAG, FILE_OPEN_ERROR);
    }
    return error;
}

Common::Error OpenArchiveFile(archive_place& place, std::unique_ptr<ri_file>* file) {
    Common::Error error;
    *file = OpenMultiFileArchive(place.dir.get(), place.name.c_str(),
                                 std::make_unique<no_questions>(), error);
    if (*file == nullptr && error.Code() == 0) {
        error = Common::Error(LINE_TAG, FILE_OPEN_ERROR);
    }
    return error;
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
        if (::stat(path.c_str(), &status) != 0) {
            if (n <= 1) {
                continue;  // a split archive has no plain name, a single one no name 1
            }
            return Common::Success;
        }
        if (!S_ISREG(status.st_mode)) {
            const std::string text = "\"" + path + "\" is not a regular file";
            return Common::Error(LINE_TAG, FILE_UNSUPPORTED, text.c_str());
        }
    }
    return Common::Success;
}

Common::Error ReadPassword(const std::string& path, std::u16string* password) {
    password->clear();
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (in) {
        std::getline(in, line);
    }
    if (!in.is_open() || in.bad()) {
        return Common::Error(LINE_TAG, FILE_OPEN_ERROR);
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    *password = Wide(line);
    return Common::Error();
}

}  // namespace qva
