// What every image archive shares: its write-speed settings and its answers
// to the volume layer's questions.
#include "processor/backup/imager.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/processor/backup/bare_archive.h"

namespace {

using DaProcessor::ImageArchive;

// Checks where the volume layer's questions to an archive end up and which settings a fresh
// archive holds. VolumeFailure turns a bare code into the error that a question carries. The tests
// ask either on the archive itself or through the read and write callbacks, which hold the archive
// and pass the question to its matching hook. CountingArchive replaces two of those hooks with
// counters and a success answer, so a question sent to the wrong side shows up in the wrong count.
Common::Error VolumeFailure(unsigned code) {
    return Common::Error(LINE_TAG, code);
}

// An archive that counts the questions put to it and answers success, so a
// test can see which hook a callback reached.
class CountingArchive : public test::BareImageArchive {
  public:
    // The incoming error is ignored and the answer is success, unlike the default hook, which
    // hands the error's code back.
    Common::Error DisplayReadMessage(unsigned volume, Common::Error) override {
        ++reads;
        lastVolume = volume;
        return Common::Success;
    }
    Common::Error DisplayWriteMessage(unsigned volume, Common::Error) override {
        ++writes;
        lastVolume = volume;
        return Common::Success;
    }
    int reads = 0;
    int writes = 0;
    // Both hooks write this one field, so it holds the volume of the latest question of either
    // kind; the two counts tell which hook set it.
    unsigned lastVolume = 0;
};

// Declining means that the returned code equals the one asked. The codes are all nonzero, so a
// hook that answered success would fail here.
TEST(ImageArchiveTest, DefaultHooksDeclineEveryQuestionWithTheErrorAsked) {
    Processor::AutoRef<test::BareImageArchive> archive(new test::BareImageArchive);
    for (const unsigned code : {0x4000Bu, 0x40011u, 0x40013u, 0x40015u}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(archive->DisplayOpenMessage(VolumeFailure(code)).Code(), code);
        EXPECT_EQ(archive->DisplayReadMessage(3, VolumeFailure(code)).Code(), code);
        EXPECT_EQ(archive->DisplayWriteMessage(0, VolumeFailure(code)).Code(), code);

        // Through the callbacks the volume layer holds, the same answers.
        DaProcessor::BackupReadCallback read(archive);
        DaProcessor::BackupWriteCallback write(archive);
        EXPECT_EQ(read.DisplayMessage(1, VolumeFailure(code)).Code(), code);
        EXPECT_EQ(write.DisplayMessage(1, VolumeFailure(code)).Code(), code);
    }
}

TEST(ImageArchiveTest, CallbacksReachTheirOwnHookWithTheVolumeNumber) {
    Processor::AutoRef<CountingArchive> archive(new CountingArchive);
    std::unique_ptr<MultiFileArchiveCallBack> read =
        std::make_unique<DaProcessor::BackupReadCallback>(archive);
    std::unique_ptr<MultiFileArchiveCallBack> write =
        std::make_unique<DaProcessor::BackupWriteCallback>(archive);

    // The question carries 0x4000B, so a zero can only come from the overriding hook, not from an
    // echo of the error.
    EXPECT_TRUE(read->DisplayMessage(4, VolumeFailure(0x4000B)).Code() == 0);
    EXPECT_EQ(archive->reads, 1);
    EXPECT_EQ(archive->writes, 0);
    EXPECT_EQ(archive->lastVolume, 4u);

    EXPECT_TRUE(write->DisplayMessage(7, VolumeFailure(0x4000B)).Code() == 0);
    // The read count must still be 1: the write question may not pass through the read hook as
    // well.
    EXPECT_EQ(archive->reads, 1);
    EXPECT_EQ(archive->writes, 1);
    EXPECT_EQ(archive->lastVolume, 7u);
}

TEST(ImageArchiveTest, StartsUnknownWithoutLimitsAndKeepsWhatIsSet) {
    Processor::AutoRef<test::BareImageArchive> archive(new test::BareImageArchive);
    EXPECT_EQ(archive->GetArchiveKind(), ImageArchive::KIND_UNKNOWN);
    EXPECT_FALSE(archive->IsFileArchive());
    EXPECT_FALSE(archive->IsImageArchive());
    EXPECT_EQ(archive->GetDiskSpeedLimitMode(), ImageArchive::SPEED_LIMIT_PERCENT);
    EXPECT_EQ(archive->GetNetSpeedLimitMode(), ImageArchive::SPEED_LIMIT_PERCENT);
    EXPECT_EQ(archive->GetDiskSpeedLimit(), 100u);
    EXPECT_EQ(archive->GetNetSpeedLimit(), 100u);
    EXPECT_FALSE(archive->GetCacheNetworkWrite());
    EXPECT_FALSE(archive->GetSilentMediaAllowed());
    EXPECT_EQ(archive->GetDuration(), 1000u);

    // Disk and network settings are kept apart.
    archive->SetDiskSpeedLimitMode(ImageArchive::SPEED_LIMIT_ABSOLUTE);
    archive->SetDiskSpeedLimit(50);
    // Only the disk mode was switched, so this 30 is still held under the percent mode, which the
    // checks below confirm.
    archive->SetNetSpeedLimit(30);
    archive->SetCacheNetworkWrite(true);
    EXPECT_EQ(archive->GetDiskSpeedLimitMode(), ImageArchive::SPEED_LIMIT_ABSOLUTE);
    EXPECT_EQ(archive->GetNetSpeedLimitMode(), ImageArchive::SPEED_LIMIT_PERCENT);
    EXPECT_EQ(archive->GetDiskSpeedLimit(), 50u);
    EXPECT_EQ(archive->GetNetSpeedLimit(), 30u);
    EXPECT_TRUE(archive->GetCacheNetworkWrite());

    archive->SetArchiveKind(ImageArchive::KIND_FILE);
    EXPECT_TRUE(archive->IsFileArchive());
    // The second kind replaces the first instead of adding to it, so the file answer has to turn
    // false again.
    archive->SetArchiveKind(ImageArchive::KIND_IMAGE);
    EXPECT_TRUE(archive->IsImageArchive());
    EXPECT_FALSE(archive->IsFileArchive());
}

}  // namespace
