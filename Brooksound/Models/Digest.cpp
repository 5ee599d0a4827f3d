#include "Brooksound/Models/Digest.hpp"

#include <fstream>
#include <openssl/evp.h>
#include <stdexcept>
#include <vector>

namespace brooksound {

struct Digest::Impl {
    EVP_MD_CTX* ctx = nullptr;
};

Digest::Digest(Algorithm algorithm) : impl_(std::make_unique<Impl>()) {
    impl_->ctx = EVP_MD_CTX_new();
    if (!impl_->ctx || EVP_DigestInit_ex(impl_->ctx, algorithm == Algorithm::sha1 ? EVP_sha1() : EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("Could not start a digest");
}

Digest::~Digest() {
    if (impl_ && impl_->ctx) EVP_MD_CTX_free(impl_->ctx);
}

void Digest::update(const void* data, std::size_t size) {
    if (size) EVP_DigestUpdate(impl_->ctx, data, size);
}

std::string Digest::finalHex() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(impl_->ctx, out, &len);
    static const char* hex = "0123456789abcdef";
    std::string text;
    text.reserve(len * 2);
    for (unsigned i = 0; i < len; ++i) {
        text.push_back(hex[out[i] >> 4]);
        text.push_back(hex[out[i] & 15]);
    }
    return text;
}

bool Digest::updateFromFile(const std::filesystem::path& file, std::int64_t limit) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    std::vector<char> buffer(1 << 20);
    std::int64_t remaining = limit;
    while (limit < 0 || remaining > 0) {
        std::size_t want = buffer.size();
        if (limit >= 0) want = std::size_t(std::min<std::int64_t>(remaining, std::int64_t(want)));
        in.read(buffer.data(), std::streamsize(want));
        std::streamsize got = in.gcount();
        if (got <= 0) break;
        update(buffer.data(), std::size_t(got));
        if (limit >= 0) remaining -= got;
    }
    return limit < 0 ? !in.bad() : remaining == 0;
}

} // namespace brooksound
