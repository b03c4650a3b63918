// The union directory over local folders: which member answers, whose error
// the caller gets, what openDirs does at a folder it cannot open, and the
// operations it refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "file/file_error.h"
#include "file/ioctl_requests.h"
#include "node_process.h"
#include "platform/agent/logger.h"
#include "plugins/QXABackupCompat91/union/union_dir.h"
#include "tests/support/temp_dir.h"

namespace {

using node_test::WriteFile;
using QXA::Jqr91::QXAUnionDir;

std::string ReadAll(ri_file& file) {
    std::string bytes(64, '\0');
    unsigned got = 0;
    file.Read(bytes.data(), static_cast<unsigned>(bytes.size()), got);
    bytes.resize(got);
    return bytes;
}

class UnionDirTest : public ::testing::Test {
  protected:
    // Folder name holding the files of names (each file's bytes: its folder's name).
    std::string Folder(const std::string& name, const std::vector<std::string>& files) {
        const std::string path = scratch_ / name;
        std::filesystem::create_directories(path);
        for (const std::string& file : files)
            WriteFile(path + "/" + file, name);
        return path;
    }

    test::TempDir scratch_{"qva_union"};
};

TEST_F(UnionDirTest, TheFirstMemberHoldingTheNameAnswers) {
    const std::string a = Folder("A", {"both", "first"}), b = Folder("B", {"both", "second"}),
                      c = Folder("C", {"third"});
    struct Case {
        const char16_t* name;
        const char* from;        // the member whose file comes back; null: none
        unsigned union_error;    // the union's error afterwards
    };
    const Case cases[] = {
        {.name = u"both", .from = "A", .union_error = 0},
        {.name = u"second", .from = "B", .union_error = 0},
        {.name = u"third", .from = "C", .union_error = 0},
        {.name = u"none", .from = nullptr, .union_error = FILE_NOT_FOUND},
    };
    for (const Case& c_ : cases) {
        SCOPED_TRACE(std::string(c_.name, c_.name + std::char_traits<char16_t>::length(c_.name)));
        QXAUnionDir dir;
        ASSERT_EQ(dir.openDirs({a, b, c}), 0);
        std::unique_ptr<ri_file> file(dir.OpenI(c_.name, false));
        EXPECT_EQ(file != nullptr, c_.from != nullptr);
        if (file != nullptr) {
            EXPECT_EQ(ReadAll(*file), c_.from);
        }
        const Common::Error error = dir.GetError();
        EXPECT_EQ(error.Code(), c_.union_error);
        if (c_.from == nullptr) {
            // The last member handed its error over and holds none now; the
            // others keep what their own OpenI left them.
            EXPECT_TRUE(dir.members().back()->Good());
            EXPECT_EQ(dir.members()[0]->GetError().Code(), FILE_NOT_FOUND);
            EXPECT_EQ(dir.members()[1]->GetError().Code(), FILE_NOT_FOUND);
        }
    }
}

TEST_F(UnionDirTest, OpenDirsStopsAtTheFirstFolderItCannotOpen) {
    std::mutex lock;
    std::vector<std::string> warnings;
    QXL::setLogSink([&](int level, const std::string& line) {
        std::lock_guard<std::mutex> hold(lock);
        if (level == 2)
            warnings.push_back(line);
    });
    const std::string a = Folder("A", {"x"}), c = Folder("C", {"x"});
    const std::string missing = scratch_ / "B";
    QXAUnionDir dir;
    EXPECT_EQ(dir.openDirs({a, missing, c}), -1);
    QXL::setLogSink({});
    EXPECT_EQ(dir.members().size(), 1u);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(missing + ". "), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("Failed to open directory"), std::string::npos) << warnings[0];
    EXPECT_EQ(warnings[0].find(c), std::string::npos) << warnings[0];
}

// Paths are local paths of this machine: a name that is not ASCII, or not
// even UTF-8, names the folder it spells.
TEST_F(UnionDirTest, PathsNameTheFoldersTheySpell) {
    const std::string accented = Folder("d\xc3\xa9j\xc3\xa0", {"x"});
    const std::string raw = Folder("raw\xff", {"y"});
    QXAUnionDir dir;
    ASSERT_EQ(dir.openDirs({accented, raw}), 0);
    std::unique_ptr<ri_file> x(dir.OpenI(u"x", false));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(ReadAll(*x), "d\xc3\xa9j\xc3\xa0");
    std::unique_ptr<ri_file> y(dir.OpenI(u"y", false));
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(ReadAll(*y), "raw\xff");
}

TEST_F(UnionDirTest, CopiesShareTheMembersAndTheRestIsRefused) {
    auto dir = std::make_unique<QXAUnionDir>();
    ASSERT_EQ(dir->openDirs({Folder("A", {"a"}), Folder("B", {"b"})}), 0);
    const file_char_t* path = u"sub/name";
    std::unique_ptr<rio_dir> copy(dir->OpenDirOfFile(path));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::u16string(path), u"sub/name");
    EXPECT_EQ(dir->DriveType(), FILE_TYPE_FIXED);
    EXPECT_TRUE(dir->Good());
    EXPECT_TRUE(dir->IsPathSeparator(u'/'));
    EXPECT_FALSE(dir->IsPathSeparator(u'\\'));

    nocache_dir_ioctl nocache;
    set_password_ioctl logon;
    dismount_fs_ioctl dismount;
    get_file_time_ioctl times;
    for (ioctl_argument* request : std::vector<ioctl_argument*>{&nocache, &logon, &dismount, &times}) {
        dir->IOCTL(*request);
        EXPECT_EQ(dir->GetError().Code(), FILE_UNSUPPORTED);
    }
    EXPECT_EQ(nocache.dir, nullptr);
    EXPECT_EQ(dir->Create(u"a", false, nullptr), nullptr);
    EXPECT_EQ(dir->GetError().Code(), FILE_UNSUPPORTED);
    dir->Remove(u"a");
    EXPECT_EQ(dir->GetError().Code(), FILE_UNSUPPORTED);
    EXPECT_EQ(dir->GetIterator(), nullptr);
    EXPECT_EQ(dir->GetError().Code(), FILE_UNSUPPORTED);
    EXPECT_EQ(dir->OpenIO(u"a", false), nullptr);
    EXPECT_EQ(dir->GetError().Code(), FILE_UNSUPPORTED);

    // The copy outlives the union it was made from.
    dir.reset();
    std::unique_ptr<ri_file> b(copy->OpenI(u"b", false));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(ReadAll(*b), "B");
}

}  // namespace
