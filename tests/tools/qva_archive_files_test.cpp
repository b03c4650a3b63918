// qva and the files around an archive: volume names that belong to someone
// else are never written, one writer at a time, archives that are not regular
// files, a full disk, --split on append, and what the messages say about
// archives that are cut, incomplete or locked by a password.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "run_tool.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using tools_test::run_result;

run_result Qva(const std::vector<std::string>& arguments) {
    return tools_test::RunTool(QVA_PATH, arguments);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string Noise(std::size_t size, std::uint32_t seed) {
    std::string out(size, '\0');
    for (char& c : out) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 24);
    }
    return out;
}

bool Has(const run_result& run, const std::string& text) {
    return run.output.find(text) != std::string::npos;
}

class QvaArchiveFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tree_ = scratch_ / "tree";
        out_ = scratch_ / "out";
        ASSERT_EQ(::mkdir(tree_.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(out_.c_str(), 0755), 0);
        // Incompressible, so that 64K volumes make several of them.
        WriteFile(tree_ + "/a", Noise(150000, 1));
        WriteFile(tree_ + "/b", "small");
    }

    std::string Out(const std::string& name) const { return out_ + "/" + name; }

    test::TempDir scratch_;
    std::string tree_;
    std::string out_;
};

// A file under one of the names an archive's volumes take is never
// written, renamed over or removed, whether it is no volume at all or a
// volume of another archive: the command either does without the name or
// fails, naming the file; what it made is gone and the archive is as before.
TEST_F(QvaArchiveFilesTest, VolumeNamesNeverClobberOtherFiles) {
    // A volume of an unrelated archive, and a file that is no volume.
    const std::string other = scratch_ / "other.qva";
    ASSERT_EQ(Qva({"create", other, tree_ + "/b"}).status, 0);
    const std::string other_volume = ReadFile(other);
    const std::string text = "someone else's notes\n";

    // The archive there before: for create and append the one written to,
    // for clone its source.
    enum class before { none, single, split };
    struct clobber_case {
        const char* name;
        std::vector<std::string> command;  // ARCHIVE, SOURCE and TREE stand for their paths
        before existing;
        const char* foreign;  // the name in the way
        bool volume;          // the file in the way is another archive's volume
        bool fails;
    };
    const clobber_case cases[] = {
        {.name = "create, NAME1 in the way",
         .command = {"create", "ARCHIVE", "TREE"}, .existing = before::none,
         .foreign = "private1.qva", .volume = false, .fails = true},
        {.name = "create over an archive, another archive's volume as NAME1",
         .command = {"create", "ARCHIVE", "TREE"}, .existing = before::single,
         .foreign = "private1.qva", .volume = true, .fails = true},
        {.name = "create, NAME2 not needed",
         .command = {"create", "ARCHIVE", "TREE"}, .existing = before::none,
         .foreign = "private2.qva", .volume = false, .fails = false},
        {.name = "create --split, NAME1",
         .command = {"create", "ARCHIVE", "TREE", "--split", "64K"}, .existing = before::none,
         .foreign = "private1.qva", .volume = false, .fails = true},
        {.name = "create --split, NAME2",
         .command = {"create", "ARCHIVE", "TREE", "--split", "64K"}, .existing = before::none,
         .foreign = "private2.qva", .volume = false, .fails = true},
        {.name = "create --split over an archive, another archive's volume as NAMEk",
         .command = {"create", "ARCHIVE", "TREE", "--split", "64K"}, .existing = before::single,
         .foreign = "private3.qva", .volume = true, .fails = true},
        {.name = "create --split over a split archive, another archive's volume as NAMEk",
         .command = {"create", "ARCHIVE", "TREE", "--split", "64K"}, .existing = before::split,
         .foreign = "private4.qva", .volume = true, .fails = true},
        {.name = "create over a plain name that is no archive",
         .command = {"create", "ARCHIVE", "TREE"}, .existing = before::none,
         .foreign = "private.qva", .volume = false, .fails = true},
        {.name = "append, NAME2",
         .command = {"append", "ARCHIVE", "TREE"}, .existing = before::single,
         .foreign = "private2.qva", .volume = false, .fails = true},
        {.name = "append, another archive's volume as NAME2",
         .command = {"append", "ARCHIVE", "TREE"}, .existing = before::single,
         .foreign = "private2.qva", .volume = true, .fails = true},
        {.name = "append, NAME1 not needed",
         .command = {"append", "ARCHIVE", "TREE"}, .existing = before::single,
         .foreign = "private1.qva", .volume = false, .fails = false},
        {.name = "append, NAMEk not needed",
         .command = {"append", "ARCHIVE", "TREE"}, .existing = before::single,
         .foreign = "private5.qva", .volume = true, .fails = false},
        {.name = "append to a split archive, the next NAMEk",
         .command = {"append", "ARCHIVE", "TREE"}, .existing = before::split,
         .foreign = "private4.qva", .volume = false, .fails = true},
        {.name = "clone, NAME1",
         .command = {"clone", "SOURCE", "0", "ARCHIVE"}, .existing = before::single,
         .foreign = "private1.qva", .volume = false, .fails = true},
        {.name = "clone, NAME2 not needed",
         .command = {"clone", "SOURCE", "0", "ARCHIVE"}, .existing = before::split,
         .foreign = "private2.qva", .volume = true, .fails = false},
    };
    int round = 0;
    for (const clobber_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = Out("case" + std::to_string(round++));
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        const std::string archive = folder + "/private.qva";
        const std::string source = scratch_ / ("source" + std::to_string(round) + "/src.qva");
        const bool clones = c.command[0] == "clone";
        const std::string existing = clones ? source : archive;
        if (c.existing != before::none) {
            fs::create_directories(fs::path(existing).parent_path());
            std::vector<std::string> make = {"create", existing, tree_};
            if (c.existing == before::split) {
                make.insert(make.end(), {"--split", "64K"});
            }
            ASSERT_EQ(Qva(make).status, 0);
        }
        const auto before = fs::directory_iterator(folder);
        std::vector<std::string> kept;
        for (const auto& entry : before) {
            kept.push_back(entry.path().filename().string());
        }
        const std::string foreign = folder + "/" + c.foreign;
        const std::string bytes = c.volume ? other_volume : text;
        WriteFile(foreign, bytes);
        std::vector<std::string> arguments;
        for (const std::string& word : c.command) {
            arguments.push_back(word == "ARCHIVE" ? archive
                                : word == "SOURCE" ? source
                                : word == "TREE"   ? tree_
                                                   : word);
        }
        const run_result run = Qva(arguments);
        EXPECT_EQ(ReadFile(foreign), bytes);
        if (c.fails) {
            EXPECT_EQ(run.status, 1) << run.output;
            EXPECT_TRUE(Has(run, std::string("\"") + c.foreign + "\"")) << run.output;
            EXPECT_TRUE(Has(run, "(0x40013)")) << run.output;
            // Nothing new is left beside the foreign file.
            std::vector<std::string> after;
            for (const auto& entry : fs::directory_iterator(folder)) {
                const std::string name = entry.path().filename().string();
                if (name != c.foreign && name.find(".lock") == std::string::npos) {
                    after.push_back(name);
                }
            }
            std::sort(after.begin(), after.end());
            std::sort(kept.begin(), kept.end());
            EXPECT_EQ(after, kept);
        } else {
            EXPECT_EQ(run.status, 0) << run.output;
        }
        // What the command made reads back; a failed append or create left
        // the archive that was there as it was.
        if (!c.fails || (!clones && c.existing != before::none)) {
            const run_result verify = Qva({"verify", archive});
            EXPECT_EQ(verify.status, 0) << verify.output;
            const bool appended = c.command[0] == "append" && !c.fails;
            EXPECT_TRUE(Has(verify, appended ? "2 points verified" : "1 points verified"))
                << verify.output;
        }
    }
}

// A create over an existing archive replaces that archive's volumes, all of
// them, and nothing else; an unfinished volume that an append left behind is
// the archive's own and makes room for the next one.
TEST_F(QvaArchiveFilesTest, ReplacingAnArchiveTakesOnlyItsOwnVolumes) {
    const std::string archive = Out("private.qva");
    ASSERT_EQ(Qva({"create", archive, tree_, "--split", "64K"}).status, 0);
    ASSERT_TRUE(fs::exists(Out("private3.qva")));
    const std::string unrelated = Out("private.qva.txt");
    WriteFile(unrelated, "kept");

    run_result run = Qva({"create", archive, tree_ + "/b"});
    ASSERT_EQ(run.status, 0) << run.output;
    for (const char* gone : {"private1.qva", "private2.qva", "private3.qva"}) {
        EXPECT_FALSE(fs::exists(Out(gone))) << gone;
    }
    EXPECT_EQ(ReadFile(unrelated), "kept");

    // What a killed append leaves: a second volume without a trailer.
    const std::string first = ReadFile(archive);
    const std::string header = first.substr(0, 12);
    std::string stale = header;
    stale[8] = 2;  // volume number 2
    WriteFile(Out("private2.qva"), stale + "cut short");
    run = Qva({"append", archive, tree_});
    EXPECT_EQ(run.status, 0) << run.output;
    run = Qva({"verify", archive});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(Has(run, "2 points verified")) << run.output;
}

}  // namespace
