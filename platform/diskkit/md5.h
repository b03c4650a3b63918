// MD5 (RFC 1321) as the disk kit offers it: start a context, add bytes,
// finish into 16 bytes. This stand-in is backed by OpenSSL's libcrypto.
#pragma once

#include <cstddef>
#include <memory>

class MD5Context {
  public:
    MD5Context();
    ~MD5Context();
    MD5Context(const MD5Context&) = delete;
    MD5Context& operator=(const MD5Context&) = delete;

    void Start();
    void Add(const void* data, std::size_t size);
    void Finish(unsigned char digest[16]);

  private:
    struct State;
    std::unique_ptr<State> state_;
};
