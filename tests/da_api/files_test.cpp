// Renames of busy files, recorded now and carried out when the engine
// commits its queued operations, over files of this machine.
#include "da_api/da_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "da_api/da_callbacks.h"
#include "da_api/kit_control.h"
#include "da_api/mount_fs.h"
#include "platform/diskkit/kit_pending.h"
#include "tests/support/da_machine.h"

namespace {

namespace fs = std::filesystem;

// Borrows the string's buffer. With a temporary, as in Units(Path("new")), the pointer is valid
// until the end of the full statement, so the result must not be stored.
const unsigned short* Units(const std::u16string& text) {
    return reinterpret_cast<const unsigned short*>(text.c_str());
}

// Widens byte by byte, which is right for ASCII alone; the folder pattern and the file names used
// here keep to that.
std::u16string Wide(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a wrong
// content in the comparison.
std::string Read(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Write(const fs::path& path, const std::string& text) {
    // The unnamed stream is closed at the end of the statement, so the text is in the file before
    // the next step runs.
    std::ofstream(path) << text;
}

// What the disk layer reported while the commit ran.
std::vector<std::string> g_reports;

class FileRenameTest : public ::testing::Test {
  protected:
    void SetUp() override {
        diskkit::Model().SetMountTableText("");
        DaStartup(test::kPluginFlags);
        // Must be a writable array: mkdtemp puts the name it chose over the six X characters.
        char pattern[] = "/tmp/qva-renames-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
        g_reports.clear();
        // The three receivers write to one list, so the commit test can compare the order across
        // kinds: "commit N", "done/total" and "error property code".
        DaSetCommitCallBack(
            [](da_property p) { g_reports.push_back("commit " + std::to_string(p)); });
        DaSetResizerCallBack([](unsigned done, unsigned total) {
            g_reports.push_back(std::to_string(done) + "/" + std::to_string(total));
        });
        DaSetErrorCallBack([](unsigned, unsigned, da_property p, Common::Error error, bool) {
            g_reports.push_back("error " + std::to_string(p) + " " + std::to_string(error.Code()));
        });
    }
    void TearDown() override {
        // The receivers go before DaCleanup, so shutting down cannot add to the reports.
        DaSetCommitCallBack(nullptr);
        DaSetResizerCallBack(nullptr);
        DaSetErrorCallBack(nullptr);
        DaCleanup();
        fs::remove_all(folder_);
    }

    std::u16string Path(const char* name) const { return Wide((folder_ / name).string()); }
    // The file with the new content comes first, the name it is to take second.
    bool Rename(const char* source, const char* target) const {
        return DaAddFileRename(Units(Path(source)), Units(Path(target)));
    }

    fs::path folder_;
};

TEST_F(FileRenameTest, PathsThatDoNotShareAVolumeRecordNothing) {
    DaSetProperty(DAP_TMP, 0);
    // /proc is a file system of its own, so no rename can lead there from /tmp. The lines after it
    // try a null name, an empty one and one without a folder.
    EXPECT_FALSE(DaAddFileRename(Units(Path("new")), Units(u"/proc/self/status")));
    EXPECT_FALSE(DaAddFileRename(nullptr, Units(Path("old"))));
    EXPECT_FALSE(DaAddFileRename(Units(Path("new")), Units(u"")));
    EXPECT_FALSE(DaAddFileRename(Units(Path("new")), Units(u"no-separator")));
    EXPECT_TRUE(diskkit::History().Empty());
    EXPECT_TRUE(Rename("new", "old"));
    EXPECT_EQ(diskkit::History().Length(), 3u);  // the volume, then the two names
}

TEST_F(FileRenameTest, ACountingReplayCountsTheRenamesOfOneStart) {
    DaSetProperty(DAP_TMP, 0);
    for (const char* name : {"a", "b", "c"})
        ASSERT_TRUE(Rename("new", name));
    // Written after the renames it covers. Three renames at three entries each plus this one make
    // the 10 entries checked below.
    DaSetProperty(DAP_FILE_START, 0);
    DaSetProperty(DAP_TMP, 1);
    const da_value selected = DaGetProperty(DAP_ID);
    DaProgress();
    const auto entries = diskkit::Progress().Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].property, DAP_FILE_START);
    EXPECT_EQ(entries[0].count, 3u);
    EXPECT_EQ(DaGetProperty(DAP_ID), selected);   // the selection is as it was
    EXPECT_EQ(diskkit::History().Length(), 10u);  // nothing was carried out
}

TEST_F(FileRenameTest, ACommitPutsTheNewFilesInPlaceWithOneMount) {
    for (const char* name : {"one", "two", "kept"})
        Write(folder_ / name, std::string("old ") + name);
    Write(folder_ / "one~new", "new one");
    Write(folder_ / "two~new", "new two");
    DaSetProperty(DAP_TMP, 0);
    ASSERT_TRUE(Rename("one~new", "one"));
    // Fails during the commit and must not stop it: the rename on the next line still gives "two"
    // its new content.
    ASSERT_TRUE(Rename("missing~new", "two"));  // its new content never came
    ASSERT_TRUE(Rename("two~new", "two"));
    // A busy file without a new one: nothing may replace it.
    const da_value volume = DaGetProperty(DAP_ID);
    // Cuts the mount point off the front but keeps the leading slash. On / nothing is cut; with a
    // volume mounted on /tmp four characters go, and /tmp/x/kept becomes /x/kept.
    const std::u16string kept = Path("kept").substr(
        diskkit::Model().GetPartition(static_cast<std::uint32_t>(volume))->mount_point.size() == 1
            ? 0
            : diskkit::Model()
                  .GetPartition(static_cast<std::uint32_t>(volume))
                  ->mount_point.size());
    auto* buffer = new char16_t[kept.size() + 1];
    // Copies one unit more than size(), because the property receives a bare address and the
    // terminator marks the end.
    std::copy(kept.c_str(), kept.c_str() + kept.size() + 1, buffer);
    DaSetProperty(DAP_FILE_DELETE, reinterpret_cast<std::uintptr_t>(buffer));
    DaSetProperty(DAP_FILE_START, 0);
    DaSetProperty(DAP_TMP, 1);

    // The counter runs on across mounts, so the difference is compared and not the total.
    const std::uint64_t mounts = MountFileSystemFunction::Count();
    EXPECT_EQ(DaCommit(), 0u);
    EXPECT_EQ(MountFileSystemFunction::Count() - mounts, 1u);

    EXPECT_EQ(Read(folder_ / "one"), "new one");
    EXPECT_EQ(Read(folder_ / "two"), "new two");
    EXPECT_EQ(Read(folder_ / "kept"), "old kept");
    EXPECT_FALSE(fs::exists(folder_ / "one~new"));
    EXPECT_FALSE(fs::exists(folder_ / "two~new"));
    const std::string failed = "error 55 " + std::to_string(0x40011);  // not found
    // Four steps: three renames and the delete. The missing file is the second step, so its error,
    // with 0x40011 printed as 262161, stands between 1/4 and 2/4, and the count still reaches 4/4.
    EXPECT_EQ(g_reports, (std::vector<std::string>{"commit 15", "0/4", "1/4", failed, "2/4", "3/4",
                                                   "4/4", "commit 321"}));
}

}  // namespace
