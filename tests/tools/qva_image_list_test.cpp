/*
 * Forges small image archives in a temporary folder, runs the built qva binary's "image list" on
 * them, and checks exit status and printed text. One helper writes the two-point archive that the
 * listing and password tests share, so their expected numbers come from its arguments. The damage
 * test writes its own unreadable file instead. Checks are substring searches over the whole
 * output, which is also printed when one fails.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "resizer/backup/image_format.h"
#include "tests/support/image_forge.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/run_tool.h"

namespace {

// Images are numbered in the order they are added: 0 point, 1 disk, 2 partition, 3 point, 4
// partition. Adding or moving one shifts the indexes the tests expect. A null password leaves the
// archive unprotected; an empty string would still call SetPassword.
std::string ForgeFile(const test::TempDir& dir, const char* password) {
    test_support::ImageForge forge;
    forge.AddPoint(1700000000, -120, test_support::Bocu1(u"Montag \u00e9t\u00e9"), 0);
    test_support::ForgedDisk disk;
    disk.image = std::string(64 * 512, '\0');
    // One nonzero byte at offset 1536, the start of sector 3 counting from 0; the other sectors
    // are zeros.
    disk.image[3 * 512] = 'x';
    forge.AddDisk(disk);
    test_support::ForgedPartition part;
    part.image = std::string(64 * 512, 'p');
    part.params.first_sector = 63;
    part.extra.sector_by_sector = true;
    forge.AddPartition(part);
    forge.AddPoint(1700003600, resizer::format::kZoneUnknown, test_support::Bocu1(u"Dienstag"), 2);
    // The same partition is stored again under the second point, now naming image 2 as its
    // predecessor; the first keeps the default, listed as "previous 0".
    part.extra.previous_index = 2;
    forge.AddPartition(part);
    forge.List().SetDescription(test_support::Bocu1(u"Dienstag").c_str());
    if (password != nullptr) {
        forge.List().SetPassword(password, static_cast<unsigned>(std::string(password).size()));
    }
    const std::string path = dir.Path() + "/image.pia";
    // The temporary stream closes at the end of this statement, so the file is complete before qva
    // opens it.
    std::ofstream(path, std::ios::binary) << forge.Finish();
    return path;
}

TEST(QvaImageList, PrintsTrailerAndEveryImage) {
    const test::TempDir dir;
    const std::string archive = ForgeFile(dir, nullptr);
    const tools_test::run_result run = tools_test::RunTool(QVA_PATH, {"image", "list", archive});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("password no"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("0 point 2023-11-14 22:13:20 UTC, zone -120 min, type full"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("\"Montag \u00e9t\u00e9\""), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("\"Dienstag\""), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("1 disk sectors 64 of 512 bytes"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("stored sectors 64"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("2 partition first 63, sectors 64 of 512 bytes"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("sector by sector yes, previous 0"), std::string::npos) << run.output;
    // 1700003600 is one hour after the first point, hence 23:13:20; with no known zone the time is
    // labelled local instead of UTC.
    EXPECT_NE(run.output.find("3 point 2023-11-14 23:13:20 local, zone unknown, type incremental"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("4 partition"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("previous 2"), std::string::npos) << run.output;
}

TEST(QvaImageList, PasswordGatesTheList) {
    const test::TempDir dir;
    const std::string archive = ForgeFile(dir, "geheim");
    const std::string right = dir.Path() + "/right";
    const std::string wrong = dir.Path() + "/wrong";
    std::ofstream(right) << "geheim\n";
    // Same length as the right password, one letter different. Both files end in a newline that
    // the archive's password lacks, so the right one opens the list only if qva drops it.
    std::ofstream(wrong) << "gehelm\n";

    tools_test::run_result run = tools_test::RunTool(QVA_PATH, {"image", "list", archive});
    EXPECT_EQ(run.status, 1);
    // Whether a password is set is reported even without one, while no point may be listed.
    EXPECT_NE(run.output.find("password yes"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("needs the archive's password"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("point"), std::string::npos) << run.output;

    run = tools_test::RunTool(QVA_PATH, {"image", "list", archive, "--password-file", wrong});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("wrong password"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("point"), std::string::npos) << run.output;

    run = tools_test::RunTool(QVA_PATH, {"image", "list", archive, "--password-file", right});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("4 partition"), std::string::npos) << run.output;
}

TEST(QvaImageList, DamagedArchiveFailsWithItsError) {
    const test::TempDir dir;
    const std::string archive = dir.Path() + "/broken.pia";
    // A hundred identical bytes hold no archive structure, so the run must fail with both the
    // message and its code.
    std::ofstream(archive, std::ios::binary) << std::string(100, 'x');
    const tools_test::run_result run = tools_test::RunTool(QVA_PATH, {"image", "list", archive});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("Image corrupted"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("0x70020"), std::string::npos) << run.output;
}

}  // namespace
