// The started plug-in opens partition-image archives for the agent's
// requests: its start-up connects the image layer's seams (nothing else in
// the process registers them here), its shut-down takes them back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "backup/archive_writer.h"
#include "file/unix/posix_dir.h"
#include "platform/agent/last_error.h"
#include "plugins/QXABackupCompat91/entry/plugin_entry.h"
#include "plugins/QXABackupCompat91/lister/backup_lister.h"
#include "resizer/backup/image_format.h"
#include "tests/support/ext_image.h"
#include "tests/support/image_forge.h"
#include "tests/support/temp_dir.h"

namespace {

using Lister = QXA::Jqr91::QXABackupLister;

// An archive of one point in folder, written through the volume layer as a
// backup node keeps it: a disk and an ext partition holding hello.txt.
void WriteImageArchive(const test::TempDir& folder, const std::string& name) {
    const std::string tree = folder / "tree";
    std::filesystem::create_directories(tree);
    std::ofstream(tree + "/hello.txt") << "hello\n";
    const std::string image = folder / "fs.img";
    ASSERT_NO_FATAL_FAILURE(test_ext::MakeExtImage(tree, image, "4M"));
    std::ifstream in(image, std::ios::binary);

    test_support::ImageForge forge;
    forge.AddPoint(1700000000, 0, test_support::Bocu1(u"ext"), 0);
    test_support::ForgedDisk disk;
    disk.image = std::string(32 * 512, '\0');
    forge.AddDisk(disk);
    test_support::ForgedPartition partition;
    partition.image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    partition.params.type = resizer::FS_EXT3;
    forge.AddPartition(partition);
    const std::string bytes = forge.Finish();

    posix_dir dir(folder.Path());
    MultiFileArchiveParameters parameters;
    const std::u16string wide(name.begin(), name.end());
    std::unique_ptr<o_file> archive = CreateMultiFileArchive(&dir, wide.c_str(), nullptr, parameters);
    ASSERT_NE(archive, nullptr);
    archive->Write(bytes.data(), static_cast<unsigned>(bytes.size()));
    archive->Flush();
    ASSERT_TRUE(archive->Good());
}

TEST(PluginImageArchives, TheStartedPlugInOpensImageArchivesThroughTheLister) {
    test::TempDir folder{"plugin_image"};
    ASSERT_NO_FATAL_FAILURE(WriteImageArchive(folder, "image.pia"));
    const std::string archive = folder / "image.pia";
    const auto opens = [&archive] {
        Lister lister;
        if (lister.openPartitionBackup(archive, nullptr, -1) != 0) {
            return std::string("refused: ") + QXL::getErrorMessage();
        }
        QXL::stat_t st{};
        return lister.stat("/hello.txt", st) == 0 ? "size " + std::to_string(st.st_size)
                                                  : std::string("no hello.txt");
    };

    EXPECT_NE(opens().find("refused"), std::string::npos) << "before the start-up";
    ASSERT_EQ(QXA::Jqr91::initQXLPlugIn(), 0);
    EXPECT_EQ(opens(), "size 6");
    ASSERT_EQ(QXA::Jqr91::finiQXLPlugIn(), 0);
    EXPECT_NE(opens().find("refused"), std::string::npos) << "after the shut-down";
}

}  // namespace
