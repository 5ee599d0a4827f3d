#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "Platform/MLRuntime/detail/Tensor.hpp"

namespace quill::ml::detail {

// A read-only memory map of a blob storage file (version 2).
class BlobFile {
public:
    static std::shared_ptr<BlobFile> open(const std::filesystem::path& path);
    ~BlobFile();
    BlobFile(const BlobFile&) = delete;
    BlobFile& operator=(const BlobFile&) = delete;

    struct Blob {
        DType type = DType::invalid;
        const uint8_t* data = nullptr;
        uint64_t size = 0;
    };
    // The blob whose metadata record sits at the offset; checks sentinel, type and bounds.
    Blob blobAt(uint64_t metadataOffset, DType expected, uint64_t expectedBytes) const;
    const std::filesystem::path& path() const { return path_; }
    size_t size() const { return size_; }

private:
    BlobFile() = default;
    std::filesystem::path path_;
    const uint8_t* base_ = nullptr;
    size_t size_ = 0;
};

}  // namespace quill::ml::detail
