// An append that does not end in Close leaves the archive as it was: cut
// back, or its old trailer written again where the file cannot be cut.
#include "resizer/backup/append_rollback.h"

#include <gtest/gtest.h>

#include <string>

#include "file/file_error.h"
#include "resizer/backup/image_reader.h"
#include "resizer/library/reserror.h"
#include "tests/file/memory_file.h"
#include "tests/support/image_forge.h"

// Named, not anonymous: the unity build joins this file with its neighbours.
namespace append_rollback_cases {

// A file that refuses to be cut.
class uncuttable_file : public file_test::memory_file {
  public:
    using memory_file::memory_file;
    void Truncate(file_off_t) override { SetError(LINE_TAG, FILE_WRITE_ERROR); }
};

std::string Archive() {
    test_support::ImageForge forge;
    forge.AddPoint(1700000000, 0, "kept", 0);
    test_support::ForgedPartition p;
    p.image = std::string(64 * 512, 'k');
    forge.AddPartition(p);
    forge.List().SetDescription("kept");
    return forge.Finish();
}

unsigned ImagesOf(const std::string& bytes) {
    std::unique_ptr<BackupImageReader> reader;
    if (BackupImageReader::Create(std::make_unique<file_test::memory_file>(bytes), &reader)
            .Code() != 0) {
        return 0;
    }
    return reader->CheckArchive(nullptr, nullptr).Code() == 0 ? reader->GetImagesCount() : 0;
}

TEST(AppendRollback, CutsBackOrWritesTheOldTrailerAgain) {
    const std::string archive = Archive();
    const std::string appended(5000, 'n');  // new chunks, no trailer yet
    {
        file_test::memory_file file(archive);
        resizer::AppendRollback rollback;
        rollback.Remember(&file);
        EXPECT_EQ(rollback.OldEnd(), archive.size());
        file.SeekEnd(0);
        file.Write(appended.data(), static_cast<unsigned>(appended.size()));
        file.FailNext(FILE_DISK_FULL);
        file.Write("x", 1);  // the failure that ends the append
        ASSERT_TRUE(file.Bad());
        EXPECT_EQ(rollback.Undo(&file).Code(), 0u);
        EXPECT_TRUE(file.Bytes() == archive);
    }
    {
        uncuttable_file file(archive);
        resizer::AppendRollback rollback;
        rollback.Remember(&file);
        file.SeekEnd(0);
        file.Write(appended.data(), static_cast<unsigned>(appended.size()));
        EXPECT_EQ(rollback.Undo(&file).Code(), 0u);
        EXPECT_EQ(file.Bytes().size(), archive.size() + appended.size() + rollback.OldTrailer().size());
        EXPECT_EQ(ImagesOf(file.Bytes()), 2u);
    }
    {
        // Neither cut nor written: the caller hears why.
        uncuttable_file file(archive, archive.size() + 10);
        resizer::AppendRollback rollback;
        rollback.Remember(&file);
        file.SeekEnd(0);
        file.Write(appended.data(), 10);
        EXPECT_NE(rollback.Undo(&file).Code(), 0u);
    }
}

TEST(AppendRollback, RefusesAFileWithoutTrailer) {
    const std::string archive = Archive();
    for (const std::string& bytes : {std::string("short"), archive.substr(0, archive.size() - 1)}) {
        file_test::memory_file file(bytes);
        resizer::AppendRollback rollback;
        try {
            rollback.Remember(&file);
            ADD_FAILURE() << bytes.size();
        } catch (const Common::Error& error) {
            EXPECT_EQ(error.Code(), resizer::Error(resizer::ERR_CorruptImage).Code());
        }
    }
}

}  // namespace append_rollback_cases
