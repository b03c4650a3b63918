// The partition-image archive an image command names (a plain file or
// volumes) as the location of the engine's operation: a fixed local place,
// read as the image commands read an archive (OpenImageFile). Each command
// gives its own writer: extract refuses one, create makes or continues the
// archive.
#pragma once

#include <memory>
#include <string>

#include "processor/backup/stream.h"

namespace qva {

class NamedImageLocation : public DaProcessor::ImageStream {
  public:
    NamedImageLocation(DaProcessor::ImageArchive* owner, std::string path)
        : ImageStream(owner), path_(std::move(path)) {}

    bool IsFixed() const override { return true; }
    bool IsRemovable() const override { return false; }
    bool IsNetwork() const override { return false; }
    bool IsDevice() const override { return false; }
    bool IsTape() const override { return false; }
    bool IsCDRecorder() const override { return false; }
    bool IsHidden() const override { return false; }

  protected:
    std::unique_ptr<ri_file> _CreateReader(const DaProcessor::PitGuid& pit, Common::Error& error) override;
    const std::string& Path() const noexcept { return path_; }

  private:
    const std::string path_;
};

}  // namespace qva
