// qva image create and append: block devices or image files imaged by the
// partition-image builder into a new image archive written through the volume
// layer, or as a new point appended to one, each source one partition under
// one new point. An append bases each partition on its previous image, so
// only changed chunks are stored.
#include <unicode/ucnv.h>

#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "resizer/backup/image_builder.h"
#include "resizer/kit/image_source.h"
#include "resizer/kit/kit_hooks.h"
#include "resizer/library/reserror.h"
#include "tools/qva/archive_files.h"
#include "tools/qva/commands.h"
#include "tools/qva/opened_archive.h"

namespace qva {

namespace {

// The compression ids of levels 0 to 3: none, fast, zlib 4, zlib 9.
constexpr resizer::compression_algorithm kImageLevels[] = {0, 1, 5, 11};

// The builder is deleted before the lock and the place it writes into.
struct BuilderDeleter {
    void operator()(BackupImageBuilder* builder) const { delete builder; }
};

// Ctrl-C asks the imaging to stop at its next piece (0x70022).
volatile bool g_createCancel = false;
void CreateInterrupt(int) {
    g_createCancel = true;
}

// The percent of the current source on standard error when it is a terminal.
int g_createShown = -1;
void CreateProgress(unsigned done, unsigned total) {
    if (total == 0 || ::isatty(STDERR_FILENO) == 0) {
        return;
    }
    const int percent = static_cast<int>(static_cast<std::uint64_t>(done) * 100 / total);
    if (percent != g_createShown) {
        g_createShown = percent;
        std::fprintf(stderr, "\r%3d%%", percent);
    }
}

// The list keeps 8-bit descriptions as BOCU-1, the form the engine's readers
// decode; the command line's text is UTF-8.
bool Bocu1Of(const std::string& utf8, std::string& out) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = ucnv_convert("BOCU-1", "UTF-8", nullptr, 0, utf8.data(),
                                        static_cast<int32_t>(utf8.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
        return false;
    }
    out.assign(static_cast<std::size_t>(length) + 1, '\0');
    status = U_ZERO_ERROR;
    ucnv_convert("BOCU-1", "UTF-8", out.data(), static_cast<int32_t>(out.size()), utf8.data(),
                 static_cast<int32_t>(utf8.size()), &status);
    out.resize(static_cast<std::size_t>(length));
    return U_SUCCESS(status);
}

// What create and append read before the archive is touched: every source
// opened and described (so a source that cannot be imaged leaves nothing
// behind), the password (the image code takes 8-bit passwords: each unit's
// low byte) and the description in its stored form.
struct imaging_inputs {
    std::vector<std::unique_ptr<resizer::kit::FileDisk>> disks;
    std::vector<resizer::PartitionParameters> partitions;
    std::string password;
    std::string description;
};

// 0, or the exit status of the failure it reported.
int ReadImagingInputs(const options& args, imaging_inputs& in) {
    for (const std::string& source : args.sources) {
        std::unique_ptr<resizer::kit::FileDisk> disk;
        if (Common::Error error = resizer::kit::OpenImageSource(source.c_str(), disk);
            error.Code() != 0) {
            return Fail(source, error);
        }
        resizer::PartitionParameters partition;
        if (Common::Error error = resizer::kit::DescribeWholeDevice(*disk, partition);
            error.Code() != 0) {
            return Fail(source, error);
        }
        in.disks.push_back(std::move(disk));
        in.partitions.push_back(partition);
    }
    if (!args.password_file.empty()) {
        std::u16string wide;
        if (Common::Error error = ReadPassword(args.password_file, &wide); error.Code() != 0) {
            return Fail(args.password_file, error);
        }
        for (const char16_t unit : wide) {
            in.password.push_back(static_cast<char>(unit & 0xFF));
        }
    }
    if (!args.description.empty() && !Bocu1Of(args.description, in.description)) {
        std::fprintf(stderr, "qva: --description: not UTF-8 text\n");
        return kUsageError;
    }
    return 0;
}

}  // namespace

int RunImageCreate(const options& args) {
    resizer::kit::RegisterDiskKit();
    imaging_inputs in;
    if (const int status = ReadImagingInputs(args, in); status != 0) {
        return status;
    }
    std::vector<resizer::PartitionParameters>& partitions = in.partitions;

    archive_lock lock;
    if (const int status = LockArchive(args, args.archive, true, lock); status != 0) {
        return status;
    }
    archive_place place;
    if (Common::Error error = PlaceOf(args.archive, &place); error.Code() != 0) {
        return Fail(args.archive, error);
    }
    std::unique_ptr<o_file> file;
    if (Common::Error error = CreateArchiveFile(place, args.split, &file); error.Code() != 0) {
        return Fail(args.archive, error);
    }
    BackupImageBuilder* raw = nullptr;
    // Create takes the file whatever happens.
    if (Common::Error error = BackupImageBuilder::Create(file.release(), raw); error.Code() != 0) {
        return Fail(args.archive, error);
    }
    std::unique_ptr<BackupImageBuilder, BuilderDeleter> builder(raw);
    BackupImageBuilderBase::Parameters parameters;
    BackupImageBuilderBase::GetDefaultParameters(parameters);
    parameters.compression = kImageLevels[args.image_level];
    // Chunk hashes kept, so that later points can reuse this one's chunks.
    parameters.backup_type = BackupImageBuilderBase::kIncremental;
    builder->SetParameters(parameters);
    if (!in.password.empty()) {
        builder->SetPassword(in.password.data(), static_cast<unsigned>(in.password.size()));
    }
    if (!in.description.empty()) {
        if (Common::Error error = builder->SetDescription(in.description.c_str());
            error.Code() != 0) {
            return Fail(args.archive, error);
        }
    }
    struct sigaction action {};
    action.sa_handler = CreateInterrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    for (std::size_t i = 0; i < partitions.size(); ++i) {
        partitions[i].cancel = &g_createCancel;
        g_createShown = -1;
        const Common::Error error =
            builder->BackupPartition(partitions[i], {}, CreateProgress, true);
        if (g_createShown >= 0) {
            std::fprintf(stderr, "\r    \r");
        }
        if (error.Code() != 0) {
            return Fail(args.sources[i], error);
        }
    }
    if (Common::Error error = builder->Close(); error.Code() != 0) {
        return Fail(args.archive, error);
    }
    builder.reset();
    return 0;
}

int RunImageAppend(const options& args) {
    resizer::kit::RegisterDiskKit();
    imaging_inputs in;
    if (const int status = ReadImagingInputs(args, in); status != 0) {
        return status;
    }
    std::vector<resizer::PartitionParameters>& partitions = in.partitions;
    const std::string& password = in.password;
    const std::string& description = in.description;

    archive_lock lock;
    if (const int status = LockArchive(args, args.archive, true, lock); status != 0) {
        return status;
    }
    archive_place place;
    if (Common::Error error = PlaceOf(args.archive, &place); error.Code() != 0) {
        return Fail(args.archive, error);
    }
    std::unique_ptr<rio_file> file;
    const std::int64_t split = args.split != 0 ? args.split : SplitSizeOf(args.archive);
    if (Common::Error error = AppendArchiveFile(place, split, &file); error.Code() != 0) {
        return Fail(args.archive, ExplainOpenFailure(args.archive, error));
    }
    BackupImageBuilder* raw = nullptr;
    // Append takes the file whatever happens.
    if (Common::Error error = BackupImageBuilder::Append(file.release(), raw); error.Code() != 0) {
        return Fail(args.archive, error);
    }
    // Destroyed without a successful Close, the appender cuts the archive
    // back to what it was.
    std::unique_ptr<BackupImageBuilder, BuilderDeleter> builder(raw);
    BackupImageBuilderBase::Parameters parameters;
    BackupImageBuilderBase::GetDefaultParameters(parameters);
    parameters.compression = kImageLevels[args.image_level];
    parameters.backup_type = args.differential ? BackupImageBuilderBase::kDifferential
                                               : BackupImageBuilderBase::kIncremental;
    builder->SetParameters(parameters);
    if (!password.empty() &&
        !builder->SetPassword(password.data(), static_cast<unsigned>(password.size()))) {
        return Fail(args.archive, WrongPassword(true));
    }
    if (!description.empty()) {
        if (Common::Error error = builder->SetDescription(description.c_str()); error.Code() != 0) {
            return Fail(args.archive, error);
        }
    }
    for (const resizer::PartitionParameters& partition : partitions) {
        builder->PrepareBackupPartition(partition, {});
    }
    if (Common::Error error = builder->PrepareIncrementalBackup(); error.Code() != 0) {
        return Fail(args.archive, error);
    }
    for (std::size_t i = 0; i < partitions.size(); ++i) {
        if (Common::Error error = builder->BackupPartition(partitions[i], {}, nullptr, true);
            error.Code() != 0) {
            if (password.empty()) {
                std::fprintf(stderr, "qva: %s: the archive is as it was (an archive with a "
                             "password needs --password-file)\n", args.archive.c_str());
            }
            return Fail(args.sources[i], error);
        }
    }
    if (Common::Error error = builder->Close(); error.Code() != 0) {
        return Fail(args.archive, error);
    }
    builder.reset();
    return 0;
}

}  // namespace qva
