// MD5 (RFC 1321) as the disk kit offers it: start a context, add bytes,
// finish into 16 bytes. Written here rather than taken from a crypto library:
// MD5 is all the stand-ins need of one, and loading such a library costs
// every process that links the engine a few milliseconds at start-up.
#pragma once

#include <cstddef>
#include <cstdint>

class MD5Context {
  public:
    MD5Context() { Start(); }

    void Start();
    void Add(const void* data, std::size_t size);
    // The digest of what was added since Start; the context must be started
    // again before it is used for another message.
    void Finish(unsigned char digest[16]);

  private:
    void Transform(const unsigned char block[64]);

    std::uint32_t state_[4] = {};
    std::uint64_t length_ = 0;  // bytes added
    unsigned char buffer_[64] = {};
};
