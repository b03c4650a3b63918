// qva image append and clone over image archives that qva image create made
// from image files (no root needed): an edited ext file system and a raw
// source appended as a second point that stores only the changed chunks,
// every point restored equal to its source at that time, the chain cloned,
// and appends that fail leaving the archive byte for byte as it was.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/ext_image.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/run_tool.h"

namespace {

std::string BytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Put(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The archive's bytes over all its volumes ("NAME" or "NAME1", "NAME2", ...).
std::string ArchiveBytes(const std::string& archive) {
    struct stat info {};
    if (::stat(archive.c_str(), &info) == 0) {
        return BytesOf(archive);
    }
    std::string all;
    for (int n = 1; ::stat((archive + std::to_string(n)).c_str(), &info) == 0; ++n) {
        all += BytesOf(archive + std::to_string(n));
    }
    return all;
}

std::string Restored(const test::TempDir& dir, const std::string& archive, unsigned index,
                     const std::vector<std::string>& extra) {
    const std::string target = dir / ("restored" + std::to_string(index) + ".img");
    ::unlink(target.c_str());
    std::vector<std::string> arguments = {"image", "restore", archive, "--image",
                                          std::to_string(index), target};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const tools_test::run_result run = tools_test::RunTool(QVA_PATH, arguments);
    EXPECT_EQ(run.status, 0) << run.output;
    return BytesOf(target);
}

tools_test::run_result Qva(std::vector<std::string> arguments,
                           const std::vector<std::string>& extra = {}) {
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return tools_test::RunTool(QVA_PATH, arguments);
}

struct Sources {
    test::TempDir dir{"qva_image_append"};
    std::string fs = dir / "fs.img";
    std::string raw = dir / "raw.img";
    std::string fs_before;
    std::string raw_before;

    Sources() {
        const std::string folder = dir / "tree";
        EXPECT_EQ(::mkdir(folder.c_str(), 0755), 0);
        std::ofstream(folder + "/hello.txt") << "hello, first point\n";
        std::ofstream(folder + "/big.bin") << std::string(100000, 'b');
        test_ext::MakeExtImage(folder, fs, "4M");
        std::string bytes(700 * 512, '\0');
        for (std::size_t i = 0; i < bytes.size(); i += 3) {
            bytes[i] = static_cast<char>(i * 131 + i / 4096);
        }
        Put(raw, bytes);
        fs_before = BytesOf(fs);
        raw_before = bytes;
    }
    // Changes the text file's data block in place and one sector of the raw
    // source.
    void Edit() {
        std::string bytes = BytesOf(fs);
        const std::size_t at = bytes.find("hello, first point");
        ASSERT_NE(at, std::string::npos);
        bytes.replace(at, 18, "HELLO, NEXT POINT!");
        Put(fs, bytes);
        std::string r = BytesOf(raw);
        r[300 * 512 + 7] ^= 0x5A;
        Put(raw, r);
    }
};

TEST(QvaImageAppend, StoresOnlyChangedChunksAndRestoresEveryPoint) {
    Sources s;
    const std::string password = s.dir / "password";
    std::ofstream(password) << "geheim\n";
    struct Case {
        const char* name;
        std::vector<std::string> create;  // options of create and append
        std::vector<std::string> read;    // what reading needs
        std::vector<std::string> append;  // options of append only
    };
    const Case cases[] = {
        {.name = "plain", .create = {}, .read = {}, .append = {}},
        {.name = "split, with a password, differential",
         .create = {"--split", "1M", "--password-file", password},
         .read = {"--password-file", password}, .append = {"--differential"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Put(s.fs, s.fs_before);
        Put(s.raw, s.raw_before);
        const std::string archive = s.dir / (std::string("a") + std::to_string(&c - cases) + ".pia");
        tools_test::run_result run = Qva({"image", "create", archive, s.fs, s.raw}, c.create);
        ASSERT_EQ(run.status, 0) << run.output;
        const std::size_t first = ArchiveBytes(archive).size();
        ASSERT_NO_FATAL_FAILURE(s.Edit());
        std::vector<std::string> options = c.read;
        options.insert(options.end(), c.append.begin(), c.append.end());
        run = Qva({"image", "append", archive, s.fs, s.raw, "--description", "second"}, options);
        ASSERT_EQ(run.status, 0) << run.output;
        // Two changed chunks, maps, hashes and the list: a few percent.
        const std::size_t grown = ArchiveBytes(archive).size() - first;
        EXPECT_LT(grown, first / 20) << grown << " of " << first;

        run = Qva({"image", "check", archive}, c.read);
        EXPECT_EQ(run.status, 0) << run.output;
        run = Qva({"image", "list", archive}, c.read);
        EXPECT_NE(run.output.find("previous 1,"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("previous 2,"), std::string::npos) << run.output;
        EXPECT_TRUE(Restored(s.dir, archive, 1, c.read) == s.fs_before);
        EXPECT_TRUE(Restored(s.dir, archive, 2, c.read) == s.raw_before);
        EXPECT_TRUE(Restored(s.dir, archive, 4, c.read) == BytesOf(s.fs));
        EXPECT_TRUE(Restored(s.dir, archive, 5, c.read) == BytesOf(s.raw));

        // The second point alone, cloned: every chunk it relies on comes along.
        const std::string copy = s.dir / (std::string("c") + std::to_string(&c - cases) + ".pia");
        run = Qva({"image", "clone", archive, copy, "--points", "3"}, c.read);
        ASSERT_EQ(run.status, 0) << run.output;
        run = Qva({"image", "check", copy});
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_TRUE(Restored(s.dir, copy, 1, {}) == BytesOf(s.fs));
        EXPECT_TRUE(Restored(s.dir, copy, 2, {}) == BytesOf(s.raw));
    }
}

TEST(QvaImageAppend, AFailedAppendLeavesTheArchiveAsItWas) {
    Sources s;
    const std::string password = s.dir / "password";
    std::ofstream(password) << "geheim\n";
    const std::string wrong = s.dir / "wrong";
    std::ofstream(wrong) << "gehelm\n";
    const std::string archive = s.dir / "a.pia";
    tools_test::run_result run =
        Qva({"image", "create", archive, s.fs, "--password-file", password});
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string before = BytesOf(archive);
    ASSERT_NO_FATAL_FAILURE(s.Edit());
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        const char* says;
    } cases[] = {
        {.name = "no password", .arguments = {"image", "append", archive, s.fs},
         .says = "password"},
        {.name = "wrong password",
         .arguments = {"image", "append", archive, s.fs, "--password-file", wrong},
         .says = "password"},
        {.name = "a missing source",
         .arguments = {"image", "append", archive, s.dir / "none.img", "--password-file", password},
         .says = "none.img"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run = Qva(c.arguments);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
        EXPECT_TRUE(BytesOf(archive) == before);
    }
}

}  // namespace
