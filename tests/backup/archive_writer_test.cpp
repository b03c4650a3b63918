// The multi-volume writer: the exact files of the format's cases, the volume
// question, failures and the removal of unfinished archives.
#include "backup/archive_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "volume_fixture.h"

namespace {

using namespace volume_test;
using backupmedia::FileSpaceWrapper;
using backupmedia::MultiFileArchiveWriter;
namespace volume = backupmedia::volume;

class WriterTest : public ::testing::Test {
  protected:
    std::shared_ptr<MemoryTree> tree = std::make_shared<MemoryTree>();
};

TEST_F(WriterTest, OneVolumeIsCreatedNumberedAndRenamedToThePlainName) {
    const std::string payload = Pattern(100);
    WriteArchive(tree, "private.qva", payload);
    // Nothing is removed where nothing was.
    EXPECT_EQ(Changes(*tree),
              (std::vector<std::string>{"create private1.qva", "rename private1.qva private.qva"}));
    ASSERT_EQ(tree->Names(), std::vector<std::string>{"private.qva"});
    const std::string file = tree->Bytes(u"private.qva");
    // 12 bytes of header, 100 of payload, 8 for the one recorded size and 4 of magic: 124. The
    // closing magic therefore starts at 120.
    ASSERT_EQ(file.size(), 124u);
    EXPECT_EQ(file.substr(0, 4), "\xB4\x6E\x68\x44");
    EXPECT_EQ(HeaderOf(file).volume, 1u);
    EXPECT_EQ(file.substr(12, 100), payload);
    EXPECT_EQ(TrailerOf(file, 1), std::vector<std::uint64_t>{100});
    EXPECT_EQ(file.substr(120), "\xB4\x31\x96\x17");
}

TEST_F(WriterTest, AnEmptyArchiveIsHeaderSizeAndMagic) {
    auto writer = NewWriter(tree, "private.qva");
    ASSERT_NE(writer, nullptr);
    writer->Flush();
    ASSERT_TRUE(writer->Good());
    const std::string file = tree->Bytes(u"private.qva");
    // 12 bytes of header, no payload, 8 bytes for a size of 0 and 4 of magic. An empty archive
    // still has one volume and a full trailer.
    ASSERT_EQ(file.size(), 24u);
    EXPECT_EQ(TrailerOf(file, 1), std::vector<std::uint64_t>{0});
}

TEST_F(WriterTest, VolumesAreWholeSectorsOfAnUnbufferedDirectory) {
    // With this set the directory is one whose files are written in whole 512-byte sectors, so the
    // length of a volume has to be a multiple of 512.
    tree->sector = 512;
    struct Case {
        std::size_t payload;
        std::size_t file;
    };
    // Header and trailer add 24 bytes. 1001 + 24 = 1025 is one byte over two sectors and takes
    // three, 1536; 1000 + 24 = 1024 fits exactly and gets no filling. The third case is larger
    // than 5 MiB, so that data also reaches the file before the flush.
    for (const Case c : {Case{.payload = 1001, .file = 1536}, Case{.payload = 1000, .file = 1024},
                         Case{.payload = 5 * kMiB + 77, .file = 5 * kMiB + 512}}) {
        const std::string payload = Pattern(c.payload);
        WriteArchive(tree, "private.qva", payload);
        const std::string file = tree->Bytes(u"private.qva");
        ASSERT_EQ(file.size(), c.file) << c.payload;
        EXPECT_EQ(file.substr(12, c.payload), payload);
        // The filling lies between payload and trailer, because a reader finds the trailer from
        // the end of the file. For 1001 bytes it is 1536 - 1001 - 24 = 511 zeros.
        EXPECT_EQ(file.substr(12 + c.payload, c.file - c.payload - 24),
                  std::string(c.file - c.payload - 24, '\0'));
        // The recorded size is that of the payload without the filling; otherwise a reader would
        // return the zeros as data.
        EXPECT_EQ(TrailerOf(file, 1), std::vector<std::uint64_t>{c.payload});
    }
    EXPECT_EQ(tree->alignment_faults, 0u);
}

TEST_F(WriterTest, SplitSizeCutsTheStreamIntoNumberedVolumes) {
    const std::int64_t split = kMiB;
    const std::string payload = Pattern(5 * kMiB / 2);
    MultiFileArchiveParameters parameters;
    parameters.SplitSize = split;
    WriteArchive(tree, "private.qva", payload, parameters);

    ASSERT_EQ(tree->Names(),
              (std::vector<std::string>{"private1.qva", "private2.qva", "private3.qva"}));
    // Two full volumes take 2 * 1048564 bytes of the 2621440, which leaves 524312 for the third.
    const std::uint64_t rest = payload.size() - 2 * (split - 12);
    const std::string first = tree->Bytes(u"private1.qva");
    const std::string last = tree->Bytes(u"private3.qva");
    EXPECT_EQ(first.size(), static_cast<std::size_t>(split));
    EXPECT_EQ(tree->Bytes(u"private2.qva").size(), static_cast<std::size_t>(split));
    // 12 bytes of header and a trailer of three 8-byte sizes and 4 bytes of magic make 40. The
    // first two files are exactly as long as the split size, so they carry no trailer.
    EXPECT_EQ(last.size(), rest + 40);
    EXPECT_EQ(TrailerOf(last, 3), (std::vector<std::uint64_t>{split - 12, split - 12, rest}));
    std::string joined;
    for (const char* name : {"private1.qva", "private2.qva", "private3.qva"}) {
        const std::string volume = tree->Bytes(U16(name));
        EXPECT_EQ(HeaderOf(volume).archive_id, HeaderOf(first).archive_id);
        // Takes what follows the header. For the last volume this includes its 28 trailer bytes,
        // which the comparison below cuts off by taking no more than the length of the payload.
        joined += volume.substr(12, std::min<std::size_t>(volume.size() - 12, split - 12));
    }
    EXPECT_EQ(joined.substr(0, payload.size()), payload);
    EXPECT_EQ(HeaderOf(last).volume, 3u);
}

TEST_F(WriterTest, ATrailerThatDoesNotFitMovesIntoOneMoreVolume) {
    const std::int64_t split = kMiB;
    MultiFileArchiveParameters parameters;
    parameters.SplitSize = split;
    // With the header this fills the first volume up to 10 bytes before the split size, while a
    // trailer for one volume needs 8 + 4 = 12. The payload fits and its trailer does not.
    const std::string payload = Pattern(split - 22);
    WriteArchive(tree, "private.qva", payload, parameters);

    ASSERT_EQ(tree->Names(), (std::vector<std::string>{"private1.qva", "private2.qva"}));
    const std::string first = tree->Bytes(u"private1.qva");
    EXPECT_EQ(first.size(), static_cast<std::size_t>(split));  // 10 stale trailer bytes at its end
    const std::string last = tree->Bytes(u"private2.qva");
    // The extra volume has no payload: 12 bytes of header, two 8-byte sizes and 4 bytes of magic.
    // Its own size is recorded as 0.
    EXPECT_EQ(last.size(), 32u);
    EXPECT_EQ(TrailerOf(last, 2),
              (std::vector<std::uint64_t>{static_cast<std::uint64_t>(split - 22), 0}));

    Common::Error error;
    auto reader = OpenArchive(tree, "private.qva", error);
    ASSERT_NE(reader, nullptr) << error.Code();
    // The first file is 10 bytes longer than header and recorded payload. Reading back the exact
    // payload shows that the reader goes by the recorded size and not by the length of the file.
    EXPECT_EQ(ReadAll(*reader), payload);
}

TEST_F(WriterTest, AWriterDestroyedWithoutFlushRemovesItsVolumes) {
    MultiFileArchiveParameters parameters;
    parameters.SplitSize = kMiB;
    auto writer = NewWriter(tree, "private.qva", parameters);
    const std::string payload = Pattern(9 * kMiB);
    writer->Write(payload.data(), static_cast<unsigned>(payload.size()));
    ASSERT_TRUE(writer->Good());
    // The count is taken from the tree, since the writer may still hold back part of the 9 MiB. At
    // least five volumes are asked for, so that the order of removal means something.
    const std::size_t made = tree->files.size();
    ASSERT_GE(made, 5u);
    tree->log.clear();
    writer.reset();
    EXPECT_TRUE(tree->files.empty());
    std::vector<std::string> newest_first;
    for (std::size_t n = made; n >= 1; --n) {
        newest_first.push_back("remove private" + std::to_string(n) + ".qva");
    }
    // The list is compared whole: the destructor removes the volumes from the highest number down
    // and creates, renames or finishes nothing on the way.
    EXPECT_EQ(Changes(*tree), newest_first);
}

TEST_F(WriterTest, CreatingOverAnExistingArchiveReplacesIt) {
    WriteArchive(tree, "private.qva", Pattern(100));
    WriteArchive(tree, "private.qva", Pattern(10));
    // 12 + 10 + 12 bytes. The old file had 124, so nothing of it is left behind the shorter
    // archive.
    EXPECT_EQ(tree->Bytes(u"private.qva").size(), 34u);

    // A new multi-volume archive leaves no file under the plain name.
    MultiFileArchiveParameters parameters;
    // A volume holds 4096 - 12 = 4084 bytes: 10000 bytes fill two and leave 1832 for the third.
    // Without the removal of the old plain file, opening "private.qva" would find the earlier
    // archive first.
    parameters.SplitSize = 4096;
    WriteArchive(tree, "private.qva", Pattern(10000), parameters);
    EXPECT_FALSE(tree->Has(u"private.qva"));
    EXPECT_TRUE(tree->Has(u"private3.qva"));
}

TEST_F(WriterTest, AFailedFlushClosesTheArchive) {
    tree->fail_create[u"private1.qva"] = FILE_ACCESS_DENIED;
    auto writer = NewWriter(tree, "private.qva");
    writer->Write("abc", 3);
    writer->Flush();
    EXPECT_EQ(writer->GetError().Code(), FILE_ACCESS_DENIED);
    // From here on a volume could be created again. That no file appears below is therefore due to
    // the closed writer and not to the planned failure.
    tree->fail_create.clear();
    tree->log.clear();
    writer->Write("def", 3);
    // A closed writer refuses data, while a second flush has nothing left to do and succeeds.
    // Neither of them touches the directory.
    EXPECT_EQ(writer->GetError().Code(), FILE_UNSUPPORTED);
    writer->Flush();
    EXPECT_TRUE(writer->Good());
    EXPECT_TRUE(Changes(*tree).empty());
    EXPECT_TRUE(tree->files.empty());
}

TEST_F(WriterTest, TheVolumeQuestion) {
    struct Case {
        const char* what;
        std::vector<unsigned> answers;
        // Lasts until the second question, whose callback clears it, so the creation after the
        // first answer is the one that fails.
        bool create_fails_once;
        // The error handed over with each question, 0 when nothing has failed yet. A later entry
        // is the result of acting on the answer before it.
        std::vector<unsigned> errors_asked;  // per question
        unsigned outcome;
    };
    const Case cases[] = {
        {.what = "go on",
         .answers = {0},
         .create_fails_once = false,
         .errors_asked = {0},
         .outcome = 0},
        // Formatting a directory is unsupported; the next question says so.
        {.what = "format first",
         .answers = {FILE_FORMAT_MEDIUM, 0},
         .create_fails_once = false,
         .errors_asked = {0, FILE_UNSUPPORTED},
         .outcome = 0},
        {.what = "refuse",
         .answers = {FILE_CANCELED},
         .create_fails_once = false,
         .errors_asked = {0},
         .outcome = FILE_CANCELED},
        // A volume that cannot be created is asked for again with the reason.
        {.what = "retry",
         .answers = {0},
         .create_fails_once = true,
         .errors_asked = {0, FILE_ACCESS_DENIED},
         .outcome = 0},
    };
    for (const Case& c : cases) {
        tree = std::make_shared<MemoryTree>();
        if (c.create_fails_once) {
            tree->fail_create[u"private1.qva"] = FILE_ACCESS_DENIED;
        }
        auto log = std::make_shared<ScriptedCallback::Log>();
        // Calls count from 0, so this runs during the second question. Cleared in the first one,
        // the failure would never be met and the retry case would ask once.
        auto callback = std::make_unique<ScriptedCallback>(log, c.answers, [this](unsigned call) {
            if (call == 1) {
                tree->fail_create.clear();  // the medium was changed
            }
        });
        auto writer = NewWriter(tree, "private.qva", {}, std::move(callback));
        const std::string payload = Pattern(1000);
        writer->Write(payload.data(), 1000);
        writer->Flush();
        EXPECT_EQ(writer->GetError().Code(), c.outcome) << c.what;
        std::vector<unsigned> asked;
        for (const auto& call : log->calls) {
            // A repeated question is about the same volume: neither a failed creation nor a failed
            // format moves the number on.
            EXPECT_EQ(call.volume, 1u) << c.what;
            asked.push_back(call.error);
        }
        EXPECT_EQ(asked, c.errors_asked) << c.what;
        // The plain name appears at the very end of a successful flush, so it stands for a
        // finished archive. After a refusal it must not exist.
        EXPECT_EQ(tree->Has(u"private.qva"), c.outcome == 0) << c.what;
        writer.reset();
        EXPECT_TRUE(log->deleted) << c.what;
    }
}

TEST_F(WriterTest, WithoutACallbackAVolumeThatCannotBeCreatedEndsTheWrite) {
    tree->fail_create[u"private1.qva"] = FILE_ACCESS_DENIED;
    auto writer = NewWriter(tree, "private.qva");
    // Large enough that Write has to create the volume without waiting for a flush, so the error
    // shows up in the write call and the count falls short of the size.
    const std::string payload = Pattern(5 * kMiB);
    unsigned written = 0;
    writer->Write(payload.data(), static_cast<unsigned>(payload.size()), written);
    EXPECT_EQ(writer->GetError().Code(), FILE_ACCESS_DENIED);
    EXPECT_LT(written, payload.size());
}

TEST_F(WriterTest, PaddingRequestOnADirectoryIsUnsupported) {
    auto writer = NewWriter(tree, "private.qva");
    writer->Write("abc", 3);
    write_padding_ioctl padding;
    // A value the request must overwrite: 0 has to come back when no padding was written, even if
    // the caller left something else there.
    padding.written = 99;
    writer->IOCTL(padding);
    EXPECT_EQ(padding.written, 0u);
    EXPECT_EQ(writer->GetError().Code(), FILE_UNSUPPORTED);
    writer->Flush();
    ASSERT_TRUE(writer->Good());
    // 12 + 3 + 12 bytes: the refused request added nothing to the volume, and its error did not
    // stop the flush from finishing the archive.
    EXPECT_EQ(tree->Bytes(u"private.qva").size(), 27u);
}

// The volume file is told to start writing its pages to the medium as it
// grows, not only flushed at its end; a file that refuses the hint is not
// asked again, and the archive is the same either way.
TEST_F(WriterTest, AVolumeStartsWritingBackAsItGrowsAndOneThatCannotIsNotAskedAgain) {
    const std::string payload = Pattern(10 * kMiB + 5);
    for (const bool refuse : {false, true}) {
        SCOPED_TRACE(refuse ? "refused" : "taken");
        auto files = std::make_shared<MemoryTree>();
        files->refuse_write_back = refuse;
        files->free_space = file_off_t{1} << 40;  // the volume file behind a size limit
        WriteArchive(files, "private.qva", payload);
        Common::Error error;
        auto reader = OpenArchive(files, "private.qva", error);
        ASSERT_NE(reader, nullptr) << error.Code();
        // Compared as a plain condition, because a failing EXPECT_EQ would print strings of more
        // than 10 MiB.
        EXPECT_TRUE(ReadAll(*reader) == payload);
        if (refuse) {
            // One refusal in spite of many chances to ask: the writer remembers it for the volume
            // file. The count is exact, so asking for each piece would fail here.
            EXPECT_EQ(files->write_back_refusals, 1u);
            EXPECT_TRUE(files->write_back_starts.empty());
            continue;
        }
        const std::vector<std::size_t>& starts = files->write_back_starts;
        // Two starts are the least for which the order below says anything. Each has to lie beyond
        // the one before, so no part is started twice.
        ASSERT_GE(starts.size(), 2u);
        for (std::size_t i = 1; i < starts.size(); ++i) {
            EXPECT_LT(starts[i - 1], starts[i]);
        }
        // The last start lies before the end of the file. The rest, with the trailer in it, is
        // left to the flush at the end.
        EXPECT_LT(starts.back(), files->Bytes(u"private.qva").size());
    }
}

// A medium that wants 100 bytes of padding before each new point in time.
class PaddingSpace final : public FileSpaceWrapper {
  public:
    using FileSpaceWrapper::FileSpaceWrapper;
    bool NeedPadding() const override { return true; }
    unsigned PaddingSize() override { return 100; }
};

TEST_F(WriterTest, PaddingRequestFillsTheOpenVolumeWithZeros) {
    // Built directly instead of through NewWriter, because the test has to supply its own file
    // space. The writer takes ownership of it.
    MultiFileArchiveWriter writer(std::make_unique<PaddingSpace>(NewMemoryDir(tree)),
                                  u"private.qva", nullptr, false);
    write_padding_ioctl padding;
    writer.IOCTL(padding);  // no volume open yet: nothing to pad
    EXPECT_EQ(padding.written, 0u);
    // More than the writer keeps back, so a volume is open when the second request comes. With a
    // few bytes the request would again find nothing to pad.
    const std::string head = Pattern(5 * kMiB);
    writer.Write(head.data(), static_cast<unsigned>(head.size()));
    writer.IOCTL(padding);
    ASSERT_TRUE(writer.Good());
    EXPECT_EQ(padding.written, 100u);
    writer.Write("tail", 4);
    writer.Flush();
    ASSERT_TRUE(writer.Good());

    Common::Error error;
    auto reader = OpenArchive(tree, "private.qva", error);
    ASSERT_NE(reader, nullptr);
    // The zeros become part of the stream: a reader returns them between the two writes, and every
    // later offset moves by 100. Whoever asks for padding has to allow for them.
    EXPECT_EQ(ReadAll(*reader), head + std::string(100, '\0') + "tail");
}

TEST_F(WriterTest, TheCallbackIsDeletedWhenNoWriterResults) {
    auto log = std::make_shared<ScriptedCallback::Log>();
    // Without a directory there is nothing to write to and no writer is made. The callback was
    // already handed over by then, so it has to be deleted on this path too.
    EXPECT_EQ(CreateMultiFileArchive(
                  nullptr, u"private.qva",
                  std::make_unique<ScriptedCallback>(log, std::vector<unsigned>{}), {}),
              nullptr);
    EXPECT_TRUE(log->deleted);
}

// A file space that allows less room for the last volume than it needs.
class TightSpace final : public FileSpaceWrapper {
  public:
    using FileSpaceWrapper::FileSpaceWrapper;
    file_off_t MaxFileSize(const file_char_t*, bool last) override {
        return last ? 100 : volume::kNoLimit;
    }
};

TEST_F(WriterTest, TooLittleRoomForTheLastVolumeIsAnError) {
    MultiFileArchiveWriter writer(std::make_unique<TightSpace>(NewMemoryDir(tree)), u"private.qva",
                                  nullptr, false);
    // As the last volume this needs 12 + 500 + 12 = 524 bytes, and the space allows 100. The limit
    // for other volumes is none, so the trouble appears when the flush closes the archive.
    const std::string payload = Pattern(500);
    writer.Write(payload.data(), 500);
    writer.Flush();
    EXPECT_EQ(writer.GetError().Code(), FILE_DISK_FULL);
    EXPECT_TRUE(tree->files.empty());
}

// A medium of limited size for every volume, like a disc: each volume is
// gathered whole in the cache (and its spill file) before it is written.
class DiscSpace final : public FileSpaceWrapper {
  public:
    // The split size equals the limit of the medium, so a full volume counts as ended by the split
    // and the writer goes on to the next without asking.
    explicit DiscSpace(o_dir* dir) : FileSpaceWrapper(dir) { SetSplitSize(kVolume); }
    file_off_t MaxFileSize(const file_char_t*, bool last) override {
        return last ? volume::kNoLimit : kVolume;
    }
    // Not a multiple of the 3 MiB writes used below, so volume borders fall inside a write.
    static constexpr file_off_t kVolume = 5 * kMiB + 4096;
};

TEST_F(WriterTest, VolumesOfALimitedMediumAreGatheredWhole) {
    auto log = std::make_shared<ScriptedCallback::Log>();
    MultiFileArchiveWriter writer(std::make_unique<DiscSpace>(NewMemoryDir(tree)), u"disc.qva",
                                  std::make_unique<ScriptedCallback>(log, std::vector<unsigned>{0}),
                                  false);
    // A volume holds 5246976 - 12 = 5246964 bytes. Two of them take 10493928 of the 12582917, and
    // 2088989 are left for the third.
    const std::string payload = Pattern(12 * kMiB + 5);
    // Four writes of 3 MiB and a last one of 5 bytes. The second write crosses the end of the
    // first volume and has to be divided between two files.
    for (std::size_t at = 0; at < payload.size(); at += 3 * kMiB) {
        writer.Write(payload.data() + at,
                     static_cast<unsigned>(std::min<std::size_t>(3 * kMiB, payload.size() - at)));
    }
    writer.Flush();
    ASSERT_TRUE(writer.Good()) << writer.GetError().Code();
    ASSERT_EQ(tree->Names(), (std::vector<std::string>{"disc1.qva", "disc2.qva", "disc3.qva"}));
    EXPECT_EQ(tree->Bytes(u"disc1.qva").size(), static_cast<std::size_t>(DiscSpace::kVolume));
    EXPECT_EQ(log->calls.size(), 1u);  // full volumes follow without a question

    Common::Error error;
    auto reader = OpenArchive(tree, "disc.qva", error);
    ASSERT_NE(reader, nullptr) << error.Code();
    EXPECT_EQ(ReadAll(*reader), payload);
}

}  // namespace
