// Where the copy-on-write data of a magic link lies in a container's
// private area: beside the container's root folder, under "cow", named by
// the MD5 of the link's target. The restore looks the result up in the
// archive (with one "/" in front) to find the data a magic link took on.
#pragma once

#include <string>

namespace QXA::Jqr91::VeFs::Core {

// The recorded container root with its last "/root" and all after it
// replaced by "/cow/", then the 32 lowercase hexadecimal digits of the MD5
// of target, canonised. 0 and *out; a root without "/root" (which a backup
// never records) gives EINVAL with a last-error text and *out unchanged.
[[nodiscard]] int getCOWPath(const std::string& root, const std::string& target, std::string* out);

}  // namespace QXA::Jqr91::VeFs::Core
