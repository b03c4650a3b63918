// The file of a partition-image archive as the image commands read it: an
// archive written through the volume layer is read through it, a single
// plain file (which the volume layer does not take for a volume) as it is.
#pragma once

#include <memory>
#include <string>

#include "common/error.h"
#include "file/file.h"

namespace qva {

// The archive's file, or why there is none (file null).
[[nodiscard]] Common::Error OpenImageFile(const std::string& archive, std::unique_ptr<ri_file>* file);

}  // namespace qva
