// Control requests: the head of every request record and its tag.
//
// A request is a plain record built on the requester's stack and passed to a
// file object's IOCTL. Its tag is four ASCII letters packed with the first
// letter in the lowest byte ("NCDR" is 0x5244434E). The object that knows the
// tag reads the inputs, fills the outputs and sets or clears its sticky error;
// an object that does not know it records FILE_UNSUPPORTED (0x4000E) and leaves
// the record's presets as they are. The records themselves are in
// file/ioctl_requests.h.
#pragma once

#include <cstdint>

constexpr std::uint64_t MakeIoctlTag(char c1, char c2, char c3, char c4) noexcept {
    return static_cast<std::uint64_t>(static_cast<unsigned char>(c1)) |
           static_cast<std::uint64_t>(static_cast<unsigned char>(c2)) << 8 |
           static_cast<std::uint64_t>(static_cast<unsigned char>(c3)) << 16 |
           static_cast<std::uint64_t>(static_cast<unsigned char>(c4)) << 24;
}

struct ioctl_argument {
    explicit ioctl_argument(std::uint64_t request_tag) noexcept : tag(request_tag) {}

    std::uint64_t tag;
};

// Base of each request type: sets the tag of its four letters.
template <char c1, char c2, char c3, char c4>
struct ioctl_base : ioctl_argument {
    static constexpr std::uint64_t kTag = MakeIoctlTag(c1, c2, c3, c4);

    ioctl_base() noexcept : ioctl_argument(kTag) {}
};
