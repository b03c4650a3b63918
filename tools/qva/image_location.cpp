/*
 * Gives the engine a reader for the stored path; the point asked for plays no part.
 */
#include "tools/qva/image_location.h"

#include "tools/qva/image_file.h"

namespace qva {

std::unique_ptr<ri_file> NamedImageLocation::_CreateReader(const DaProcessor::PitGuid&, Common::Error& error) {
    std::unique_ptr<ri_file> file;
    error = OpenImageFile(path_, &file);
    return file;
}

}  // namespace qva
