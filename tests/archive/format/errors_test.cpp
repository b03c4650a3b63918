// The archive layer's errors and the utilities that answer questions about
// error chains, and the end-of-data marker.
#include <gtest/gtest.h>

#include "archive/format/errors.h"
#include "archive/format/utility.h"
#include "archive/format/version.h"
#include "archive/stream2x/old_stream_reader.h"
#include "archive/stream2x/old_stream_writer.h"
#include "common/error_record.h"
#include "tests/archive/support/archive_test_support.h"

namespace {

using namespace archive_test;

// Builds error records with known codes and compares what the helpers make of them: the code, the
// suberror, the named fields and the list of field names. Construction comes first, then questions
// put to finished chains, then the end marker, written once to a writer that refuses the chunk and
// once into a memory file whose bytes are compared. Each test makes its own records and writers,
// so none depends on another having run.
TEST(ArchiveErrors, MakeErrorBuildsThePathRecordOrPassesTheCause) {
    const Common::Error diskFull(LINE_TAG, FILE_DISK_FULL);

    // Code 0 means no error of its own: the answer carries the cause's code even when a path is
    // given, and without a cause it is 0.
    EXPECT_EQ(Archive::MakeError(LINE_TAG, 0, u"", Common::Error()).Code(), 0u);
    EXPECT_EQ(Archive::MakeError(LINE_TAG, 0, u"x", diskFull).Code(), FILE_DISK_FULL);

    const Common::Error bare = Archive::MakeError(LINE_TAG, Archive::ERROR_NO_PIT, u"", {});
    EXPECT_EQ(bare.Code(), 0x170002u);
    EXPECT_EQ(bare.Suberror().Code(), 0u);
    // A field that was never set reads as null, so a caller has to check before making a string of
    // it.
    EXPECT_EQ(bare.GetWStringField("Path"), nullptr);

    const Common::Error withPath =
        Archive::MakeError(LINE_TAG, Archive::ERROR_SECURITY_NOT_RESTORED, u"/etc/a", diskFull);
    EXPECT_EQ(std::u16string(withPath.GetWStringField("Path")), u"/etc/a");
    EXPECT_STREQ(withPath.GetFieldList(), "Path");
    EXPECT_EQ(withPath.Suberror().Code(), FILE_DISK_FULL);

    // The path survives the serialised form that crosses to the peer node.
    const std::string wire = withPath.Serialize();
    const Common::Error back = Common::Error::Deserialize(wire.data(), wire.size());
    // The number is written out instead of the constant, so that renumbering
    // ERROR_SECURITY_NOT_RESTORED, whose code crosses to a peer, fails here.
    EXPECT_EQ(back.Code(), 0x170001u);
    EXPECT_EQ(std::u16string(back.GetWStringField("Path")), u"/etc/a");
}

TEST(ArchiveErrors, VersionViolationNamesBothVersions) {
    // The first version fills Version and the second CurrentVersion; two different numbers make a
    // swap show.
    const Common::Error error = Archive::MakeVersionViolationError(LINE_TAG, Archive::Version(4, 0),
                                                                   Archive::Version(3, 5));
    EXPECT_EQ(error.Code(), 0x170004u);
    EXPECT_STREQ(error.GetAStringField("Version"), "4.0");
    EXPECT_STREQ(error.GetAStringField("CurrentVersion"), "3.5");
    EXPECT_STREQ(error.GetFieldList(), "Version,CurrentVersion");
}

TEST(ArchiveUtility, DiskFullAnywhereInTheChain) {
    // Disk full sits one level below the top code, where a look at the outer record alone would
    // miss it.
    Common::Error corruptOverFull(LINE_TAG, FILE_CORRUPTED);
    corruptOverFull.AddSuberror(Common::Error(LINE_TAG, FILE_DISK_FULL));
    EXPECT_TRUE(Archive::Utility::IsDiskFullError(corruptOverFull));
    EXPECT_TRUE(Archive::Utility::IsDiskFullError(Common::Error(LINE_TAG, FILE_DISK_FULL)));
    EXPECT_FALSE(Archive::Utility::IsDiskFullError(Common::Error(LINE_TAG, FILE_WRITE_ERROR)));
    EXPECT_FALSE(Archive::Utility::IsDiskFullError(Common::Error()));

    // This system's operating-system errors are 0xFFF1 records: no native code.
    Common::Error posix(LINE_TAG, FILE_WRITE_ERROR);
    posix.AddPosixError(28);
    EXPECT_EQ(Archive::Utility::GetWinErrorCode(posix), 0u);
    EXPECT_EQ(Archive::Utility::GetWinErrorCode(Common::Error()), 0u);
}

// A writer that cannot begin a chunk.
class RefusingWriter : public Archive::Writer {
  public:
    file_error CreateChunk(std::unique_ptr<Archive::FileWriter>& writer, Archive::ChunkId,
                           Archive::ComplexOffset*) override {
        writer.reset();
        ++attempts;
        return file_error(LINE_TAG, FILE_DISK_FULL);
    }
    file_error Flush() override { return file_error(); }
    Archive::FileWriter* GetRawTarget() const override { return nullptr; }
    int attempts = 0;
};

TEST(ArchiveUtility, EndOfDataIsOneChunkWithAZeroByte) {
    RefusingWriter refusing;
    EXPECT_EQ(Archive::Utility::MarkEndOfData(refusing).Code(), FILE_DISK_FULL);
    // One attempt: the failure goes back to the caller without a second try.
    EXPECT_EQ(refusing.attempts, 1);

    file_test::memory_file file;
    {
        // The writer is flushed and destroyed before the file's bytes are compared.
        auto writer = Archive::CreateOldAsyncStream(&file, 6);
        ASSERT_EQ(Archive::Utility::MarkEndOfData(*writer).Code(), 0u);
        ASSERT_EQ(writer->Flush().Code(), 0u);
    }
    EXPECT_EQ(file.Bytes(), OldChunk('i', std::string(1, '\0')));
}

}  // namespace
