// Writes the seeds of the fuzz targets over whole archives (restore, point
// directory, clone, append): archives of the fuzz source tree
// (fuzz/fuzz_support.h), made by the engine, into FOLDER/<target>/ for each
// target. Usage: make_fuzz_seeds FOLDER (the repository's fuzz/corpus).
//
//   one_point       a full point at level 4 by the backup
//   three_points    a full point at level 0 (stored blocks, whose bytes a
//                   mutation meets as they are; without "big", to stay
//                   small), an increment with an edit, a removal and a new
//                   file, and a differential point
//   split           a full point that stores "big" as a split file, as
//                   archives written elsewhere do, and an increment that
//                   holds it unchanged with its parts
//   old_layout      three_points rewritten in the layout before 3.0
//   password        one point locked with fuzz::kPassword
//   big_file        (restore_fuzz only) one point with a file of 5 MiB in a
//                   folder, which a restore into an empty target hands to its
//                   writers with a reader of its own
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "archive/backup/backuper.h"
#include "archive/open/creator.h"
#include "fuzz/fuzz_support.h"
#include "tests/archive/support/old_archive_support.h"
#include "tests/archive/support/stream_point_support.h"
#include "tests/file/memory_file.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void Die(const char* what, const Common::Error& error) {
    std::fprintf(stderr, "make_fuzz_seeds: %s: error 0x%X\n", what, error.Code());
    std::exit(1);
}

// One point of the source tree: the first one (archive empty) or an
// increment of type; split: "big" stored as a split file.
void Point(file_test::memory_file& archive, Archive::CompressionLevel level,
           Archive::IncrementType type = Archive::INCREMENTAL, const std::u16string& password = u"",
           bool split = false) {
    Archive::BackupPlan plan;
    std::unique_ptr<Archive::ArchiverImpl> archiver;
    Common::Error error;
    if (archive.Bytes().empty()) {
        plan = Archive::Create(&archive, {password, level}, &error)->PrepareBackup();
    } else {
        archiver = Archive::Append(&archive, {password, level}, type, &error);
        if (archiver == nullptr) {
            Die("append", error);
        }
        if (error = archiver->PrepareBackup(plan); error.Code() != 0) {
            Die("prepare", error);
        }
    }
    std::unique_ptr<i_dir> source = fuzz::SourceDir();
    if (split) {
        error = stream_point::WritePoint(plan, source.get(), 100000, true);
    } else {
        error = Archive::CreateBackuper(plan, source.get(), 0, nullptr)->Execute();
    }
    if (error.Code() != 0) {
        Die("backup", error);
    }
}

void Edit(const std::string& relative, const std::string& bytes, long long time) {
    const std::string path = fuzz::SourcePath(relative);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    const timespec times[2] = {{time, 0}, {time, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

std::string ThreePoints(Archive::CompressionLevel level) {
    fuzz::ResetSource();
    if (level == 0) {
        fs::remove(fuzz::SourcePath("tree/big"));
    }
    file_test::memory_file archive;
    Point(archive, level);
    Edit("tree/edit.txt", "edited once\n", 1600000100);
    fs::remove(fuzz::SourcePath("tree/small.txt"));
    Edit("tree/sub/new.txt", "new in the second point\n", 1600000100);
    Point(archive, level);
    Edit("tree/edit.txt", "edited twice\n", 1600000200);
    Point(archive, level, Archive::DIFFERENTIAL);
    fuzz::ResetSource();
    return archive.Bytes();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds FOLDER\n");
        return 2;
    }
    std::vector<std::pair<std::string, std::string>> seeds;
    {
        fuzz::ResetSource();
        file_test::memory_file archive;
        Point(archive, 4);
        seeds.emplace_back("one_point", archive.Bytes());
    }
    seeds.emplace_back("three_points", ThreePoints(0));
    {
        fuzz::ResetSource();
        file_test::memory_file archive;
        Point(archive, 4, Archive::INCREMENTAL, u"", true);
        Edit("tree/edit.txt", "edited once\n", 1600000100);
        Point(archive, 4);
        fuzz::ResetSource();
        seeds.emplace_back("split", archive.Bytes());
    }
    seeds.emplace_back("old_layout", old_archive::Downgrade(ThreePoints(4)));
    {
        fuzz::ResetSource();
        file_test::memory_file archive;
        Point(archive, 2, Archive::INCREMENTAL, fuzz::kPassword);
        seeds.emplace_back("password", archive.Bytes());
    }
    for (const char* target : {"restore_fuzz", "pit_dir_fuzz", "clone_fuzz", "append_fuzz"}) {
        const fs::path folder = fs::path(argv[1]) / target;
        fs::create_directories(folder);
        for (const auto& [name, bytes] : seeds) {
            std::ofstream(folder / name, std::ios::binary | std::ios::trunc) << bytes;
        }
    }
    {
        fuzz::ResetSource();
        std::string huge(5 << 20, 'h');
        for (std::size_t at = 0; at < huge.size(); at += 4096) {
            huge[at] = static_cast<char>('0' + at / 4096 % 10);
        }
        Edit("tree/sub/huge", huge, 1600000000);
        file_test::memory_file archive;
        Point(archive, 4);
        fuzz::ResetSource();
        std::ofstream(fs::path(argv[1]) / "restore_fuzz" / "big_file",
                      std::ios::binary | std::ios::trunc)
            << archive.Bytes();
        seeds.emplace_back("big_file", archive.Bytes());
    }
    for (const auto& [name, bytes] : seeds) {
        std::printf("%-14s %6zu bytes\n", name.c_str(), bytes.size());
    }
    return 0;
}
