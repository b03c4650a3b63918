/*
 * Builds the items that the local tree tests work on and reads them back through the classes under
 * test. SetUp creates everything with TempTree's plain calls and then opens dir_ over the result;
 * Item and the tests themselves go through dir_, so they depend on SetUp having run.
 */
#include "posix_tree_fixture.h"

#include <sys/stat.h>

#include "common/utf8.h"

namespace file_test {

std::string LongNative() {
    std::string name;
    for (int i = 0; i < 127; ++i) {
        name += "\xC3\xA9";
    }
    return name + "x";
}

std::u16string LongName() {
    return std::u16string(127, u'\u00E9') + u"x";
}

std::string Printable(const std::u16string& text) {
    std::string out;
    Common::ConvertToUtf8(out, text.c_str(), text.size());
    return out;
}

void PosixTreeTest::SetUp() {
    tree_.WriteFile("file", "hello", 0644);
    tree_.MakeDir("folder");
    tree_.MakeLink("link1", "link2");
    tree_.MakeLink("link2", "file");
    tree_.MakeLink("dangling", "missing");
    ASSERT_EQ(::mkfifo((tree_ / "fifo").c_str(), 0600), 0);
    tree_.WriteFile(
        "a\xE9"
        "b",
        "latin");
    // Each é takes two bytes, so 127 * 2 + 1 = 255, the longest name that common Linux file
    // systems accept.
    ASSERT_EQ(LongNative().size(), 255u);
    tree_.WriteFile(LongNative(), "long");
    tree_.MakeDir("ro");
    tree_.WriteFile("ro/inside", "i");
    // The folder becomes read-only after its file is made; the other way round an ordinary user
    // could not create the file.
    ASSERT_EQ(::chmod((tree_ / "ro").c_str(), 0555), 0);
    tree_.WriteFile(".hidden", "");
    tree_.WriteFile("..x", "");
    dir_ = tree_.Dir();
}

std::unique_ptr<i_dir::iterator> PosixTreeTest::Item(const std::u16string& name) {
    std::unique_ptr<i_dir::iterator> item(dir_->GetIterator(name.c_str()));
    EXPECT_NE(item, nullptr) << Printable(name) << " error " << std::hex << dir_->GetError().Code();
    return item;
}

// On an error this returns what was read so far, so callers who care must check the file
// afterwards.
std::string PosixTreeTest::ReadAll(i_file& file) {
    std::string contents;
    char buffer[7];
    for (;;) {
        unsigned got = 0;
        file.Read(buffer, sizeof buffer, got);
        if (file.Bad() || got == 0) {
            return contents;
        }
        contents.append(buffer, got);
    }
}

}  // namespace file_test
