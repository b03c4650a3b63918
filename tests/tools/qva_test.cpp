// qva on scratch trees: create, append and list with the statuses of every
// item, hard links stored once, verify on every kind of archive the tool
// writes and on damaged ones, the password gate, restore, ls and cat against
// the source tree, clone, and the command line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/tool_files.h"
#include "run_tool.h"
#include "tests/support/temp_dir.h"
#include "tests/support/fixture_tree.h"

namespace {

using tools_test::ReadFile;
using tools_test::WriteFile;

using tools_test::run_result;

// The output returned here is what the checks below search for error codes such as 0x4000D as well
// as for listings, so tests that need a command's data alone go through Data instead.
run_result Qva(const std::vector<std::string>& arguments) {
    return tools_test::RunTool(QVA_PATH, arguments);
}

// What a script reads: standard output alone (the closing line and any
// progress go to standard error).
run_result Data(const std::vector<std::string>& arguments) {
    return tools_test::RunToolApart(QVA_PATH, arguments);
}

// Writes the file in place, so an existing file keeps its mode and its hard links. The stream is a
// temporary that closes at the end of its statement; the times must be set after that, or the
// write would replace them. A fixed mtime keeps tests independent of the clock, and a caller
// passes a later one to make a change show. A failed ASSERT here ends Put, not the test that
// called it.
void Put(const std::string& path, const std::string& bytes, long mtime = 1000000) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    const timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Repeatable bytes that barely compress, so an archive's size tells how many copies of them it
// holds. The same size and seed give the same string.
std::string Noise(std::size_t size, std::uint32_t seed) {
    std::string out(size, '\0');
    for (char& c : out) {
        seed = seed * 1103515245u + 12345u;
        // The arithmetic wraps at 32 bits, and the top byte is taken because the low bits of such
        // a generator repeat after short periods. With seed 1 the state becomes 1103527590 and the
        // first byte is 65, an 'A'.
        c = static_cast<char>(seed >> 24);
    }
    return out;
}

// "STATUS TYPE SIZE PATH" lines of `list --items`, by the path's part from
// "/tree/" on.
std::map<std::string, std::string> Statuses(const std::string& listing) {
    std::map<std::string, std::string> out;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        // Lines without "/tree/" are passed over: headings, the folders above the tree, and the
        // tree folder itself, whose path has no slash after it.
        const auto at = line.find("/tree/");
        if (at == std::string::npos) {
            continue;
        }
        // The 6 is the length of "/tree/", so a line "NEW ... /x/tree/a/b" is stored as "a/b" with
        // "NEW". A path listed twice keeps its last status, so a listing that covers several
        // points needs --pit before its statuses can be told apart.
        out[line.substr(at + 6)] = line.substr(0, line.find(' '));
    }
    return out;
}

// The items of the two trees agree in type, mode, size, contents, time and
// link target.
void ExpectSameItems(const std::string& source, const std::string& target) {
    const auto before = test_fixture::Snapshot(source);
    const auto after = test_fixture::Snapshot(target);
    // Equal counts matter because the loop walks the source's names alone: an extra item in the
    // target would otherwise go unnoticed.
    ASSERT_EQ(before.size(), after.size());
    for (const auto& [name, want] : before) {
        SCOPED_TRACE(name);
        const auto got = after.find(name);
        ASSERT_NE(got, after.end());
        EXPECT_EQ(got->second.mode, want.mode);
        EXPECT_EQ(got->second.size, want.size);
        EXPECT_EQ(got->second.contents_digest, want.contents_digest);
        EXPECT_EQ(got->second.mtime_ms, want.mtime_ms);
        EXPECT_EQ(got->second.link_target, want.link_target);
    }
}

// Each test gets a fixture object of its own and so a fresh scratch folder. The archive lies in
// out, beside the tree and not in it, so that writing it neither changes the tree nor puts the
// archive among the items stored. archive_ is just a name until a test runs create.
class QvaTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // With an empty scratch path the names below would become /tree and /out at the root of
        // the file system, so the set-up stops before it makes anything.
        ASSERT_FALSE(scratch_.Path().empty());
        tree_ = scratch_.Path() + "/tree";
        archive_ = scratch_.Path() + "/out/private.qva";
        ASSERT_EQ(::mkdir(tree_.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((scratch_.Path() + "/out").c_str(), 0755), 0);
    }

    std::string In(const std::string& relative) const { return tree_ + "/" + relative; }

    test::TempDir scratch_;
    std::string tree_;
    std::string archive_;
};

TEST_F(QvaTest, PointsListEveryChangeAndStoreHardLinksOnce) {
    const std::string big = Noise(1 << 20, 7);
    Put(In("edit.txt"), "before");
    Put(In("mode.txt"), "mode");
    Put(In("gone.txt"), "gone");
    Put(In("kept.txt"), "kept");
    Put(In("linked"), big);
    ASSERT_EQ(::link(In("linked").c_str(), In("link2").c_str()), 0);
    ASSERT_EQ(::link(In("linked").c_str(), In("link3").c_str()), 0);

    run_result run = Qva({"create", archive_, tree_, "--description", "first"});
    ASSERT_EQ(run.status, 0) << run.output;
    // Three names, one copy of the data.
    const auto fullSize = std::filesystem::file_size(archive_);
    // The noise is 1048576 bytes, so the archive must lie between that and 1572864. A second copy
    // of the data would already take it to about 2097152.
    EXPECT_GT(fullSize, big.size());
    EXPECT_LT(fullSize, big.size() + big.size() / 2);

    Put(In("edit.txt"), "after", 2000000);
    // Contents and mtime stay as they were; the CHANGED expected for this file below has to come
    // from its mode.
    ASSERT_EQ(::chmod(In("mode.txt").c_str(), 0600), 0);
    ASSERT_EQ(::unlink(In("gone.txt").c_str()), 0);
    Put(In("new.txt"), "new");
    run = Qva({"append", archive_, tree_, "--description", "second"});
    ASSERT_EQ(run.status, 0) << run.output;
    // Only the changes were written.
    EXPECT_LT(std::filesystem::file_size(archive_) - fullSize, 64u * 1024);

    run = Qva({"list", archive_, "--pit", "1", "--items"});
    ASSERT_EQ(run.status, 0) << run.output;
    const std::map<std::string, std::string> second = {
        {"edit.txt", "CHANGED"},   {"mode.txt", "CHANGED"}, {"gone.txt", "REMOVED"},
        {"kept.txt", "UNCHANGED"}, {"linked", "UNCHANGED"}, {"link2", "UNCHANGED"},
        {"link3", "UNCHANGED"},    {"new.txt", "NEW"}};
    // The whole maps are compared, so an unexpected extra item fails as surely as a wrong status.
    // gone.txt is no longer on disk and still has to be listed, as REMOVED.
    EXPECT_EQ(Statuses(run.output), second) << run.output;
    EXPECT_NE(run.output.find("second"), std::string::npos) << run.output;

    // Nothing has changed since the second point, so this one has no removal of its own: gone.txt,
    // REMOVED in point 1, must now show as REMOVED_BEFORE.
    run = Qva({"append", archive_, tree_});
    ASSERT_EQ(run.status, 0) << run.output;
    run = Qva({"list", archive_, "--items"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("REMOVED_BEFORE"), std::string::npos) << run.output;
    // Without --pit the listing covers the three points. The strings fix the number, the column
    // spacing and the kind, so a change to the table's layout breaks them too.
    for (const char* line : {"0     full", "1     incremental", "2     incremental"}) {
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    }
    EXPECT_EQ(Qva({"verify", archive_}).status, 0);
}

TEST_F(QvaTest, VerifyPassesOnEveryKindOfArchive) {
    // One file hardly compresses and the other is a single repeated letter, so each level meets
    // both extremes. The 300000 bytes of noise cannot fit in one 64K volume, which makes the split
    // archive span several files.
    Put(In("a"), Noise(300000, 3));
    Put(In("b"), std::string(200000, 'b'));
    // The two lists are extra arguments, put after the command, the archive and the tree; an empty
    // one leaves the tool's defaults in force.
    struct archive_kind {
        const char* name;
        std::vector<std::string> create;
        std::vector<std::string> append;
    };
    const archive_kind kinds[] = {
        {.name = "level 0", .create = {"--level", "0"}, .append = {}},
        {.name = "level 10", .create = {"--level", "10"}, .append = {}},
        {.name = "volumes of 64K", .create = {"--split", "64K"}, .append = {}},
        {.name = "differential", .create = {}, .append = {"--differential"}},
    };
    int round = 0;
    for (const archive_kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const std::string archive =
            scratch_.Path() + "/out/kind" + std::to_string(round++) + ".qva";
        std::vector<std::string> create = {"create", archive, tree_};
        create.insert(create.end(), kind.create.begin(), kind.create.end());
        run_result run = Qva(create);
        ASSERT_EQ(run.status, 0) << run.output;
        // The name above has already advanced round, so the first pass uses kind0.qva with mtime
        // 3000001 and the second kind1.qva with 3000002. From the second pass on, b already holds
        // these same letters when create runs, and the new mtime alone gives the append something
        // to store.
        Put(In("b"), std::string(200000, 'c'), 3000000 + round);
        std::vector<std::string> append = {"append", archive, tree_};
        append.insert(append.end(), kind.append.begin(), kind.append.end());
        run = Qva(append);
        ASSERT_EQ(run.status, 0) << run.output;
        run = Qva({"verify", archive});
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("2 points verified"), std::string::npos) << run.output;
    }
}

// The chunks of the 2.x stream at offset: id, start, end (after the check value).
struct header_chunk {
    char id;
    std::size_t start;
    std::size_t end;
};

// Walks chunks made of one id byte, a raw deflate stream and a 4-byte check value, each starting
// where the last one ended. It stops at limit or at the first bytes that do not inflate to an end,
// and returns what it has by then. A non-empty result therefore does not prove a header; the
// caller must also compare the last end. Check values are skipped, not compared.
std::vector<header_chunk> HeaderChunks(const std::string& bytes, std::size_t offset,
                                       std::size_t limit) {
    std::vector<header_chunk> chunks;
    std::vector<unsigned char> out(1 << 16);
    while (offset < limit) {
        header_chunk chunk{bytes[offset], offset, 0};
        z_stream z{};
        // Negative window bits tell zlib to expect raw deflate data without its own header and
        // trailer; 15 allows the largest window.
        inflateInit2(&z, -15);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + offset + 1));
        z.avail_in = static_cast<uInt>(limit - offset - 1);
        int result = Z_OK;
        while (result == Z_OK) {
            // The same buffer is overwritten on each pass, because the inflated bytes are not
            // needed: the loop only finds where the stream ends. Running out of input or meeting
            // invalid data gives a result other than Z_OK, so the loop ends there too.
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            result = inflate(&z, Z_NO_FLUSH);
        }
        const std::size_t consumed = limit - offset - 1 - z.avail_in;
        inflateEnd(&z);
        if (result != Z_STREAM_END) {
            break;
        }
        // One byte for the id, the deflate data, then 4 bytes of check value: a chunk at 100 with
        // 20 bytes of data ends at 125, which is also where the next one would start.
        chunk.end = offset + 1 + consumed + 4;
        chunks.push_back(chunk);
        offset = chunk.end;
    }
    return chunks;
}

TEST_F(QvaTest, VerifyFindsDamagedHeadersAndNonArchives) {
    Put(In("a"), "some data");
    ASSERT_EQ(Qva({"create", archive_, tree_}).status, 0);
    Put(In("b"), "more");
    ASSERT_EQ(Qva({"append", archive_, tree_}).status, 0);
    // The appended point went into a volume of its own.
    const std::string last = scratch_.Path() + "/out/private2.qva";
    const std::string good = ReadFile(last);
    ASSERT_GT(good.size(), 12u);

    // The newest tail ends the volume's payload; the header is where 2.x
    // chunks begin that end exactly at the tail.
    const std::string signature("\x2C\x8A\xE1\x94", 4);
    // The search runs from the back because the payload before the tail may hold the same four
    // bytes by chance.
    const std::size_t tail = good.rfind(signature);
    ASSERT_NE(tail, std::string::npos);
    // The positions are unsigned, so tail - 8 would wrap to a huge limit if the signature stood
    // nearer the start.
    ASSERT_GT(tail, 8u);
    std::vector<header_chunk> chunks;
    for (std::size_t at = 0; at < tail - 8 && chunks.empty(); ++at) {
        if (good[at] == 'e') {
            auto found = HeaderChunks(good, at, tail - 8);
            // An 'e' also turns up by chance in the stored data, and a few bytes after it may even
            // inflate. A start counts when its chain of chunks ends exactly 8 bytes before the
            // signature, and the first such start ends the search.
            if (!found.empty() && found.back().end == tail - 8) {
                chunks = found;
            }
        }
    }
    ASSERT_FALSE(chunks.empty()) << "header not found";
    std::string ids;
    for (const header_chunk& chunk : chunks) {
        ids += chunk.id;
    }
    // Without this check the damage loop below, which skips other ids, could pass without having
    // damaged one of these chunks.
    for (const char id : std::string("ejg")) {
        ASSERT_NE(ids.find(id), std::string::npos) << ids;
    }

    for (const header_chunk& chunk : chunks) {
        if (std::string("ejg").find(chunk.id) == std::string::npos) {
            continue;
        }
        SCOPED_TRACE(std::string("chunk ") + chunk.id);
        std::string damaged = good;
        // Each round starts again from the good bytes, so one chunk at a time is damaged, by a
        // single flipped bit. For a chunk from 100 to 125 that is byte 112, inside the compressed
        // data.
        damaged[(chunk.start + chunk.end) / 2] ^= 0x10;
        WriteFile(last, damaged);
        const run_result run = Qva({"verify", archive_});
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find("0x4000D"), std::string::npos) << run.output;
    }

    // A volume without its end is an append that never finished: the
    // archive reads as it was before it.
    WriteFile(last, good.substr(0, (chunks.front().start + chunks.back().end) / 2));
    run_result run = Qva({"verify", archive_});
    EXPECT_EQ(run.status, 0) << run.output;
    // The count is what tells this apart from the intact archive, which has two points; the tool's
    // wording stays "points" for one.
    EXPECT_NE(run.output.find("1 points verified"), std::string::npos) << run.output;

    // The only volume cut inside its header has lost its volume trailer too:
    // the volume layer says so.
    ASSERT_EQ(::unlink(last.c_str()), 0);
    const std::string first = ReadFile(archive_);
    const std::size_t firstTail = first.rfind(signature);
    ASSERT_NE(firstTail, std::string::npos);
    WriteFile(archive_, first.substr(0, firstTail - 40));
    run = Qva({"verify", archive_});
    EXPECT_EQ(run.status, 1) << run.output;
    // Only the beginning of the code is compared, so the test does not depend on which of the
    // codes starting this way is reported.
    EXPECT_NE(run.output.find("(0x4"), std::string::npos) << run.output;

    WriteFile(archive_, "no archive at all, just some bytes of text");
    run = Qva({"list", archive_});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("0x4000D"), std::string::npos) << run.output;
}

TEST_F(QvaTest, PasswordGateAndMissingPoint) {
    Put(In("a"), "secret data");
    const std::string right = scratch_.Path() + "/right";
    const std::string wrong = scratch_.Path() + "/wrong";
    WriteFile(right, "open sesame\n");
    WriteFile(wrong, "guess\n");
    ASSERT_EQ(Qva({"create", archive_, tree_, "--password-file", right}).status, 0);

    // No password and a wrong one are separate cases: the first must give this particular code,
    // the second is only required to fail.
    run_result run = Qva({"list", archive_});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("0x40014"), std::string::npos) << run.output;
    run = Qva({"list", archive_, "--password-file", wrong});
    EXPECT_EQ(run.status, 1) << run.output;
    run = Qva({"list", archive_, "--password-file", right, "--items"});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(Statuses(run.output)["a"], "NEW") << run.output;
    // The refused append comes before the accepted one, which shows that the refusal leaves the
    // archive usable with the right password.
    EXPECT_NE(Qva({"append", archive_, tree_}).status, 0);
    EXPECT_EQ(Qva({"append", archive_, tree_, "--password-file", right}).status, 0);

    // The archive holds points 0 and 1 by now. The right password is given, so the failure comes
    // from the number and not from the gate.
    run = Qva({"list", archive_, "--password-file", right, "--pit", "7"});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("no point in time with that number. (0x170003)"), std::string::npos)
        << run.output;
}

// Every kind of item comes back through create and restore, and cat gives
// each stored file's bytes.
TEST_F(QvaTest, RestoreAndCatGiveBackTheSourceTree) {
    test_fixture::MakeFixtureTree(tree_);
    run_result run = Qva({"create", archive_, tree_});
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string target = scratch_.Path() + "/restored";
    run = Qva({"restore", archive_, "0", target});
    ASSERT_EQ(run.status, 0) << run.output;
    // Each source is stored under its full path.
    const std::string real = std::filesystem::canonical(tree_).string();
    test_fixture::ExpectSameTree(tree_, target + real);

    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tree_)) {
        // is_regular_file follows links, so a link to a file would pass the first test; the second
        // keeps it out.
        if (!entry.is_regular_file() || entry.is_symlink()) {
            continue;
        }
        const std::string path = entry.path().string();
        // Swaps the scratch path for the resolved one under which the item is stored: with tree_
        // "/x/tree", the entry "/x/tree/a/b" becomes real + "/a/b". The two differ when the
        // scratch folder is reached through a link.
        const std::string stored = real + path.substr(tree_.size());
        // Standard output alone, because the closing line would otherwise be mixed into the bytes
        // compared. The comparison stands inside EXPECT_TRUE so that a mismatch does not print
        // whole files.
        run = Data({"cat", archive_, "0", stored});
        EXPECT_EQ(run.status, 0) << path;
        EXPECT_TRUE(run.output == ReadFile(path)) << path;
        ++files;
    }
    // A fixture tree without regular files would let the loop pass with nothing compared.
    EXPECT_GT(files, 0);
}

TEST_F(QvaTest, LsListsAFolderAndGoesUp) {
    ASSERT_EQ(::mkdir(In("a").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(In("a/b").c_str(), 0755), 0);
    Put(In("a/b/deep.txt"), "deep");
    Put(In("a/twelve.txt"), "twelve bytes");
    ASSERT_EQ(::symlink("b/deep.txt", In("a/link").c_str()), 0);
    ASSERT_EQ(Qva({"create", archive_, tree_}).status, 0);
    const std::string a = std::filesystem::canonical(In("a")).string();

    const run_result folder = Data({"ls", archive_, "0", a});
    ASSERT_EQ(folder.status, 0) << folder.output;
    // " 12 " is the size of "twelve bytes", with spaces around it so that it cannot match inside a
    // longer number.
    for (const char* line : {"dir ", "file ", " 12 ", "twelve.txt", "link -> b/deep.txt"}) {
        EXPECT_NE(folder.output.find(line), std::string::npos) << line << "\n" << folder.output;
    }
    // The leading space matters: the link's line holds "b/deep.txt", with a slash before the name.
    // A match with a space would mean that the subfolder's own items are listed too.
    EXPECT_EQ(folder.output.find(" deep.txt"), std::string::npos) << folder.output;
    EXPECT_EQ(Data({"ls", archive_, "0", a + "/b/.."}).output, folder.output);
    EXPECT_EQ(Data({"ls", archive_, "0", a + "//./b/"}).output,
              Data({"ls", archive_, "0", a + "/b"}).output);

    struct failing_path {
        std::string path;
        std::string command;
    };
    // Three kinds of failure: a path that climbs above the root, names that are not in the point,
    // and items of the wrong type, such as ls on a file or cat on a folder.
    const failing_path failing[] = {
        {.path = "..", .command = "ls"},
        {.path = a + "/missing", .command = "ls"},
        {.path = a + "/twelve.txt", .command = "ls"},
        {.path = a + "/b", .command = "cat"},
        {.path = a + "/missing", .command = "cat"},
    };
    for (const failing_path& bad : failing) {
        const run_result run = Qva({bad.command, archive_, "0", bad.path});
        EXPECT_EQ(run.status, 1) << bad.command << " " << bad.path << "\n" << run.output;
    }
    EXPECT_EQ(Data({"cat", archive_, "0", a + "/b/deep.txt"}).output, "deep");
}

TEST_F(QvaTest, RestorePathsLimitTheRestore) {
    for (const char* dir : {"keep", "keep/sub", "other"}) {
        ASSERT_EQ(::mkdir(In(dir).c_str(), 0755), 0);
    }
    Put(In("keep/sub/x"), "x");
    Put(In("keep/y"), "y");
    Put(In("other/z"), "z");
    Put(In("other/w"), "w");
    // Differs from the 0755 the folder was made with, so the mode check after the restore cannot
    // be met by a folder made anew with that mode.
    ASSERT_EQ(::chmod(In("keep").c_str(), 0700), 0);
    ASSERT_EQ(Qva({"create", archive_, tree_}).status, 0);
    const std::string real = std::filesystem::canonical(tree_).string();
    const std::string target = scratch_.Path() + "/restored";

    // One path is a folder, which brings all it holds, and one a single file. keep/y and other/w
    // lie beside them and must stay out, although their parent folders are made.
    run_result run = Qva({"restore", archive_, "0", target, "--path", real + "/keep/sub",
                          "--path", real + "/other/z"});
    ASSERT_EQ(run.status, 0) << run.output;
    std::vector<std::string> restored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(target + real)) {
        restored.push_back(entry.path().string().substr(target.size() + real.size()));
    }
    // Directory iteration has no defined order, so the names are sorted before they are compared
    // with the list.
    std::sort(restored.begin(), restored.end());
    const std::vector<std::string> expected = {"/keep", "/keep/sub", "/keep/sub/x", "/other",
                                               "/other/z"};
    EXPECT_EQ(restored, expected);
    EXPECT_EQ(ReadFile(target + real + "/keep/sub/x"), "x");
    // The folders leading there have their stored attributes.
    struct stat keep {};
    ASSERT_EQ(::stat((target + real + "/keep").c_str(), &keep), 0);
    EXPECT_EQ(keep.st_mode & 07777, 0700u);

    // This target is a folder directly under the scratch path, not the tree's own "other". A path
    // that matches nothing must fail before the target is made.
    run = Qva({"restore", archive_, "0", scratch_.Path() + "/other", "--path", real + "/none"});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_FALSE(std::filesystem::exists(scratch_.Path() + "/other"));
}

// A path the point holds as removed names nothing, for restore as for ls and
// cat: the same failure, and no target made.
TEST_F(QvaTest, RestoreOfAPathThePointHoldsAsRemovedFails) {
    ASSERT_EQ(::mkdir(In("dir").c_str(), 0755), 0);
    Put(In("gone"), "gone");
    Put(In("dir/inner"), "inner");
    Put(In("kept"), "kept");
    ASSERT_EQ(Qva({"create", archive_, tree_}).status, 0);
    // The inner file goes first, since rmdir takes only an empty folder. Point 0 still holds these
    // items and point 1 holds them as removed.
    ASSERT_EQ(::unlink(In("gone").c_str()), 0);
    ASSERT_EQ(::unlink(In("dir/inner").c_str()), 0);
    ASSERT_EQ(::rmdir(In("dir").c_str()), 0);
    ASSERT_EQ(Qva({"append", archive_, tree_}).status, 0);
    const std::string real = std::filesystem::canonical(tree_).string();
    const std::string target = scratch_.Path() + "/restored";
    const struct {
        const char* name;
        std::string path;
        const char* browse;  // the command that reads it
    } cases[] = {
        {.name = "a removed file", .path = real + "/gone", .browse = "cat"},
        {.name = "a removed folder", .path = real + "/dir", .browse = "ls"},
        {.name = "an item of a removed folder", .path = real + "/dir/inner", .browse = "cat"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const run_result browsed = Qva({c.browse, archive_, "1", c.path});
        EXPECT_EQ(browsed.status, 1) << browsed.output;
        const run_result run = Qva({"restore", archive_, "1", target, "--path", c.path});
        EXPECT_EQ(run.status, 1) << run.output;
        // The entire output is compared, so restore and the browsing command must word the failure
        // alike, not just return the same status.
        EXPECT_EQ(run.output, browsed.output);
        // The cases share one target, which works because none of them may create it. The restore
        // of the kept file has to come last, as it does create the folder.
        EXPECT_FALSE(std::filesystem::exists(target));
        // The point before holds it.
        EXPECT_EQ(Qva({c.browse, archive_, "0", c.path}).status, 0);
    }
    const run_result kept = Qva({"restore", archive_, "1", target, "--path", real + "/kept"});
    EXPECT_EQ(kept.status, 0) << kept.output;
    EXPECT_EQ(ReadFile(target + real + "/kept"), "kept");
}

TEST_F(QvaTest, RestoreFlagsDecideWhatExistingFilesKeep) {
    Put(In("older"), "stored", 2000000);
    Put(In("newer"), "stored", 2000000);
    ASSERT_EQ(Qva({"create", archive_, tree_}).status, 0);
    const std::string real = std::filesystem::canonical(tree_).string();
    struct flag_case {
        const char* flag;
        const char* older;  // what the file older than the stored one holds after
        const char* newer;
    };
    // The stored files have mtime 2000000 and those in the target 1000000 and 3000000, one on each
    // side. --keep-newer must treat the two differently, while no flag and --no-overwrite must
    // each treat them alike.
    const flag_case cases[] = {
        {.flag = nullptr, .older = "stored", .newer = "stored"},
        {.flag = "--keep-newer", .older = "stored", .newer = "mine"},
        {.flag = "--no-overwrite", .older = "mine", .newer = "mine"},
    };
    int round = 0;
    for (const flag_case& flags : cases) {
        SCOPED_TRACE(flags.flag != nullptr ? flags.flag : "no flag");
        const std::string target = scratch_.Path() + "/target" + std::to_string(round++);
        // The files have to lie at the full stored path below the target, because that is where
        // the restore will meet them.
        std::filesystem::create_directories(target + real);
        Put(target + real + "/older", "mine", 1000000);
        Put(target + real + "/newer", "mine", 3000000);
        std::vector<std::string> arguments = {"restore", archive_, "0", target};
        if (flags.flag != nullptr) {
            arguments.push_back(flags.flag);
        }
        const run_result run = Qva(arguments);
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(ReadFile(target + real + "/older"), flags.older);
        EXPECT_EQ(ReadFile(target + real + "/newer"), flags.newer);
        // Nothing is left under a temporary name.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target + real),
                                std::filesystem::directory_iterator()),
                  2);
    }
    // Without times the restored file is as new as the restore.
    const std::string target = scratch_.Path() + "/untimed";
    ASSERT_EQ(Qva({"restore", archive_, "0", target, "--no-times"}).status, 0);
    struct stat restored {};
    ASSERT_EQ(::stat((target + real + "/older").c_str(), &restored), 0);
    // The stored time of 2000000 seconds falls in January 1970, so a file stamped by the current
    // clock is later.
    EXPECT_GT(restored.st_mtim.tv_sec, 2000000);
}

TEST_F(QvaTest, CloneKeepsChosenPointsWhole) {
    Put(In("a"), Noise(200000, 5));
    Put(In("b"), "first");
    ASSERT_EQ(Qva({"create", archive_, tree_}).status, 0);
    // b gets its second text in point 1, which the clones leave out. A clone that copied only what
    // point 2 itself stored would lack it.
    Put(In("b"), "second", 2000000);
    ASSERT_EQ(Qva({"append", archive_, tree_}).status, 0);
    Put(In("c"), "third", 3000000);
    ASSERT_EQ(Qva({"append", archive_, tree_}).status, 0);
    const std::string real = std::filesystem::canonical(tree_).string();
    // The source's first point as the clone must give it back.
    const std::string first = scratch_.Path() + "/source0";
    // The tree has moved on since point 0, so its state then has to come from the source archive.
    // Point 2 can be compared with the tree itself, which does not change after the last append.
    ASSERT_EQ(Qva({"restore", archive_, "0", first}).status, 0);

    int round = 0;
    for (const char* level : {"4", "0", "2", "10"}) {
        SCOPED_TRACE(level);
        const std::string clone = scratch_.Path() + "/out/clone" + std::to_string(round) + ".qva";
        run_result run = Qva({"clone", archive_, "0,2", clone, "--level", level});
        ASSERT_EQ(run.status, 0) << run.output;
        run = Qva({"verify", clone});
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("2 points verified"), std::string::npos) << run.output;
        // The clone's second point is the source's last one, complete
        // without the point left out.
        const std::string target = scratch_.Path() + "/restored" + std::to_string(round);
        run = Qva({"restore", clone, "1", target});
        ASSERT_EQ(run.status, 0) << run.output;
        ExpectSameItems(tree_, target + real);
        // round advances here, after its other uses, so that the clone and both targets of one
        // pass carry the same number.
        const std::string target0 = scratch_.Path() + "/restored0-" + std::to_string(round++);
        run = Qva({"restore", clone, "0", target0});
        ASSERT_EQ(run.status, 0) << run.output;
        ExpectSameItems(first + real, target0 + real);
    }

    // Never written over its own source.
    const std::string before = ReadFile(archive_);
    EXPECT_EQ(Qva({"clone", archive_, "0", archive_}).status, 1);
    EXPECT_TRUE(ReadFile(archive_) == before);

    // The source has points 0 to 2. One list has its missing point at the end and the other at the
    // start, so a valid number beside it must not let the clone go ahead.
    for (const char* pits : {"0,3", "5,1"}) {
        const run_result run = Qva({"clone", archive_, pits, scratch_.Path() + "/out/bad.qva"});
        EXPECT_EQ(run.status, 1) << pits << "\n" << run.output;
        EXPECT_NE(run.output.find("0x17000A"), std::string::npos) << pits << "\n" << run.output;
    }
}

TEST_F(QvaTest, CommandLine) {
    struct usage_case {
        std::vector<std::string> arguments;
        int status;
    };
    // Status 0 is for help, 2 for arguments that cannot be understood, and 1 for a well-formed
    // command that fails. No archive exists during these cases, so the malformed ones must be
    // turned down for their arguments before the missing file is reported.
    const usage_case cases[] = {
        {.arguments = {"--help"}, .status = 0},
        {.arguments = {"create", "--help"}, .status = 0},
        {.arguments = {}, .status = 2},
        {.arguments = {"create", archive_}, .status = 2},
        {.arguments = {"create", archive_, tree_, "--level", "3"}, .status = 2},
        {.arguments = {"create", archive_, tree_, "--split", "12Q"}, .status = 2},
        {.arguments = {"list", archive_, "--bogus"}, .status = 2},
        {.arguments = {"create", archive_, tree_ + "/missing"}, .status = 1},
        {.arguments = {"restore", "--help"}, .status = 0},
        {.arguments = {"restore", archive_, "0"}, .status = 2},
        {.arguments = {"restore", archive_, "x", tree_}, .status = 2},
        {.arguments = {"cat", archive_, "0"}, .status = 2},
        {.arguments = {"ls", archive_}, .status = 2},
        {.arguments = {"clone", archive_, "0,,1", archive_ + "2"}, .status = 2},
        {.arguments = {"clone", archive_, "0;1", archive_ + "2"}, .status = 2},
        {.arguments = {"restore", archive_, "0", tree_}, .status = 1},
    };
    for (const usage_case& usage : cases) {
        const run_result run = Qva(usage.arguments);
        EXPECT_EQ(run.status, usage.status)
            << ::testing::PrintToString(usage.arguments) << run.output;
    }
    // Several cases are create commands with a valid archive name. None may leave a file there,
    // not even the one that fails because its source is missing.
    EXPECT_FALSE(std::filesystem::exists(archive_));
}

}  // namespace
