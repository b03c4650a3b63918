// Continuing an archive: old volumes stay untouched, new ones follow them,
// and an append that is not finished leaves the archive as it was.
#include "backup/archive_appender.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "volume_fixture.h"

namespace {

using namespace volume_test;
namespace volume = backupmedia::volume;

class AppenderTest : public ::testing::Test {
  protected:
    std::unique_ptr<rio_file> Append(const std::string& name, Common::Error& error,
                                     std::unique_ptr<MultiFileArchiveCallBack> read = {},
                                     std::unique_ptr<MultiFileArchiveCallBack> write = {}) {
        std::unique_ptr<rio_dir> dir(NewMemoryDir(tree));
        return AppendMultiFileArchive(dir.get(), U16(name).c_str(), std::move(read),
                                      std::move(write), {}, error);
    }
    std::string ReadArchive(const std::string& name) {
        Common::Error error;
        auto reader = OpenArchive(tree, name, error);
        EXPECT_NE(reader, nullptr) << error.Code();
        return reader ? ReadAll(*reader) : std::string();
    }

    std::shared_ptr<MemoryTree> tree = std::make_shared<MemoryTree>();
};

TEST_F(AppenderTest, NewDataGoesIntoTheNextVolume) {
    const std::string old_part = Pattern(3000, 1);
    const std::string new_part = Pattern(2000, 2);
    WriteArchive(tree, "private.qva", old_part);
    const std::string old_file = tree->Bytes(u"private.qva");

    Common::Error error;
    auto appender = Append("private.qva", error);
    ASSERT_NE(appender, nullptr) << error.Code();
    EXPECT_EQ(appender->Size(), 3000);
    appender->Write(new_part.data(), 2000);
    appender->Flush();
    ASSERT_TRUE(appender->Good()) << appender->GetError().Code();
    appender.reset();

    EXPECT_EQ(tree->Bytes(u"private.qva"), old_file);
    const std::string added = tree->Bytes(u"private2.qva");
    EXPECT_EQ(HeaderOf(added).volume, 2u);
    EXPECT_EQ(HeaderOf(added).archive_id, HeaderOf(old_file).archive_id);
    EXPECT_EQ(added.substr(12, 2000), new_part);
    EXPECT_EQ(TrailerOf(added, 2), (std::vector<std::uint64_t>{3000, 2000}));

    Common::Error read_error;
    auto reader = OpenArchive(tree, "private.qva", read_error);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(ReadAll(*reader), old_part + new_part);
    reader->Seek(3000);
    EXPECT_EQ(ReadAll(*reader), new_part);
}

TEST_F(AppenderTest, AnArchiveOpenedByAVolumeNameGetsTheNextNumber) {
    MultiFileArchiveParameters parameters;
    parameters.SplitSize = 4096;
    const std::string old_part = Pattern(6000);
    WriteArchive(tree, "private.qva", old_part, parameters);
    ASSERT_TRUE(tree->Has(u"private2.qva") && !tree->Has(u"private3.qva"));

    Common::Error error;
    auto appender = Append("private2.qva", error);
    ASSERT_NE(appender, nullptr) << error.Code();
    appender->Write("more", 4);
    appender->Flush();
    ASSERT_TRUE(appender->Good());
    appender.reset();
    EXPECT_TRUE(tree->Has(u"private3.qva"));
    EXPECT_EQ(ReadArchive("private.qva"), old_part + "more");
}

TEST_F(AppenderTest, AnUnfinishedAppendLeavesTheArchiveAsItWas) {
    const std::string old_part = Pattern(3000);
    WriteArchive(tree, "private.qva", old_part);
    const auto before = tree->Names();

    Common::Error error;
    auto appender = Append("private.qva", error);
    ASSERT_NE(appender, nullptr);
    EXPECT_EQ(tree->Names(), before);  // nothing before the first write
    const std::string new_part = Pattern(6 * kMiB, 3);
    appender->Write(new_part.data(), static_cast<unsigned>(new_part.size()));
    ASSERT_TRUE(tree->Has(u"private2.qva"));  // a new volume was started
    appender.reset();

    EXPECT_EQ(tree->Names(), before);
    EXPECT_EQ(ReadArchive("private.qva"), old_part);
}

TEST_F(AppenderTest, ReadsReopenTheOldVolumesAfterAWrite) {
    const std::string old_part = Pattern(3000);
    WriteArchive(tree, "private.qva", old_part);
    Common::Error error;
    auto appender = Append("private.qva", error);
    ASSERT_NE(appender, nullptr);
    appender->Write("new", 3);
    tree->log.clear();
    appender->Seek(100);
    std::string read(50, '\0');
    appender->Read(read.data(), 50);
    EXPECT_EQ(read, old_part.substr(100, 50));
    // Volume 1 is looked for under its number first, then under the plain name.
    EXPECT_EQ(tree->log, (std::vector<std::string>{"open private1.qva", "open private.qva"}));

    appender->Truncate(10);
    EXPECT_EQ(appender->GetError().Code(), FILE_UNSUPPORTED);
    get_volume_count_ioctl count;
    appender->IOCTL(count);  // the reader's request
    EXPECT_EQ(count.count, 1u);
    write_padding_ioctl padding;
    appender->IOCTL(padding);  // the writer's
    EXPECT_EQ(appender->GetError().Code(), FILE_UNSUPPORTED);
}

TEST_F(AppenderTest, OpeningFailuresChangeNothing) {
    struct Case {
        const char* what;
        void (*prepare)(MemoryTree&);
        unsigned error;
    };
    const Case cases[] = {
        {.what = "no archive", .prepare = [](MemoryTree&) {}, .error = FILE_NOT_FOUND},
        {.what = "older layout",
         .prepare =
             [](MemoryTree& t) {
                 t.Put(u"private.qva", MakeVolume(volume::kLastNamedMagic, 5, 1, "abc", {3}));
             },
         .error = FILE_UNSUPPORTED},
        {.what = "damaged",
         .prepare = [](MemoryTree& t) { t.Put(u"private.qva", std::string(30, 'x')); },
         .error = FILE_CORRUPTED},
    };
    for (const Case& c : cases) {
        tree = std::make_shared<MemoryTree>();
        c.prepare(*tree);
        const auto before = tree->Names();
        auto read_log = std::make_shared<ScriptedCallback::Log>();
        auto write_log = std::make_shared<ScriptedCallback::Log>();
        Common::Error error;
        EXPECT_EQ(Append("private.qva", error,
                         std::make_unique<ScriptedCallback>(read_log, std::vector<unsigned>{}),
                         std::make_unique<ScriptedCallback>(write_log, std::vector<unsigned>{})),
                  nullptr)
            << c.what;
        EXPECT_EQ(error.Code(), c.error) << c.what;
        EXPECT_EQ(tree->Names(), before) << c.what;
        EXPECT_TRUE(read_log->deleted && write_log->deleted) << c.what;
    }
}

}  // namespace
