#include "platform/diskkit/md5.h"

#include <openssl/evp.h>

#include <new>

struct MD5Context::State {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(context); }
};

MD5Context::MD5Context() : state_(new State) {
    if (state_->context == nullptr)
        throw std::bad_alloc();
    Start();
}

MD5Context::~MD5Context() = default;

void MD5Context::Start() {
    EVP_DigestInit_ex(state_->context, EVP_md5(), nullptr);
}

void MD5Context::Add(const void* data, std::size_t size) {
    EVP_DigestUpdate(state_->context, data, size);
}

void MD5Context::Finish(unsigned char digest[16]) {
    unsigned int length = 0;
    EVP_DigestFinal_ex(state_->context, digest, &length);
}
