// The disk kit's texts for the engine's messages: a partition as the user
// knows it, the text of an error of the kit's operations, and the number
// under which a disk is shown.
#pragma once

#include <cstdint>

#include "common/error.h"
#include "processor/utils/string.h"

namespace DaProcessor {

// Replaces text with the partition's display text ("sda2 (/home)": what is
// mounted and where; "partition <id>" for a partition the kit does not
// know) and answers its length.
std::int32_t GetPartitionString(Processor::String& text, std::uint32_t partition);
// Replaces text with the text of an error of the kit's operations (its own
// text, else the engine's text of its code) and answers its length; empty
// for success.
std::int32_t GetResizerErrorText(Processor::String& text, const Common::Error& error);
// The number under which the disk is shown (1 for a computer's first disk);
// 0 for a disk the kit does not know.
std::uint32_t GetDiskNumberById(std::uint32_t disk);

}  // namespace DaProcessor
