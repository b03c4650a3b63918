#include "tools/qva/archive_files.h"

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

archive_place PlaceOf(const std::string& path, Common::Error& error) {
    archive_place place;
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    place.name = Wide(slash == std::string::npos ? path : path.substr(slash + 1));
    rio_dir* root = OSFiles();
    std::unique_ptr<i_dir> dir(root->OpenDir(Wide(folder).c_str()));
    if (dir == nullptr || root->Bad()) {
        error = root->Bad() ? root->GetError() : Common::Error(LINE_TAG, FILE_NOT_FOUND);
        return place;
    }
    place.dir.reset(dir->OpenRIODir());
    if (place.dir == nullptr) {
        error = Common::Error(LINE_TAG, FILE_UNSUPPORTED);
    }
    if (place.name.empty()) {
        error = Common::Error(LINE_TAG, FILE_NOT_FOUND);
    }
    return place;
}

std::unique_ptr<o_file> CreateArchiveFile(archive_place& place, std::int64_t split,
                                          Common::Error& error) {
    MultiFileArchiveParameters parameters;
    parameters.SilentMedia = true;
    if (split > 0) {
        parameters.SplitSize = split;
    }
    auto file = CreateMultiFileArchive(place.dir.get(), place.name.c_str(),
                                       std::make_unique<no_questions>(), parameters);
    if (file == nullptr) {
        error =
            place.dir->Bad() ? place.dir->GetError() : Common::Error(LINE_TAG, FILE_CREATE_ERROR);
    } else if (file->Bad()) {
        error = file->GetError();
        file.reset();
    }
    return file;
}

std::unique_ptr<rio_file> AppendArchiveFile(archive_place& place, Common::Error& error) {
    MultiFileArchiveParameters parameters;
    parameters.SilentMedia = true;
    return AppendMultiFileArchive(place.dir.get(), place.name.c_str(),
                                  std::make_unique<no_questions>(),
                                  std::make_unique<no_questions>(), parameters, error);
}

std::unique_ptr<ri_file> OpenArchiveFile(archive_place& place, Common::Error& error) {
    return OpenMultiFileArchive(place.dir.get(), place.name.c_str(),
                                std::make_unique<no_questions>(), error);
}

std::u16string ReadPassword(const std::string& path, Common::Error& error) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (in) {
        std::getline(in, line);
    }
    if (!in.is_open() || in.bad()) {
        error = Common::Error(LINE_TAG, FILE_OPEN_ERROR);
        return {};
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return Wide(line);
}

}  // namespace qva
