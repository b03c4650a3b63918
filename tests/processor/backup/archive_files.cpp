/*
 * Writes, reads and lists file archives by driving the engine's volume layer, builder and reader
 * over a posix_dir of the given folder. WritePoint is the full write path: it takes a builder,
 * sets description and password, selects the source from the machine's root, writes and then
 * closes. The listing of a point and the listing of a local folder share one key and value form,
 * so a test can compare the two maps directly. Engine failures are recorded with EXPECT and also
 * show in the returned value, so the calling test goes on. QvaRestore runs the command line tool
 * as a child process and maps its end to one number.
 */
#include "tests/processor/backup/archive_files.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "backup/archive_appender.h"
#include "backup/archive_reader.h"
#include "backup/archive_writer.h"
#include "archive/select/sel_dir.h"
#include "file/dir_iterator.h"
#include "file/machine_tree/unixtree.h"
#include "file/unix/file_name_encoding.h"
#include "file/unix/posix_dir.h"

// POSIX leaves the declaration of environ to the program; posix_spawn below hands it to the child,
// which so runs in the test's own environment.
extern char** environ;

namespace backup_test {

namespace {

// Volumes are never asked for.
class NoQuestions final : public MultiFileArchiveCallBack {
  public:
    // The error comes back as it was given, so a failure stays a failure and an announcement with
    // success stays a success.
    Common::Error DisplayMessage(unsigned, Common::Error error) override { return error; }
};

// The converted name is copied into the string within this statement, so nothing refers to the
// converter's result afterwards.
std::string Native(const char16_t* name) { return FileNameToNative(name).get(); }

// Gives the S_IFMT bits that lstat would report, so that ListInto and ListFolder fill listed_item
// alike.
mode_t KindOf(file_type type) {
    switch (type) {
        case FILE_TYPE_REGULAR:
            return S_IFREG;
        case FILE_TYPE_CHAR_DEVICE:
            return S_IFCHR;
        case FILE_TYPE_BLOCK_DEVICE:
            return S_IFBLK;
        case FILE_TYPE_FIFO:
            return S_IFIFO;
        case FILE_TYPE_SOCKET:
            return S_IFSOCK;
        case FILE_TYPE_SYMLINK:
            return S_IFLNK;
        default:
            // Values from FILE_TYPE_DIRECTORY upwards count as folders, so a special type has to
            // be matched by a case before this comparison. An unknown type below it gives 0, which
            // is no valid kind.
            return type >= FILE_TYPE_DIRECTORY ? S_IFDIR : 0;
    }
}

// Walks depth first and stores an item under prefix plus name. The prefix is empty at the top and
// otherwise ends in a slash, so b.txt in sub becomes "sub/" + "b.txt". The result goes out by
// reference because ASSERT needs a void function; a failed ASSERT leaves just the current call,
// and the calls above it go on with their next entries.
void ListInto(i_dir& dir, const std::string& prefix, std::map<std::string, listed_item>& out) {
    std::unique_ptr<i_dir::iterator> entry(dir.GetIterator());
    if (entry == nullptr) {
        // A folder that gives no iterator is listed as having no items; the folder itself was
        // already stored by the caller.
        dir.DiscardError();
        return;
    }
    for (; entry->Good(); entry->Next()) {
        const std::string name = Native(entry->FileName());
        if (prefix.empty() && name == "/") {
            // The stored root folder: its items are the restored top level.
            std::unique_ptr<i_dir> root(dir.OpenDir(entry.get()));
            ASSERT_NE(root, nullptr);
            // Passing the empty prefix on keeps the keys free of a leading slash, as they are in
            // ListFolder.
            ListInto(*root, prefix, out);
            continue;
        }
        const std::string path = prefix + name;
        listed_item item;
        item.kind = KindOf(entry->FileType());
        // Other kinds keep size 0, since the size reported for a folder depends on the file system
        // and would spoil a comparison.
        item.size = item.kind == S_IFREG ? entry->Size() : 0;
        out[path] = item;
        if (item.kind == S_IFDIR) {
            std::unique_ptr<i_dir> sub(dir.OpenDir(entry.get()));
            ASSERT_NE(sub, nullptr) << path;
            ListInto(*sub, path + "/", out);
        }
    }
}

}  // namespace

std::u16string Wide(const std::string& text) {
    return std::u16string(FileNameFromNative(text.c_str()).get());
}

Processor::String EngineText(const std::string& text) {
    // The view points into a temporary that lives to the end of this statement, which covers the
    // String constructor.
    return Processor::String(std::u16string_view(Wide(text)));
}

void WriteText(const std::string& path, const std::string& text) {
    // ofstream makes no folders, so they have to exist before it opens the file.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> NamesBelow(const std::string& root) {
    std::set<std::string> out;
    std::error_code error;
    // The error_code form does not throw for a missing root: error is set and the loop ends before
    // its first step. The increment has no such argument and throws on failure.
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         !error && it != std::filesystem::recursive_directory_iterator(); ++it)
        out.insert(it->path().lexically_relative(root).string());
    return out;
}

DaProcessor::ArchiveOutput NewArchive(const std::string& folder, const std::string& name) {
    // This object ends on return, while the archive file that was made through it is used
    // afterwards.
    posix_dir dir(folder);
    MultiFileArchiveParameters parameters;
    parameters.SilentMedia = true;
    DaProcessor::ArchiveOutput output;
    output.created = CreateMultiFileArchive(&dir, Wide(name).c_str(),
                                            std::make_unique<NoQuestions>(), parameters);
    return output;
}

DaProcessor::ArchiveOutput AppendArchive(const std::string& folder, const std::string& name) {
    posix_dir dir(folder);
    MultiFileArchiveParameters parameters;
    parameters.SilentMedia = true;
    Common::Error error;
    DaProcessor::ArchiveOutput output;
    output.appended =
        AppendMultiFileArchive(&dir, Wide(name).c_str(), std::make_unique<NoQuestions>(),
                               std::make_unique<NoQuestions>(), parameters, error);
    EXPECT_EQ(error.Code(), 0u);
    return output;
}

std::unique_ptr<ri_file> OpenArchive(const std::string& folder, const std::string& name) {
    posix_dir dir(folder);
    Common::Error error;
    auto file =
        OpenMultiFileArchive(&dir, Wide(name).c_str(), std::make_unique<NoQuestions>(), error);
    EXPECT_EQ(error.Code(), 0u);
    return file;
}

std::unique_ptr<DaProcessor::FileBackupBuilder> Builder(const std::string& folder,
                                                        const std::string& name, unsigned type) {
    DaProcessor::ArchiveOutput output =
        type == 0 ? NewArchive(folder, name) : AppendArchive(folder, name);
    Common::Error error;
    auto builder = DaProcessor::CreateFileBackupBuilder(output, type, error);
    EXPECT_EQ(error.Code(), 0u);
    return builder;
}

std::unique_ptr<DaProcessor::FileBackupReader> Reader(const std::string& folder,
                                                      const std::string& name) {
    std::unique_ptr<ri_file> file = OpenArchive(folder, name);
    if (file == nullptr) {
        return nullptr;
    }
    std::unique_ptr<DaProcessor::FileBackupReader> reader;
    EXPECT_EQ(DaProcessor::FileBackupReader::Create(file, &reader).Code(), 0u);
    return reader;
}

selection SelectionOf(const std::string& source) {
    selection chosen;
    chosen.machine.reset(GUIFiles());
    Common::Error error;
    // canonical resolves links and throws when source is missing, so a point holds the resolved
    // path and a test has to look for that one after a restore. The dir is built on machine, which
    // the struct declares first and so destroys last.
    chosen.dir = Archive::CreateSelectedDir(
        chosen.machine.get(), {Wide(std::filesystem::canonical(source).string())}, {}, &error);
    EXPECT_EQ(error.Code(), 0u);
    return chosen;
}

Common::Error WritePoint(const std::string& folder, const std::string& name, unsigned type,
                         const std::string& source, const std::string& description,
                         const std::string& password) {
    auto builder = Builder(folder, name, type);
    if (builder == nullptr) {
        return Common::Error(LINE_TAG, 0x40019);
    }
    builder->SetDescription(Processor::String(std::u16string_view(Wide(description))));
    // An empty password stands for none and is not handed over. Otherwise the bytes go with their
    // length, so "key" is passed as 3.
    if (!password.empty()) {
        builder->SetPassword(password.data(), static_cast<unsigned>(password.size()));
    }
    // The selection lives until the function returns, because Write gets just a raw pointer into
    // it.
    const selection chosen = SelectionOf(source);
    if (chosen.dir == nullptr) {
        return Common::Error(LINE_TAG, 0x40011);
    }
    Common::Error error = builder->Write(chosen.dir.get(), nullptr);
    // Close runs only after a successful Write, and its own error then becomes the outcome. After
    // a failed Write the first error is kept and the builder is destroyed without Close.
    if (error.Code() == 0) {
        error = builder->Close();
    }
    return error;
}

std::map<std::string, listed_item> ListTree(i_dir& dir) {
    std::map<std::string, listed_item> out;
    ListInto(dir, "", out);
    return out;
}

std::map<std::string, listed_item> ListFolder(const std::string& root) {
    std::map<std::string, listed_item> out;
    // Unlike NamesBelow, this throws when root is missing. By default the iterator does not
    // descend into linked folders.
    for (auto it = std::filesystem::recursive_directory_iterator(root);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        struct stat status {};
        // lstat describes a link itself and not its target, which is how the engine's listing
        // reports it too. An item that cannot be queried is left out.
        if (::lstat(it->path().c_str(), &status) != 0) {
            continue;
        }
        listed_item item;
        item.kind = status.st_mode & S_IFMT;
        item.size = S_ISREG(status.st_mode) ? status.st_size : 0;
        out[it->path().lexically_relative(root).string()] = item;
    }
    return out;
}

int QvaRestore(const std::string& archive, unsigned pit, const std::string& target) {
    const std::string point = std::to_string(pit);
    std::vector<std::string> arguments = {QVA_PATH, "restore", archive, point, target};
    std::vector<char*> argv;
    // argv points into the strings of arguments, so that vector has to be complete before this
    // loop and unchanged until the spawn has returned.
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t child = -1;
    // posix_spawn takes QVA_PATH as a path, with no search through PATH, and returns an error
    // number instead of setting errno.
    if (::posix_spawn(&child, QVA_PATH, nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    // Waited for with a deadline, and killed after it: a test never hangs.
    int status = 0;
    // 3000 rounds with 0.1 s between them make a deadline of about 300 s. After it the child is
    // killed and waited for once more, so no zombie stays behind.
    for (int waited = 0; waited < 3000; ++waited) {
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child) {
            // A child ended by a signal has no exit status, so it gives -1, like a failed spawn, a
            // failed wait and the deadline. Real statuses run from 0 to 255 and cannot be mistaken
            // for it.
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (ended < 0) {
            return -1;
        }
        ::usleep(100000);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return -1;
}

}  // namespace backup_test
