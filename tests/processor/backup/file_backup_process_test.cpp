// The file backup process as the selection tree's filter: attribute bits,
// name masks against path masks, swap and hibernation files; how masks are
// sorted; and a selection that names nothing to back up.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "file/file_error.h"
#include "file/unix/posix_dir.h"
#include "processor/backup/file_backup_process.h"
#include "processor/file/file_selection.h"
#include "tests/processor/backup/archive_files.h"
#include "tests/support/temp_dir.h"

namespace {

using DaProcessor::FileBackupProcess;

std::string Narrow(const std::u16string& text) {
    std::string out;
    Processor::String(std::u16string_view(text)).toUTF8String(out);
    return out;
}

// A listing entry with the attributes, name and type a row gives.
class Entry final : public i_dir::iterator {
  public:
    Entry(std::u16string name, unsigned attributes, file_type type = FILE_TYPE_REGULAR)
        : name_(std::move(name)), attributes_(attributes), type_(type) {}
    void Next() override {}
    file_identifier* GetIdentifier() override { return nullptr; }
    const file_char_t* FileName() override { return name_.c_str(); }
    file_off_t Size() override { return 0; }
    file_type FileType() override { return type_; }
    unsigned DOSAttributes() override { return attributes_; }

  private:
    std::u16string name_;
    unsigned attributes_;
    file_type type_;
};

// A folder that says whether it is a volume's root.
class Folder final : public posix_dir {
  public:
    Folder(const std::string& path, bool root) : posix_dir(path), root_(root) {}
    i_dir::iterator* GetSelfIterator() override {
        return new Entry(u"", kFileValueNotKnown, root_ ? FILE_TYPE_FIXED : FILE_TYPE_DIRECTORY);
    }

  private:
    bool root_;
};

class FilterTest : public ::testing::Test {
  protected:
    FilterTest() { builder_ = backup_test::Builder(scratch_.Path(), "f.qva", 0); }

    test::TempDir scratch_{"backup_filter", "/dev/shm"};
    std::unique_ptr<DaProcessor::FileBackupBuilder> builder_;
};

TEST_F(FilterTest, FilesAndFoldersAreTakenOrLeftOutByAttributesMasksAndName) {
    FileBackupProcess process(builder_.get(), nullptr, false);
    process.SetExcludeHidden(true);
    process.SetExcludeSystem(true);
    process.SetMasks({u"*.log", u"/keep/sub*", u"tmp/*.bak"});
    Folder root(scratch_.Path(), true);
    Folder plain(scratch_.Path(), false);
    struct row {
        const char16_t* name;
        unsigned attributes;
        Folder* in;
        const char16_t* dir_path;  // the folder path the tree keeps for the file
        bool file_taken;
        bool folder_taken;
    } rows[] = {
        {.name = u"a.txt", .attributes = 0, .in = &plain, .dir_path = u"/x/", .file_taken = true, .folder_taken = true},
        {.name = u"a.txt", .attributes = 0x2, .in = &plain, .dir_path = u"/x/", .file_taken = false, .folder_taken = false},
        {.name = u"a.txt", .attributes = 0x4, .in = &plain, .dir_path = u"/x/", .file_taken = false, .folder_taken = false},
        // Unknown attributes are neither hidden nor system.
        {.name = u"a.txt", .attributes = kFileValueNotKnown, .in = &plain, .dir_path = u"/x/", .file_taken = true, .folder_taken = true},
        // A name mask matches names without regard to case.
        {.name = u"TRACE.LOG", .attributes = 0, .in = &plain, .dir_path = u"/x/", .file_taken = false, .folder_taken = false},
        // Path masks match the whole path, never the bare name.
        {.name = u"old.bak", .attributes = 0, .in = &plain, .dir_path = u"tmp/", .file_taken = false, .folder_taken = false},
        {.name = u"old.bak", .attributes = 0, .in = &plain, .dir_path = u"/x/", .file_taken = true, .folder_taken = true},
        // Swap files: PAGEFILE.SYS only in a volume's root, WIN386.SWP anywhere.
        {.name = u"pagefile.sys", .attributes = 0, .in = &root, .dir_path = u"/", .file_taken = false, .folder_taken = true},
        {.name = u"pagefile.sys", .attributes = 0, .in = &plain, .dir_path = u"/x/", .file_taken = true, .folder_taken = true},
        {.name = u"Win386.swp", .attributes = 0, .in = &plain, .dir_path = u"/x/", .file_taken = false, .folder_taken = true},
        {.name = u"pagefile.sys.old", .attributes = 0, .in = &root, .dir_path = u"/", .file_taken = true, .folder_taken = true},
        {.name = u"pag\u00e9file.sys", .attributes = 0, .in = &root, .dir_path = u"/", .file_taken = true, .folder_taken = true},
    };
    for (const row& r : rows) {
        Entry entry(r.name, r.attributes);
        const std::u16string path = std::u16string(r.dir_path) + r.name;
        EXPECT_EQ(process.ResolveFile(0, r.in, nullptr, &entry, r.dir_path), r.file_taken)
            << Narrow(path);
        EXPECT_EQ(process.ResolveDir(0, r.in, &entry, path, r.name), r.folder_taken)
            << Narrow(path);
    }
    // A file without its listing entry is never taken.
    EXPECT_FALSE(process.ResolveFile(0, &plain, nullptr, nullptr, u"/x/"));
    // A folder path that a path mask matches is left out with its subtree.
    Entry sub(u"subdir", 0);
    EXPECT_FALSE(process.ResolveDir(0, &plain, &sub, u"/keep/subdir", u"subdir"));
}

TEST_F(FilterTest, MasksWithASeparatorAfterTheirFirstCharacterMatchPaths) {
    FileBackupProcess process(builder_.get(), nullptr, false);
    process.SetMasks({u"*.log", u"a/b*", u"/root-only", u"x/"});
    process.SetMasks({u"more"});  // appends
    EXPECT_EQ(process.NameMasks(),
              (std::list<Processor::String>{u"*.log", u"/root-only", u"more"}));
    EXPECT_EQ(process.PathMasks(), (std::list<Processor::String>{u"a/b*", u"x/"}));
}

TEST_F(FilterTest, ASelectionWithoutItemsHasNothingToBackUp) {
    FileBackupProcess process(builder_.get(), nullptr, false);
    const Common::Error error = process.Init(nullptr, u"");
    EXPECT_EQ(error.Code(), FILE_NOT_FOUND);
    EXPECT_EQ(process.SelectedDir(), nullptr);

    // Included paths that have all vanished: an empty tree, no error.
    const std::string gone = scratch_ / "gone";
    ASSERT_EQ(::mkdir(gone.c_str(), 0755), 0);
    posix_dir parent(scratch_.Path());
    std::unique_ptr<i_dir::iterator> entry(parent.GetIterator(u"gone"));
    std::unique_ptr<file_identifier> id(entry->GetIdentifier());
    Processor::AutoRef<Processor::FileSelection> selection =
        Processor::CreateSelection(std::list<i_dir::dir_and_ident>{{&parent, id.get()}}, {});
    ASSERT_EQ(::rmdir(gone.c_str()), 0);
    FileBackupProcess vanished(builder_.get(), nullptr, false);
    EXPECT_EQ(vanished.Init(selection, u"").Code(), 0u);
}

}  // namespace
