// Archive locations: a file name in a local folder made into a new archive,
// appended to and opened through the volume layer, with the archive's
// questions, its logon and its write-speed limit; the partition-image seam a
// file that is no file archive falls through to; and a location that gives
// neither a file nor a reason.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "da_api/da_property.h"
#include "da_api/da_startup.h"
#include "file/file_error.h"
#include "file/ioctl_requests.h"
#include "file/unix/posix_dir.h"
#include "processor/backup/archive_file.h"
#include "processor/backup/messages.h"
#include "processor/backup/write_speed.h"
#include "tests/processor/backup/archive_files.h"
#include "tests/processor/backup/asked_archive.h"
#include "tests/support/da_machine.h"
#include "tests/support/event_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using backup_test::AskedArchive;
using DaProcessor::ArchiveFile;
using DaProcessor::ImageArchive;
using Processor::AutoRef;

// A local folder that says it lies on a drive of another type, and answers
// the logon request as told.
class TypedDir final : public posix_dir {
  public:
    // The folder at path is real and used as such; the type changes what DriveType reports and
    // nothing else.
    TypedDir(const std::string& path, file_type type) : posix_dir(path), type_(type) {}

    file_type DriveType() override { return type_; }
    // Catches the logon request and hands all others to the real folder, so that ordinary file
    // work is not disturbed.
    void IOCTL(ioctl_argument& request) override {
        if (request.tag != set_password_ioctl::kTag) {
            posix_dir::IOCTL(request);
            return;
        }
        // The tag compared above is what makes this cast valid.
        auto& logon = static_cast<set_password_ioctl&>(request);
        ++logons;
        user = logon.user != nullptr ? logon.user : u"";
        // IOCTL returns nothing, so the outcome is left as the folder's error: an answer of 0
        // clears it, and any other answer becomes its code.
        SetError(answer == 0 ? Common::Error() : Common::Error(LINE_TAG, answer));
    }

    // Set by the test before the logon; the two members below are what the test reads afterwards.
    unsigned answer = 0;
    int logons = 0;
    std::u16string user;

  private:
    file_type type_;
};

// The location takes over the folder, while the owner stays with the caller, which holds it in an
// AutoRef. By default the folder counts as a fixed drive.
std::unique_ptr<ArchiveFile> Location(ImageArchive* owner, const std::string& folder,
                                      file_type type = FILE_TYPE_FIXED,
                                      const char16_t* name = u"private.qva") {
    return std::make_unique<ArchiveFile>(owner, std::make_unique<TypedDir>(folder, type),
                                         Processor::String(name));
}

// The events of one code seen by capture.
int Seen(test::EventCapture& capture, const DaProcessor::MessageText& message) {
    int count = 0;
    for (const test::SeenEvent& event : capture.Events()) {
        count += event.module == message.module && event.code == message.code ? 1 : 0;
    }
    return count;
}

class StreamTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Source and store are separate folders, so an archive never becomes part of what it backs
        // up.
        tree_ = scratch_ / "tree";
        ASSERT_EQ(::mkdir(tree_.c_str(), 0755), 0);
        std::ofstream(tree_ + "/a.txt") << "a file to back up";
        store_ = scratch_ / "store";
        ASSERT_EQ(::mkdir(store_.c_str(), 0755), 0);
    }

    // Writes one point through the location's builder.
    void WritePoint(ArchiveFile& location, unsigned type) {
        Common::Error error;
        // A failed ASSERT leaves this helper only, not the test that called it; the caller's own
        // checks then run against whatever state remains.
        ASSERT_TRUE(location.CreateBuilder(type, 0x7FFFFFFFFFFFFFFF, error)) << error.Code();
        ASSERT_NE(location.GetFileBackupBuilder(), nullptr);
        // Kept in a local because Write below receives a plain pointer to its folder.
        const backup_test::selection source = backup_test::SelectionOf(tree_);
        ASSERT_EQ(location.GetFileBackupBuilder()->Write(source.dir.get(), nullptr).Code(), 0u);
        // The builder is closed before the location, and its error is checked: a point whose close
        // fails does not count as written.
        ASSERT_EQ(location.GetFileBackupBuilder()->Close().Code(), 0u);
        location.Close();
    }

    test::TempDir scratch_{"stream"};
    std::string tree_, store_;
    AutoRef<AskedArchive> owner_{new AskedArchive};
};

TEST_F(StreamTest, CreatedAppendedAndOpenedThroughTheLocation) {
    auto location = Location(owner_, store_);
    Processor::String path;
    ASSERT_TRUE(location->GetPath(path));
    EXPECT_EQ(path, Processor::String(std::u16string_view(
                        backup_test::Wide(store_ + "/private.qva"))));
    // The checks in this test show the three states: 2 with nothing open, 1 with a builder, 0 with
    // a reader.
    EXPECT_EQ(location->GetStatus(), 2);
    EXPECT_FALSE(location->SetSplitOptions(1 << 20));  // no writer yet

    WritePoint(*location, 0);
    Common::Error error;
    // This builder is opened and closed without a write. It must leave no point behind, which the
    // later count of 2 proves: the full point and the incremental one.
    ASSERT_TRUE(location->CreateBuilder(ImageArchive::INCREMENT_DIFFERENTIAL, 0x7FFFFFFFFFFFFFFF,
                                        error));
    EXPECT_EQ(location->GetStatus(), 1);
    EXPECT_TRUE(location->SetSplitOptions(1 << 20));
    location->Close();
    EXPECT_EQ(location->GetStatus(), 2);
    WritePoint(*location, ImageArchive::INCREMENT_INCREMENTAL);
    // None of these steps met an error that had to be put to the archive.
    EXPECT_TRUE(owner_->asked.empty());

    ASSERT_TRUE(location->CreateReader(DaProcessor::PitGuid(), error)) << error.Code();
    EXPECT_EQ(location->GetStatus(), 0);
    DaProcessor::FileBackupReader* reader = location->GetFileBackupReader();
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(reader->GetPitCount(), 2u);
    // Points are numbered from 1, so the last valid number equals the count. Type 0 is the full
    // point and 1 the incremental one.
    EXPECT_EQ(reader->GetPitType(1), 0);
    EXPECT_EQ(reader->GetPitType(2), 1);

    // A full point never appends: the archive starts anew with one point.
    location->Close();
    WritePoint(*location, ImageArchive::INCREMENT_FULL);
    ASSERT_TRUE(location->CreateReader(DaProcessor::PitGuid(), error));
    EXPECT_EQ(location->GetFileBackupReader()->GetPitCount(), 1u);
    EXPECT_TRUE(owner_->asked.empty());
}

TEST_F(StreamTest, AnAppendWithoutArchiveFailsWithoutFallingBackToAFullOne) {
    // Made before the first attempt and kept through the second, so the counts below add up over
    // both.
    test::EventCapture capture;
    auto location = Location(owner_, store_);
    Common::Error error;
    EXPECT_FALSE(location->CreateBuilder(ImageArchive::INCREMENT_DIFFERENTIAL, 0x7FFFFFFFFFFFFFFF,
                                         error));
    EXPECT_EQ(error.Code(), FILE_NOT_FOUND);
    // The archive is asked once and, with no answer set, its refusal ends the attempt with the
    // original error.
    EXPECT_EQ(owner_->asked, std::vector<unsigned>{FILE_NOT_FOUND});
    EXPECT_EQ(Seen(capture, DaProcessor::Messages::kTargetFileOpen), 1);
    EXPECT_EQ(Seen(capture, DaProcessor::Messages::kTargetCreateIncremental), 0);
    EXPECT_EQ(location->GetStatus(), 2);
    // The failed attempt must not leave an empty archive, which a later append would find.
    EXPECT_TRUE(backup_test::ListFolder(store_).empty());

    // An archive that says yes to starting anew gets a full archive.
    owner_->asked.clear();
    // An empty error is the yes; a returned error would be the refusal.
    owner_->write = [](const Common::Error&) { return Common::Error(); };
    ASSERT_TRUE(location->CreateBuilder(ImageArchive::INCREMENT_INCREMENTAL, 0x7FFFFFFFFFFFFFFF,
                                        error));
    // One question is enough: after the yes the full archive is created without asking again.
    EXPECT_EQ(owner_->asked, std::vector<unsigned>{FILE_NOT_FOUND});
    EXPECT_EQ(Seen(capture, DaProcessor::Messages::kTargetCreateIncremental), 1);
    EXPECT_NE(location->GetFileBackupBuilder(), nullptr);
}

TEST_F(StreamTest, WriteSpeedFollowsTheDriveType) {
    struct Case {
        file_type drive;
        ImageArchive::SpeedLimitMode disk_mode;
        std::uint32_t disk_limit;
        ImageArchive::SpeedLimitMode net_mode;
        std::uint32_t net_limit;
        std::int64_t speed;
    };
    constexpr auto kPercent = ImageArchive::SPEED_LIMIT_PERCENT;
    constexpr auto kAbsolute = ImageArchive::SPEED_LIMIT_ABSOLUTE;
    // One number carries both kinds of limit: 0 is none, a negative value is a percentage, and a
    // positive one is the absolute limit times 1024, so 100 becomes 102400 and 50 percent becomes
    // -50. A limit of 100 percent is no limit. Fixed drives follow the disk settings and remote
    // ones the net settings; removable and unknown drives follow neither, whatever is set.
    const Case cases[] = {
        {.drive = FILE_TYPE_FIXED, .disk_mode = kPercent, .disk_limit = 100, .net_mode = kPercent,
         .net_limit = 10, .speed = 0},
        {.drive = FILE_TYPE_FIXED, .disk_mode = kPercent, .disk_limit = 50, .net_mode = kPercent,
         .net_limit = 10, .speed = -50},
        {.drive = FILE_TYPE_FIXED, .disk_mode = kAbsolute, .disk_limit = 100, .net_mode = kPercent,
         .net_limit = 10, .speed = 102400},
        {.drive = FILE_TYPE_REMOTE, .disk_mode = kPercent, .disk_limit = 50, .net_mode = kAbsolute,
         .net_limit = 100, .speed = 102400},
        {.drive = FILE_TYPE_REMOTE, .disk_mode = kAbsolute, .disk_limit = 7, .net_mode = kPercent,
         .net_limit = 30, .speed = -30},
        {.drive = FILE_TYPE_REMOVABLE, .disk_mode = kPercent, .disk_limit = 50,
         .net_mode = kPercent, .net_limit = 50, .speed = 0},
        {.drive = FILE_TYPE_UNKNOWN_DEVICE, .disk_mode = kAbsolute, .disk_limit = 5,
         .net_mode = kAbsolute, .net_limit = 5, .speed = 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.drive));
        // The owner is shared by all cases, so each sets all four values and none carries over
        // from the case before.
        owner_->SetDiskSpeedLimitMode(c.disk_mode);
        owner_->SetDiskSpeedLimit(c.disk_limit);
        owner_->SetNetSpeedLimitMode(c.net_mode);
        owner_->SetNetSpeedLimit(c.net_limit);
        EXPECT_EQ(Location(owner_, store_, c.drive)->GetWriteSpeed(), c.speed);
    }
    // The defaults are no limit.
    AutoRef<AskedArchive> fresh(new AskedArchive);
    EXPECT_EQ(Location(fresh, store_, FILE_TYPE_FIXED)->GetWriteSpeed(), 0);
}

TEST_F(StreamTest, LogonGoesOnlyToNetworkAndUnknownDrives) {
    struct Case {
        file_type drive;
        unsigned answer;
        bool sent;
        bool logged_on;
    };
    // The first two rows would be refused if the request were sent, so their success proves that
    // it was not. Among the remote answers, unsupported and already existing still count as logged
    // on, while access denied and a network error do not.
    const Case cases[] = {
        {.drive = FILE_TYPE_FIXED, .answer = FILE_ACCESS_DENIED, .sent = false, .logged_on = true},
        {.drive = FILE_TYPE_REMOVABLE, .answer = FILE_ACCESS_DENIED, .sent = false,
         .logged_on = true},
        {.drive = FILE_TYPE_REMOTE, .answer = 0, .sent = true, .logged_on = true},
        {.drive = FILE_TYPE_REMOTE, .answer = FILE_UNSUPPORTED, .sent = true, .logged_on = true},
        {.drive = FILE_TYPE_REMOTE, .answer = FILE_ALREADY_EXIST, .sent = true, .logged_on = true},
        {.drive = FILE_TYPE_REMOTE, .answer = FILE_ACCESS_DENIED, .sent = true,
         .logged_on = false},
        {.drive = FILE_TYPE_UNKNOWN_DEVICE, .answer = FILE_NETWORK_ERROR, .sent = true,
         .logged_on = false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.drive));
        auto dir = std::make_unique<TypedDir>(store_, c.drive);
        // The answer is set while the test still owns the folder.
        dir->answer = c.answer;
        // Moving the unique_ptr hands over ownership but leaves the object where it is, so this
        // pointer stays valid as long as location lives.
        TypedDir* seen = dir.get();
        ArchiveFile location(owner_, std::move(dir), Processor::String(u"private.qva"));
        EXPECT_EQ(location.Logon(Processor::String(u"user"), Processor::String(u"pw")),
                  c.logged_on);
        EXPECT_EQ(seen->logons, c.sent ? 1 : 0);
        if (c.sent) {
            EXPECT_EQ(seen->user, u"user");
        }
    }
}

// A fake partition-image reader, to show the seam once connected.
class FakeImageReader final : public DaProcessor::BackupImageReader {
  public:
    bool SetPassword(const char*, unsigned) override { return true; }
};

TEST_F(StreamTest, AFileThatIsNoArchiveFallsThroughToTheImageReader) {
    {
        // Volumes whose contents are no file archive.
        const std::string bytes(4096, 'x');
        // Written through the volume layer, so the volume itself can be opened and the failure
        // comes from its contents. The enclosing block ends the writer before the file is read.
        DaProcessor::ArchiveOutput output = backup_test::NewArchive(store_, "private.qva");
        ASSERT_NE(output.created, nullptr);
        unsigned written = 0;
        output.created->Write(bytes.data(), bytes.size(), written);
        // Flushed before the check, so that an error in writing buffered bytes shows up in Good.
        output.created->Flush();
        ASSERT_TRUE(output.created->Good());
    }
    test::EventCapture capture;
    auto location = Location(owner_, store_);
    Common::Error error;
    // With no image factories connected there is nothing to fall through to, and the open fails
    // with a single logged event.
    EXPECT_FALSE(location->CreateReader(DaProcessor::PitGuid(), error));
    EXPECT_EQ(Seen(capture, DaProcessor::Messages::kSourceCreate), 1);
    EXPECT_EQ(location->GetStatus(), 2);

    // Connected, the seam hands out the image reader, which the engine catches.
    DaProcessor::ImageArchiveFactories factories;
    factories.openReader = [](std::unique_ptr<ri_file>& file,
                              std::unique_ptr<DaProcessor::BackupImageReader>* reader) {
        // The factory receives the volume file by reference and may take it; this fake needs no
        // data, so it drops the file and returns a reader without one.
        file.reset();
        *reader = std::make_unique<FakeImageReader>();
        return Common::Error();
    };
    DaProcessor::SetImageArchiveFactories(factories);
    // EXPECT, not ASSERT: leaving here would skip the reset on the next line, and the fake
    // factories would stay connected for later tests.
    EXPECT_TRUE(location->CreateReader(DaProcessor::PitGuid(), error));
    DaProcessor::SetImageArchiveFactories({});
    EXPECT_EQ(location->GetStatus(), 0);
    // Catching passes ownership to the caller as a plain pointer, so it goes into a unique_ptr at
    // once. After that the location reports itself as caught and no longer offers the reader.
    std::unique_ptr<DaProcessor::BackupImageReader> caught(location->CatchReader());
    EXPECT_NE(caught, nullptr);
    EXPECT_TRUE(location->IsCaught());
    EXPECT_EQ(location->GetReader(), nullptr);
}

// A location that gives no file and no reason.
class SilentLocation final : public DaProcessor::ImageStream {
  public:
    using ImageStream::ImageStream;
    bool IsFixed() const override { return true; }
    bool IsRemovable() const override { return false; }
    bool IsNetwork() const override { return false; }
    bool IsDevice() const override { return false; }
    bool IsTape() const override { return false; }
    bool IsCDRecorder() const override { return false; }
    bool IsHidden() const override { return false; }

    int tries = 0;

  protected:
    // Returns an empty output and leaves the error untouched, as the reader below does: failure
    // without a reason.
    DaProcessor::ArchiveOutput _CreateWriter(bool&, std::int64_t, Common::Error&) override {
        return {};
    }
    std::unique_ptr<ri_file> _CreateReader(const DaProcessor::PitGuid&, Common::Error&) override {
        // Counts the attempts, so that a retry can be told from a single failure.
        ++tries;
        return nullptr;
    }
};

TEST_F(StreamTest, NoFileWithoutAReasonIsAnInternalErrorAndNeverRetried) {
    // The archive would say "try again" for ever.
    owner_->open = [](const Common::Error&) { return Common::Error(); };
    SilentLocation location(owner_);
    Common::Error error;
    EXPECT_FALSE(location.CreateReader(DaProcessor::PitGuid(), error));
    // The missing reason is replaced by code 0 of module 11, so a caller never gets a failure with
    // an empty error.
    EXPECT_EQ(error.Code(), Common::CreateMessageCode(11, 0));
    EXPECT_EQ(location.tries, 1);
    // Although the archive is set to say yes, it is not asked, and so the loop of trying again is
    // never entered.
    EXPECT_TRUE(owner_->asked.empty());
}

// A failed append raises the cancel flag of its own run only: another
// request's run, appending at the same time, finishes.
TEST_F(StreamTest, AFailedAppendCancelsOnlyItsOwnRun) {
    // Paired with DaCleanup at the end, after both threads have been joined.
    DaStartup(test::kPluginFlags);
    const std::string good = scratch_ / "good", broken = scratch_ / "broken";
    ASSERT_EQ(::mkdir(good.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(broken.c_str(), 0755), 0);
    {
        // The full point is written and its location closed before the threads start, so the
        // appending thread finds a complete archive.
        auto first = Location(owner_, good);
        WritePoint(*first, 0);
    }
    // The file exists but holds no archive, so the append fails on its contents and not because
    // the file is missing.
    std::ofstream(broken + "/private.qva") << std::string(4096, 'x');

    // Puts the threads in order: at 0 the failing one waits, at 1 the other has tried to open its
    // builder, and at 2 the failure is over and the other may write. The failure thus falls in the
    // middle of the other run.
    std::atomic<int> step{0};
    // Each value starts as the bad outcome, so a thread that never reaches its own check fails the
    // test.
    bool failed_raised = false, other_raised = true, other_done = false;
    std::thread failing([&] {
        while (step.load() != 1) {
            std::this_thread::yield();
        }
        // Each thread makes and binds a flag of its own. It is declared before the location, so it
        // is destroyed after it and is there for as long as the run can raise it.
        DaProcessor::CancelFlag flag;
        const DaProcessor::CancelBinding bound(flag);
        // Each thread has its own archive object, so the lists of questions asked are not shared
        // between threads.
        AutoRef<AskedArchive> owner(new AskedArchive);
        auto location = Location(owner, broken);
        Common::Error error;
        EXPECT_FALSE(location->CreateBuilder(ImageArchive::INCREMENT_INCREMENTAL,
                                             0x7FFFFFFFFFFFFFFF, error));
        EXPECT_EQ(owner->asked, std::vector<unsigned>{FILE_ALREADY_EXIST});
        // Read inside this thread while its flag is still bound; both the flag and the engine's
        // property must show the cancel.
        failed_raised = flag.IsRaised() && DaGetProperty(DAP_CANCEL_FLAG) == 1;
        step = 2;
    });
    std::thread appending([&] {
        DaProcessor::CancelFlag flag;
        const DaProcessor::CancelBinding bound(flag);
        AutoRef<AskedArchive> owner(new AskedArchive);
        auto location = Location(owner, good);
        Common::Error error;
        // The result is kept instead of asserted: an early return would leave step at 0, and the
        // failing thread would wait for ever.
        const bool made = location->CreateBuilder(ImageArchive::INCREMENT_INCREMENTAL,
                                                  0x7FFFFFFFFFFFFFFF, error);
        // Set whether or not the builder was made, because the other thread depends on it.
        step = 1;
        while (step.load() != 2) {
            std::this_thread::yield();
        }
        if (made) {
            const backup_test::selection source = backup_test::SelectionOf(tree_);
            DaProcessor::FileBackupBuilder* builder = location->GetFileBackupBuilder();
            other_done = builder->Write(source.dir.get(), nullptr).Code() == 0 &&
                         builder->Close().Code() == 0;
        }
        // Read after the write and the close, so a cancel that arrived at any time during this run
        // would still be seen.
        other_raised = flag.IsRaised() || DaGetProperty(DAP_CANCEL_FLAG) != 0;
    });
    // Both joins come before the plain bools are read; they are what makes the threads' writes
    // visible here without locks.
    failing.join();
    appending.join();
    EXPECT_TRUE(failed_raised);
    EXPECT_TRUE(other_done);
    EXPECT_FALSE(other_raised);
    auto reader = backup_test::Reader(good, "private.qva");
    ASSERT_NE(reader, nullptr);
    // The full point written at the start and the one appended beside the failure; a cancelled
    // append would leave 1.
    EXPECT_EQ(reader->GetPitCount(), 2u);
    DaCleanup();
}

}  // namespace
