// Fuzz target: chosen points of a partition-image archive in memory cloned
// into a new archive, and a new point appended to it. The input's layout is
// image_fuzz_input.h's; its choice byte chooses the points to clone (bit n:
// the n-th point of the list; 0: every point). A clone that succeeds must
// open again, and every partition and disk the source reads whole must read
// back the same from the clone; a failed clone must leave an archive of the
// points completed before it, or nothing. Then the archive's first partition
// is imaged again from a disk in memory by the appender (its damaged map and
// hashes loaded as the base): an append that succeeds must read back the new
// image and every old one as before; one that fails must leave the archive
// byte for byte as it was. Whatever the bytes: a sound copy or a clean error,
// never a crash, an out-of-bounds access or a hang.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "resizer/backup/clone.h"
#include "resizer/backup/image_builder.h"
#include "tests/resizer/backup/memory_disk.h"
#include "tests/file/memory_file.h"
#include "fuzz/image_fuzz_input.h"

namespace {

// Devices larger than this are not compared (their size comes from the
// damaged input, their data does not).
constexpr std::uint64_t kMaxSectors = 4096;

// The whole device, or empty when it cannot be read whole.
std::string ReadWhole(Fdisk::SimpleDisk* device) {
    if (device == nullptr || device->GetSectorSize() == 0 || device->GetSectorSize() > 65536 ||
        device->GetMaxAbsSector() >= kMaxSectors) {
        return {};
    }
    const std::uint64_t sectors = device->GetMaxAbsSector() + 1;
    std::string out(sectors * device->GetSectorSize(), '\0');
    if (device->IoOp(Fdisk::DISK_OP_READ, 0, out.data(), sectors).Code() != 0) {
        return {};
    }
    return out;
}

std::string ReadImage(BackupImageReader& reader, unsigned index) {
    switch (reader.GetImageType(index)) {
        case BackupImageReader::kPartition:
            return ReadWhole(reader.GetVirtualPartition(index).get());
        case BackupImageReader::kHardDisk:
            return ReadWhole(reader.GetVirtualDisk(index).get());
        default:
            return {};
    }
}

}  // namespace

// Appends a point with the first partition of the archive imaged again from
// a disk in memory; aborts on an unsound outcome.
void Append(const std::string& archive, BackupImageReader& reader, bool password) {
    unsigned first = 0;
    while (first < reader.GetImagesCount() &&
           reader.GetImageType(first) != BackupImageReader::kPartition) {
        ++first;
    }
    resizer::PartitionParameters partition;
    resizer::ExtraPartitionParameters extra;
    if (first == reader.GetImagesCount() ||
        reader.GetImageParameters(first, partition, extra).Code() != 0 ||
        partition.sector_size != 512 || partition.sector_count == 0 ||
        partition.sector_count > kMaxSectors) {
        return;
    }
    resizer_test::MemoryDisk disk(partition.sector_count);
    for (std::size_t i = 0; i < disk.bytes.size(); i += 7) {
        disk.bytes[i] = static_cast<char>(i / 512 + 1);
    }
    partition.disk = &disk;
    partition.first_sector = 0;
    partition.image_sectors = partition.sector_count;
    partition.type = resizer::FS_NONE;
    partition.types_set = 0;
    partition.cancel = nullptr;

    auto bytes = std::make_shared<std::string>(archive);
    BackupImageBuilder* raw = nullptr;
    auto* file = new file_test::memory_file(file_test::memory_file::shared_bytes{bytes});
    file->SeekEnd(0);
    if (BackupImageBuilder::Append(file, raw).Code() != 0) {
        if (*bytes != archive) {
            std::abort();
        }
        return;
    }
    std::unique_ptr<BackupImageBuilder> builder(raw);
    if (password) {
        builder->SetPassword(image_fuzz::kPassword, image_fuzz::kPasswordLength);
    }
    BackupImageBuilderBase::Parameters parameters;
    BackupImageBuilderBase::GetDefaultParameters(parameters);
    parameters.chunk_size = 16 * 512;
    builder->SetParameters(parameters);
    builder->PrepareBackupPartition(partition, extra);
    Common::Error error = builder->PrepareIncrementalBackup();
    if (error.Code() == 0) {
        error = builder->BackupPartition(partition, extra, nullptr, false);
    }
    if (error.Code() == 0) {
        error = builder->Close();
    }
    builder.reset();
    if (error.Code() != 0) {
        if (*bytes != archive) {
            std::abort();  // a failed append must leave the archive as it was
        }
        return;
    }
    const auto grown = image_fuzz::OpenReader(*bytes, password);
    if (!grown) {
        std::abort();
    }
    const unsigned count = grown->GetImagesCount();
    if (count != reader.GetImagesCount() + 2 ||
        ReadImage(*grown, count - 1) != disk.bytes) {
        std::abort();
    }
    for (unsigned i = 0; i < reader.GetImagesCount(); ++i) {
        const std::string before = ReadImage(reader, i);
        if (!before.empty() && ReadImage(*grown, i) != before) {
            std::abort();
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = image_fuzz::Split(data, size);
    if (!input) {
        return 0;
    }
    const unsigned chosen = input->choice;
    const auto reader = image_fuzz::OpenReader(input->archive, input->password);
    if (!reader) {
        return 0;
    }
    // The chosen points and, in list order, where each image lands in the
    // clone.
    std::vector<unsigned> points;
    std::vector<std::pair<unsigned, unsigned>> images;  // source index, clone index
    unsigned point_number = 0;
    bool taking = false;
    unsigned next = 0;
    for (unsigned i = 0; i < reader->GetImagesCount(); ++i) {
        if (reader->GetImageType(i) == BackupImageReader::kPointInTime) {
            taking = chosen == 0 || (point_number < 8 && (chosen >> point_number & 1) != 0);
            ++point_number;
            if (taking) {
                points.push_back(i);
            }
        } else if (taking) {
            images.emplace_back(i, next);
        }
        next += taking ? 1 : 0;
    }

    Append(input->archive, *reader, input->password);

    file_test::memory_file target_file;
    resizer::FileCloneTarget target(&target_file, 0);
    if (reader->ClonePoints(&target, points.data(), static_cast<unsigned>(points.size()), nullptr,
                            nullptr)
            .Code() != 0) {
        // A failed clone leaves the points completed before it, or nothing.
        if (!target_file.Bytes().empty() && !image_fuzz::OpenReader(target_file.Bytes(), false)) {
            std::abort();
        }
        return 0;
    }
    // A clone carries no password record.
    const auto copy = image_fuzz::OpenReader(target_file.Bytes(), false);
    if (!copy) {
        std::abort();  // the clone wrote what the reader refuses
    }
    for (const auto& [from, to] : images) {
        const std::string source = ReadImage(*reader, from);
        if (!source.empty() && ReadImage(*copy, to) != source) {
            std::abort();
        }
    }
    return 0;
}
