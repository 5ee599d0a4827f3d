#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace brooksound {

// Incremental SHA-1 or SHA-256 (OpenSSL), hexadecimal in lower case.
class Digest {
public:
    enum class Algorithm { sha1, sha256 };
    explicit Digest(Algorithm algorithm);
    ~Digest();
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;

    void update(const void* data, std::size_t size);
    std::string finalHex();

    // Feeds the first `limit` bytes of a file (all when negative) in 1 MiB reads. False when the
    // file cannot be opened or is shorter.
    bool updateFromFile(const std::filesystem::path& file, std::int64_t limit = -1);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace brooksound
