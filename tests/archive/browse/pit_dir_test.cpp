// A point in time browsed as a directory: every file of the fixture tree read
// back through it, at random and to its end; ".." from two levels down and
// from the top; a deleted item that is not shown; paths that lead nowhere;
// and how directories compare.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <utility>

#include "archive/browse/pit_dir.h"
#include "file/ioctl_requests.h"
#include "file/unix/posix_dir.h"
#include <sys/stat.h>
#include "tests/archive/support/archive_test_support.h"
#include "tests/archive/support/restore_support.h"
#include "tests/archive/support/stream_point_support.h"
#include "tests/support/fixture_tree.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace restore_test;
using archive_test::Names;
using archive_test::ReadToEnd;
namespace fs = std::filesystem;

std::u16string U16(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

class PitDirTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(scratch_.Path().empty());
        source_ = scratch_.Path() + "/source";
        fs::create_directories(source_ + "/tree/a/b");
        WriteFile(source_ + "/tree/a/b/leaf", "leaf bytes");
        WriteFile(source_ + "/tree/a/gone", "to be deleted");
        WriteFile(source_ + "/tree/top", "top bytes");
    }
    void Open() {
        Common::Error error;
        essence_ = Archive::Open(&archive_, &error);
        ASSERT_NE(essence_, nullptr) << error.Code();
    }
    std::unique_ptr<Archive::PitDir> Root(std::size_t pit) {
        return essence_->GetPits().at(pit)->GetDir();
    }

    test::TempDir scratch_;
    std::string source_;
    file_test::memory_file archive_;
    std::unique_ptr<Archive::EssenceImpl> essence_;
};

TEST_F(PitDirTest, EveryStoredFileReadsBackAtRandomAndToItsEnd) {
    fs::create_directories(source_ + "/tree/fixture");
    test_fixture::MakeFixtureTree(source_ + "/tree/fixture");
    ASSERT_EQ(stream_point::CreateArchive(archive_, source_).Code(), 0u);
    Open();
    auto root = Root(0);
    ASSERT_NE(root, nullptr);
    std::mt19937 random(5);
    int files = 0;
    const std::string base = source_ + "/tree/fixture";
    for (const auto& entry : fs::recursive_directory_iterator(base)) {
        if (!entry.is_regular_file() || entry.is_symlink()) {
            continue;
        }
        const std::string relative = fs::relative(entry.path(), source_).string();
        SCOPED_TRACE(relative);
        if (std::any_of(relative.begin(), relative.end(),
                        [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
            continue;  // names beyond ASCII are stored in the engine's own form
        }
        const std::string expected = ReadFile(entry.path().string());
        std::unique_ptr<ri_file> file(root->OpenI(U16(relative).c_str(), false));
        ASSERT_NE(file, nullptr) << root->GetError().Code();
        ++files;
        // To its end: exactly the file, never the next item's data.
        EXPECT_TRUE(ReadToEnd(*file) == expected);
        for (int i = 0; i < 8 && !expected.empty(); ++i) {
            const std::size_t at = random() % expected.size();
            ASSERT_EQ(file->Seek(static_cast<file_off_t>(at)), static_cast<file_off_t>(at));
            std::string buffer(3000, '\0');
            unsigned got = 0;
            file->Read(buffer.data(), static_cast<unsigned>(buffer.size()), got);
            ASSERT_TRUE(file->Good());
            EXPECT_TRUE(buffer.substr(0, got) == expected.substr(at, 3000)) << "at " << at;
        }
    }
    EXPECT_GT(files, 3);
    // A folder has no bytes; a missing path is not found.
    EXPECT_EQ(root->OpenI(u"tree/a", false), nullptr);
    EXPECT_EQ(root->GetError().Code(), FILE_CORRUPTED);
    EXPECT_EQ(root->OpenI(u"tree/nothing", false), nullptr);
    EXPECT_EQ(root->GetError().Code(), FILE_NOT_FOUND);
}

// A walk that opens item after item may share its reading (SHRD) and give
// its plan (PLNR): it reads the same bytes and attributes as one that does
// not, small files sharing their streams, large ones with their attributes
// read ahead, in the walk's order or out of it, in a point opened after the
// sharing began.
TEST_F(PitDirTest, AWalkThatSharesItsReadingReadsWhatAPlainOneReads) {
    fs::create_directories(source_ + "/tree/many/deeper");
    for (int i = 0; i < 120; ++i) {
        const std::string name = source_ + "/tree/many/" + (i % 3 == 0 ? "deeper/" : "") + "f" + std::to_string(i);
        WriteFile(name, std::string(500 + 97 * i, static_cast<char>('a' + i % 26)));
        ::chmod(name.c_str(), 0600 + i % 0100);
    }
    std::mt19937 random(9);
    std::string noise(2u << 20, '\0');
    for (char& byte : noise) {
        byte = static_cast<char>(random());
    }
    WriteFile(source_ + "/tree/many/noise", noise);
    ::chmod((source_ + "/tree/many/noise").c_str(), 0751);
    std::string text;
    for (int line = 0; text.size() < (3u << 20); ++line) {
        text += "line " + std::to_string(line) + "\n";
    }
    WriteFile(source_ + "/tree/many/deeper/text", text);
    ::chmod((source_ + "/tree/many/deeper/text").c_str(), 0640);
    ASSERT_EQ(stream_point::CreateArchive(archive_, source_).Code(), 0u);
    // A second point: the reading is shared through it, and the first point,
    // which holds the data, is opened afterwards (its header and tree read
    // through the sharing too).
    ASSERT_EQ(stream_point::AppendArchive(archive_, source_).Code(), 0u);

    // name -> mode and bytes, walking the folder depth first (reversed: out of
    // the plan's order).
    using Seen = std::map<std::u16string, std::pair<unsigned, std::string>>;
    const auto walk = [](ri_dir& dir, bool reversed) {
        Seen seen;
        std::function<void(ri_dir&, const std::u16string&)> visit = [&](ri_dir& folder,
                                                                        const std::u16string& prefix) {
            std::vector<std::u16string> names = Names(folder);
            if (reversed) {
                std::reverse(names.begin(), names.end());
            }
            for (const std::u16string& name : names) {
                std::unique_ptr<i_dir::iterator> it(folder.GetIterator(name.c_str()));
                ASSERT_TRUE(it != nullptr && it->Good());
                if (it->FileType() == FILE_TYPE_DIRECTORY) {
                    std::unique_ptr<ri_dir> inner(folder.OpenDir(it.get()));
                    ASSERT_NE(inner, nullptr);
                    visit(*inner, prefix + name + u"/");
                    continue;
                }
                const unsigned mode = it->UnixPermissions();
                std::unique_ptr<ri_file> file(folder.OpenI(it.get(), false));
                ASSERT_NE(file, nullptr);
                seen[prefix + name] = {mode, ReadToEnd(*file)};
                EXPECT_TRUE(file->Good());
            }
        };
        visit(dir, u"");
        return seen;
    };
    Open();
    std::unique_ptr<ri_dir> plain_dir(Root(0)->OpenDir(u"tree/many"));
    ASSERT_NE(plain_dir, nullptr);
    const Seen plain = walk(*plain_dir, false);
    ASSERT_EQ(plain.size(), 122u);
    EXPECT_EQ(plain.at(u"deeper/text").second, text);
    EXPECT_EQ(plain.at(u"noise").first & 07777, 0751u);
    plain_dir.reset();

    for (const bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "out of the plan's order" : "in the plan's order");
        Open();
        auto newest = Root(1);
        share_item_reading_ioctl share;
        newest->IOCTL(share);
        ASSERT_TRUE(newest->Good());
        // A file read through the newest point sets the read-ahead going.
        std::unique_ptr<ri_file> first(newest->OpenI(u"tree/many/deeper/text", false));
        ASSERT_NE(first, nullptr);
        EXPECT_TRUE(ReadToEnd(*first) == text);
        auto root = Root(0);
        ASSERT_NE(root, nullptr);
        std::unique_ptr<ri_dir> tree(root->OpenDir(u"tree"));
        ASSERT_NE(tree, nullptr);
        std::unique_ptr<i_dir::iterator> many(tree->GetIterator(u"many"));
        ASSERT_TRUE(many != nullptr && many->Good());
        plan_item_reading_ioctl plan;
        many->IOCTL(plan);
        ASSERT_TRUE(many->Good());
        std::unique_ptr<ri_dir> dir(tree->OpenDir(many.get()));
        ASSERT_NE(dir, nullptr);
        EXPECT_TRUE(walk(*dir, reversed) == plain);
    }
}

TEST_F(PitDirTest, ParentsOfNestedAndTopLevelFolders) {
    ASSERT_EQ(stream_point::CreateArchive(archive_, source_).Code(), 0u);
    Open();
    auto root = Root(0);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(Names(*root), std::vector<std::u16string>{u"tree"});

    // Two levels down, then up: the middle folder with the shorter path.
    std::unique_ptr<ri_dir> deep(root->OpenDir(u"tree\\a/b"));
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(std::u16string(deep->FullPath()), u"tree/a/b/");
    EXPECT_EQ(Names(*deep), std::vector<std::u16string>{u"leaf"});
    std::unique_ptr<ri_dir> middle(deep->OpenDir(u".."));
    ASSERT_NE(middle, nullptr);
    EXPECT_EQ(std::u16string(middle->FullPath()), u"tree/a/");
    EXPECT_EQ(Names(*middle), (std::vector<std::u16string>{u"b", u"gone"}));
    std::unique_ptr<ri_file> leaf(middle->OpenI(u"b/leaf", false));
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(ReadToEnd(*leaf), "leaf bytes");

    // From the top: a placeholder, whose ".." is that folder again.
    std::unique_ptr<ri_dir> top(root->OpenDir(u"tree"));
    ASSERT_NE(top, nullptr);
    std::unique_ptr<ri_dir> above(top->OpenDir(u".."));
    ASSERT_NE(above, nullptr);
    EXPECT_EQ(above->GetIterator(), nullptr);
    EXPECT_EQ(above->GetError().Code(), FILE_NOT_FOUND);
    std::unique_ptr<ri_dir> back(above->OpenDir(u".."));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::u16string(back->FullPath()), u"tree/");
    EXPECT_EQ(Names(*back), (std::vector<std::u16string>{u"a", u"top"}));
    std::unique_ptr<ri_dir> again(above->OpenDir(u"../a/b"));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(Names(*again), std::vector<std::u16string>{u"leaf"});

    // A file's name opens a placeholder too.
    std::unique_ptr<ri_dir> notFolder(root->OpenDir(u"tree/top"));
    ASSERT_NE(notFolder, nullptr);
    EXPECT_EQ(notFolder->GetIterator(), nullptr);
    EXPECT_EQ(notFolder->GetError().Code(), FILE_NOT_FOUND);

    // The directory of a file, and the file part of its path.
    const char16_t* path = u"tree/a/b/leaf";
    std::unique_ptr<ri_dir> holder(root->OpenDirOfFile(path));
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(std::u16string(path), u"leaf");
    EXPECT_EQ(std::u16string(holder->FullPath()), u"tree/a/b/");

    // Comparing: the same, one below the other, unrelated, another kind.
    std::unique_ptr<ri_dir> same(deep->OpenDir(u"."));
    posix_dir local(scratch_.Path());
    EXPECT_EQ(deep->CompareDir(same.get()), DIR_COMPARE_SAME);
    EXPECT_EQ(middle->CompareDir(deep.get()), DIR_COMPARE_INSIDE);
    EXPECT_EQ(deep->CompareDir(middle.get()), DIR_COMPARE_UNRELATED);
    EXPECT_EQ(deep->CompareDir(&local), DIR_COMPARE_UNRELATED);
}

TEST_F(PitDirTest, ADeletedItemIsNotShown) {
    ASSERT_EQ(stream_point::CreateArchive(archive_, source_).Code(), 0u);
    fs::remove(source_ + "/tree/a/gone");
    ASSERT_EQ(stream_point::AppendArchive(archive_, source_).Code(), 0u);
    Open();
    ASSERT_EQ(essence_->GetPits().size(), 2u);
    std::unique_ptr<ri_dir> before(Root(0)->OpenDir(u"tree/a"));
    std::unique_ptr<ri_dir> after(Root(1)->OpenDir(u"tree/a"));
    EXPECT_EQ(Names(*before), (std::vector<std::u16string>{u"b", u"gone"}));
    EXPECT_EQ(Names(*after), std::vector<std::u16string>{u"b"});
    EXPECT_EQ(after->OpenI(u"gone", false), nullptr);
    // An unchanged item of the newer point reads its data from the older one.
    std::unique_ptr<ri_file> leaf(Root(1)->OpenI(u"tree/a/b/leaf", false));
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(ReadToEnd(*leaf), "leaf bytes");
}

TEST(PitPaths, SplitPath) {
    const struct {
        const char16_t* path;
        std::vector<std::u16string> parts;
    } cases[] = {
        {.path = u"a/b", .parts = {u"a", u"b"}},     {.path = u"/a/", .parts = {u"", u"a"}},
        {.path = u"a//b", .parts = {u"a/", u"b"}},   {.path = u"a\\b", .parts = {u"a", u"b"}},
        {.path = u"C:/x", .parts = {u"C:\\", u"x"}}, {.path = u"C:", .parts = {u"C:\\"}},
    };
    for (const auto& c : cases) {
        std::vector<std::u16string> parts;
        Archive::SplitPath(c.path, parts);
        EXPECT_EQ(parts, c.parts);
    }
    EXPECT_EQ(Archive::ExtractParentPath(u"a/b/c/"), u"a/b/");
    EXPECT_EQ(Archive::ExtractParentPath(u""), u"");
}

}  // namespace
