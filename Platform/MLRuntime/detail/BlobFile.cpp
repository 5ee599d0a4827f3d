#include "Platform/MLRuntime/detail/BlobFile.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quill::ml::detail {

namespace {
uint32_t rd32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t rd64(const uint8_t* p) { return uint64_t(rd32(p)) | uint64_t(rd32(p + 4)) << 32; }

DType blobTypeOf(uint32_t code) {
    switch (code) {
    case 1: return DType::fp16;
    case 2: return DType::fp32;
    case 3: return DType::uint8;
    case 4: return DType::int8;
    case 5: return DType::bf16;
    case 6: return DType::int16;
    case 7: return DType::uint16;
    case 8: return DType::int4;
    case 9: return DType::uint1;
    case 10: return DType::uint2;
    case 11: return DType::uint4;
    case 12: return DType::uint3;
    case 13: return DType::uint6;
    case 14: return DType::int32;
    case 15: return DType::uint32;
    case 16: return DType::fp8e4m3;
    case 17: return DType::fp8e5m2;
    default: return DType::invalid;
    }
}
}  // namespace

std::shared_ptr<BlobFile> BlobFile::open(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) fail(MLErrorCode::fileNotFound, "weight file not found: " + path.string());
        fail(MLErrorCode::invalidWeights, "cannot open weight file " + path.string() + ": " + std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        fail(MLErrorCode::invalidWeights, "cannot read weight file " + path.string());
    }
    auto f = std::shared_ptr<BlobFile>(new BlobFile());
    f->path_ = path;
    f->size_ = size_t(st.st_size);
    if (f->size_ > 0) {
        void* m = ::mmap(nullptr, f->size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (m == MAP_FAILED) {
            ::close(fd);
            fail(MLErrorCode::invalidWeights, "cannot map weight file " + path.string() + ": " + std::strerror(errno));
        }
        f->base_ = static_cast<const uint8_t*>(m);
    }
    ::close(fd);
    if (f->size_ < 64) {
        fail(MLErrorCode::invalidWeights, "weight file " + path.string() + " is truncated (" + std::to_string(f->size_) +
                                              " bytes, the header alone takes 64)");
    }
    uint32_t version = rd32(f->base_ + 4);
    if (version != 2) {
        fail(MLErrorCode::invalidWeights,
             "weight file " + path.string() + " has storage version " + std::to_string(version) + ", expected 2");
    }
    return f;
}

BlobFile::~BlobFile() {
    if (base_) ::munmap(const_cast<uint8_t*>(base_), size_);
}

BlobFile::Blob BlobFile::blobAt(uint64_t off, DType expected, uint64_t expectedBytes) const {
    std::string where = path_.filename().string() + " at offset " + std::to_string(off);
    if (off > size_ || size_ - off < 64) fail(MLErrorCode::invalidWeights, "weight record " + where + " lies past the end of the file (truncated weights?)");
    const uint8_t* rec = base_ + off;
    if (rd32(rec) != 0xDEADBEEFu) fail(MLErrorCode::invalidWeights, "weight record " + where + " has no valid sentinel");
    Blob b;
    b.type = blobTypeOf(rd32(rec + 4));
    b.size = rd64(rec + 8);
    uint64_t dataOff = rd64(rec + 16);
    if (b.type == DType::invalid) {
        fail(MLErrorCode::invalidWeights, "weight record " + where + " has unknown data type " + std::to_string(rd32(rec + 4)));
    }
    // bool constants may be stored as uint8.
    bool typeOk = b.type == expected || (expected == DType::boolean && b.type == DType::uint8);
    if (!typeOk) {
        fail(MLErrorCode::invalidWeights, "weight record " + where + " holds " + dtypeName(b.type) + " but the program declares " +
                                              dtypeName(expected));
    }
    if (dataOff > size_ || b.size > size_ - dataOff) {
        fail(MLErrorCode::invalidWeights, "weight data " + where + " (" + std::to_string(b.size) + " bytes at " +
                                              std::to_string(dataOff) + ") lies past the end of the file (truncated weights?)");
    }
    if (b.size < expectedBytes) {
        fail(MLErrorCode::invalidWeights, "weight data " + where + " holds " + std::to_string(b.size) + " bytes, the tensor needs " +
                                              std::to_string(expectedBytes));
    }
    b.data = base_ + dataOff;
    return b;
}

}  // namespace quill::ml::detail
