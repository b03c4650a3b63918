// An archive selected by name in a folder, opened for writing and reading,
// its password handed over and its points selected; and the archive
// operation's road for file archives (the file hooks instead of the engine's
// commit, the archive closed when the operation is done).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/guid.h"
#include "file/ioctl_requests.h"
#include "file/unix/posix_dir.h"
#include "processor/backup/archive_operation.h"
#include "processor/backup/messages.h"
#include "tests/processor/backup/archive_files.h"
#include "tests/support/event_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using DaProcessor::ArchiveOperationImpl;
using DaProcessor::ImageArchive;
using DaProcessor::ImageArchiveImpl;
using DaProcessor::PitGuid;
using Processor::AutoRef;

// On Linux this is a file system in memory, so the tests' archives and source trees do not go to a
// disk.
constexpr const char* kScratch = "/dev/shm";

// A folder that records the credentials it is handed.
class LogonDir final : public posix_dir {
  public:
    explicit LogonDir(const std::string& path) : posix_dir(path) {}
    // Answers the password request itself and passes other requests on to posix_dir. A null
    // pointer is recorded as "(null)", so that a test can tell it from an empty text.
    void IOCTL(ioctl_argument& request) override {
        if (request.tag != set_password_ioctl::kTag) {
            posix_dir::IOCTL(request);
            return;
        }
        // The tag check above is what makes this downcast valid.
        const auto& logon = static_cast<set_password_ioctl&>(request);
        user = logon.user != nullptr ? logon.user : u"(null)";
        item = logon.item != nullptr ? logon.item : u"(null)";
        ++logons;
        // The request is refused although its content was recorded. SelectArchive is expected to
        // succeed all the same, so a folder that does not take credentials does not stop the
        // selection.
        SetError(Common::Error(LINE_TAG, FILE_UNSUPPORTED));
    }
    std::u16string user, item;
    int logons = 0;
};

// Records what a reader or builder is handed as its password.
class PasswordRecorder final : public DaProcessor::PasswordProtected {
  public:
    bool SetPassword(const char* text, unsigned length) override {
        // Null is recorded apart from an empty text, because an empty password is expected to
        // arrive as a null pointer. The length is used for the copy, so no terminator is needed.
        is_null = text == nullptr;
        given = text != nullptr ? std::string(text, length) : std::string();
        given_length = length;
        return true;
    }
    bool is_null = false;
    std::string given;
    unsigned given_length = 0;
};

// Adds nothing but the interface macro, so the tests see the behaviour of ImageArchiveImpl itself.
class PlainArchive final : public ImageArchiveImpl {
    PROCESSOR_IMPLEMENTS(ImageArchive)
};

class ImageArchiveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The source is a subfolder of the scratch folder, and the archives are written beside it,
        // so an archive is never part of its own source.
        tree_ = scratch_ / "tree";
        std::filesystem::create_directories(tree_ + "/sub");
        std::ofstream(tree_ + "/a.txt") << "alpha";
        std::ofstream(tree_ + "/sub/b.txt") << "beta";
    }

    // A point of type written through the archive itself.
    ImageArchive::open_result WriteThrough(ImageArchiveImpl& archive, unsigned type) {
        // The type is set before OpenWrite, which provides the builder for it.
        archive.StoreIncrementType(static_cast<ImageArchive::IncrementType>(type));
        const ImageArchive::open_result opened = archive.OpenWrite();
        if (opened != ImageArchive::OPEN_OK)
            return opened;
        backup_test::selection source = backup_test::SelectionOf(tree_);
        DaProcessor::FileBackupBuilder* builder = archive._GetArchive()->GetFileBackupBuilder();
        // Failures of Write and Close are recorded with EXPECT and do not change the return value,
        // which tells about the opening alone.
        EXPECT_EQ(builder->Write(source.dir.get(), nullptr).Code(), 0u);
        EXPECT_EQ(builder->Close().Code(), 0u);
        // The builder's Close finishes the point; this one closes the archive, so the same object
        // can be opened again with OpenRead or for a further point.
        archive.Close();
        return opened;
    }

    test::TempDir scratch_{"image_archive", kScratch};
    std::string tree_;
};

TEST_F(ImageArchiveTest, NothingSelectedOpensNothingAndSaysNothing) {
    test::EventCapture capture;
    AutoRef<PlainArchive> archive(new PlainArchive);
    // Both opens tell their caller that nothing is selected, but the archive's state stays
    // OPEN_NOT_OPEN: the refused attempt is not kept as a state, and no event is logged for it.
    EXPECT_EQ(archive->OpenRead(), ImageArchive::OPEN_NOT_SELECTED);
    EXPECT_EQ(archive->OpenWrite(), ImageArchive::OPEN_NOT_SELECTED);
    EXPECT_EQ(archive->GetOpenState(), ImageArchive::OPEN_NOT_OPEN);
    EXPECT_FALSE(archive->NetLogon());
    EXPECT_EQ(archive->GetPitsIterator(), nullptr);
    EXPECT_TRUE(capture.Events().empty());
}

TEST_F(ImageArchiveTest, PasswordsAreHandedOverAsLowBytesOfEachUnit) {
    AutoRef<PlainArchive> archive(new PlainArchive);
    struct row {
        const char16_t* password;
        bool is_null;
        std::string bytes;
    } rows[] = {
        {.password = u"", .is_null = true, .bytes = ""},
        {.password = u"secret", .is_null = false, .bytes = "secret"},
        // U+0101 and U+20AC keep only their low bytes, one per unit.
        {.password = u"a\u0101\u20ACz", .is_null = false, .bytes = std::string("a\x01\xAC" "z")},
    };
    // Traced for the last row: the four units U+0061, U+0101, U+20AC and U+007A give the bytes 61
    // 01 AC 7A, so the length is 4. The empty password gives a null pointer and length 0.
    for (const row& r : rows) {
        PasswordRecorder target;
        EXPECT_TRUE(archive->_SetPassword(&target, Processor::String(r.password)));
        EXPECT_EQ(target.is_null, r.is_null);
        EXPECT_EQ(target.given, r.bytes);
        EXPECT_EQ(target.given_length, r.bytes.size());
    }
}

TEST_F(ImageArchiveTest, CredentialsGoWithTheWholeNameAndTheFileIsFoundInItsFolder) {
    AutoRef<PlainArchive> archive(new PlainArchive);
    // The user name has to be set before SelectArchive, since the credentials are sent during that
    // call.
    ASSERT_TRUE(archive->SetNetUsername(u"operator"));
    LogonDir top(scratch_.Path());
    // The folder tree/sub exists but store.qva does not: selecting needs no archive file, and the
    // state checked at the end of this test is still "not open".
    ASSERT_TRUE(archive->SelectArchive(u"tree/sub/store.qva", &top));
    EXPECT_EQ(top.logons, 1);
    EXPECT_EQ(top.user, u"operator");
    EXPECT_EQ(top.item, u"tree/sub/store.qva");
    Processor::String name;
    ASSERT_TRUE(archive->GetArchiveFileName(name));
    // The archive keeps both forms: the last part names the file within its own folder, and
    // GetSelectedName returns the text as it was selected.
    EXPECT_EQ(name, u"store.qva");
    EXPECT_EQ(archive->GetSelectedName(), u"tree/sub/store.qva");

    // Without credentials nothing is sent.
    AutoRef<PlainArchive> plain(new PlainArchive);
    LogonDir other(scratch_.Path());
    EXPECT_TRUE(plain->SelectArchive(u"tree/store.qva", &other));
    EXPECT_EQ(other.logons, 0);
    EXPECT_EQ(plain->GetOpenState(), ImageArchive::OPEN_NOT_OPEN);
}

TEST_F(ImageArchiveTest, WrittenPointsAreReadBackAndSelectedByGuid) {
    posix_dir folder(scratch_.Path());
    AutoRef<PlainArchive> archive(new PlainArchive);
    ASSERT_TRUE(archive->SelectArchive(u"store.qva", &folder));
    ASSERT_EQ(WriteThrough(*archive, 0), ImageArchive::OPEN_OK);
    EXPECT_TRUE(archive->IsFileArchive());
    EXPECT_EQ(archive->GetOpenState(), ImageArchive::OPEN_NOT_OPEN);

    ASSERT_EQ(archive->OpenRead(), ImageArchive::OPEN_OK);
    EXPECT_FALSE(archive->HasPits()) << "one point is not 'points'";
    EXPECT_FALSE(archive->IsEmpty());
    archive->Close();

    ASSERT_EQ(WriteThrough(*archive, 1), ImageArchive::OPEN_OK);
    ASSERT_EQ(archive->OpenRead(), ImageArchive::OPEN_OK);
    EXPECT_TRUE(archive->HasPits());
    // The iterator starts with the oldest point, while GetPit counts from the newest. With two
    // points, ids[0] is therefore pit 1 and ids[1] is pit 0.
    std::vector<PitGuid> ids;
    for (auto points = archive->GetPitsIterator(); points->valid(); points->next())
        ids.push_back(points->Pit()->GetUID());
    ASSERT_EQ(ids.size(), 2u);

    // The older point by its GUID; a GUID the archive lacks is its newest (0).
    EXPECT_TRUE(archive->SelectPitUID(ids[0]));
    EXPECT_EQ(archive->GetPit(), 1u);
    PitGuid unknown;
    ASSERT_TRUE(Common::CreateGuid(unknown));
    EXPECT_TRUE(archive->SelectPitUID(unknown));
    EXPECT_EQ(archive->GetPit(), 0u);

    // A reader that exists is kept; Close forgets the point.
    EXPECT_TRUE(archive->SelectPitUID(ids[0]));
    // The raw pointer is kept for comparison: a second OpenRead on an open archive must not
    // replace the reader, or pointers held by others would dangle.
    DaProcessor::FileBackupReader* reader = archive->_GetArchive()->GetFileBackupReader();
    EXPECT_EQ(archive->OpenRead(), ImageArchive::OPEN_OK);
    EXPECT_EQ(archive->_GetArchive()->GetFileBackupReader(), reader);
    archive->Close();
    EXPECT_FALSE(archive->IsPitValid());
    EXPECT_EQ(archive->GetOpenState(), ImageArchive::OPEN_NOT_OPEN);
}

TEST_F(ImageArchiveTest, TheArchivePasswordLocksAndIsLeftWithTheReader) {
    posix_dir folder(scratch_.Path());
    AutoRef<PlainArchive> writer(new PlainArchive);
    // The password has to be set before the archive is opened. Its three units are handed over as
    // the bytes 6B E9 79, the low byte of each.
    writer->SetPassword(u"k\u00e9y");
    ASSERT_TRUE(writer->SelectArchive(u"locked.qva", &folder));
    ASSERT_EQ(WriteThrough(*writer, 0), ImageArchive::OPEN_OK);

    test::EventCapture capture;
    AutoRef<PlainArchive> wrong(new PlainArchive);
    wrong->SetPassword(u"nope");
    ASSERT_TRUE(wrong->SelectArchive(u"locked.qva", &folder));
    EXPECT_EQ(wrong->OpenRead(), ImageArchive::OPEN_BAD_PASSWORD);
    ASSERT_EQ(capture.Events().size(), 1u);
    EXPECT_EQ(capture.Events()[0].code, DaProcessor::Messages::kIncorrectPassword.code);
    // A refused open still leaves the archive able to tell that it is encrypted and to try another
    // password.
    EXPECT_TRUE(wrong->IsEncrypted());
    EXPECT_TRUE(wrong->CheckPassword(u"k\u00e9y"));

    AutoRef<PlainArchive> right(new PlainArchive);
    right->SetPassword(u"k\u00e9y");
    ASSERT_TRUE(right->SelectArchive(u"locked.qva", &folder));
    ASSERT_EQ(right->OpenRead(), ImageArchive::OPEN_OK);
    EXPECT_TRUE(right->IsEncrypted());
    // IsEncrypted tried the empty password; the reader must be unlocked again.
    EXPECT_EQ(right->_GetArchive()->GetFileBackupReader()->GetPitCount(), 1u);

    // The encoded text has to work across objects: one archive encodes the password and a fresh
    // one takes it and returns the original. The test does not fix the encoded form, just that it
    // differs from the password.
    Processor::String encoded, decoded;
    ASSERT_TRUE(right->GetEncodedPassword(encoded));
    EXPECT_NE(encoded, u"k\u00e9y");
    AutoRef<PlainArchive> again(new PlainArchive);
    ASSERT_TRUE(again->SetEncodedPassword(encoded));
    ASSERT_TRUE(again->GetPassword(decoded));
    EXPECT_EQ(decoded, u"k\u00e9y");
}

// An operation whose file hooks say that they ran.
class HookedOperation final : public ArchiveOperationImpl {
  public:
    // Execute has to return the hook's own value unchanged, which the 7 makes visible.
    std::int32_t _DoFileOperation(Processor::ProgressCommit* commit) override {
        ++did;
        saw_commit = commit != nullptr;
        return 7;
    }
    void _DoneFileOperation() override { ++done; }
    using ImageArchive::SetArchiveKind;
    int did = 0, done = 0;
    // Starts as true, so the false expected after Execute(nullptr) can only come from the hook
    // having run.
    bool saw_commit = true;
};

TEST_F(ImageArchiveTest, FileArchivesRunTheHooksOthersTheEngineCycle) {
    AutoRef<HookedOperation> operation(new HookedOperation);
    // Kind not known yet: the engine's cycle, which without Prepare fails.
    EXPECT_EQ(operation->Execute(nullptr), Processor::Operation::RESULT_FAILED);
    EXPECT_EQ(operation->did, 0);

    // No archive is selected here: the kind alone decides which road Execute takes.
    operation->SetArchiveKind(ImageArchive::KIND_FILE);
    EXPECT_EQ(operation->Execute(nullptr), 7);
    EXPECT_EQ(operation->did, 1);
    EXPECT_FALSE(operation->saw_commit);
    // Execute runs the done hook itself, once, without a call of Done.
    EXPECT_EQ(operation->done, 1);

    Processor::String text(u"kept");
    // Both calls answer false and must leave the caller's string untouched, hence the "kept" it
    // starts with.
    EXPECT_FALSE(operation->GetText(1, text, 0));
    EXPECT_FALSE(operation->GetText(2, text, 0));
    EXPECT_EQ(text, u"kept");
}

TEST_F(ImageArchiveTest, DoneLeavesTheArchiveClosed) {
    posix_dir folder(scratch_.Path());
    {
        // The writer goes out of scope before the operation opens the same file, so the two never
        // hold the archive together.
        AutoRef<PlainArchive> writer(new PlainArchive);
        ASSERT_TRUE(writer->SelectArchive(u"store.qva", &folder));
        ASSERT_EQ(WriteThrough(*writer, 0), ImageArchive::OPEN_OK);
    }
    AutoRef<HookedOperation> operation(new HookedOperation);
    ASSERT_TRUE(operation->SelectArchive(u"store.qva", &folder));
    ASSERT_EQ(operation->OpenRead(), ImageArchive::OPEN_OK);
    EXPECT_EQ(operation->GetOpenState(), ImageArchive::OPEN_OK);
    operation->Done();
    EXPECT_EQ(operation->GetOpenState(), ImageArchive::OPEN_NOT_OPEN);
    // The selection stays: the archive opens again.
    EXPECT_EQ(operation->OpenRead(), ImageArchive::OPEN_OK);
}

}  // namespace
