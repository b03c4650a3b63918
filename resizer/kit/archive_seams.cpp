#include "resizer/kit/archive_seams.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "da_api/computer_loaders.h"
#include "platform/diskkit/kit_model.h"
#include "processor/backup/image_seams.h"
#include "resizer/backup/image_builder.h"
#include "resizer/backup/image_reader.h"
#include "resizer/library/reserror.h"

namespace resizer::kit {

namespace {

// The operations' reader: the image reader, with its password set through
// the interface every archive shares.
class SeamImageReader final : public DaProcessor::BackupImageReader {
  public:
    explicit SeamImageReader(std::unique_ptr<::BackupImageReader> inner) : inner_(std::move(inner)) {}
    bool SetPassword(const char* text, unsigned length) override {
        return inner_->SetPassword(text, length);
    }
    ::BackupImageReader& Inner() noexcept { return *inner_; }

  private:
    std::unique_ptr<::BackupImageReader> inner_;
};

Common::Error SeamOpenReader(std::unique_ptr<ri_file>& file,
                             std::unique_ptr<DaProcessor::BackupImageReader>* reader) {
    reader->reset();
    std::unique_ptr<::BackupImageReader> made;
    // Create consumes the file: the caller's slot is empty from here on.
    if (Common::Error error = ::BackupImageReader::Create(std::move(file), &made);
        error.Code() != 0) {
        return error;
    }
    try {
        *reader = std::make_unique<SeamImageReader>(std::move(made));
    } catch (const std::bad_alloc&) {
        return resizer::NotEnoughMemory();
    }
    return Common::Success;
}

// The operations' builder: the image builder of a new archive, or the
// appender of a new point to an existing one.
class SeamImageBuilder final : public DaProcessor::BackupImageBuilder {
  public:
    explicit SeamImageBuilder(::BackupImageBuilder* inner) : inner_(inner) {}
    bool SetPassword(const char* text, unsigned length) override {
        return inner_->SetPassword(text, length);
    }
    ::BackupImageBuilder& Inner() noexcept { return *inner_; }

  private:
    std::unique_ptr<::BackupImageBuilder> inner_;
};

Common::Error SeamOpenBuilder(DaProcessor::ArchiveOutput& output, bool append,
                              std::unique_ptr<DaProcessor::BackupImageBuilder>* builder) {
    builder->reset();
    ::BackupImageBuilder* made = nullptr;
    // Create and Append consume the file whatever happens.
    const Common::Error error =
        append && output.appended != nullptr
            ? ::BackupImageBuilder::Append(output.appended.release(), made)
            : ::BackupImageBuilder::Create(output.created.release(), made);
    if (error.Code() != 0) {
        return error;
    }
    try {
        *builder = std::make_unique<SeamImageBuilder>(made);
    } catch (const std::bad_alloc&) {
        delete made;
        return resizer::NotEnoughMemory();
    }
    return Common::Success;
}

// A description as the model keeps it: its bytes with their terminator (a
// zero unit after FF FE and UTF-16LE, a zero byte otherwise); empty for none.
std::string SeamDescription(const char* stored) {
    if (stored == nullptr) {
        return std::string();
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(stored);
    if (bytes[0] == 0xFF && bytes[1] == 0xFE) {
        std::size_t end = 2;
        while (bytes[end] != 0 || bytes[end + 1] != 0) {
            end += 2;
        }
        return std::string(stored, end + 2);
    }
    return std::string(stored, std::strlen(stored) + 1);
}

std::uint32_t SeamLoadArchive(da_value value) {
    std::unique_ptr<DaProcessor::BackupImageReader> taken(
        reinterpret_cast<DaProcessor::BackupImageReader*>(static_cast<std::uintptr_t>(value)));
    ::BackupImageReader* reader = ImageReaderOf(taken.get());
    if (reader == nullptr) {
        return 0;
    }
    std::vector<diskkit::point_info> points;
    try {
        for (unsigned i = 0; i < reader->GetImagesCount(); ++i) {
            if (reader->GetImageType(i) != ::BackupImageReader::kPointInTime) {
                continue;
            }
            diskkit::point_info point;
            point.index = i;
            if (const unsigned char* id = reader->GetImageUniqueID(i)) {
                std::memcpy(point.uuid.data(), id, point.uuid.size());
            }
            point.description = SeamDescription(reader->GetImageDescription(i));
            point.time = reader->GetImageTime(i);
            point.type = reader->GetBackupType(i);
            points.push_back(std::move(point));
        }
        return points.empty() ? 0 : diskkit::Model().AddArchiveComputer(std::move(points));
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

}  // namespace

::BackupImageReader* ImageReaderOf(DaProcessor::BackupImageReader* seam) {
    auto* ours = dynamic_cast<SeamImageReader*>(seam);
    return ours != nullptr ? &ours->Inner() : nullptr;
}

::BackupImageBuilder* ImageBuilderOf(DaProcessor::BackupImageBuilder* seam) {
    auto* ours = dynamic_cast<SeamImageBuilder*>(seam);
    return ours != nullptr ? &ours->Inner() : nullptr;
}

void RegisterImageArchiveSeams() {
    DaProcessor::ImageArchiveFactories factories;
    factories.openReader = &SeamOpenReader;
    factories.openBuilder = &SeamOpenBuilder;
    DaProcessor::SetImageArchiveFactories(factories);
    DaProcessor::SetArchiveComputerLoader(&SeamLoadArchive);
}

}  // namespace resizer::kit
