// The multi-volume reader: finding the volume set by any of its names,
// reading across volumes, asking for missing ones, and rejecting damage.
#include "backup/archive_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "volume_fixture.h"

namespace {

using namespace volume_test;
namespace volume = backupmedia::volume;

constexpr std::int64_t kSplit = 64 * 1024;
// A full volume that is not the last holds the 12-byte header and then payload up to the split
// size: 65536 - 12 = 65524 bytes. Stream offsets below are built from this number, so byte 65524
// is the first one of volume 2.
constexpr std::uint64_t kPerVolume = kSplit - 12;

class ReaderTest : public ::testing::Test {
  protected:
    // An archive of `volumes` volumes of kSplit bytes (the last one shorter).
    std::string MakeSplitArchive(unsigned volumes, const std::string& name = "private.qva") {
        // Fills all volumes but the last and puts 1000 bytes into that one: for three volumes 2 *
        // 65524 + 1000 = 132048 bytes. The last file is then 12 + 1000 + 28 = 1040 bytes, so its
        // trailer fits without one more volume. `volumes` must be at least 1, because the unsigned
        // subtraction would wrap at 0.
        const std::string payload = Pattern((volumes - 1) * kPerVolume + 1000, volumes);
        MultiFileArchiveParameters parameters;
        parameters.SplitSize = kSplit;
        WriteArchive(tree, name, payload, parameters);
        return payload;
    }
    // Names of the opened files in log order. The log also holds the opens made while an archive
    // was written or first opened, so a test clears it just before the step it wants to watch.
    std::vector<std::string> Opens() const {
        std::vector<std::string> opens;
        for (const std::string& entry : tree->log) {
            // Searching backwards from position 0 can match at the start only, which makes this a
            // prefix test. The 5 below is the length of "open ".
            if (entry.rfind("open ", 0) == 0) {
                opens.push_back(entry.substr(5));
            }
        }
        return opens;
    }

    // Tests that run a table of cases put a new tree here for each case, so files, planned
    // failures and log entries do not leak into the next one.
    std::shared_ptr<MemoryTree> tree = std::make_shared<MemoryTree>();
};

unsigned VolumeCount(ri_file& reader) {
    get_volume_count_ioctl count;
    reader.IOCTL(count);
    return count.count;
}

TEST_F(ReaderTest, AnyNameOfAVolumeSetOpensTheWholeArchive) {
    const std::string payload = MakeSplitArchive(3);
    // A split archive has no file under the plain name, so "private.qva" has to lead to the
    // numbered files. The other names start the search at the first, a middle and the last volume.
    for (const char* name : {"private.qva", "private1.qva", "private2.qva", "private3.qva"}) {
        Common::Error error;
        auto reader = OpenArchive(tree, name, error);
        ASSERT_NE(reader, nullptr) << name << " " << error.Code();
        EXPECT_EQ(reader->Size(), static_cast<file_off_t>(payload.size())) << name;
        EXPECT_EQ(VolumeCount(*reader), 3u) << name;
        EXPECT_EQ(ReadAll(*reader), payload) << name;
        // A value that Read cannot leave behind by accident: the check for 0 proves that the count
        // was written even though no byte was read.
        unsigned got = 99;
        char byte;
        reader->Read(&byte, 1, got);  // at the end: nothing, no error
        EXPECT_EQ(got, 0u);
        EXPECT_TRUE(reader->Good());
        // The ten bytes straddle a volume border: offsets 65519 to 65523 end volume 1 and 65524 to
        // 65528 begin volume 2. Coming after the read at the end, the seek also shows that the
        // reader can still be used there.
        reader->Seek(kPerVolume - 5);
        std::string across(10, '\0');
        reader->Read(across.data(), 10);
        EXPECT_EQ(across, payload.substr(kPerVolume - 5, 10)) << name;
    }
}

TEST_F(ReaderTest, ASpanningReadTakesTheOpenVolumeFirst) {
    const std::string payload = MakeSplitArchive(3);
    Common::Error error;
    auto reader = OpenArchive(tree, "private.qva", error);
    ASSERT_NE(reader, nullptr);
    dismount_fs_ioctl dismount;
    // Opening the archive may leave volumes open. Closing them first makes the preload below
    // decide which volume is open.
    reader->IOCTL(dismount);
    preload_region_ioctl last_volume;
    // Ten bytes into volume 3, so loading this single byte opens that volume and no other.
    last_volume.start = 2 * kPerVolume + 10;
    last_volume.length = 1;
    reader->IOCTL(last_volume);
    ASSERT_TRUE(reader->Good());
    tree->log.clear();
    reader->Seek(0);
    EXPECT_EQ(ReadAll(*reader), payload);
    // The log was cleared while volume 3 was open. Its absence from this list shows that the long
    // read used the open file instead of opening it again.
    EXPECT_EQ(Opens(), (std::vector<std::string>{"private1.qva", "private2.qva"}));
}

TEST_F(ReaderTest, VolumeBoundsCoverTheOpenVolumesAroundThePosition) {
    MakeSplitArchive(5);
    Common::Error error;
    auto reader = OpenArchive(tree, "private.qva", error);
    ASSERT_NE(reader, nullptr);
    dismount_fs_ioctl dismount;
    reader->IOCTL(dismount);
    // Leaves volumes 2, 3 and 5 open and volume 4 closed. The gap is what separates the neighbours
    // of the position from volumes that are merely open.
    for (const unsigned volume : {2u, 3u, 5u}) {
        preload_region_ioctl region;
        region.start = (volume - 1) * kPerVolume;
        region.length = 1;
        reader->IOCTL(region);
    }
    reader->Seek(2 * kPerVolume + 7);  // in volume 3
    get_volume_bounds_ioctl bounds;
    reader->IOCTL(bounds);
    ASSERT_TRUE(reader->Good());
    // The range grows from volume 3 to its open neighbour on the left and stops at the closed
    // volumes 1 and 4: it begins at 65524 and covers 2 * 65524 = 131048 bytes. Volume 5 is open
    // but not adjacent, so it does not count.
    EXPECT_EQ(bounds.start, static_cast<std::int64_t>(kPerVolume));
    EXPECT_EQ(bounds.size, static_cast<std::int64_t>(2 * kPerVolume));

    // The size is one past the last byte, a valid position to seek to but one that lies in no
    // volume. Asking for bounds there gives FILE_EOF.
    reader->Seek(reader->Size());
    reader->IOCTL(bounds);
    EXPECT_EQ(reader->GetError().Code(), FILE_EOF);
    preload_region_ioctl beyond;
    // The region starts on the last byte and reaches one byte past the end. A region that is
    // partly inside the archive is refused as well.
    beyond.start = reader->Size() - 1;
    beyond.length = 2;
    reader->IOCTL(beyond);
    EXPECT_EQ(reader->GetError().Code(), FILE_EOF);
}

TEST_F(ReaderTest, DamageIsReported) {
    struct Case {
        const char* what;
        // Changes the stored files directly, behind the back of the reader. The function gets the
        // tree as an argument because each case has a new one.
        void (*damage)(MemoryTree&);
        unsigned at_open;  // error when opening; 0: the read fails instead
        unsigned at_read;  // damage done after opening, found by reading
    };
    const Case cases[] = {
        {.what = "first header magic",
         .damage = [](MemoryTree& t) { t.files[u"private1.qva"]->bytes[0] ^= 1; },
         .at_open = FILE_CORRUPTED,
         .at_read = 0},
        {.what = "archive id of a later volume",
         .damage = [](MemoryTree& t) { t.files[u"private2.qva"]->bytes[5] ^= 1; },
         .at_open = 0,
         .at_read = FILE_CORRUPTED},
        {.what = "a volume shorter than recorded",
         .damage = [](MemoryTree& t) { t.files[u"private2.qva"]->bytes.resize(1000); },
         .at_open = 0,
         .at_read = FILE_CORRUPTED},
        {.what = "trailer cut",
         .damage =
             [](MemoryTree& t) {
                 // The magic that ends a trailer is the last four bytes of the file. With three of
                 // them gone the file no longer ends in a trailer, so volume 3 looks like a middle
                 // volume and the set has no last one.
                 t.files[u"private3.qva"]->bytes.resize(t.files[u"private3.qva"]->bytes.size() - 3);
             },
         .at_open = FILE_NOT_LAST_VOLUME,
         .at_read = 0},
        {.what = "last size beyond its volume",
         .damage =
             [](MemoryTree& t) {
                 // The file ends with the eight bytes of the last size and the four bytes of the
                 // magic. Offset size - 6 lies within that size, which turns 1000 into far more
                 // than the volume holds while the magic stays valid.
                 std::string& b = t.files[u"private3.qva"]->bytes;
                 b[b.size() - 6] = 0x7F;
             },
         .at_open = FILE_CORRUPTED,
         .at_read = 0},
        {.what = "first volume missing",
         .damage = [](MemoryTree& t) { t.files.erase(u"private1.qva"); },
         .at_open = FILE_NOT_FOUND,
         .at_read = 0},
    };
    for (const Case& c : cases) {
        tree = std::make_shared<MemoryTree>();
        MakeSplitArchive(3);
        Common::Error error;
        // Damage that the open must find is done before it. The other cases need a good archive to
        // open first, so their damage comes later, after the reader has closed its files.
        if (c.at_open != 0) {
            c.damage(*tree);
            EXPECT_EQ(OpenArchive(tree, "private.qva", error), nullptr) << c.what;
            EXPECT_EQ(error.Code(), c.at_open) << c.what;
            continue;
        }
        // Opened with every volume checked, then closed so that reads reopen them.
        auto reader = OpenArchive(tree, "private.qva", error);
        ASSERT_NE(reader, nullptr) << c.what << " " << error.Code();
        dismount_fs_ioctl dismount;
        reader->IOCTL(dismount);
        c.damage(*tree);
        // The returned bytes are of no interest here: the read is made to run into the damaged
        // volume, and the error it leaves in the reader is the result.
        ReadAll(*reader);
        EXPECT_EQ(reader->GetError().Code(), c.at_read) << c.what;
    }
}

TEST_F(ReaderTest, AFileUnderIndexOneMustBeTheFirstVolume) {
    // No plain file exists, so the search falls to "private1.qva", whose header calls itself
    // volume 2. Payload and trailer agree (three bytes, last size 3), which leaves the volume
    // number as the reason to refuse it.
    tree->Put(u"private1.qva", MakeVolume(volume::kHeaderMagic, 7, 2, "abc", {3, 3}));
    Common::Error error;
    EXPECT_EQ(OpenArchive(tree, "private.qva", error), nullptr);
    EXPECT_EQ(error.Code(), FILE_NOT_LAST_VOLUME);
}

TEST_F(ReaderTest, VolumeSizesMustAddUpWithinAFilePosition) {
    // Opened at its second volume: sizes {INT64_MAX, 5} would wrap the total.
    tree->Put(u"x2.qva",
              MakeVolume(volume::kHeaderMagic, 7, 2, "12345", {0x7FFFFFFFFFFFFFFFull, 5}));
    Common::Error error;
    EXPECT_EQ(OpenArchive(tree, "x2.qva", error), nullptr);
    EXPECT_EQ(error.Code(), FILE_CORRUPTED);

    // Taken as a signed position this first size is already negative, -16, and adding 5 gives -11
    // without wrapping. A check of the sum for overflow would not notice it, so each size has to
    // be in range by itself.
    tree->Put(u"y2.qva",
              MakeVolume(volume::kHeaderMagic, 7, 2, "12345", {0xFFFFFFFFFFFFFFF0ull, 5}));
    EXPECT_EQ(OpenArchive(tree, "y2.qva", error), nullptr);
    EXPECT_EQ(error.Code(), FILE_CORRUPTED);
}

TEST_F(ReaderTest, AMissingVolumeIsAskedFor) {
    struct Case {
        const char* what;
        bool callback;
        std::vector<unsigned> answers;
        unsigned outcome;
        // How often the callback must have been asked. In the retry case this is one more than the
        // scripted answers: the second question finds the script used up, and the read goes on.
        std::size_t questions;
    };
    const Case cases[] = {
        {.what = "no callback",
         .callback = false,
         .answers = {},
         .outcome = FILE_NOT_FOUND,
         .questions = 0},
        // The first answer comes before the volume is back: asked again.
        {.what = "retry", .callback = true, .answers = {0}, .outcome = 0, .questions = 2},
        {.what = "refuse",
         .callback = true,
         .answers = {FILE_CANCELED},
         .outcome = FILE_CANCELED,
         .questions = 1},
        // Formatting is for media being written: a reader stops with the answer.
        {.what = "format",
         .callback = true,
         .answers = {FILE_FORMAT_MEDIUM},
         .outcome = FILE_FORMAT_MEDIUM,
         .questions = 1},
    };
    for (const Case& c : cases) {
        tree = std::make_shared<MemoryTree>();
        const std::string payload = MakeSplitArchive(3);
        auto log = std::make_shared<ScriptedCallback::Log>();
        std::unique_ptr<MultiFileArchiveCallBack> callback;
        if (c.callback) {
            // Calls count from 0, so the medium returns during the second question. The first
            // retry therefore fails again, which is what makes the retry case ask twice.
            callback = std::make_unique<ScriptedCallback>(log, c.answers, [this](unsigned call) {
                if (call == 1) {
                    tree->fail_open.clear();  // the medium is back
                }
            });
        }
        Common::Error error;
        auto reader = OpenArchive(tree, "private.qva", error, std::move(callback));
        ASSERT_NE(reader, nullptr) << c.what;
        dismount_fs_ioctl dismount;
        reader->IOCTL(dismount);
        // The failure is set only after a successful open and a dismount. Set earlier it would
        // disturb the open, and without the dismount the read could go on using a volume that is
        // already open.
        tree->fail_open[u"private2.qva"] = FILE_NOT_FOUND;
        const std::string read = ReadAll(*reader);
        EXPECT_EQ(reader->GetError().Code(), c.outcome) << c.what;
        if (c.outcome == 0) {
            EXPECT_EQ(read, payload) << c.what;
        } else {
            // Bytes delivered before the missing volume stay delivered: the read ends with the
            // whole 65524 bytes of volume 1 and the error is reported beside them.
            EXPECT_EQ(read, payload.substr(0, kPerVolume)) << c.what;
        }
        ASSERT_EQ(log->calls.size(), c.questions) << c.what;
        for (const auto& call : log->calls) {
            EXPECT_EQ(call.volume, 2u);
            EXPECT_EQ(call.error, FILE_NOT_FOUND);
        }
        // The reader owns the callback, so destroying the reader deletes it. The log is shared and
        // outlives both, which allows the check afterwards.
        reader.reset();
        EXPECT_EQ(log->deleted, c.callback) << c.what;
    }
}

TEST_F(ReaderTest, AnUnfinishedAppendReadsAsTheOlderArchive) {
    const std::string payload = Pattern(5000);
    WriteArchive(tree, "private.qva", payload);
    // The second volume gets the id of the real archive. With a foreign id it could be passed over
    // for that reason, and the test would not show that the absent trailer is what counts.
    const std::uint32_t id = HeaderOf(tree->Bytes(u"private.qva")).archive_id;
    // No sizes are passed, so this volume has no trailer, as when an append stopped halfway. The
    // trailer in "private.qva" still describes a complete archive of one volume.
    tree->Put(u"private2.qva", MakeVolume(volume::kHeaderMagic, id, 2, Pattern(3000, 9)));
    Common::Error error;
    auto reader = OpenArchive(tree, "private.qva", error);
    ASSERT_NE(reader, nullptr) << error.Code();
    EXPECT_EQ(VolumeCount(*reader), 1u);
    EXPECT_EQ(ReadAll(*reader), payload);
}

// A volume that cannot be reached because the link to the medium broke is
// no missing volume: the open fails with that error instead of showing the
// archive without its later volumes, or calling a middle volume the last.
TEST_F(ReaderTest, ALostLinkWhileTheSetIsSearchedEndsTheOpen) {
    struct Case {
        const char* what;
        const char* fails;
        unsigned code;
        unsigned outcome;
        unsigned volumes = 0;  // when it opens
    };
    const Case cases[] = {
        {.what = "appended, reachable", .fails = "", .code = 0, .outcome = 0, .volumes = 2},
        {.what = "appended, link lost", .fails = "private2.qva", .code = FILE_NETWORK_ERROR,
         .outcome = FILE_NETWORK_ERROR},
        {.what = "appended, timed out", .fails = "private2.qva", .code = FILE_NETWORK_TIMEOUT,
         .outcome = FILE_NETWORK_TIMEOUT},
        {.what = "appended, not there", .fails = "private2.qva", .code = FILE_NOT_FOUND,
         .outcome = 0, .volumes = 1},
        {.what = "split, middle lost", .fails = "private2.qva", .code = FILE_NETWORK_ERROR,
         .outcome = FILE_NETWORK_ERROR},
        {.what = "split, last lost", .fails = "private3.qva", .code = FILE_NETWORK_ERROR,
         .outcome = FILE_NETWORK_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tree = std::make_shared<MemoryTree>();
        // The label is part of the setup: cases whose text begins with "split" get three volumes,
        // the others a plain file with one appended volume.
        if (std::string(c.what).rfind("split", 0) == 0) {
            MakeSplitArchive(3);
        } else {
            WriteArchive(tree, "private.qva", Pattern(5000));
            const std::string first = tree->Bytes(u"private.qva");
            const std::vector<std::uint64_t> sizes = TrailerOf(first, 1);
            ASSERT_EQ(sizes.size(), 1u);
            // A finished append: volume 2 repeats the size of the first volume and adds its own
            // 3000, so its trailer describes both volumes and replaces the older one.
            tree->Put(u"private2.qva", MakeVolume(volume::kHeaderMagic, HeaderOf(first).archive_id,
                                                  2, Pattern(3000, 9), {sizes[0], 3000}));
        }
        if (c.code != 0) {
            // The file stays in the tree and just its opening fails, so the error code alone
            // decides: FILE_NOT_FOUND on the appended volume means an archive of one volume, a
            // network error means no archive.
            tree->fail_open[U16(c.fails)] = c.code;
        }
        Common::Error error;
        auto reader = OpenArchive(tree, "private.qva", error);
        EXPECT_EQ(error.Code(), c.outcome);
        EXPECT_EQ(reader != nullptr, c.outcome == 0);
        if (reader != nullptr) {
            EXPECT_EQ(VolumeCount(*reader), c.volumes);
        }
    }
}

TEST_F(ReaderTest, TheOlderLayoutKeepsItsLastVolumeUnderThePlainName) {
    const std::uint32_t id = 0x1234;
    const std::string first = Pattern(700, 1);
    const std::string second = Pattern(300, 2);
    // This volume has no trailer, so opening it by its own name has to go on to the plain name for
    // the sizes.
    tree->Put(u"arch1.qva", MakeVolume(volume::kLastNamedMagic, id, 1, first));
    tree->Put(u"arch.qva", MakeVolume(volume::kLastNamedMagic, id, 2, second, {700, 300}), 12345);
    for (const char* name : {"arch.qva", "arch1.qva"}) {
        Common::Error error;
        auto reader = OpenArchive(tree, name, error);
        ASSERT_NE(reader, nullptr) << name << " " << error.Code();
        EXPECT_EQ(ReadAll(*reader), first + second) << name;
        get_file_time_ioctl times;
        reader->IOCTL(times);
        // The time is that of the last volume, the one stored with 12345. The second value
        // identifies the archive: the magic in the upper 32 bits and the id in the lower 32.
        EXPECT_EQ(times.first, 12345u);
        EXPECT_EQ(times.second, (std::uint64_t{volume::kLastNamedMagic} << 32) | id);
    }
    tree->files.erase(u"arch.qva");
    Common::Error error;
    EXPECT_EQ(OpenArchive(tree, "arch1.qva", error), nullptr);
    EXPECT_EQ(error.Code(), FILE_NOT_LAST_VOLUME);
    // The outer error says that the file found is not the last volume, and the suberror keeps the
    // reason why the search for the last one ended.
    EXPECT_EQ(error.Suberror().Code(), FILE_NOT_FOUND);
}

}  // namespace
