#include "processor/file/directory_helpers.h"

#include <memory>

#include "file/dir_iterator.h"
#include "file/unix/os_files.h"
#include "processor/format/message.h"

namespace Processor {

const char16_t TEXT_ERROR_CREATE_DIRECTORY[] =
    u"Failed to create directory \"{0}\" in \"{1}\" with error code: {2}";

namespace {
constexpr unsigned kMessageModule = 1;
constexpr unsigned kCreateDirectoryMessage = 103;
}  // namespace

bool CreateDirectory(rio_dir* parent, const String& name, const file_access_internals* access) {
    if (parent == nullptr)
        return false;
    parent->CreateDir(name.c_str(), access);
    const Common::Error error = parent->GetError();
    if (error.Code() == 0 || error.Code() == FILE_ALREADY_EXIST)
        return true;
    const file_char_t* const where = parent->FullPath();
    Message(Common::EventWarning, kMessageModule, kCreateDirectoryMessage, nullptr,
            TEXT_ERROR_CREATE_DIRECTORY, Variant(name), Variant(where != nullptr ? where : u""),
            Variant(error));
    return false;
}

bool IsFileExists(const String& path) {
    const file_char_t* name = path.c_str();
    const std::unique_ptr<i_dir> folder(OSFiles()->OpenDirOfFile(name));
    if (!folder)
        return false;
    const std::unique_ptr<i_dir::iterator> item(folder->GetIterator(name));
    return item != nullptr;
}

}  // namespace Processor
