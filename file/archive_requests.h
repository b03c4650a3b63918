// The two control requests of the archive layers that travel through the file
// layer's IOCTL (file/ioctl.h).
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "file/ioctl.h"
#include "processor/utils/string.h"

namespace Archive {

// ARID: the archiver id of a source directory.
struct get_archiver_id : ioctl_base<'A', 'R', 'I', 'D'> {
    std::string archiver_id;  // out
};

// GTMS: the file masks of a source directory.
struct get_masks : ioctl_base<'G', 'T', 'M', 'S'> {
    std::list<Processor::String>* masks = nullptr;  // the requester's list, filled by the answer
    std::uint8_t include = 1;                       // handed to the filter built from the masks
};

}  // namespace Archive
