// A partition-image archive over any bytes, used as a browser and a restore
// use it (fuzz/image_archive_walk.h): the reader created, every partition read
// through, checked, mounted and walked, every disk read and restored. The
// seeds are small forged archives of ext2 and ext4 images
// (make_image_archive_seeds).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/image_archive_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)fuzz_ext::ExerciseArchive(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
