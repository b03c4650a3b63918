// Archives on the local tree: created, read and continued through the
// engine's own directories in a fresh folder under /tmp.
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "file/unix/os_files.h"
#include "volume_fixture.h"

namespace {

using namespace volume_test;

class LocalArchiveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/qva-volumes-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        path_ = pattern;
        dir_.reset(OSFiles()->OpenDir(U16(path_).c_str()));
        ASSERT_NE(dir_, nullptr);
    }
    void TearDown() override {
        dir_.reset();
        ::nftw(
            path_.c_str(),
            [](const char* item, const struct stat*, int, FTW*) { return ::remove(item); }, 8,
            FTW_DEPTH | FTW_PHYS);
    }
    std::string FileBytes(const std::string& name) const {
        std::ifstream in(path_ + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool Exists(const std::string& name) const {
        struct stat status {};
        return ::stat((path_ + "/" + name).c_str(), &status) == 0;
    }

    std::string path_;
    std::unique_ptr<rio_dir> dir_;
};

TEST_F(LocalArchiveTest, WrittenReadAndContinued) {
    const std::string first = Pattern(2 * kMiB + 333, 1);
    MultiFileArchiveParameters parameters;
    parameters.SplitSize = kMiB;
    auto writer = CreateMultiFileArchive(dir_.get(), u"private.qva", nullptr, parameters);
    ASSERT_NE(writer, nullptr);
    writer->Write(first.data(), static_cast<unsigned>(first.size()));
    writer->Flush();
    ASSERT_TRUE(writer->Good()) << writer->GetError().Code();
    writer.reset();
    EXPECT_EQ(FileBytes("private1.qva").size(), static_cast<std::size_t>(kMiB));
    EXPECT_TRUE(Exists("private3.qva"));
    EXPECT_FALSE(Exists("private.qva"));

    const std::string second = Pattern(5000, 2);
    Common::Error error;
    auto appender =
        AppendMultiFileArchive(dir_.get(), u"private2.qva", nullptr, nullptr, {}, error);
    ASSERT_NE(appender, nullptr) << error.Code();
    appender->Write(second.data(), static_cast<unsigned>(second.size()));
    appender->Flush();
    ASSERT_TRUE(appender->Good()) << appender->GetError().Code();
    appender.reset();

    auto reader = OpenMultiFileArchive(dir_.get(), u"private.qva", nullptr, error);
    ASSERT_NE(reader, nullptr) << error.Code();
    EXPECT_EQ(ReadAll(*reader), first + second);
    EXPECT_EQ(TrailerOf(FileBytes("private4.qva"), 4).back(), 5000u);
}

TEST_F(LocalArchiveTest, AMissingFolderFailsAtTheFirstRealOperation) {
    auto writer = CreateMultiFileArchive(dir_.get(), u"missing/private.qva", nullptr, {});
    ASSERT_NE(writer, nullptr);  // the folder is not consulted before writing
    writer->Write("abc", 3);
    writer->Flush();
    EXPECT_EQ(writer->GetError().Code(), FILE_NOT_FOUND);
    writer.reset();

    Common::Error error;
    EXPECT_EQ(OpenMultiFileArchive(dir_.get(), u"missing/private.qva", nullptr, error), nullptr);
    EXPECT_EQ(error.Code(), FILE_NOT_FOUND);
}

}  // namespace
