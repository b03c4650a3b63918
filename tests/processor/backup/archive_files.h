// What the tests of the file-archive reader and builder share: archive files
// in a local folder through the volume layer, points written from a folder,
// and a point's tree listed through the engine's directory interface.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "file/dir.h"
#include "file/file.h"
#include "processor/backup/file_imager.h"

namespace backup_test {

// A local name as the engine's text.
std::u16string Wide(const std::string& text);
Processor::String EngineText(const std::string& text);

// A local file's whole content written (folders above it made) and read
// back; reading a missing file gives "".
void WriteText(const std::string& path, const std::string& text);
std::string ReadText(const std::string& path);

// Every item below root by path relative to it; empty when root is missing.
std::set<std::string> NamesBelow(const std::string& root);

// The volume layer's files of the archive name in folder.
DaProcessor::ArchiveOutput NewArchive(const std::string& folder, const std::string& name);
DaProcessor::ArchiveOutput AppendArchive(const std::string& folder, const std::string& name);
std::unique_ptr<ri_file> OpenArchive(const std::string& folder, const std::string& name);

// A builder of that type over the archive name in folder (made or continued).
std::unique_ptr<DaProcessor::FileBackupBuilder> Builder(const std::string& folder,
                                                        const std::string& name, unsigned type);
// The reader of the archive name in folder.
std::unique_ptr<DaProcessor::FileBackupReader> Reader(const std::string& folder,
                                                      const std::string& name);

// The selection of source's full path from the machine's root, as the
// engine's backups take a source: the point stores it under that path.
struct selection {
    std::unique_ptr<rio_dir> machine;
    std::unique_ptr<i_dir> dir;
};
selection SelectionOf(const std::string& source);

// A point of type with that description, written from source (a selection
// of its full path, as the engine's backups take it: a restore puts it under
// the target + that path) and closed; the outcome.
Common::Error WritePoint(const std::string& folder, const std::string& name, unsigned type,
                         const std::string& source, const std::string& description,
                         const std::string& password = "");

struct listed_item {
    mode_t kind = 0;  // S_IFMT bits
    off_t size = 0;   // regular files only
    bool operator==(const listed_item&) const = default;
};

// Every item below dir by path relative to it (the engine's listing; a
// point's stored root folder "/" stands for the top), and the same of a local
// folder.
std::map<std::string, listed_item> ListTree(i_dir& dir);
std::map<std::string, listed_item> ListFolder(const std::string& root);

// "qva restore ARCHIVE PIT TARGET" (PIT numbered from 0); its exit status.
int QvaRestore(const std::string& archive, unsigned pit, const std::string& target);

}  // namespace backup_test
