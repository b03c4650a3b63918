// qva and the files around an archive: volume names that belong to someone
// else are never written, one writer at a time, archives that are not regular
// files, a full disk, --split on append, and what the messages say about
// archives that are cut, incomplete or locked by a password.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "tests/tools/tool_files.h"
#include "run_tool.h"
#include "tests/support/temp_dir.h"

namespace {

using tools_test::ReadFile;
using tools_test::WriteFile;

namespace fs = std::filesystem;
using tools_test::run_result;

run_result Qva(const std::vector<std::string>& arguments) {
    return tools_test::RunTool(QVA_PATH, arguments);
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
                if (name != c.foreign) {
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

// Writers lock the archive alone, readers together, and nobody waits: a
// command that meets the lock held the other way fails at once, and the
// archive is as the holder leaves it.
TEST_F(QvaArchiveFilesTest, OneWriterAtATime) {
    const std::string archive = Out("private.qva");
    ASSERT_EQ(Qva({"create", archive, tree_}).status, 0);
    // Nothing is left beside the archive once the command is done.
    EXPECT_FALSE(fs::exists(archive + ".lock"));

    struct lock_case {
        const char* name;
        int held;  // LOCK_SH or LOCK_EX, as another process holds it
        std::vector<std::string> command;
        bool refused;
    };
    const std::string target = scratch_ / "restored";
    const std::string copy = scratch_ / "copy.qva";
    const lock_case cases[] = {
        {.name = "list beside a writer", .held = LOCK_EX,
         .command = {"list", archive}, .refused = true},
        {.name = "restore beside a writer", .held = LOCK_EX,
         .command = {"restore", archive, "0", target}, .refused = true},
        {.name = "clone from an archive being written", .held = LOCK_EX,
         .command = {"clone", archive, "0", copy}, .refused = true},
        {.name = "append beside a writer", .held = LOCK_EX,
         .command = {"append", archive, tree_}, .refused = true},
        {.name = "create beside a writer", .held = LOCK_EX,
         .command = {"create", archive, tree_}, .refused = true},
        {.name = "append beside a reader", .held = LOCK_SH,
         .command = {"append", archive, tree_}, .refused = true},
        {.name = "clone into an archive being read", .held = LOCK_SH,
         .command = {"clone", copy, "0", archive}, .refused = true},
        {.name = "verify beside a reader", .held = LOCK_SH,
         .command = {"verify", archive}, .refused = false},
        {.name = "ls beside a reader", .held = LOCK_SH,
         .command = {"ls", archive, "0"}, .refused = false},
    };
    ASSERT_EQ(Qva({"create", copy, tree_}).status, 0);
    for (const lock_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = ReadFile(archive);
        const int fd = ::open((archive + ".lock").c_str(), O_RDWR | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, c.held | LOCK_NB), 0);
        const run_result run = Qva(c.command);
        ::close(fd);
        if (c.refused) {
            EXPECT_EQ(run.status, 1) << run.output;
            EXPECT_TRUE(Has(run, "archive in use by another process")) << run.output;
            EXPECT_EQ(ReadFile(archive), before);
            EXPECT_FALSE(fs::exists(target));
        } else {
            EXPECT_EQ(run.status, 0) << run.output;
        }
    }
}

// Two appends started together: while one writes its point the other is
// refused, and the archive holds every point the runs say they wrote. On a
// loaded machine the first may be done before the second starts; then both
// write a point, one after the other (the refusal itself is pinned without
// any timing by the lock table above).
TEST_F(QvaArchiveFilesTest, TwoAppendsStartedTogether) {
    const std::string archive = Out("private.qva");
    ASSERT_EQ(Qva({"create", archive, tree_}).status, 0);
    // Four letters compress slowly at level 10: enough to keep one append
    // busy for seconds while the other starts. The second starts once the
    // first holds its lock, whichever process that is.
    std::string letters = Noise(8 << 20, 9);
    for (char& c : letters) {
        c = "ACGT"[static_cast<unsigned char>(c) & 3];
    }
    WriteFile(tree_ + "/big", letters);
    const std::vector<std::string> append = {"append", archive, tree_, "--level", "10"};
    auto first = std::async(std::launch::async, [&] { return Qva(append); });
    for (int i = 0; i < 5000 && !fs::exists(archive + ".lock"); ++i) {
        ::usleep(1000);
    }
    auto second = std::async(std::launch::async, [&] { return Qva(append); });
    const run_result runs[] = {first.get(), second.get()};
    int succeeded = 0;
    for (const run_result& run : runs) {
        if (run.status == 0) {
            ++succeeded;
        } else {
            EXPECT_EQ(run.status, 1) << run.output;
            EXPECT_TRUE(Has(run, "archive in use by another process")) << run.output;
        }
    }
    EXPECT_GE(succeeded, 1) << runs[0].output << runs[1].output;
    const run_result verify = Qva({"verify", archive});
    EXPECT_EQ(verify.status, 0) << verify.output;
    const std::string points = std::to_string(1 + succeeded) + " points verified";
    EXPECT_TRUE(Has(verify, points)) << verify.output;
}

// An archive (or one of its volumes) that is a FIFO, a device or a folder is
// refused at once: reading it would wait for ever or read no archive.
TEST_F(QvaArchiveFilesTest, AnArchiveThatIsNoRegularFileIsRefused) {
    const std::string fifo = Out("pipe.qva");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string archive = Out("private.qva");
    ASSERT_EQ(Qva({"create", archive, tree_}).status, 0);
    const std::string source = scratch_ / "source.qva";
    ASSERT_EQ(Qva({"create", source, tree_}).status, 0);
    const std::string volume_fifo = Out("private2.qva");
    ASSERT_EQ(::mkfifo(volume_fifo.c_str(), 0644), 0);
    const struct {
        const char* name;
        std::vector<std::string> command;
        std::string refused;  // the file named
    } cases[] = {
        {.name = "list a FIFO", .command = {"list", fifo}, .refused = fifo},
        {.name = "verify a FIFO", .command = {"verify", fifo}, .refused = fifo},
        {.name = "cat from a FIFO", .command = {"cat", fifo, "0", "x"}, .refused = fifo},
        {.name = "append to a FIFO", .command = {"append", fifo, tree_}, .refused = fifo},
        {.name = "create over a FIFO", .command = {"create", fifo, tree_}, .refused = fifo},
        {.name = "clone into a FIFO", .command = {"clone", source, "0", fifo}, .refused = fifo},
        {.name = "list a device", .command = {"list", "/dev/null"}, .refused = "/dev/null"},
        {.name = "list a folder", .command = {"list", out_}, .refused = out_},
        {.name = "a FIFO as the next volume", .command = {"list", archive},
         .refused = volume_fifo},
        {.name = "restore from an archive with a FIFO volume",
         .command = {"restore", archive, "0", scratch_ / "restored"}, .refused = volume_fifo},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A hang fails the case instead of the whole run.
        const run_result run = tools_test::RunTool(QVA_PATH, c.command, "timeout 60");
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_TRUE(Has(run, "\"" + c.refused + "\" is not a regular file")) << run.output;
    }
    EXPECT_FALSE(fs::exists(scratch_ / "restored"));
    EXPECT_FALSE(fs::exists(Out("pipe.qva.lock")));
}

// A small file system of its own, mounted for the test and unmounted after.
class SmallFileSystem {
  public:
    SmallFileSystem(const std::string& path, const char* options) : path_(path) {
        ::mkdir(path.c_str(), 0755);
        mounted_ = ::mount("tmpfs", path.c_str(), "tmpfs", 0, options) == 0;
    }
    ~SmallFileSystem() {
        if (mounted_) {
            ::umount(path_.c_str());
        }
    }
    bool Mounted() const { return mounted_; }

  private:
    std::string path_;
    bool mounted_ = false;
};

// A full disk under the archive is said as a full disk, with the archive's
// path and the system's reason, whatever was writing when it filled; a
// read-only file system keeps its own reason. Nothing is left behind.
TEST_F(QvaArchiveFilesTest, AFullDiskIsSaidAsAFullDisk) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting a small file system needs root";
    }
    const std::string full = scratch_ / "full";
    const SmallFileSystem small(full, "size=1m");
    const std::string readonly = scratch_ / "readonly";
    SmallFileSystem ro(readonly, "size=1m");
    if (!small.Mounted() || !ro.Mounted() ||
        ::mount("tmpfs", readonly.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m") != 0) {
        GTEST_SKIP() << "no tmpfs here";
    }
    WriteFile(tree_ + "/a", Noise(3 << 20, 4));
    const std::string source = scratch_ / "source.qva";
    ASSERT_EQ(Qva({"create", source, tree_}).status, 0);
    // An archive that fits, for the append.
    const std::string fits = scratch_ / "fits";
    ASSERT_EQ(::mkdir(fits.c_str(), 0755), 0);
    WriteFile(fits + "/b", Noise(300000, 5));
    const std::string appended = full + "/appended.qva";
    ASSERT_EQ(Qva({"create", appended, fits, "--split", "200K"}).status, 0);
    WriteFile(fits + "/c", Noise(900000, 6));

    const struct {
        const char* name;
        std::vector<std::string> command;
        std::string archive;
        const char* reason;
    } cases[] = {
        {.name = "create", .command = {"create", full + "/a.qva", tree_},
         .archive = full + "/a.qva", .reason = "errno 28"},
        {.name = "create --split", .command = {"create", full + "/b.qva", tree_, "--split", "300K"},
         .archive = full + "/b.qva", .reason = "errno 28"},
        {.name = "append", .command = {"append", appended, fits}, .archive = appended,
         .reason = "errno 28"},
        {.name = "clone", .command = {"clone", source, "0", full + "/c.qva"},
         .archive = full + "/c.qva", .reason = "errno 28"},
        {.name = "read-only", .command = {"create", readonly + "/a.qva", tree_},
         .archive = readonly + "/a.qva", .reason = "errno 30"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const run_result run = Qva(c.command);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_TRUE(Has(run, "qva: " + c.archive + ": ")) << run.output;
        EXPECT_TRUE(Has(run, c.reason)) << run.output;
        EXPECT_FALSE(Has(run, "0x40006")) << run.output;
    }
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(full)) {
        left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"appended1.qva", "appended2.qva"}));
    EXPECT_TRUE(Has(Qva({"verify", appended}), "1 points verified"));
}

// An append cuts its new volumes at --split, and without it as the archive's
// first volumes were cut; an archive of one volume goes on in one more.
TEST_F(QvaArchiveFilesTest, AppendKeepsOrSetsTheVolumeSize) {
    const struct {
        const char* name;
        std::vector<std::string> create;
        std::vector<std::string> append;
        std::uintmax_t volume;  // the size of every new volume but the last; 0: one new volume
    } cases[] = {
        {.name = "split archive, no --split", .create = {"--split", "64K"}, .append = {},
         .volume = 64 << 10},
        {.name = "split archive, --split", .create = {"--split", "64K"},
         .append = {"--split", "100K", "--level", "0"}, .volume = 100 << 10},
        {.name = "one volume, no --split", .create = {}, .append = {}, .volume = 0},
        {.name = "one volume, --split", .create = {}, .append = {"--split", "48K"},
         .volume = 48 << 10},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string archive = Out("a" + std::to_string(round++) + ".qva");
        const std::string stem = archive.substr(0, archive.size() - 4);
        WriteFile(tree_ + "/a", Noise(150000, round));
        std::vector<std::string> create = {"create", archive, tree_};
        create.insert(create.end(), c.create.begin(), c.create.end());
        ASSERT_EQ(Qva(create).status, 0);
        int before = 0;
        while (fs::exists(stem + std::to_string(before + 1) + ".qva")) {
            ++before;
        }
        before = std::max(before, 1);
        WriteFile(tree_ + "/a", Noise(150000, round + 100));
        std::vector<std::string> append = {"append", archive, tree_};
        append.insert(append.end(), c.append.begin(), c.append.end());
        const run_result run = Qva(append);
        ASSERT_EQ(run.status, 0) << run.output;
        std::vector<std::uintmax_t> added;
        for (int n = before + 1; fs::exists(stem + std::to_string(n) + ".qva"); ++n) {
            added.push_back(fs::file_size(stem + std::to_string(n) + ".qva"));
        }
        if (c.volume == 0) {
            EXPECT_EQ(added.size(), 1u);
        } else {
            ASSERT_GE(added.size(), 2u);
            for (std::size_t i = 0; i + 1 < added.size(); ++i) {
                EXPECT_EQ(added[i], c.volume) << i;
            }
            EXPECT_LE(added.back(), c.volume);
        }
        EXPECT_TRUE(Has(Qva({"verify", archive}), "2 points verified"));
    }
}

}  // namespace
